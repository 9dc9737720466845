// Stream ends: start and stop, the stream identity across starts, the gateway clock, SRTP.
#include <gtest/gtest.h>

#include "mgtestutil.h"
#include "platform/systemtime.h"

using namespace mgtest;

namespace {

// A frame packetised alone (the first after Start), so that its packet shows the stream's
// sequence number and SSRC.
Bytes FirstPacket(CMGTermination& t, DWORD clock) {
    BYTE packet[CMGTermination::kPacketBuffer];
    DWORD length = sizeof(packet);
    const Bytes frame = G711(160, 1);
    if (t.PacketizeRTP(frame.data(), static_cast<DWORD>(frame.size()), packet, &length, clock, nullptr) != 0) return {};
    return Bytes(packet, packet + length);
}

WORD Sequence(const Bytes& p) { return static_cast<WORD>((p[2] << 8) | p[3]); }
DWORD SSRC(const Bytes& p) { return (DWORD(p[8]) << 24) | (DWORD(p[9]) << 16) | (DWORD(p[10]) << 8) | p[11]; }

TEST(MGTermination, StartStopAndStreamIdentityAcrossStarts) {
    auto t = FullTermination();
    StartArgs a;
    ASSERT_EQ(Start(*t, a), 0u);
    EXPECT_TRUE(t->IsStarted());
    const Bytes p1 = FirstPacket(*t, 160);
    ASSERT_EQ(p1.size(), 172u);

    // A second Start without Stop is refused and changes nothing.
    EXPECT_EQ(Start(*t, a), 1u);
    EXPECT_EQ(t->GetSSRC(), SSRC(p1));

    EXPECT_EQ(t->Stop(FALSE), 0u);
    EXPECT_EQ(t->GetState(), CMGTermination::Stopped);
    EXPECT_EQ(t->Stop(FALSE), 0u);  // not started: reported, still stopped
    EXPECT_EQ(t->GetState(), CMGTermination::Stopped);

    // A new call: a new SSRC, the sequence number goes on.
    ASSERT_EQ(Start(*t, a), 0u);
    const Bytes p2 = FirstPacket(*t, 320);
    ASSERT_FALSE(p2.empty());
    EXPECT_EQ(Sequence(p2), static_cast<WORD>(Sequence(p1) + 1));
    EXPECT_NE(SSRC(p2), SSRC(p1));

    // The same call under new terms keeps its SSRC.
    t->Stop(FALSE);
    a.cont = TRUE;
    ASSERT_EQ(Start(*t, a), 0u);
    const Bytes p3 = FirstPacket(*t, 480);
    ASSERT_FALSE(p3.empty());
    EXPECT_EQ(SSRC(p3), SSRC(p2));
    EXPECT_EQ(Sequence(p3), static_cast<WORD>(Sequence(p2) + 1));

    // A given SSRC is used as it stands.
    t->Stop(FALSE);
    a.cont = FALSE;
    a.ssrc = 0xCAFEF00D;
    ASSERT_EQ(Start(*t, a), 0u);
    EXPECT_EQ(SSRC(FirstPacket(*t, 640)), 0xCAFEF00Du);
}

TEST(MGTermination, StartRefusesAddressesThatAreNotAddresses) {
    struct Case {
        const char* name;
        const char* sendTo;
        const char* recvFrom;
        DWORD direction;
        DWORD expected;
    };
    const Case cases[] = {
        {"plain RTP without a send-to text", nullptr, "127.0.0.1", 2, 1},
        {"send-to that is a name", "localhost", "127.0.0.1", 2, 1},
        {"receive-from that is a name", "127.0.0.1", "peer.example", 2, 1},
        {"receive-from ignored while learning", "127.0.0.1", "peer.example", 3, 0},
        {"hold", "0.0.0.0", "127.0.0.1", 2, 0},
        {"receive only, nowhere to send", nullptr, "127.0.0.1", 1, 0},
        {"receive only with a bad send-to", "nowhere", "127.0.0.1", 1, 1},
    };
    for (const Case& c : cases) {
        auto t = FullTermination();
        StartArgs a;
        a.sendTo = c.sendTo;
        a.recvFrom = c.recvFrom;
        a.direction = c.direction;
        EXPECT_EQ(Start(*t, a), c.expected) << c.name;
        EXPECT_EQ(t->IsStarted(), c.expected == 0) << c.name;
    }
}

TEST(MGTermination, HoldSendsNothingAndReadsNoReceiveTime) {
    auto t = FullTermination();
    StartArgs a;
    a.sendTo = "0.0.0.0";
    a.silence = FALSE;
    ASSERT_EQ(Start(*t, a), 0u);
    Bytes frame = G711(160, 1);
    EXPECT_EQ(t->SendData(frame.data(), static_cast<int>(frame.size()), 160, nullptr), 0);
    EXPECT_EQ(t->GetPacketsSent(), 0u);
    t->SetLastReceiveTime(1234);
    EXPECT_EQ(t->GetLastReceiveTime(), 0u);
}

// The gateway clock counts seconds from 1970 with a binary fraction.
TEST(MGTermination, GatewayClockCountsFrom1970) {
    struct Case {
        ULONGLONG microsecondsSince1970;
        DWORD seconds;
        DWORD fraction;
    };
    const Case cases[] = {
        {500000ull, 0, 2147483648u},
        {1250000ull, 1, 1073741824u},
        {999999ull, 0, 4294963001u},  // floor(999999 x 4294.967296)
        {1700000000ull * 1000000ull + 1ull, 1700000000u, 4294u},
    };
    for (const Case& c : cases) {
        CTestSystemClock clock((c.microsecondsSince1970 + FILETIME_UNIX_EPOCH_US) * 10ull);
        DWORD seconds = 7;
        DWORD fraction = 7;
        EXPECT_EQ(GetNTPTime(&seconds, &fraction), c.fraction);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(fraction, c.fraction);
    }
}

// There is no SRTP here: only the suites that ask for no keys are accepted.
TEST(MGTermination, InitSRTPRefusesEveryRealSuite) {
    auto t = FullTermination();
    const BYTE key[30] = {};
    for (DWORD suite : {0u, 2u}) EXPECT_EQ(t->InitSRTP(key, key, suite, 0, 0, FALSE, 0), 0u) << suite;
    for (DWORD suite : {1u, 3u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(t->InitSRTP(key, key, suite, 0, 0, FALSE, 0), 1u) << suite;
}

TEST(MGTermination, CoderCodes) {
    const std::pair<DWORD, DWORD> cases[] = {{0, 0x90},  {8, 0x91},   {18, 0x80},  {4, 0x70},   {98, 0x20},
                                             {99, 0x30}, {102, 0x30}, {103, 0x30}, {104, 0x50}, {105, 0x60},
                                             {96, 0x40}, {13, 0x40},  {255, 0x40}};
    for (auto [payloadType, code] : cases) EXPECT_EQ(CMGTermination::GetCoderCode(payloadType), code) << payloadType;
}

}  // namespace
