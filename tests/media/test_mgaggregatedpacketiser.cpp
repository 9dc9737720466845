// The packetisers' shared rules: frame checks, payload types and codecs by frame, the
// DuderarIrarud sequence step, and when a G.729 frame may grow the last record.
#include <gtest/gtest.h>

#include <vector>

#include "media/mgaggregatedformat.h"
#include "media/mgaggregatedpacketiser.h"

using namespace MGPacketiser;

namespace {

// Builds a test frame: a 4-byte header of byte0, type, payload length n and its complement 255 -
// n, then n filler bytes of 0x33. For example, Frame(0, 8, 10) is 14 bytes.
std::vector<BYTE> Frame(BYTE byte0, BYTE type, BYTE n) {
    std::vector<BYTE> f = {byte0, type, n, static_cast<BYTE>(255 - n)};
    f.resize(4 + n, 0x33);
    return f;
}

TEST(MGAggregatedPacketiser, FrameChecksInTheirOrder) {
    const std::vector<BYTE> g729 = Frame(0, 8, 10);
    BYTE out[600];
    struct Case {
        const char* what;
        const BYTE* frame;
        DWORD length, freeSpace, room, result;
    } cases[] = {
        {"accepted", g729.data(), 14, 100, kRoomDazuraVuvev, 0},
        {"no frame", nullptr, 14, 100, kRoomDazuraVuvev, 1},
        {"shorter than a header", g729.data(), 3, 100, kRoomDazuraVuvev, 1},
        {"no room", g729.data(), 14, 24, kRoomDazuraVuvev, 1},
        {"just room", g729.data(), 14, 25, kRoomDazuraVuvev, 0},
        {"length does not match its header", g729.data(), 13, 100, kRoomXRTP, 1},
    };
    // CheckFrame returns 0 to accept and 1 to refuse. Each row changes one input of the accepted
    // row, so the 24/25 pair shows that a 14-byte frame needs 25 bytes of free space in the
    // DazuraVuvev room.
    for (const Case& c : cases) EXPECT_EQ(CheckFrame(c.frame, c.length, out, c.freeSpace, c.room), c.result) << c.what;
    // A null output buffer is refused even with a valid frame and room to spare.
    EXPECT_EQ(CheckFrame(g729.data(), 14, nullptr, 100, kRoomXRTP), 1u);
    // A 255-byte payload makes a 259-byte frame, which is accepted in the aggregated RTP room with
    // 600 bytes free.
    const std::vector<BYTE> big = Frame(0, 9, 255);
    EXPECT_EQ(CheckFrame(big.data(), 259, out, 600, kRoomAggregatedRTP), 0u);
    EXPECT_EQ(CheckFrame(big.data(), 259, out, 600, 253), 1u);  // 512 or more
}

// The rows pair one type with different first bytes. For type 9, the byte 0x10 turns voice type 0
// into 8 and codec 5 into 4. For types 9 and 8, 0x02 clears the aggregated type's high bit. Types
// 1 to 4 and 6 give voice type and codec 0.
TEST(MGAggregatedPacketiser, PayloadTypesAndCodecsByFrame) {
    struct Case {
        BYTE byte0, type;
        BYTE aggregated, voice, codec;
    } cases[] = {
        {0x00, 9, 0x80, 0, 5},  {0x02, 9, 0x00, 0, 5},  {0x10, 9, 0x88, 8, 4}, {0x12, 9, 0x08, 8, 4},
        {0x00, 8, 0x92, 18, 3}, {0x02, 8, 0x12, 18, 3}, {0x00, 7, 0x84, 4, 2}, {0x00, 4, 0xE0, 0, 0},
        {0x05, 1, 0xE4, 0, 0},  {0x00, 2, 0x62, 0, 0},  {0x07, 2, 0xE2, 0, 0}, {0x00, 3, 0xE3, 0, 0},
        {0x00, 6, 0x69, 0, 0},  {0x01, 6, 0xE9, 0, 0},
    };
    for (const Case& c : cases) {
        // Only the header is built, with a zero length and its complement 255, so the three
        // functions are judged on the header alone.
        const BYTE frame[4] = {c.byte0, c.type, 0, 255};
        EXPECT_EQ(AggregatedPayloadType(frame), c.aggregated) << int(c.type) << "/" << int(c.byte0);
        EXPECT_EQ(VoicePayloadType(frame), c.voice) << int(c.type) << "/" << int(c.byte0);
        EXPECT_EQ(DuderarIrarudCodec(frame), c.codec) << int(c.type) << "/" << int(c.byte0);
    }
}

TEST(MGAggregatedPacketiser, DuderarIrarudSequenceSteps) {
    // The expected steps fit (elapsed + 10) / 20 with a floor of 1. For example, 29 gives 39 / 20
    // = 1, 30 and 49 give 2, 50 gives 3, and 5000 gives 250.
    const DWORD elapsed[] = {0, 20, 29, 30, 49, 50, 70, 5000};
    const BYTE step[] = {1, 1, 1, 2, 2, 3, 4, 250};
    for (size_t i = 0; i < sizeof elapsed / sizeof elapsed[0]; ++i)
        EXPECT_EQ(DuderarIrarudSequenceStep(elapsed[i]), step[i]) << elapsed[i];
}

TEST(MGAggregatedPacketiser, GrowingTheLastRecordStaysWithinItsFields) {
    using namespace MGFormat;
    BYTE v2[8];
    // A version 2 record whose first byte is its length, 18: the 8-byte header plus a 10-byte
    // payload.
    WriteAggregatedRecordHeader(v2, 2, 8 + 10, 18, 1, 0, 1, 1);
    EXPECT_TRUE(CanExtendAggregatedV2(v2, 10));
    EXPECT_FALSE(CanExtendAggregatedV2(v2, 2));  // a SID after 10 bytes: payload not below 10
    // In these four checks a frame may join only when its size equals the payload the record
    // already holds: 10 with 10, or 2 with 2.
    v2[0] = 8 + 2;
    EXPECT_TRUE(CanExtendAggregatedV2(v2, 2));
    EXPECT_FALSE(CanExtendAggregatedV2(v2, 10));
    v2[0] = 250;
    EXPECT_FALSE(CanExtendAggregatedV2(v2, 10));  // would pass 255
    v2[0] = 8 + 10;
    // The length byte becomes 18 + 10 = 28.
    GrowAggregatedV2(v2, 10);
    EXPECT_EQ(v2[0], 28);

    BYTE duderar[6];
    // A 256-byte record whose payload byte, duderar[5], already holds 250.
    WriteDuderarIrarudRecordHeader(duderar, 6 + 250, 0, 3, 7, 1, 250);
    EXPECT_FALSE(CanExtendDuderarIrarud(duderar, 10));  // the payload byte would pass 255
    EXPECT_FALSE(GrowDuderarIrarudRecord(duderar, 10));
    WriteDuderarIrarudRecordHeader(duderar, 6 + 250, 0, 3, 7, 1, 240);
    EXPECT_TRUE(CanExtendDuderarIrarud(duderar, 10));
    // Growing by 10 makes the length 266, which no longer fits one byte, so it spills into byte 1.
    // The payload byte becomes 250. The 0xF8 mask checks that byte 1's other bits are unchanged,
    // and the id still reads back as 7.
    ASSERT_TRUE(GrowDuderarIrarudRecord(duderar, 10));
    EXPECT_EQ(DuderarIrarudRecordLength(duderar), 266u);  // carried into byte 1
    EXPECT_EQ(duderar[5], 250);
    EXPECT_EQ(duderar[1] & 0xF8, 0xC0);
    EXPECT_EQ(DuderarIrarudRecordId(duderar), 7);

    BYTE dazura[16];
    WriteDazuraVuvevRecordHeader(dazura, 30000, 0, 18, 50, 1, 160);
    EXPECT_TRUE(CanExtendDazuraVuvev(dazura, 10));
    // The short-form length in byte 3 goes from 50 to 60.
    GrowDazuraVuvev(dazura, 10);
    EXPECT_EQ(dazura[3], 60);
    EXPECT_FALSE(CanExtendDazuraVuvev(dazura, 10));  // past 50: it would need the long form
    // Growth is refused for a fax header whatever its size.
    WriteDazuraVuvevFaxHeader(dazura, 30000, 40);
    EXPECT_FALSE(CanExtendDazuraVuvev(dazura, 10));

    BYTE xrtp[4];
    WriteXRTPRecordHeader(xrtp, 40, 30000);
    EXPECT_TRUE(CanExtendXRTP(xrtp, 10));
    GrowXRTP(xrtp, 10);
    // The first 16 bits hold the record length: 40 + 10 = 50.
    EXPECT_EQ(Read16(xrtp), 50);
    WriteXRTPRecordHeader(xrtp, 22, 30000);  // a 12-byte header and one 10-byte frame
    EXPECT_FALSE(CanExtendXRTP(xrtp, 10));
}

}  // namespace
