// The plain RTP packetiser and the RFC 2833 event sender, on a stream end without sockets:
// each frame goes through PacketizeRTP as the send half would give it.
#include <gtest/gtest.h>

#include "mgtestutil.h"

using namespace mgtest;

namespace {

struct Packet {
    Bytes bytes;
    BYTE PayloadType() const { return bytes[1] & 0x7F; }
    bool Marker() const { return (bytes[1] & 0x80) != 0; }
    WORD Sequence() const { return static_cast<WORD>((bytes[2] << 8) | bytes[3]); }
    DWORD Timestamp() const {
        return (DWORD(bytes[4]) << 24) | (DWORD(bytes[5]) << 16) | (DWORD(bytes[6]) << 8) | bytes[7];
    }
    Bytes Payload() const { return Bytes(bytes.begin() + 12, bytes.end()); }
};

class Packetizer : public ::testing::Test {
protected:
    void StartWith(StartArgs a) { ASSERT_EQ(Start(*m_t, a), 0u); }

    // One frame through the packetiser at clock: the packet it gave, if any.
    bool Push(const Bytes& frame, DWORD clock, Packet* out = nullptr) {
        BYTE packet[CMGTermination::kPacketBuffer];
        DWORD length = sizeof(packet);
        if (m_t->PacketizeRTP(frame.data(), static_cast<DWORD>(frame.size()), packet, &length, clock, nullptr) != 0)
            return false;
        if (out) out->bytes.assign(packet, packet + length);
        return true;
    }
    // Frames pushed one per tick of the given samples; every packet made.
    std::vector<Packet> Run(const std::vector<Bytes>& frames, DWORD samplesPerTick, DWORD firstClock = 1000) {
        std::vector<Packet> packets;
        DWORD clock = firstClock;
        for (const Bytes& f : frames) {
            Packet p;
            if (Push(f, clock, &p)) packets.push_back(p);
            clock += samplesPerTick;
        }
        return packets;
    }

    std::unique_ptr<CMGTermination> m_t = FullTermination();
};

TEST_F(Packetizer, G729TwoFramesAPacketAfterAFirstFrameAlone) {
    StartArgs a;
    a.coder = 18;
    a.framesPerPacket = 1;  // G.729 packets hold two frames whatever the setting
    a.frameSamples = 80;
    StartWith(a);
    std::vector<Bytes> frames;
    for (BYTE i = 0; i < 7; ++i) frames.push_back(G729(static_cast<BYTE>(i * 10)));
    const auto packets = Run(frames, 80);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].Payload(), Counting(10, 0));
    EXPECT_EQ(packets[1].Payload(), Counting(20, 10));
    EXPECT_EQ(packets[2].Payload(), Counting(20, 30));
    EXPECT_EQ(packets[3].Payload(), Counting(20, 50));
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].PayloadType(), 18);
        if (i > 0) {
            EXPECT_EQ(packets[i].Sequence(), static_cast<WORD>(packets[i - 1].Sequence() + 1));
            EXPECT_EQ(packets[i].Timestamp() - packets[i - 1].Timestamp(), 160u);
            EXPECT_FALSE(packets[i].Marker());
        }
    }
    EXPECT_EQ(m_t->GetPacketsSent(), 4u);
    EXPECT_EQ(m_t->GetOctetsSent(), 70u);
}

// Ten frames in one packet: the send queue holds them all.
TEST_F(Packetizer, TenFramesInOnePacket) {
    CMediaGatewaySettings settings;
    settings.m_dwDebugRTPPacketTime = 100;  // 100 ms: ten frames of 10 ms
    StartArgs a;
    a.coder = 18;
    a.frameSamples = 80;
    a.settings = &settings;
    StartWith(a);
    std::vector<Bytes> frames;
    for (BYTE i = 0; i < 20; ++i) frames.push_back(G729(static_cast<BYTE>(i * 10)));
    const auto packets = Run(frames, 80);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Payload(), Counting(100, 0));
    EXPECT_EQ(packets[1].Payload(), Counting(100, 100));
    EXPECT_EQ(m_t->GetFramesPerPacket(), 10u);
}

TEST_F(Packetizer, SilenceDescriptors) {
    const Bytes sidA = Frame(2, Dralux::kTypeG729, {0x11, 0x22});
    const Bytes sidB = Frame(2, Dralux::kTypeG729, {0x33, 0x44});
    const Bytes cnA = Frame(2, Dralux::kTypeG711, {0x40});
    struct Case {
        const char* name;
        BOOL silence;
        DWORD coder;
        std::vector<Bytes> frames;
        std::vector<Bytes> payloads;
        std::vector<BYTE> payloadTypes;
    };
    const Case cases[] = {
        // A SID goes alone, one a packet; a repeat is left out, and the next voice frames follow.
        {"a repeated SID is left out",
         1,
         18,
         {G729(0), sidA, sidA, sidA, sidB, G729(50), G729(60)},
         {Counting(10, 0), {0x11, 0x22}, {0x33, 0x44}, Counting(20, 50)},
         {18, 18, 18, 18}},
        {"without silence no SID goes out, and a packet of SIDs alone is not sent",
         0,
         18,
         {G729(0), sidA, sidB, sidA, sidB},
         {Counting(10, 0)},
         {18}},
        {"G.711 comfort noise with payload type 13, a repeat left out",
         1,
         0,
         {G711(160, 0), cnA, cnA, G711(160, 5)},
         {Counting(160, 0), {0x40}, Counting(160, 5)},
         {0, 13, 0}},
    };
    for (const Case& c : cases) {
        m_t = FullTermination();
        StartArgs a;
        a.coder = c.coder;
        a.silence = c.silence;
        StartWith(a);
        const auto packets = Run(c.frames, 160);
        ASSERT_EQ(packets.size(), c.payloads.size()) << c.name;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].Payload(), c.payloads[i]) << c.name << " packet " << i;
            EXPECT_EQ(packets[i].PayloadType(), c.payloadTypes[i]) << c.name << " packet " << i;
        }
    }
}

TEST_F(Packetizer, MarkerOnVoiceAfterSilenceAndAfterAGap) {
    StartArgs a;
    a.coder = 0;
    StartWith(a);
    Packet p;
    ASSERT_TRUE(Push(G711(160, 0), 1000, &p));
    EXPECT_TRUE(p.Marker());  // the first packet of the call
    ASSERT_TRUE(Push(G711(160, 0), 1160, &p));
    EXPECT_FALSE(p.Marker());
    ASSERT_TRUE(Push(Frame(2, Dralux::kTypeG711, {0x40}), 1320, &p));
    EXPECT_FALSE(p.Marker());
    ASSERT_TRUE(Push(G711(160, 0), 1480, &p));
    EXPECT_TRUE(p.Marker());  // talk spurt after silence
    ASSERT_TRUE(Push(G711(160, 0), 1640, &p));
    EXPECT_FALSE(p.Marker());
    ASSERT_TRUE(Push(G711(160, 0), 1640 + 480, &p));
    EXPECT_TRUE(p.Marker());  // a gap of more than one packet in the clock
}

TEST_F(Packetizer, NoMediaCoderAndHeldBackPackets) {
    StartArgs a;
    a.coder = 104;  // no media is carried
    StartWith(a);
    EXPECT_TRUE(Run({G711(160, 0), G711(160, 1)}, 160).empty());
    EXPECT_EQ(m_t->GetSequenceNumber(), 0);

    m_t = FullTermination();
    CMediaGatewaySettings settings;
    settings.m_dwDropFirstRTPPacketsToXIP = 2;
    a.coder = 0;
    a.settings = &settings;
    StartWith(a);
    const auto packets = Run({G711(160, 0), G711(160, 1), G711(160, 2)}, 160);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Sequence(), 2);  // the held-back packets took their numbers
    // The sender report counts what left only.
    EXPECT_EQ(m_t->GetPacketsSent(), 1u);
    EXPECT_EQ(m_t->GetOctetsSent(), 160u);
}

// A line on hold sends no event packets, and counts none.
TEST_F(Packetizer, EventsOnHoldAreNotCounted) {
    StartArgs a;
    a.coder = 0;
    a.frameSamples = 80;
    a.sendTo = "0.0.0.0";  // hold
    StartWith(a);
    DWORD clock = 8000;
    EXPECT_FALSE(Push(Digit(5), clock));
    for (int tick = 0; tick < 4; ++tick, clock += 80) m_t->SendRFC2833RTP(clock);
    EXPECT_FALSE(Push(Digit(5, true), clock));
    m_t->SendRFC2833RTP(clock);
    EXPECT_EQ(m_t->GetPacketsSent(), 0u);
    EXPECT_EQ(m_t->GetOctetsSent(), 0u);
}

TEST_F(Packetizer, MalformedFramesAreRefused) {
    StartArgs a;
    StartWith(a);
    const Bytes good = G711(160, 0);
    Bytes claimsMore = good;
    claimsMore[2] = 200;  // says 200 payload bytes, holds 160
    Bytes tooLong(600, 0);
    Dralux::SetHeader(tooLong.data(), 0, Dralux::kTypeG711, 160);
    for (const Bytes* f : {&claimsMore, &tooLong}) {
        Bytes copy = *f;
        EXPECT_EQ(m_t->SendData(copy.data(), static_cast<int>(copy.size()), 160, nullptr), 0);
        Packet p;
        EXPECT_FALSE(Push(*f, 160, &p));
    }
    Bytes three = {0, 9, 0};
    EXPECT_EQ(m_t->SendData(three.data(), 3, 160, nullptr), 0);
    EXPECT_EQ(m_t->GetSequenceNumber(), 0);
    EXPECT_TRUE(Push(good, 160));
}

// A digit makes no packet itself: the event sender sends one packet a tick with a growing
// duration, the first with the marker, then three end packets with the last duration.
TEST_F(Packetizer, RFC2833EventPackets) {
    StartArgs a;
    a.coder = 0;
    a.frameSamples = 80;
    a.sendTo = "127.0.0.1";
    StartWith(a);
    // Captures what the sender writes by reading its counters; the packets themselves are
    // checked on the wire by the loopback tests.
    DWORD clock = 8000;
    EXPECT_FALSE(Push(Digit(5), clock));
    EXPECT_TRUE(m_t->IsEventActive());
    for (int tick = 0; tick < 4; ++tick) {
        m_t->SendRFC2833RTP(clock);
        clock += 80;
        if (tick < 3) EXPECT_FALSE(Push(Digit(5), clock));
    }
    EXPECT_EQ(m_t->GetPacketsSent(), 4u);
    EXPECT_FALSE(Push(Digit(5, true), clock));
    m_t->SendRFC2833RTP(clock);
    EXPECT_FALSE(m_t->IsEventActive());
    EXPECT_EQ(m_t->GetPacketsSent(), 7u);
    EXPECT_EQ(m_t->GetOctetsSent(), 28u);

    // A voice frame during a digit is dropped and ends the event on this tick.
    EXPECT_FALSE(Push(Digit(7), clock));
    m_t->SendRFC2833RTP(clock);
    EXPECT_FALSE(Push(G711(80, 0), clock + 80));
    EXPECT_TRUE(m_t->IsEventActive());
    m_t->SendRFC2833RTP(clock + 80);
    EXPECT_FALSE(m_t->IsEventActive());
    EXPECT_EQ(m_t->GetPacketsSent(), 11u);
    EXPECT_TRUE(Push(G711(80, 0), clock + 160));
}

// In-band DTMF: one tick's worth of tone samples per packet.
TEST_F(Packetizer, G711DTMFSendsTheTicksSamples) {
    for (DWORD samples : {80u, 160u}) {
        m_t = FullTermination();
        StartArgs a;
        a.coder = 0;
        a.frameSamples = samples;
        a.g711DTMF = TRUE;
        StartWith(a);
        EXPECT_FALSE(Push(Digit(1), 1000));
        m_t->SendRFC2833RTP(1000);
        EXPECT_EQ(m_t->GetOctetsSent(), samples) << samples;
    }
}

}  // namespace
