// Received frame output: the depacketiser and GetFrame, fed with packets as the jitter buffer
// releases them.
#include <gtest/gtest.h>

#include "../toolkit/settingsstorefixture.h"
#include "mgtestutil.h"

using namespace mgtest;

namespace {

// Each test starts from m_t, built by FullTermination(0, 50) when the fixture is made; tests that
// loop over cases build a new one per case, so a half-filled frame or a held comfort-noise level
// from one case cannot leak into the next.
class FrameOutput : public SettingsStoreTest {
protected:
    // The ASSERT_EQ on Start's result only returns from this helper, not from the test, so a
    // failed start is reported and the test goes on.
    void StartWith(DWORD coder, DWORD frameSamples, BOOL silence = 1, BOOL insertSilence = 1) {
        StartArgs a;
        a.coder = coder;
        a.frameSamples = frameSamples;
        a.silence = silence;
        a.insertSilence = insertSilence;
        ASSERT_EQ(Start(*m_t, a), 0u);
    }
    // Wraps the payload in an RTP header carrying only the given payload type and marker.
    // DepacketizeRTP's result is returned as is: the tests take 0 as accepted and 1 as refused.
    DWORD Depacketize(BYTE payloadType, const Bytes& payload, bool marker = false) {
        RTPHeader h;
        h.payloadType = payloadType;
        h.marker = marker;
        const Bytes p = Packet(h, payload);
        return m_t->DepacketizeRTP(p.data(), static_cast<DWORD>(p.size()));
    }

    std::unique_ptr<CMGTermination> m_t = FullTermination(0, 50);
};

// G.711 samples are cut into frames of the frame length across packet boundaries.
TEST_F(FrameOutput, G711PartialFillAcrossPackets) {
    StartWith(0, 160);
    // 240 bytes at 160 a frame give one whole frame, and the other 80 wait. The next 240 bring the
    // count to 320, so two frames of 160 come out, and nothing is left over.
    ASSERT_EQ(Depacketize(0, Counting(240, 0)), 0u);
    auto frames = Drain(*m_t, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], G711(160, 0));
    ASSERT_EQ(Depacketize(0, Counting(240, 240)), 0u);
    frames = Drain(*m_t, 0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], G711(160, 160));
    // Counting(240, 240) continues the count of the 80 bytes left over, so the second frame holds
    // bytes 320 to 479.
    EXPECT_EQ(frames[1], G711(160, 64));  // bytes 320 to 479, wrapped to 8 bits
    ASSERT_EQ(Depacketize(0, Counting(160, 0)), 0u);
    // 160 fresh bytes make exactly one frame starting at 0, which shows that no partial samples
    // from before remain.
    EXPECT_EQ(Drain(*m_t, 0), std::vector<Bytes>{G711(160, 0)});  // no fill left over
}

// A frame of another kind between two G.711 packets takes the slot of the frame being filled:
// the partial samples are dropped, and every frame played has its own header.
TEST_F(FrameOutput, AnotherKindBetweenPartialSamples) {
    StartWith(0, 160);
    ASSERT_EQ(Depacketize(0, Counting(80, 0)), 0u);  // half a frame waits
    ASSERT_EQ(Depacketize(100, {0x03}), 0u);         // a digit frame
    ASSERT_EQ(Depacketize(0, Counting(160, 7)), 0u);
    EXPECT_EQ(Drain(*m_t, 0, 4), (std::vector<Bytes>{Frame(3, 1, {}), G711(160, 7)}));
}

TEST_F(FrameOutput, FramesByPayloadType) {
    struct Case {
        const char* name;
        DWORD coder;
        BOOL silence;
        BYTE payloadType;
        Bytes payload;
        bool marker;
        std::vector<Bytes> frames;
    };
    // G.723 packets are told apart by their first byte: here 0 for the 24-byte voice frame and 2
    // for the 4-byte SID, matching the frame lengths.
    const Bytes g723 = [] {
        Bytes b = Counting(24, 0);
        b[0] = 0;
        return b;
    }();
    const Bytes g723s = [] {
        Bytes b = Counting(4, 0);
        b[0] = 2;
        return b;
    }();
    std::vector<Bytes> ten;
    // Counting(100, 0) cut into ten 10-byte G.729 frames, each starting at 10 * i.
    for (BYTE i = 0; i < 10; ++i) ten.push_back(G729(static_cast<BYTE>(10 * i)));
    const Case cases[] = {
        {"G.729 voice and a SID", 18, 1, 18, Counting(22, 0), false, {G729(0), G729(10), Frame(2, 8, {20, 21})}},
        {"G.729 SID left out without silence", 18, 0, 18, Counting(22, 0), false, {G729(0), G729(10)}},
        {"G.729 short tail dropped", 18, 1, 18, Counting(21, 0), false, {G729(0), G729(10)}},
        {"ten G.729 frames", 18, 1, 18, Counting(100, 0), false, ten},
        {"eleven G.729 frames drop the packet", 18, 1, 18, Counting(110, 0), false, {}},
        {"G.723 voice then SID",
         4,
         1,
         4,
         [&] {
             Bytes b = g723;
             b.insert(b.end(), g723s.begin(), g723s.end());
             return b;
         }(),
         false,
         {Frame(0, 7, g723), Frame(2, 7, g723s)}},
        {"payload type 96 with the marker", 96, 1, 96, Counting(18, 0), true, {Frame(0, 4, Counting(18, 0))}},
        {"payload type 96 without it", 96, 1, 96, Counting(2, 0), false, {Frame(2, 4, Counting(2, 0))}},
        {"digit payload type 100", 18, 1, 100, {0x85}, false, {Frame(0x85, 1, {})}},
        {"digit record 121", 18, 1, 121, {0, 0, 1, 0x0B, 0, 0, 0, 0}, false, {Frame(15, 1, {})}},
        {"digit record 121 that is off", 18, 1, 121, {0, 0, 0, 0x0B, 0, 0, 0, 0}, false, {}},
        {"T.38 packet 105", 18, 1, 105, Counting(30, 0), false, {Frame(0, 6, Counting(30, 0))}},
        {"fax data 98", 18, 1, 98, Counting(5, 7), false, {Frame(7, 2, Counting(4, 8))}},
        {"RFC 2833 event as a frame", 18, 1, 101, Event(10, true, 400), false, {Frame(0x80 | 14, 1, {})}},
        {"payload type 13 ignored", 18, 1, 13, Counting(10, 0), false, {}},
    };
    for (const Case& c : cases) {
        m_t = FullTermination(0, 50);
        // Without inserted silence, only what the packet gave.
        StartWith(c.coder, 160, c.silence, FALSE);
        Depacketize(c.payloadType, c.payload, c.marker);
        auto frames = Drain(*m_t, 0, 12);
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST_F(FrameOutput, RefusedPackets) {
    StartWith(18, 160);
    EXPECT_EQ(Depacketize(77, Counting(10, 0)), 1u);            // unknown payload type
    // 12-byte header plus 500 bytes of payload.
    const Bytes big = Packet(RTPHeader{18}, Counting(500, 0));  // 512 bytes
    EXPECT_EQ(m_t->DepacketizeRTP(big.data(), static_cast<DWORD>(big.size())), 1u);
    // Eleven bytes, one short of the 12-byte RTP header.
    const Bytes shortHeader = {0x80, 18, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(m_t->DepacketizeRTP(shortHeader.data(), static_cast<DWORD>(shortHeader.size())), 1u);
    EXPECT_TRUE(Drain(*m_t, 0).empty());
}

// After comfort noise, every call plays the noise level until another packet comes.
TEST_F(FrameOutput, ComfortNoiseIsPlayedOut) {
    StartWith(0, 160);
    // With coder 0, a payload type 13 packet is accepted, and its one byte, 0x41, is replayed on
    // every drain. This differs from the table case, where coder 18 ignores payload type 13.
    ASSERT_EQ(Depacketize(13, {0x41}), 0u);
    const Bytes noise = Frame(2, 9, {0x41});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Drain(*m_t, 0, 1), std::vector<Bytes>{noise});
    ASSERT_EQ(Depacketize(0, Counting(160, 0)), 0u);
    EXPECT_EQ(Drain(*m_t, 0, 1), std::vector<Bytes>{G711(160, 0)});
}

TEST_F(FrameOutput, ComfortNoiseReplacedBySilenceOfTheCallsLaw) {
    UseStore("[MediaGateway]\nReplaceCNWithG711 = dword:1\n");
    for (DWORD coder : {0u, 8u}) {
        m_t = FullTermination(0, 50);
        StartWith(coder, 80);
        ASSERT_EQ(Depacketize(static_cast<BYTE>(coder), {0x41}), 0u);
        // 0xD5 and 0xFF are the A-law and µ-law silence bytes, for coder 8 and coder 0
        // respectively.
        const BYTE silence = coder == 8 ? 0xD5 : 0xFF;
        EXPECT_EQ(Drain(*m_t, 0, 1), std::vector<Bytes>{Frame(coder == 8 ? 0x10 : 0, 9, Bytes(80, silence))}) << coder;
    }
}

}  // namespace
