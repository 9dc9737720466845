// The stream end's packetisers of the aggregated kinds: the records they write (read back with
// the format's parsers), how a tick's G.729 frames grow one record, fax frames, the length forms
// and sequence numbers, refusals that write nothing, and lines that share one buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/cmgconnection.h"
#include "media/mgaggregatedformat.h"
#include "mgtestutil.h"
#include "platform/tickcount.h"

using namespace mgtest;
using namespace MGFormat;

namespace {

constexpr WORD kLocalId = 3;
constexpr WORD kRemoteId = 30006;  // the peer's line (aggregated RTP, DuderarIrarud: its low 12 bits) or RTP port

DWORD StartKind(CMGTermination& t, DWORD kind, DWORD framesPerPacket, DWORD coder = 18, BOOL silence = 1) {
    return t.Start(kind, 2, framesPerPacket, "127.0.0.1", 4000, "127.0.0.1", 4000, kLocalId, kRemoteId, 160, coder, 0,
                   0, 0, 101, 101, silence, 1, FALSE, 1, 0xFFFFFFFF, FALSE, nullptr, 0, nullptr);
}

// One frame through the kind's packetiser into out, with room bytes free there.
DWORD Packetize(CMGTermination& t, DWORD kind, const Bytes& frame, BYTE* out, DWORD* room, BYTE** last,
                BOOL* newRecord = nullptr) {
    BOOL fresh = 0, retransmit = 0;
    const DWORD length = static_cast<DWORD>(frame.size());
    switch (kind) {
    case kKindDuderarIrarud:
        return t.PacketizeDuderarIrarud(frame.data(), length, out, room, last, newRecord ? newRecord : &fresh,
                                        &retransmit);
    case kKindDazuraVuvev: return t.PacketizeDazuraVuvev(frame.data(), length, out, room, last, &retransmit);
    case kKindXRTP: return t.PacketizeXRTP(frame.data(), length, out, room, last, &retransmit);
    default: return t.PacketizeAggregatedRTP(frame.data(), length, out, room, 160, last);
    }
}

struct Record {
    Bytes header;
    Bytes payload;
};

// The records of a kind written back to back in bytes, read with the format's parsers.
std::vector<Record> Records(DWORD kind, const BYTE* bytes, DWORD length) {
    std::vector<Record> out;
    for (DWORD pos = 0; pos < length;) {
        const BYTE* r = bytes + pos;
        DWORD header = 0, payload = 0;
        switch (kind) {
        case kKindAggregatedV1:
        case kKindAggregatedV2: {
            AggregatedRecord a;
            if (!ParseAggregatedRecord(r, length - pos, kind, 0, &a)) return out;
            header = a.dwLength - a.dwPayloadLength, payload = a.dwPayloadLength;
            break;
        }
        case kKindDuderarIrarud: {
            DuderarIrarudRecord d;
            if (!ParseDuderarIrarudRecord(r, length - pos, &d)) return out;
            header = kDuderarIrarudRecordHeader, payload = d.dwLength - header;
            break;
        }
        case kKindDazuraVuvev: {
            DazuraVuvevRecord d;
            if (!ParseDazuraVuvevRecord(r, length - pos, DazuraVuvevForm{2, 0}, &d) || d.dwRecordLength > length - pos)
                return out;
            header = d.dwRecordLength - d.dwPayloadLength, payload = d.dwPayloadLength;
            break;
        }
        case kKindXRTP: {
            XRTPRecord x;
            if (!ParseXRTPRecordHeader(r, length - pos, &x) || x.wRTPLength > length - pos - 4) return out;
            header = kXRTPRecordHeader + kRTPHeader, payload = x.wRTPLength - kRTPHeader;
            break;
        }
        }
        out.push_back({Bytes(r, r + header), Bytes(r + header, r + header + payload)});
        pos += header + payload;
    }
    return out;
}

// Seven 10-byte G.729 frames of one half, one frame a record: aggregated RTP version 2,
// DuderarIrarud and DazuraVuvev grow the line's last record while its length rule allows, the
// others write a record a frame. Every byte arrives in order.
TEST(AggregatedSend, TheTicksG729FramesGrowTheLastRecordWhereTheKindAllows) {
    struct Case {
        DWORD kind;
        std::vector<size_t> payloads;
    } cases[] = {
        {kKindAggregatedV1, {10, 10, 10, 10, 10, 10, 10}},
        {kKindAggregatedV2, {70}},
        {kKindDuderarIrarud, {70}},
        {kKindDazuraVuvev, {60, 10}},               // a 6-bit length grows only while at most 50
        {kKindXRTP, {10, 10, 10, 10, 10, 10, 10}},  // its rule counts the RTP header: never
    };
    for (const Case& c : cases) {
        auto t = FullTermination();
        ASSERT_EQ(StartKind(*t, c.kind, 1), 0u);
        BYTE buffer[1500];
        DWORD used = 0;
        BYTE* last = nullptr;
        Bytes sent;
        for (int i = 0; i < 7; ++i) {
            const Bytes frame = G729(static_cast<BYTE>(10 * i));
            sent.insert(sent.end(), frame.begin() + 4, frame.end());
            DWORD room = sizeof(buffer) - used;
            ASSERT_EQ(Packetize(*t, c.kind, frame, buffer + used, &room, &last), 0u) << c.kind << " frame " << i;
            used += room;
        }
        const std::vector<Record> records = Records(c.kind, buffer, used);
        ASSERT_EQ(records.size(), c.payloads.size()) << c.kind;
        Bytes got;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].payload.size(), c.payloads[i]) << c.kind << " record " << i;
            got.insert(got.end(), records[i].payload.begin(), records[i].payload.end());
        }
        EXPECT_EQ(got, sent) << c.kind;
        EXPECT_EQ(last, buffer + used - records.back().header.size() - records.back().payload.size()) << c.kind;
    }
}

// Where the records carry the line's ids, sequence and payload type.
TEST(AggregatedSend, RecordHeadersCarryTheLinesIdsAndTheFramesPayloadType) {
    const Bytes voice = G711(160, 1, 0x10);  // A-law voice
    struct Case {
        DWORD kind;
        Bytes expectedHeader;
    } cases[] = {
        // length, pt (bit 7: voice), sequence, timestamp (the clock), remote id, local id
        {kKindAggregatedV1, {172, 0x88, 0, 0, 0, 0, 0, 160, 0x75, 0x36, 0, kLocalId}},
        {kKindAggregatedV2, {168, 0x88, 0, 0, 0x75, 0x36, 0, kLocalId}},
        // length 166 (bits 8-10: 0), type 0 voice, codec 4 A-law, id 30006 & 0xFFF = 0x536
        {kKindDuderarIrarud, {166, 0xC0, 0x64, 0x53, 1, 160}},
        // port, marker (voice after the silence of Start) and pt 8, long form of 160: 0x40 | 32,
        // 2; sequence 0; timestamp 0
        {kKindDazuraVuvev, {0x75, 0x36, 0x88, 0x60, 2, 0, 0, 0, 0, 0, 0}},
        // RTP length 172, port; RTP header with SSRC = port, 0, 0
        {kKindXRTP, {0, 172, 0x75, 0x36, 0x80, 0x88, 0, 0, 0, 0, 0, 0, 0x75, 0x36, 0, 0}},
    };
    for (const Case& c : cases) {
        auto t = FullTermination();
        ASSERT_EQ(StartKind(*t, c.kind, 1, 8), 0u);
        BYTE buffer[600];
        DWORD room = sizeof(buffer);
        BYTE* last = nullptr;
        ASSERT_EQ(Packetize(*t, c.kind, voice, buffer, &room, &last), 0u) << c.kind;
        const std::vector<Record> records = Records(c.kind, buffer, room);
        ASSERT_EQ(records.size(), 1u) << c.kind;
        EXPECT_EQ(records[0].header, c.expectedHeader) << c.kind;
        EXPECT_EQ(records[0].payload, Bytes(voice.begin() + 4, voice.end())) << c.kind;
    }
}

// A fax frame on aggregated RTP drops the voice frames still queued and goes alone: fax data
// as payload type 98 with the frame's byte 0 ahead of its bytes, a T.38 packet as 105.
TEST(AggregatedSend, FaxFrameOnAggregatedRTPGoesAloneAheadOfQueuedVoice) {
    auto t = FullTermination();
    ASSERT_EQ(StartKind(*t, kKindAggregatedV1, 3, 0), 0u);
    BYTE buffer[1500];
    DWORD used = 0;
    auto send = [&](const Bytes& frame) {
        DWORD room = sizeof(buffer) - used;
        BYTE* last = nullptr;
        const DWORD result = Packetize(*t, kKindAggregatedV1, frame, buffer + used, &room, &last);
        used += room;
        return result;
    };
    EXPECT_EQ(send(G711(40, 0x20)), 0u);  // the first frame after Start goes alone
    EXPECT_EQ(send(G711(40, 0x40)), 1u);  // then a record waits for its frames
    EXPECT_EQ(send(G711(40, 0x60)), 0u);  // as plain RTP: after a wait, what is queued goes
    EXPECT_EQ(send(G711(40, 0x70)), 1u);  // queued when the fax frame comes
    const Bytes fax = Frame(0x07, Dralux::kTypeFax, {1, 2, 3, 4, 5});
    EXPECT_EQ(send(fax), 0u);
    const Bytes t38 = Frame(0x00, Dralux::kTypeT38, {9, 8, 7});
    EXPECT_EQ(send(t38), 0u);
    EXPECT_EQ(send(G711(40, 0x80)), 0u);
    const std::vector<Record> records = Records(kKindAggregatedV1, buffer, used);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].payload, Counting(40, 0x20));
    Bytes two = Counting(40, 0x40);
    const Bytes second = Counting(40, 0x60);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(records[1].payload, two);
    EXPECT_EQ(records[2].header[1], 0xE2);  // 98, byte 0 not 0
    EXPECT_EQ(records[2].payload, (Bytes{0x07, 1, 2, 3, 4, 5}));
    EXPECT_EQ(records[3].header[1], 105);
    EXPECT_EQ(records[3].payload, (Bytes{9, 8, 7}));
    EXPECT_EQ(records[4].payload, Counting(40, 0x80));  // the frame queued before the fax is gone
}

// DazuraVuvev's length forms and marker: a 2-byte comfort noise frame takes the short form
// and a 10-byte header, 80 G.711 bytes the long form (byte 3 0x50, byte 4 1), and voice after
// silence sets the marker.
TEST(AggregatedSend, DazuraVuvevLengthFormsAndMarker) {
    auto t = FullTermination();
    ASSERT_EQ(StartKind(*t, kKindDazuraVuvev, 1, 0), 0u);
    struct Step {
        Bytes frame;
        size_t header;
        BYTE byte2, byte3;
    } steps[] = {
        {Frame(0x02, Dralux::kTypeG711, {0x40, 0x41}), 10, 0, 2},
        {G711(80, 5), 11, 0x80, 0x50},
        {G711(63, 5), 10, 0, 63},
    };
    for (const Step& s : steps) {
        BYTE buffer[600];
        DWORD room = sizeof(buffer);
        BYTE* last = nullptr;
        ASSERT_EQ(Packetize(*t, kKindDazuraVuvev, s.frame, buffer, &room, &last), 0u);
        const std::vector<Record> records = Records(kKindDazuraVuvev, buffer, room);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].header.size(), s.header);
        EXPECT_EQ(buffer[2], s.byte2);
        EXPECT_EQ(buffer[3], s.byte3);
        if (s.header == 11) {
            EXPECT_EQ(buffer[4], 1);
        }
        EXPECT_EQ(records[0].payload, Bytes(s.frame.begin() + 4, s.frame.end()));
    }
}

// The DuderarIrarud sequence byte counts 20 ms steps of the sender's time; a digit frame
// succeeds with nothing written.
TEST(AggregatedSend, DuderarIrarudSequenceFollowsTheClockAndDigitsWriteNothing) {
    CTestTickClock clock(1000);
    auto t = FullTermination();
    ASSERT_EQ(StartKind(*t, kKindDuderarIrarud, 1, 0), 0u);
    const WORD start = t->GetSequenceNumber();
    struct Step {
        DWORD advanceMs;
        BYTE step;
    } steps[] = {{0, 1}, {10, 1}, {50, 3}, {20, 1}, {200, 10}};
    BYTE expected = static_cast<BYTE>(start);
    for (const Step& s : steps) {
        clock.Advance(s.advanceMs);
        BYTE buffer[600];
        DWORD room = sizeof(buffer);
        BYTE* last = nullptr;
        BOOL newRecord = 0;
        ASSERT_EQ(Packetize(*t, kKindDuderarIrarud, G711(160, 1), buffer, &room, &last, &newRecord), 0u);
        EXPECT_TRUE(newRecord);
        expected = static_cast<BYTE>(expected + s.step);
        EXPECT_EQ(buffer[4], expected) << "after " << s.advanceMs << " ms";
    }
    BYTE buffer[64];
    std::memset(buffer, 0xEE, sizeof(buffer));
    DWORD room = sizeof(buffer);
    BYTE* last = nullptr;
    BOOL newRecord = 1;
    EXPECT_EQ(Packetize(*t, kKindDuderarIrarud, Digit(5), buffer, &room, &last, &newRecord), 0u);
    EXPECT_EQ(room, 0u);
    EXPECT_FALSE(newRecord);
    EXPECT_EQ(buffer[0], 0xEE);
}

// Every refusal leaves the buffer and the record pointer as they were.
TEST(AggregatedSend, RefusalsWriteNothing) {
    const Bytes g729 = G729(1);
    Bytes shortHeader = g729;
    shortHeader[2] = 12;  // claims more than it holds
    struct Case {
        const char* what;
        bool start;
        Bytes frame;
        DWORD room;
    } cases[] = {
        {"not started", false, g729, 600},
        {"length does not match the header", true, shortHeader, 600},
        {"no room for frame and header", true, g729, 19},
        {"shorter than a frame header", true, Bytes{0, 8, 0}, 600},
    };
    for (DWORD kind : {kKindAggregatedV1, kKindAggregatedV2, kKindDuderarIrarud, kKindDazuraVuvev, kKindXRTP}) {
        for (const Case& c : cases) {
            auto t = FullTermination();
            if (c.start) {
                ASSERT_EQ(StartKind(*t, kind, 1), 0u);
            }
            BYTE buffer[600];
            std::memset(buffer, 0xEE, sizeof(buffer));
            DWORD room = c.room;
            BYTE marker = 0;
            BYTE* last = &marker;
            EXPECT_EQ(Packetize(*t, kind, c.frame, buffer, &room, &last), 1u) << kind << ": " << c.what;
            EXPECT_EQ(room, 0u) << kind << ": " << c.what;
            EXPECT_EQ(last, &marker) << kind << ": " << c.what;
            EXPECT_EQ(buffer[0], 0xEE) << kind << ": " << c.what;
        }
    }
}

// Two lines share one buffer, as lines served by two media workers do: each writes its frames
// of the tick between the other's. Each line's frames still make one record, its own frames in
// order (a second record would share the first one's timestamp, an extra packet for the far
// end's jitter buffer). After a flush a line never grows another line's record, though its old
// pointer may name it.
TEST(AggregatedSend, LinesThatShareABufferKeepTheirTickInOneRecordEach) {
    for (DWORD kind : {kKindAggregatedV2, kKindDuderarIrarud, kKindDazuraVuvev}) {
        CMGConnection connection("10.1.1.1", 4000, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, kind,
                                 80000);
        auto a = FullTermination(0);
        auto b = FullTermination(1);
        for (auto* t : {a.get(), b.get()}) {
            ASSERT_EQ(StartKind(*t, kind, 1), 0u);
            t->SetConnection(&connection);
        }
        BYTE* const records = connection.GetWritePointer();
        BYTE* lastA = nullptr;
        BYTE* lastB = nullptr;
        Bytes sentA, sentB;
        auto send = [&](CMGTermination& t, BYTE** last, Bytes* sent, BYTE first) {
            const Bytes frame = G729(first);
            sent->insert(sent->end(), frame.begin() + 4, frame.end());
            EXPECT_GT(t.SendData(const_cast<BYTE*>(frame.data()), static_cast<int>(frame.size()), 160, last), 0);
        };
        auto payloads = [&] {
            std::vector<Bytes> out;
            for (const Record& r : Records(kind, records, static_cast<DWORD>(connection.GetWritePointer() - records)))
                out.push_back(r.payload);
            return out;
        };
        for (BYTE i = 0; i < 3; ++i) {
            send(*a, &lastA, &sentA, static_cast<BYTE>(0x10 + 0x10 * i));
            send(*b, &lastB, &sentB, static_cast<BYTE>(0x80 + 0x10 * i));
        }
        // B wrote last: its record is the last one.
        EXPECT_EQ(payloads(), (std::vector<Bytes>{sentA, sentB})) << kind;
        EXPECT_EQ(lastB, connection.GetLastRecord()) << kind;

        // A's record went to the front, where the next datagram's first record will sit. After
        // the flush B writes first, and A's old pointer names B's record.
        lastA = records;
        ASSERT_EQ(connection.SendPacket(320), 0u);
        lastB = nullptr;
        sentA.clear(), sentB.clear();
        send(*b, &lastB, &sentB, 0x50);
        ASSERT_EQ(lastB, lastA) << kind;
        send(*a, &lastA, &sentA, 0x60);
        EXPECT_EQ(payloads(), (std::vector<Bytes>{sentB, sentA})) << kind;
    }
}

// Another line's records fill the datagram to every level in turn, then a line sends its two
// G.729 frames of the tick. Wherever the datagram's flush limit falls, the two frames make one
// record: the flush comes before the first or not at all.
TEST(AggregatedSend, ATicksFramesStayOneRecordAtTheFlushLimit) {
    for (DWORD kind : {kKindAggregatedV2, kKindDuderarIrarud, kKindDazuraVuvev}) {
        auto filler = FullTermination(0);
        auto line = FullTermination(1);
        ASSERT_EQ(StartKind(*filler, kind, 1), 0u);
        ASSERT_EQ(StartKind(*line, kind, 1), 0u);
        for (int level = 0; level < 100; ++level) {
            CMGConnection connection("10.1.1.1", 4000, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET,
                                     kind, 80000);
            filler->SetConnection(&connection);
            line->SetConnection(&connection);
            BYTE* const records = connection.GetWritePointer();
            for (int i = 0; i < level; ++i) {
                Bytes frame = G729(0x10);
                ASSERT_GT(filler->SendData(frame.data(), static_cast<int>(frame.size()), 160, nullptr), 0);
            }
            BYTE* last = nullptr;
            Bytes sent;
            for (BYTE first : {BYTE{0xA0}, BYTE{0xB0}}) {
                Bytes frame = G729(first);
                sent.insert(sent.end(), frame.begin() + 4, frame.end());
                ASSERT_GT(line->SendData(frame.data(), static_cast<int>(frame.size()), 160, &last), 0);
            }
            const std::vector<Record> written =
                Records(kind, records, static_cast<DWORD>(connection.GetWritePointer() - records));
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(written.back().payload, sent) << "kind " << kind << ", " << level << " records before";
            filler->SetConnection(nullptr);
            line->SetConnection(nullptr);
        }
    }
}

}  // namespace
