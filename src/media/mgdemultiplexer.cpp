/*
 * Splits a received UDP datagram into per-line records and hands each one to an IMGRecordSink.
 * MGDemuxAggregatedPacket takes the format from the settings or from the first byte. The
 * aggregated RTP, DuderarIrarud, DazuraVuvev and XRTP walkers check every record's length and line
 * number and return 1 at the first bad one; records already passed to the sink stay delivered. The
 * aggregated and DazuraVuvev walks go over the datagram twice: first to count records, so the
 * IP/UDP and datagram header overhead can be shared out, then to deliver them.
 */
#include "media/mgdemultiplexer.h"

#include "mgreport.h"

using namespace MGFormat;

namespace {
constexpr const char* kSourceFile = "cmgmanager";
// Bits in the IP and UDP headers, added to each datagram's own header bits before sharing.
constexpr DWORD kIPUDPBits = kIPUDPHeaderBytes * 8;

// The source address's four bytes as the reports print them.
struct Dotted {
    int a, b, c, d;
    explicit Dotted(DWORD netAddress) {
        // Takes the bytes in memory order; for an address in network byte order this is the usual
        // dotted order.
        const BYTE* p = reinterpret_cast<const BYTE*>(&netAddress);
        a = p[0], b = p[1], c = p[2], d = p[3];
    }
};

// Overhead in bits per record, truncated by integer division, and 0 when there are no records.
// Example: headerBytes 5 over 3 records gives (40 + kIPUDPBits) / 3.
DWORD Overhead(DWORD headerBytes, DWORD records) { return records ? (headerBytes * 8 + kIPUDPBits) / records : 0; }

// Aggregated RTP v1 and v2: records from recordsStart, each led by its length byte.
enum class Walk { End, Record, Zero, Bad };

// A zero length byte must be caught before parsing, because a step of zero would never move pos
// forward.
Walk NextAggregatedRecord(const BYTE* data, DWORD length, DWORD pos, DWORD version, DWORD timestamp,
                          AggregatedRecord* record) {
    if (pos >= length) return Walk::End;
    if (data[pos] == 0) return Walk::Zero;
    return ParseAggregatedRecord(data + pos, length - pos, version, timestamp, record) ? Walk::Record : Walk::Bad;
}

DWORD DemuxAggregatedRTP(const MGDemuxSettings& s, const BYTE* data, DWORD length, DWORD address, WORD port,
                         DWORD version, DWORD start, IMGRecordSink& sink) {
    DWORD timestamp = 0;
    DWORD recordsStart = start;
    // Version 2 carries a 4-byte timestamp after the start byte. It applies to every record, and
    // the records begin after it.
    if (version == 2) {
        if (length < start + 4) {
            const Dotted ip(address);
            mg::ReportData(mg::kError, kSourceFile, __LINE__, data, length,
                           "Bad Packet from %d.%d.%d.%d port %d timestamp %d", ip.a, ip.b, ip.c, ip.d,
                           static_cast<int>(port), 0);
            return 1;
        }
        timestamp = Read32(data + start);
        recordsStart = start + 4;
    }
    // Count first: the share of the overhead needs the number of records.
    AggregatedRecord record;
    DWORD count = 0;
    for (DWORD pos = recordsStart;;) {
        const Walk w = NextAggregatedRecord(data, length, pos, version, timestamp, &record);
        // A zero length byte rejects the whole datagram, but only version 2 reports it.
        if (w == Walk::Zero) {
            if (version == 2) {
                const Dotted ip(address);
                mg::ReportData(mg::kError, kSourceFile, __LINE__, data, length,
                               "Bad Packet from %d.%d.%d.%d port %d timestamp %d", ip.a, ip.b, ip.c, ip.d,
                               static_cast<int>(port), static_cast<int>(timestamp));
            }
            return 1;
        }
        // End or Bad stops the count. A Bad record is reported by the delivery pass, which reaches
        // the same record again.
        if (w != Walk::Record) break;
        ++count;
        pos += record.dwLength;
    }
    const DWORD overhead = Overhead(recordsStart, count);
    for (DWORD pos = recordsStart;;) {
        const Walk w = NextAggregatedRecord(data, length, pos, version, timestamp, &record);
        // Records before a bad one have already reached the sink when this pass returns 1.
        if (w == Walk::End) return 0;
        if (w != Walk::Record) {
            MG_ERROR("Aggregated RTP has invalid length. received length = %d, inband length = %d",
                     static_cast<int>(length - pos), static_cast<int>(data[pos]));
            return 1;
        }
        const WORD line = record.wRemoteId;
        // Lines are numbered from 0, so the record's id must be below dwNumberOfLines.
        if (line >= s.dwNumberOfLines) {
            MG_ERROR("Remote line number (%d) > number of lines (%d)", static_cast<int>(line),
                     static_cast<int>(s.dwNumberOfLines));
            return 1;
        }
        sink.OnAggregatedRTP(line, data + pos, record.dwLength, address, port, version, timestamp, overhead);
        pos += record.dwLength;
    }
}

DWORD DemuxDuderarIrarud(const MGDemuxSettings& s, const BYTE* data, DWORD length, DWORD address, WORD port,
                         DWORD start, IMGRecordSink& sink) {
    WORD total = 0, count = 0;
    // The datagram header gives the total length and the record count. The total must equal the
    // received length exactly, and a mismatch is refused without a report.
    if (!ParseDuderarIrarudDatagramHeader(data + start, length - start, &total, &count)) {
        MG_WARNING("DuderarIrarud: received bad packet length (%d), address=%d, port=%d", static_cast<int>(length),
                   static_cast<int>(address), static_cast<int>(port));
        return 1;
    }
    if (total != length) return 1;
    const DWORD recordsStart = start + kDuderarIrarudDatagramHeader;
    // The overhead is shared by the declared count, even if the walk ends early.
    const DWORD overhead = Overhead(recordsStart, count);
    DWORD pos = recordsStart;
    for (DWORD i = 0; i < count; ++i) {
        // When no more than a record header's worth of bytes remain, the walk returns 0 even if
        // fewer than count records were delivered.
        if (pos + kDuderarIrarudRecordHeader >= length) return 0;
        const DWORD recordLength = DuderarIrarudRecordLength(data + pos);
        // A record must hold more than its header and fit in what is left; the second test also
        // keeps pos within length for the next record.
        if (recordLength <= kDuderarIrarudRecordHeader || recordLength > length - pos) {
            mg::ReportData(mg::kWarning, kSourceFile, __LINE__, data, length,
                           "DuderarIrarud: received bad packet length (%d), address=%d, port=%d",
                           static_cast<int>(recordLength), static_cast<int>(address), static_cast<int>(port));
            return 1;
        }
        const WORD line = DuderarIrarudRecordId(data + pos);
        if (line >= s.dwNumberOfLines) {
            MG_WARNING("DuderarIrarud: received session ID (%d) > number of lines (%d), address=%d, port=%d",
                       static_cast<int>(line), static_cast<int>(s.dwNumberOfLines), static_cast<int>(address),
                       static_cast<int>(port));
            return 1;
        }
        sink.OnDuderarIrarud(line, data + pos, recordLength, address, port, overhead);
        pos += recordLength;
    }
    return 0;
}

// A DazuraVuvev record is read only while more than 9 bytes are left: shorter tails are padding.
constexpr DWORD kDazuraVuvevTail = 9;

}  // namespace

bool MGLineFromPort(WORD port, WORD basePort, DWORD portOffset, DWORD numberOfLines, WORD* line) {
    if (portOffset == 0 || port < basePort) return false;
    const DWORD n = static_cast<DWORD>(port - basePort) / portOffset;
    if (n >= numberOfLines) return false;
    *line = static_cast<WORD>(n);
    return true;
}

DWORD MGDemuxAggregatedPacket(const MGDemuxSettings& s, const BYTE* data, DWORD length, DWORD address, WORD port,
                              IMGRecordSink& sink) {
    DWORD kind, start;
    // Single-port and DuderarIrarud settings fix the format and the data starts at byte 0.
    // Otherwise byte 0 names the format and is skipped.
    if (s.dwRTPType == kKindSinglePort) {
        kind = kKindSinglePort, start = 0;
    } else if (s.dwRTPType == kKindDuderarIrarud || s.dwRTPType == kKindRTPWithDuderarIrarud) {
        kind = kKindDuderarIrarud, start = 0;
    } else {
        if (length == 0) return 1;
        kind = data[0], start = 1;
    }
    switch (kind) {
    case kKindAggregatedV1: return DemuxAggregatedRTP(s, data, length, address, port, 1, start, sink);
    case kKindAggregatedV2: return DemuxAggregatedRTP(s, data, length, address, port, 2, start, sink);
    // Control and single-port datagrams go to the sink whole.
    case kKindControl: sink.OnControlPacket(data, length, address, port); return 0;
    case kKindDuderarIrarud: return DemuxDuderarIrarud(s, data, length, address, port, start, sink);
    case kKindSinglePort: sink.OnSinglePort(data, length, address, port); return 0;
    default: MG_ERROR("Unknown packet version %d", static_cast<int>(kind)); return 1;
    }
}

DWORD MGDemuxDazuraVuvevPacket(const MGDemuxSettings& s, const BYTE* data, DWORD length, DWORD address, WORD port,
                               IMGRecordSink& sink) {
    DazuraVuvevForm form;
    if (!ParseDazuraVuvevForm(data, length, &form)) return 1;
    DazuraVuvevRecord record;
    DWORD count = 0;
    // The counting pass stops quietly at the first record that fails to parse or overruns, and the
    // delivery pass later reports that record. A record with zero payload rejects the datagram
    // outright. A tail of 9 bytes or less is never read.
    for (DWORD pos = kDazuraVuvevDatagramHeader; pos + kDazuraVuvevTail < length;) {
        if (!ParseDazuraVuvevRecord(data + pos, length - pos, form, &record) || record.dwRecordLength > length - pos)
            break;
        if (record.dwPayloadLength == 0) {
            const Dotted ip(address);
            mg::ReportData(mg::kError, kSourceFile, __LINE__, data, length, "Bad Packet from %d.%d.%d.%d port %d", ip.a,
                           ip.b, ip.c, ip.d, static_cast<int>(port));
            return 1;
        }
        ++count;
        pos += record.dwRecordLength;
    }
    const DWORD overhead = Overhead(kDazuraVuvevDatagramHeader, count);
    for (DWORD pos = kDazuraVuvevDatagramHeader; pos + kDazuraVuvevTail < length;) {
        const bool header = ParseDazuraVuvevRecord(data + pos, length - pos, form, &record);
        WORD line = 0;
        // Each record's RTP port gives its line through MGLineFromPort; an unmapped port rejects
        // the rest of the datagram.
        if (!MGLineFromPort(record.wPort, s.wBasePort, s.dwPortOffset, s.dwNumberOfLines, &line)) {
            mg::ReportData(mg::kWarning, kSourceFile, __LINE__, data, length,
                           "DazuraVuvev: received bad RTP port (%d), number of lines (%d), address=%d, port=%d",
                           static_cast<int>(record.wPort), static_cast<int>(s.dwNumberOfLines),
                           static_cast<int>(address), static_cast<int>(port));
            return 1;
        }
        if (!header || record.dwRecordLength > length - pos) {
            MG_WARNING("DazuraVuvev: bad payload length (%d), current pointer (%d), packet length=%d",
                       static_cast<int>(record.dwPayloadLength), static_cast<int>(pos), static_cast<int>(length));
            return 1;
        }
        sink.OnDazuraVuvev(line, record, address, port, overhead);
        pos += record.dwRecordLength;
    }
    return 0;
}

DWORD MGDemuxXRTPPacket(const MGDemuxSettings& s, const BYTE* data, DWORD length, DWORD address, WORD port,
                        IMGRecordSink& sink) {
    // An XRTP datagram starts with two magic bytes; a short datagram or a mismatch is refused
    // without a report.
    if (length < kXRTPDatagramHeader || data[0] != kXRTPMagic || data[1] != kXRTPMagic2) return 1;
    XRTPRecord record;
    for (DWORD pos = kXRTPDatagramHeader; pos + kXRTPRecordHeader < length;) {
        ParseXRTPRecordHeader(data + pos, length - pos, &record);  // fits: more than 4 bytes are left
        WORD line = 0;
        if (!MGLineFromPort(record.wPort, s.wBasePort, s.dwPortOffset, s.dwNumberOfLines, &line)) {
            const Dotted ip(address);
            MG_WARNING("XRTP: received bad RTP port (%d), number of lines (%d), address=%d.%d.%d.%d, port=%d",
                       static_cast<int>(record.wPort), static_cast<int>(s.dwNumberOfLines), ip.a, ip.b, ip.c, ip.d,
                       static_cast<int>(port));
            return 1;
        }
        // The RTP bytes must fit in what follows this record's header, and a zero length is
        // refused rather than skipped.
        if (record.wRTPLength > length - pos - kXRTPRecordHeader) {
            MG_WARNING("DazuraVuvev: bad RTP length (%d), current pointer (%d), packet length=%d",
                       static_cast<int>(record.wRTPLength), static_cast<int>(pos), static_cast<int>(length));
            return 1;
        }
        if (record.wRTPLength == 0) {
            const Dotted ip(address);
            MG_ERROR("Bad Packet (0 RTP length) from %d.%d.%d.%d port %d", ip.a, ip.b, ip.c, ip.d,
                     static_cast<int>(port));
            return 1;
        }
        sink.OnXRTP(line, record.pPacket, record.wRTPLength, address, port);
        // Records are packed back to back: a header, then the RTP bytes.
        pos += kXRTPRecordHeader + record.wRTPLength;
    }
    return 0;
}
