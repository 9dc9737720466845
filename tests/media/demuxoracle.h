// A record sink that keeps every delivery, and the oracle that the demultiplexers' tests and
// fuzz targets share: every record handed over lies inside the datagram, follows the previous
// one without gap or overlap, names a line of the gateway, and is written again byte for byte
// by the builders from the fields read back; a datagram accepted whole is covered by its
// records to its last byte.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "media/mgaggregatedformat.h"
#include "media/mgdemultiplexer.h"

struct DemuxDelivery {
    char cKind;  // 'A' aggregated, 'D' DuderarIrarud, 'Z' DazuraVuvev, 'X' XRTP, 'C' control, 'S' single port
    WORD wLine;
    const BYTE* pBytes;  // the record (A, D), the payload (Z), the RTP packet (X), the datagram (C, S)
    DWORD dwLength;
    DWORD dwVersion;
    DWORD dwTimestamp;
    DWORD dwOverhead;
    MGFormat::DazuraVuvevRecord dazura;
};

class RecordingSink : public IMGRecordSink {
public:
    std::vector<DemuxDelivery> m_deliveries;

    void OnAggregatedRTP(WORD line, const BYTE* record, DWORD length, DWORD, WORD, DWORD version, DWORD timestamp,
                         DWORD overhead) override {
        m_deliveries.push_back({'A', line, record, length, version, timestamp, overhead, {}});
    }
    void OnDuderarIrarud(WORD line, const BYTE* record, DWORD length, DWORD, WORD, DWORD overhead) override {
        m_deliveries.push_back({'D', line, record, length, 0, 0, overhead, {}});
    }
    void OnDazuraVuvev(WORD line, const MGFormat::DazuraVuvevRecord& record, DWORD, WORD, DWORD overhead) override {
        m_deliveries.push_back({'Z', line, record.pPayload, record.dwPayloadLength, 0, 0, overhead, record});
    }
    void OnXRTP(WORD line, const BYTE* packet, DWORD length, DWORD, WORD) override {
        m_deliveries.push_back({'X', line, packet, length, 0, 0, 0, {}});
    }
    void OnControlPacket(const BYTE* data, DWORD length, DWORD, WORD) override {
        m_deliveries.push_back({'C', 0, data, length, 0, 0, 0, {}});
    }
    void OnSinglePort(const BYTE* data, DWORD length, DWORD, WORD) override {
        m_deliveries.push_back({'S', 0, data, length, 0, 0, 0, {}});
    }
};

enum class DemuxKind { Aggregated, DazuraVuvev, XRTP };

// "" when the deliveries of one demultiplexer call are sound, else what is wrong.
inline std::string DemuxOracleError(DemuxKind kind, const MGDemuxSettings& s, const BYTE* data, DWORD length,
                                    DWORD result, const std::vector<DemuxDelivery>& deliveries) {
    using namespace MGFormat;
    const BYTE* end = data + length;
    auto inside = [&](const BYTE* p, DWORD n) { return p >= data && p <= end && n <= static_cast<DWORD>(end - p); };
    if (result > 1) return "result not 0 or 1";
    const BYTE* next = nullptr;  // where the next record must begin
    BYTE rebuilt[kMaxDatagram + 16];
    for (const DemuxDelivery& d : deliveries) {
        if (!inside(d.pBytes, d.dwLength)) return std::string("delivery outside the datagram: ") + d.cKind;
        if (d.cKind == 'C' || d.cKind == 'S') {
            if (d.pBytes != data || d.dwLength != length || deliveries.size() != 1) return "whole datagram expected";
            continue;
        }
        if (d.wLine >= s.dwNumberOfLines) return "line beyond the number of lines";
        const BYTE* start = d.pBytes;
        DWORD recordLength = d.dwLength;
        if (d.cKind == 'A') {
            AggregatedRecord r;
            if (!ParseAggregatedRecord(d.pBytes, d.dwLength, d.dwVersion, d.dwTimestamp, &r) ||
                r.dwLength != d.dwLength)
                return "aggregated record does not parse back";
            if (r.wRemoteId != d.wLine) return "aggregated record for another line";
            const DWORD h = WriteAggregatedRecordHeader(rebuilt, d.dwVersion, r.dwLength, r.bPayloadType, r.wSequence,
                                                        r.dwTimestamp, r.wRemoteId, r.wLocalId);
            if (std::memcmp(rebuilt, d.pBytes, h) != 0) return "aggregated header not rebuilt";
        } else if (d.cKind == 'D') {
            DuderarIrarudRecord r;
            if (!ParseDuderarIrarudRecord(d.pBytes, d.dwLength, &r) || r.dwLength != d.dwLength)
                return "DuderarIrarud record does not parse back";
            if (r.wRemoteId != d.wLine) return "DuderarIrarud record for another line";
            WriteDuderarIrarudRecordHeader(rebuilt, r.dwLength, r.bType, r.bCodec, r.wRemoteId, r.bSequence,
                                           r.bPayloadLength);
            // Bits 6 and 7 of byte 1 are fixed on the wire but not checked on receipt.
            rebuilt[1] = static_cast<BYTE>((rebuilt[1] & 0x3F) | (d.pBytes[1] & 0xC0));
            if (std::memcmp(rebuilt, d.pBytes, kDuderarIrarudRecordHeader) != 0)
                return "DuderarIrarud header not rebuilt";
        } else if (d.cKind == 'Z') {
            DazuraVuvevForm form;
            if (!ParseDazuraVuvevForm(data, length, &form)) return "DazuraVuvev form";
            const DWORD header = d.dazura.dwRecordLength - d.dazura.dwPayloadLength;
            start = d.pBytes - header;
            recordLength = d.dazura.dwRecordLength;
            DazuraVuvevRecord again;
            if (!inside(start, recordLength) || !ParseDazuraVuvevRecord(start, recordLength, form, &again) ||
                again.pPayload != d.pBytes || again.dwRecordLength != recordLength)
                return "DazuraVuvev record does not parse back";
            WORD line = 0;
            if (!MGLineFromPort(again.wPort, s.wBasePort, s.dwPortOffset, s.dwNumberOfLines, &line) || line != d.wLine)
                return "DazuraVuvev record for another line";
            if (form.dwPortBytes == 2 && !again.bFlag &&
                (again.bLong != 0) == (again.dwPayloadLength >= kDazuraVuvevLongFrom) &&
                !(again.bLong && again.dwPayloadLength > kDazuraVuvevMaxPayload)) {
                const DWORD h = WriteDazuraVuvevRecordHeader(rebuilt, again.wPort, again.bMarker, again.bPayloadType,
                                                             again.dwPayloadLength, again.wSequence, again.dwTimestamp);
                if (h != header || std::memcmp(rebuilt, start, h) != 0) return "DazuraVuvev header not rebuilt";
            }
        } else if (d.cKind == 'X') {
            start = d.pBytes - kXRTPRecordHeader;
            recordLength = d.dwLength + kXRTPRecordHeader;
            XRTPRecord r;
            if (!inside(start, recordLength) || !ParseXRTPRecordHeader(start, recordLength, &r) ||
                r.wRTPLength != d.dwLength)
                return "XRTP record does not parse back";
            WORD line = 0;
            if (!MGLineFromPort(r.wPort, s.wBasePort, s.dwPortOffset, s.dwNumberOfLines, &line) || line != d.wLine)
                return "XRTP record for another line";
            WriteXRTPRecordHeader(rebuilt, r.wRTPLength, r.wPort);
            if (std::memcmp(rebuilt, start, kXRTPRecordHeader) != 0) return "XRTP header not rebuilt";
        }
        if (next && start != next) return "records not back to back";
        next = start + recordLength;
    }
    // A datagram accepted whole is covered by its records up to its last byte, but for the
    // tails the formats leave unread.
    if (result == 0 && next) {
        const DWORD rest = static_cast<DWORD>(end - next);
        if (kind == DemuxKind::DazuraVuvev && rest > 9) return "DazuraVuvev bytes left unread";
        if (kind == DemuxKind::XRTP && rest > kXRTPRecordHeader) return "XRTP bytes left unread";
        if (kind == DemuxKind::Aggregated && deliveries.front().cKind == 'A' && rest != 0)
            return "aggregated bytes left unread";
    }
    return "";
}
