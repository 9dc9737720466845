// The aggregated packet formats through their demultiplexers: datagrams built with the
// builders come back as the same records, and datagrams from any sender are refused at the
// first record whose header or body does not fit, never read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "demuxoracle.h"
#include "media/cmgconnection.h"
#include "media/mgaggregatedformat.h"
#include "media/mgdemultiplexer.h"

using namespace MGFormat;

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kSource = 0x0100007F;  // 127.0.0.1 in network order on a little-endian host
constexpr WORD kSourcePort = 4000;

// Default settings: 8 lines on ports from 20000 with a port offset of 2, so port 20010 is line
// (20010 - 20000) / 2 = 5. The rtpType selects which datagram layout MGDemuxAggregatedPacket
// reads.
MGDemuxSettings Settings(DWORD rtpType, DWORD lines = 8, WORD base = 20000, DWORD offset = 2) {
    MGDemuxSettings s;
    s.dwRTPType = rtpType;
    s.dwNumberOfLines = lines;
    s.wBasePort = base;
    s.dwPortOffset = offset;
    return s;
}

// What a run returns: the demultiplexer's result (0 to accept, 1 to refuse) and each record the
// sink was handed, in order.
struct Outcome {
    DWORD result;
    std::vector<DemuxDelivery> deliveries;
};

// Runs one demultiplexer on a copy of the bytes that ends exactly where the datagram ends, so
// that AddressSanitizer sees any read past it, and checks the oracle.
Outcome Demux(DemuxKind kind, const MGDemuxSettings& s, const Bytes& datagram, std::vector<BYTE>* keep) {
    *keep = datagram;
    // Deliveries point into *keep, so the caller's buffer must outlive the returned Outcome. A
    // later call that reuses the same buffer leaves earlier pointers stale.
    RecordingSink sink;
    // An empty datagram is passed as a null pointer with length 0, which is the input the
    // empty-datagram case expects refused.
    const BYTE* p = keep->empty() ? nullptr : keep->data();
    const DWORD n = static_cast<DWORD>(keep->size());
    DWORD result = 0;
    switch (kind) {
    case DemuxKind::Aggregated: result = MGDemuxAggregatedPacket(s, p, n, kSource, kSourcePort, sink); break;
    case DemuxKind::DazuraVuvev: result = MGDemuxDazuraVuvevPacket(s, p, n, kSource, kSourcePort, sink); break;
    case DemuxKind::XRTP: result = MGDemuxXRTPPacket(s, p, n, kSource, kSourcePort, sink); break;
    }
    // The oracle judges the same bytes, result and deliveries. An empty string is a pass, and any
    // other text becomes the failure message.
    const std::string error = DemuxOracleError(kind, s, p, n, result, sink.m_deliveries);
    EXPECT_EQ(error, "");
    return {result, sink.m_deliveries};
}

// Builds a version 1 record: a header whose length field counts header plus payload and carries
// its own sequence, timestamp and local id 40, followed by the payload.
Bytes V1Record(WORD line, BYTE pt, WORD seq, DWORD ts, std::initializer_list<BYTE> payload) {
    Bytes r(kAggregatedV1RecordHeader);
    WriteAggregatedRecordHeader(r.data(), 1, kAggregatedV1RecordHeader + payload.size(), pt, seq, ts, line, 40);
    r.insert(r.end(), payload);
    return r;
}

// A version 2 record carries timestamp 0 here, because a version 2 datagram holds one timestamp
// after its kind byte.
Bytes V2Record(WORD line, BYTE pt, WORD seq, std::initializer_list<BYTE> payload) {
    Bytes r(kAggregatedV2RecordHeader);
    WriteAggregatedRecordHeader(r.data(), 2, kAggregatedV2RecordHeader + payload.size(), pt, seq, 0, line, 40);
    r.insert(r.end(), payload);
    return r;
}

// A G.729 voice record whose last header field is the payload size cast to one byte.
Bytes DuderarRecord(WORD line, BYTE seq, std::initializer_list<BYTE> payload) {
    Bytes r(kDuderarIrarudRecordHeader);
    WriteDuderarIrarudRecordHeader(r.data(), kDuderarIrarudRecordHeader + payload.size(), kDuderarIrarudTypeVoice,
                                   kDuderarIrarudCodecG729, line, seq, static_cast<BYTE>(payload.size()));
    r.insert(r.end(), payload);
    return r;
}

// The header is written into 16 reserved bytes, then the vector is cut to the length the writer
// returns before the payload is appended. The reference vectors give that length as 10 or 11.
Bytes DazuraRecord(WORD port, WORD seq, DWORD ts, const Bytes& payload) {
    Bytes r(16);
    r.resize(WriteDazuraVuvevRecordHeader(r.data(), port, 1, 18, payload.size(), seq, ts));
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Builds an XRTP record: its header length counts the RTP header plus payload. It is followed by
// an RTP header with payload type 18, the given sequence, and a timestamp of 160 per sequence
// step.
Bytes XRTPRecordBytes(WORD port, WORD seq, std::initializer_list<BYTE> payload) {
    Bytes r(kXRTPRecordHeader + kRTPHeader);
    WriteXRTPRecordHeader(r.data(), static_cast<WORD>(kRTPHeader + payload.size()), port);
    WriteXRTPRTPHeader(r.data() + kXRTPRecordHeader, 18, seq, 160u * seq, port);
    r.insert(r.end(), payload);
    return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The header is written after the records so its total is the final size. totalAdjust and
// countAdjust skew the total and the record count to build inconsistent headers.
Bytes DuderarDatagram(std::initializer_list<Bytes> records, int totalAdjust = 0, int countAdjust = 0) {
    Bytes d(kDuderarIrarudDatagramHeader);
    for (const Bytes& r : records) d.insert(d.end(), r.begin(), r.end());
    WriteDuderarIrarudDatagramHeader(d.data(), static_cast<WORD>(d.size() + totalAdjust),
                                     static_cast<WORD>(records.size() + countAdjust));
    return d;
}

TEST(MGDemultiplexer, AggregatedV1AndV2RecordsComeBackWithTheirFieldsAndOverhead) {
    Bytes keep;
    const Bytes v1 = Cat({{1}, V1Record(3, 0x92, 7, 1234, {1, 2, 3}), V1Record(5, 0x12, 8, 1394, {4, 5})});
    Outcome o = Demux(DemuxKind::Aggregated, Settings(1), v1, &keep);
    ASSERT_EQ(o.result, 0u);
    ASSERT_EQ(o.deliveries.size(), 2u);
    EXPECT_EQ(o.deliveries[0].wLine, 3);
    EXPECT_EQ(o.deliveries[1].wLine, 5);
    EXPECT_EQ(o.deliveries[0].dwVersion, 1u);
    // Per-record overhead in bits is the 1-byte kind byte (8 bits) plus 224, shared by two
    // records: (8 + 224) / 2 = 116. The version 2 and DuderarIrarud checks apply the same formula
    // to their 5-byte and 4-byte datagram headers.
    EXPECT_EQ(o.deliveries[0].dwOverhead, (8u + 224u) / 2u);
    AggregatedRecord r;
    // The delivery starts at the record header, so parsing it as version 1 recovers the fields
    // V1Record wrote, including the 2-byte payload length.
    ASSERT_TRUE(ParseAggregatedRecord(o.deliveries[1].pBytes, o.deliveries[1].dwLength, 1, 0, &r));
    EXPECT_EQ(r.bPayloadType, 0x12);
    EXPECT_EQ(r.wSequence, 8);
    EXPECT_EQ(r.dwTimestamp, 1394u);
    EXPECT_EQ(r.wLocalId, 40);
    EXPECT_EQ(r.dwPayloadLength, 2u);

    // A version 2 datagram starts with kind 2 and a 4-byte timestamp read high byte first, here
    // 0x1234, which each delivery reports.
    Bytes v2 = {2, 0, 0, 0x12, 0x34};
    v2 = Cat({v2, V2Record(1, 18, 9, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}), V2Record(2, 18, 9, {7})});
    o = Demux(DemuxKind::Aggregated, Settings(2), v2, &keep);
    ASSERT_EQ(o.result, 0u);
    ASSERT_EQ(o.deliveries.size(), 2u);
    EXPECT_EQ(o.deliveries[0].dwVersion, 2u);
    EXPECT_EQ(o.deliveries[0].dwTimestamp, 0x1234u);
    EXPECT_EQ(o.deliveries[1].dwOverhead, (5u * 8 + 224) / 2);
}

TEST(MGDemultiplexer, DuderarIrarudDazuraVuvevAndXRTPRecordsComeBack) {
    Bytes keep;
    // RTP type 6: a DuderarIrarud datagram is read from byte 0 even when that byte is 1.
    const Bytes duderar = DuderarDatagram({DuderarRecord(6, 250, {1, 2}), DuderarRecord(0x123, 3, {5})});
    // A 4-byte datagram header plus records of 6 + 2 and 6 + 1 bytes.
    ASSERT_EQ(duderar.size(), 4u + 8 + 7);
    // With 0x200 lines, id 0x123 (291) is a valid line.
    Outcome o = Demux(DemuxKind::Aggregated, Settings(6, 0x200), duderar, &keep);
    ASSERT_EQ(o.result, 0u);
    ASSERT_EQ(o.deliveries.size(), 2u);
    EXPECT_EQ(o.deliveries[1].wLine, 0x123);
    EXPECT_EQ(o.deliveries[0].dwOverhead, (4u * 8 + 224) / 2);

    const Bytes dazura =
        Cat({{0xB3, 0xD2}, DazuraRecord(20004, 1, 160, Bytes(20, 0x55)), DazuraRecord(20010, 2, 320, Bytes(80, 0x66))});
    o = Demux(DemuxKind::DazuraVuvev, Settings(7), dazura, &keep);
    ASSERT_EQ(o.result, 0u);
    ASSERT_EQ(o.deliveries.size(), 2u);
    EXPECT_EQ(o.deliveries[0].wLine, 2);
    EXPECT_EQ(o.deliveries[1].wLine, 5);
    EXPECT_EQ(o.deliveries[1].dazura.bLong, 1);
    EXPECT_EQ(o.deliveries[1].dwLength, 80u);
    EXPECT_EQ(o.deliveries[1].dazura.dwTimestamp, 320u);
    // The 2-byte start (16 bits) plus 224, over two records: 240 / 2 = 120.
    EXPECT_EQ(o.deliveries[0].dwOverhead, 240u / 2);

    // Port 20015 gives (20015 - 20000) / 2 = 7 after truncation. The delivery is the RTP packet
    // itself: 12 header bytes and one payload byte, with 0x80 first.
    const Bytes xrtp = Cat({{4, 0}, XRTPRecordBytes(20000, 1, {1, 2, 3}), XRTPRecordBytes(20015, 2, {4})});
    o = Demux(DemuxKind::XRTP, Settings(4), xrtp, &keep);
    ASSERT_EQ(o.result, 0u);
    ASSERT_EQ(o.deliveries.size(), 2u);
    EXPECT_EQ(o.deliveries[1].wLine, 7);
    EXPECT_EQ(o.deliveries[1].dwLength, 13u);
    EXPECT_EQ(o.deliveries[1].pBytes[0], 0x80);
}

// Datagrams from any sender: each is refused where its first bad record starts, with the
// records before it delivered and nothing read past the datagram.
TEST(MGDemultiplexer, MalformedDatagramsAreRefusedAtTheFirstBadRecord) {
    // v1a takes 12 + 2 = 14 bytes after the kind byte, so byte 1 + v1a.size() is the second
    // record's length.
    const Bytes v1a = V1Record(1, 0, 1, 0, {1, 2});
    const Bytes v1b = V1Record(2, 0, 2, 0, {3});
    Bytes claims255 = Cat({{1}, v1a, v1b});
    claims255[1 + v1a.size()] = 255;                   // the last record claims 255 bytes
    Bytes short1 = Cat({{1}, v1a, {5, 0, 0, 0, 0}});   // a length byte below the 12-byte header
    Bytes headerCut = Cat({{1}, v1a, {20, 0, 0, 1}});  // too few bytes left for a header
    // A zero length byte refuses the whole datagram with nothing delivered, not even the good
    // first record.
    Bytes zero = Cat({{1}, v1a, {0}});
    Bytes v2Zero = Cat({{2, 0, 0, 0, 1}, V2Record(1, 0, 1, {1}), {0}});
    Bytes lineBad = Cat({{1}, v1a, V1Record(8, 0, 2, 0, {3}), v1b});
    Bytes duderarPast = DuderarDatagram({DuderarRecord(1, 1, {1, 2}), DuderarRecord(2, 2, {3, 4})});
    // Offset 4 + 8 is the second record's first byte, after the 4-byte datagram header and a first
    // record of 6 + 2 bytes.
    duderarPast[4 + 8] = 40;  // the second record claims 40 bytes
    Bytes duderarShort = DuderarDatagram({DuderarRecord(1, 1, {1, 2}), DuderarRecord(2, 2, {3, 4})});
    // 6 bytes is the record header alone, with no payload.
    duderarShort[4 + 8] = 6;
    // Id 9 is beyond the default 8 lines.
    Bytes duderarId = DuderarDatagram({DuderarRecord(1, 1, {1, 2}), DuderarRecord(9, 2, {3, 4})});
    // The first record takes 10 + 5 = 15 bytes after the 2-byte start. The resize leaves 10 bytes
    // for the second record.
    Bytes dazuraLongCut = Cat({{0xB3, 0xD2}, DazuraRecord(20000, 1, 0, Bytes(5, 1)), Bytes(16, 0)});
    dazuraLongCut.resize(2 + 15 + 10);
    dazuraLongCut[2 + 15] = 0x4E;  // port 20000
    dazuraLongCut[2 + 15 + 1] = 0x20;
    dazuraLongCut[2 + 15 + 3] = 0x41;  // long form: the header needs 11 bytes, 10 are left
    Bytes dazuraPayloadPast =
        Cat({{0xB3, 0xD2}, DazuraRecord(20000, 1, 0, Bytes(5, 1)), DazuraRecord(20002, 2, 0, Bytes(5, 1))});
    // The second record's length byte claims 30 while only 5 bytes follow.
    dazuraPayloadPast[2 + 15 + 3] = 30;
    // Port 19998 is below the base of 20000.
    Bytes dazuraPort =
        Cat({{0xB3, 0xD2}, DazuraRecord(20000, 1, 0, Bytes(5, 1)), DazuraRecord(19998, 2, 0, Bytes(5, 1))});
    // As with a zero v1 length, an empty payload refuses the datagram before the first record is
    // delivered.
    Bytes dazuraZero = Cat({{0xB3, 0xD2}, DazuraRecord(20000, 1, 0, Bytes(5, 1)), DazuraRecord(20002, 2, 0, {})});
    Bytes xrtpPast = Cat({{4, 0}, XRTPRecordBytes(20000, 1, {1}), XRTPRecordBytes(20002, 2, {1})});
    // The first XRTP record takes 4 + 12 + 1 = 17 bytes. The second byte of the next record is set
    // to 30, a length past the datagram's end.
    xrtpPast[2 + 17 + 1] = 30;
    // The second record has a zero length and port 0x4E20 (20000); the first record is still
    // delivered.
    Bytes xrtpZero = Cat({{4, 0}, XRTPRecordBytes(20000, 1, {1}), {0, 0, 0x4E, 0x20, 1}});
    Bytes xrtpPort = Cat({{4, 0}, XRTPRecordBytes(20000, 1, {1}), XRTPRecordBytes(20016, 2, {1})});

    struct Case {
        const char* name;
        DemuxKind kind;
        MGDemuxSettings settings;
        Bytes datagram;
        DWORD result;
        // Records delivered before the refusal.
        size_t delivered;
    } cases[] = {
        {"v1 last record claims 255 bytes", DemuxKind::Aggregated, Settings(1), claims255, 1, 1},
        {"v1 record shorter than its header", DemuxKind::Aggregated, Settings(1), short1, 1, 1},
        {"v1 header cut by the datagram end", DemuxKind::Aggregated, Settings(1), headerCut, 1, 1},
        {"v1 zero length refuses before delivering", DemuxKind::Aggregated, Settings(1), zero, 1, 0},
        {"v2 zero length refuses before delivering", DemuxKind::Aggregated, Settings(2), v2Zero, 1, 0},
        {"v2 datagram shorter than its timestamp", DemuxKind::Aggregated, Settings(2), {2, 0, 0}, 1, 0},
        {"v1 second of three names a line beyond", DemuxKind::Aggregated, Settings(1), lineBad, 1, 1},
        {"empty datagram", DemuxKind::Aggregated, Settings(1), {}, 1, 0},
        {"unknown kind", DemuxKind::Aggregated, Settings(1), {9, 1, 2}, 1, 0},
        {"v1 with no records", DemuxKind::Aggregated, Settings(1), {1}, 0, 0},
        {"DuderarIrarud record past the datagram", DemuxKind::Aggregated, Settings(5), duderarPast, 1, 1},
        {"DuderarIrarud record of 6 bytes", DemuxKind::Aggregated, Settings(5), duderarShort, 1, 1},
        {"DuderarIrarud id beyond the lines", DemuxKind::Aggregated, Settings(5), duderarId, 1, 1},
        {"DuderarIrarud total differs: dropped", DemuxKind::Aggregated, Settings(5),
         DuderarDatagram({DuderarRecord(1, 1, {1})}, 1), 1, 0},
        {"DuderarIrarud count above the records", DemuxKind::Aggregated, Settings(5),
         DuderarDatagram({DuderarRecord(1, 1, {1})}, 0, 3), 0, 1},
        {"DuderarIrarud header cut", DemuxKind::Aggregated, Settings(5), {3, 0}, 1, 0},
        {"DuderarIrarud after a kind byte (RTP type 1)", DemuxKind::Aggregated, Settings(1),
         Cat({{5}, DuderarDatagram({DuderarRecord(1, 1, {1})}, 1)}), 0, 1},
        {"DazuraVuvev long header cut", DemuxKind::DazuraVuvev, Settings(7), dazuraLongCut, 1, 1},
        {"DazuraVuvev payload past the datagram", DemuxKind::DazuraVuvev, Settings(7), dazuraPayloadPast, 1, 1},
        {"DazuraVuvev port below the base", DemuxKind::DazuraVuvev, Settings(7), dazuraPort, 1, 1},
        {"DazuraVuvev empty payload", DemuxKind::DazuraVuvev, Settings(7), dazuraZero, 1, 0},
        {"DazuraVuvev wrong magic", DemuxKind::DazuraVuvev, Settings(7), {0xB3, 0xD3, 0, 0}, 1, 0},
        {"DazuraVuvev with a port offset of 0", DemuxKind::DazuraVuvev, Settings(7, 8, 20000, 0),
         Cat({{0xB3, 0xD2}, DazuraRecord(20000, 1, 0, Bytes(5, 1))}), 1, 0},
        {"XRTP packet past the datagram", DemuxKind::XRTP, Settings(4), xrtpPast, 1, 1},
        {"XRTP zero RTP length", DemuxKind::XRTP, Settings(4), xrtpZero, 1, 1},
        {"XRTP port beyond the lines", DemuxKind::XRTP, Settings(4), xrtpPort, 1, 1},
        {"XRTP wrong magic", DemuxKind::XRTP, Settings(4), {4, 1, 0, 1, 0x4E, 0x20, 0}, 1, 0},
        {"XRTP with a port offset of 0", DemuxKind::XRTP, Settings(4, 8, 20000, 0),
         Cat({{4, 0}, XRTPRecordBytes(20000, 1, {1})}), 1, 0},
    };
    // In the DuderarIrarud rows, a total that differs from the datagram size drops the datagram,
    // while a record count above the records present does not. With RTP type 1, a kind byte of 5
    // leads a DuderarIrarud datagram whose total counts that byte. A port offset of 0 is refused
    // in both port-based formats.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes keep;
        const Outcome o = Demux(c.kind, c.settings, c.datagram, &keep);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.deliveries.size(), c.delivered);
    }
}

TEST(MGDemultiplexer, ControlAndSinglePortDatagramsGoWholeToTheManager) {
    Bytes keep;
    BYTE control[kControlPacketLength];
    // The control packet carries sender time, echoed time and delay. All 13 bytes reach the
    // manager as one 'C' delivery, and 12 bytes do not parse.
    WriteControlPacket(control, {1000, 2000, 80});
    Outcome o = Demux(DemuxKind::Aggregated, Settings(2), Bytes(control, control + 13), &keep);
    ASSERT_EQ(o.deliveries.size(), 1u);
    EXPECT_EQ(o.deliveries[0].cKind, 'C');
    ControlPacket parsed;
    ASSERT_TRUE(ParseControlPacket(o.deliveries[0].pBytes, o.deliveries[0].dwLength, &parsed));
    EXPECT_EQ(parsed.dwSenderTime, 1000u);
    EXPECT_EQ(parsed.dwEchoedTime, 2000u);
    EXPECT_EQ(parsed.dwDelay, 80u);
    EXPECT_FALSE(ParseControlPacket(control, 12, &parsed));

    // Single-port RTP: the datagram is plain RTP whatever its first byte.
    o = Demux(DemuxKind::Aggregated, Settings(10), {1, 2, 3}, &keep);
    // RTP type 10 hands the whole datagram on as kind 'S'.
    ASSERT_EQ(o.deliveries.size(), 1u);
    EXPECT_EQ(o.deliveries[0].cKind, 'S');
}

// The figures the formats are defined by, as one table.
TEST(MGDemultiplexer, ReferenceVectors) {
    // Four aggregated RTP v1 records per datagram: (1 + 28) x 8 / 4 = 58 bits per record.
    CMGConnection connection("10.1.1.1", 4000, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET,
                             kKindAggregatedV1, 8000);
    // Each tick adds four records, sends, then resets the count, so each of the 100 datagrams
    // carries four records. Timestamps step by 160 per tick.
    for (int tick = 0; tick < 100; ++tick) {
        for (int i = 0; i < 4; ++i) connection.AddRecord();
        connection.SendPacket(160u * tick);
        connection.ResetRecordCount();
    }
    // DazuraVuvev 's' form: port byte 5 addresses port 0x2805 = 10245.
    Bytes keep;
    const Bytes sForm = {'s', 0xD2, 5, 18, 1, 0, 1, 0, 0, 0, 160, 0x55};
    const Outcome s = Demux(DemuxKind::DazuraVuvev, Settings(7, 4, 10241, 2), sForm, &keep);
    // 80 G.711 bytes take the long length form.
    BYTE header[16];
    // For an 80-byte payload, byte 3 holds 0x50 (80) and byte 4 holds 1, giving an 11-byte header
    // against 10 for 2 bytes.
    WriteDazuraVuvevRecordHeader(header, 10000, 0, 0, 80, 1, 160);

    // A one-byte sequence is widened against the last full value: 3 after 250 is taken as wrapped,
    // 256 + 3 = 259, while 250 after 259 and 140 after 100 stand as they are.
    struct Vector {
        const char* what;
        long got, expected;
    } vectors[] = {
        {"v1 overhead bits, 4 records per datagram", static_cast<long>(connection.GetOverheadBits()), 58},
        {"DazuraVuvev 's' port byte 5", s.deliveries.empty() ? -1 : s.deliveries[0].dazura.wPort, 10245},
        {"its line with base 10241, offset 2", s.deliveries.empty() ? -1 : s.deliveries[0].wLine, 2},
        {"DazuraVuvev 80 bytes: byte 3", header[3], 0x50},
        {"DazuraVuvev 80 bytes: byte 4", header[4], 1},
        {"DazuraVuvev 80 bytes: header length", static_cast<long>(DazuraVuvevHeaderLength(80)), 11},
        {"DazuraVuvev 2 bytes: header length", static_cast<long>(DazuraVuvevHeaderLength(2)), 10},
        {"DuderarIrarud sequence 250 then 3", static_cast<long>(ExtendDuderarIrarudSequence(250, 3)), 259},
        {"DuderarIrarud sequence 259 then 250", static_cast<long>(ExtendDuderarIrarudSequence(259, 250)), 250},
        {"DuderarIrarud sequence 100 then 140", static_cast<long>(ExtendDuderarIrarudSequence(100, 140)), 140},
    };
    for (const Vector& v : vectors) EXPECT_EQ(v.got, v.expected) << v.what;
}

TEST(MGDemultiplexer, LineFromPortNeverDividesByZero) {
    struct Case {
        WORD port, base;
        DWORD offset, lines;
        bool ok;
        WORD line;
    } cases[] = {
        {30006, 30000, 2, 8, true, 3},  {30007, 30000, 2, 8, true, 3},  {29999, 30000, 2, 8, false, 0},
        {30016, 30000, 2, 8, false, 0}, {30000, 30000, 0, 8, false, 0}, {65535, 0, 1, 70000, true, 65535},
    };
    for (const Case& c : cases) {
        WORD line = 0;
        EXPECT_EQ(MGLineFromPort(c.port, c.base, c.offset, c.lines, &line), c.ok) << c.port;
        if (c.ok) {
            EXPECT_EQ(line, c.line);
        }
    }
}

}  // namespace
