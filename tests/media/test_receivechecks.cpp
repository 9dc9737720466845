// The receive checks of a stream end: what RecvRTP takes and refuses, the sources it follows,
// and the receive side of RFC 2833 events, seen through the frames GetFrame then gives.
#include <gtest/gtest.h>

#include <vector>

#include "../toolkit/settingsstorefixture.h"
#include "media/dynamicjitterbuffer.h"
#include "mgtestutil.h"

using namespace mgtest;

namespace {

const DWORD kPeer = Address("192.0.2.10");
const WORD kPeerPort = 40000;

class ReceiveChecks : public SettingsStoreTest {
protected:
    void StartWith(StartArgs a) {
        a.sendTo = "192.0.2.10";
        a.recvFrom = "192.0.2.10";
        a.sendToPort = a.recvFromPort = kPeerPort;
        ASSERT_EQ(Start(*m_t, a), 0u);
    }
    DWORD Recv(const Bytes& p, DWORD source = kPeer, WORD port = kPeerPort, BOOL check = TRUE) {
        return m_t->RecvRTP(p.data(), static_cast<DWORD>(p.size()), source, port, check);
    }
    // A G.729 packet of n frames whose bytes count up from first.
    static Bytes G729Packet(WORD sequence, size_t frames, BYTE first = 0) {
        RTPHeader h;
        h.payloadType = 18;
        h.sequence = sequence;
        h.timestamp = sequence * 160u;
        return Packet(h, Counting(10 * frames, first));
    }
    DWORD JitterCount() { return m_t->GetJitterBuffer()->GetAllReceivedCount(); }

    std::unique_ptr<CMGTermination> m_t = FullTermination(0, 50);
};

// Packets whose headers claim more than they hold are refused before anything reads past them.
TEST_F(ReceiveChecks, MalformedPacketsAreRefused) {
    UseStore("[MediaGateway]\nDropRTPCSRC = dword:0\nDropRTPExtension = dword:0\nDropRTPPadding = dword:0\n");
    m_t = FullTermination(0, 50);
    StartArgs a;
    a.coder = 18;
    StartWith(a);
    RTPHeader h;
    h.payloadType = 18;
    Bytes tooShort = Packet(h, {});
    tooShort.resize(11);
    RTPHeader csrc = h;
    csrc.csrcCount = 15;  // 60 bytes of CSRCs in a 22-byte packet
    RTPHeader ext = h;
    ext.extension = true;
    Bytes extension = Packet(ext, {0xBE, 0xDE, 0x00, 0x09, 1, 2, 3, 4});  // says 36 more bytes
    RTPHeader pad = h;
    pad.padding = true;
    Bytes padding = Packet(pad, {1, 2, 3, 40});  // pads 40 of 4 bytes
    RTPHeader event = h;
    event.payloadType = 101;
    Bytes version = Packet(h, Counting(10, 0));
    version[0] = 0x40;
    struct Case {
        const char* name;
        Bytes packet;
    };
    const Case cases[] = {
        {"shorter than a header", tooShort},
        {"CSRCs beyond the packet", Packet(csrc, Counting(10, 0))},
        {"extension beyond the packet", extension},
        {"padding beyond the payload", padding},
        {"event payload under 4 bytes", Packet(event, {5, 0x8A, 0})},
        {"version 1", version},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Recv(c.packet), 1u) << c.name;
        EXPECT_EQ(JitterCount(), 0u) << c.name;
        EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventIdle) << c.name;
    }
}

// With the drop settings on, packets with CSRCs, an extension or padding are refused; with
// them off, the payload is found behind them and the padding is cut off.
TEST_F(ReceiveChecks, DropSettingsAndWhereThePayloadStarts) {
    RTPHeader h;
    h.payloadType = 18;
    h.csrcCount = 1;
    Bytes payload = {0xAA, 0xAA, 0xAA, 0xAA};
    const Bytes voice = Counting(10, 1);
    payload.insert(payload.end(), voice.begin(), voice.end());
    const Bytes withCSRC = Packet(h, payload);
    for (const char* store : {"", "[MediaGateway]\nDropRTPCSRC = dword:0\n"}) {
        if (*store) UseStore(store);
        m_t = FullTermination(0, 50);
        StartArgs a;
        a.coder = 18;
        StartWith(a);
        const bool drop = *store == 0;
        EXPECT_EQ(Recv(withCSRC), drop ? 1u : 0u);
        const auto frames = Drain(*m_t, 160, 1);
        if (drop) {
            EXPECT_TRUE(frames.empty() || frames[0][1] != Dralux::kTypeG729);
        } else {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], G729(1));
        }
    }
}

TEST_F(ReceiveChecks, LatePacketsAreBufferedWithoutMovingTheStream) {
    StartArgs a;
    a.coder = 18;
    StartWith(a);
    ASSERT_EQ(Recv(G729Packet(1000, 1)), 0u);
    ASSERT_EQ(Recv(G729Packet(950, 1)), 0u);   // 50 behind: late
    ASSERT_EQ(Recv(G729Packet(1001, 1)), 0u);  // still follows 1000
    EXPECT_EQ(JitterCount(), 3u);
    // 100 behind is not late: the stream continues from there.
    ASSERT_EQ(Recv(G729Packet(901, 1)), 0u);
    EXPECT_EQ(JitterCount(), 4u);
}

// A payload type the call was not answered with is no part of it: refused whatever its
// numbers, it neither counts (received, duplicate, out of order) nor reaches the buffer; the
// answered types (either law of G.711 on a G.711 call), comfort noise and the events still pass.
TEST_F(ReceiveChecks, TypesTheAnswerDidNotIncludeAreNotCounted) {
    struct Case {
        DWORD coder;
        BYTE stray;
    };
    const Case cases[] = {{0, 96}, {0, 18}, {0, 4}, {18, 0}, {18, 96}, {8, 18}, {8, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE("coder " + std::to_string(c.coder) + ", stray type " + std::to_string(c.stray));
        m_t = FullTermination(0, 50);
        StartArgs a;
        a.coder = c.coder;
        StartWith(a);
        auto packet = [&](BYTE type, WORD sequence) {
            RTPHeader h;
            h.payloadType = type;
            h.sequence = sequence;
            h.timestamp = sequence * 160u;
            return Packet(h, Counting(type == 18 ? 20 : 160, 1));
        };
        for (WORD n = 1; n <= 5; ++n) ASSERT_EQ(Recv(packet(static_cast<BYTE>(c.coder), n)), 0u);
        // Three copies of a stray packet behind the stream and one ahead of it.
        for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(Recv(packet(c.stray, 3)), 1u);
        EXPECT_EQ(Recv(packet(c.stray, 6)), 1u);
        EXPECT_EQ(JitterCount(), 5u);
        JitterPeriodStatistics period{};
        m_t->GetJitterBuffer()->GetPeriodStatistics(&period);
        EXPECT_EQ(period.dwDuplicatePackets, 0u);
        EXPECT_EQ(period.dwOutOfOrderPackets, 0u);
        // What the answer holds still passes.
        RTPHeader cn;
        cn.payloadType = 13;
        cn.sequence = 6;
        cn.timestamp = 960;
        EXPECT_EQ(Recv(Packet(cn, {40})), 0u);
        EXPECT_EQ(JitterCount(), 6u);
        RTPHeader event;
        event.payloadType = 101;
        event.sequence = 7;
        event.timestamp = 1120;
        EXPECT_EQ(Recv(Packet(event, Event(5, false, 160))), 0u);
        EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventActive);
    }
}

// A line that follows its peer takes a new source only from the signalled address (any port,
// for a NAT) or from the trusted prefix; any other sender is refused and cannot redirect it.
TEST_F(ReceiveChecks, LearningFollowsOnlyTheSignalledPeerOrTheTrustedPrefix) {
    struct Case {
        const char* name;
        const char* store;
        const char* trusted;
        const char* source;
        WORD port;
        bool learned;
    };
    const Case cases[] = {
        {"signalled address, other port", "", nullptr, "192.0.2.10", 50000, true},
        {"a stranger", "", nullptr, "198.51.100.7", kPeerPort, false},
        {"inside the trusted /24", "", "203.0.113.1", "203.0.113.77", 6000, true},
        {"outside the trusted /24", "", "203.0.113.1", "203.0.114.77", 6000, false},
        {"trusted prefix of 16 bits", "[MediaGateway]\nCompareSIPRTPBits = dword:16\n", "203.0.113.1", "203.0.9.9",
         6000, true},
        {"learning from anyone when asked", "[MediaGateway]\nLearnRTPSourceFromAnyAddress = dword:1\n", nullptr,
         "198.51.100.7", 7000, true},
    };
    for (const Case& c : cases) {
        UseStore(*c.store ? c.store : "[Other]\nX = dword:1\n");
        m_t = FullTermination(0, 50);
        StartArgs a;
        a.coder = 18;
        a.direction = 3;
        a.trusted = c.trusted;
        StartWith(a);
        EXPECT_EQ(Recv(G729Packet(7, 1), Address(c.source), c.port), c.learned ? 0u : 1u) << c.name;
        if (c.learned) {
            EXPECT_EQ(m_t->GetRemoteAddress(), Address(c.source)) << c.name;
            EXPECT_EQ(m_t->GetRemotePort(), c.port) << c.name;
            EXPECT_STREQ(m_t->GetSendToText(), c.source) << c.name;
        } else {
            EXPECT_EQ(m_t->GetRemoteAddress(), kPeer) << c.name;
            EXPECT_EQ(m_t->GetRemotePort(), kPeerPort) << c.name;
            EXPECT_EQ(JitterCount(), 0u) << c.name;
        }
    }
}

TEST_F(ReceiveChecks, FixedSourceRefusesEveryOtherAddressAndPort) {
    StartArgs a;
    a.coder = 18;
    StartWith(a);
    EXPECT_EQ(Recv(G729Packet(1, 1), kPeer, kPeerPort + 1), 1u);
    EXPECT_EQ(Recv(G729Packet(1, 1), Address("192.0.2.11"), kPeerPort), 1u);
    EXPECT_EQ(Recv(G729Packet(1, 1)), 0u);
    EXPECT_EQ(m_t->GetRemoteAddress(), kPeer);
}

// RFC 2833: an event start empties the jitter buffer and the frame queue; the data handler
// gets the digit while the event lasts and two end frames after it.
TEST_F(ReceiveChecks, EventDigitFramesAndTheirEnd) {
    StartArgs a;
    a.coder = 18;
    StartWith(a);
    for (WORD s = 1; s <= 5; ++s) ASSERT_EQ(Recv(G729Packet(s, 3)), 0u);
    ASSERT_EQ(Drain(*m_t, 160, 1).size(), 1u);  // leaves frames queued
    RTPHeader e;
    e.payloadType = 101;
    e.sequence = 6;
    e.marker = true;
    ASSERT_EQ(Recv(Packet(e, Event(5, false, 0))), 0u);
    EXPECT_EQ(m_t->GetJitterBuffer()->GetDepth(), 0u);
    const Bytes digit = Frame(5, Dralux::kTypeDigit, {});
    const Bytes end = Frame(0x85, Dralux::kTypeDigit, {});
    EXPECT_EQ(Drain(*m_t, 320, 1), std::vector<Bytes>{digit});
    e.marker = false;
    for (WORD d = 1; d <= 3; ++d) {
        ++e.sequence;
        ASSERT_EQ(Recv(Packet(e, Event(5, false, static_cast<WORD>(160 * d)))), 0u);
        EXPECT_EQ(Drain(*m_t, 320 + 160 * d, 1), std::vector<Bytes>{digit});
    }
    ++e.sequence;
    ASSERT_EQ(Recv(Packet(e, Event(5, true, 640))), 0u);
    EXPECT_EQ(Drain(*m_t, 1000, 2), (std::vector<Bytes>{end, end}));
    EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventAfterEnd);
    const auto after = Drain(*m_t, 1160, 1);  // inserted silence, no further digit
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0][1], Dralux::kTypeDigit);
    // Voice returns the stream to normal.
    ASSERT_EQ(Recv(G729Packet(20, 1, 9)), 0u);
    EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventIdle);
}

// A call whose peer listed no telephone-event has no event type (253): an event packet from the
// peer is a stray (not counted, the frames queued in the buffer stay), and a digit of this side
// starts no event, unless it goes in-band on G.711.
TEST_F(ReceiveChecks, ACallWithoutAnEventTypeNeitherTakesNorSendsEvents) {
    struct Case {
        const char* name;
        DWORD coder;
        BYTE eventType;
        BOOL inBand;
        bool taken;
        bool sends;
    };
    const Case cases[] = {
        {"G.729 with events", 18, 101, FALSE, true, true},
        {"G.729 without", 18, 253, FALSE, false, false},
        {"G.711 without", 0, 253, FALSE, false, false},
        {"G.711 without, digits in-band", 0, 253, TRUE, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_t = FullTermination(0, 50);
        StartArgs a;
        a.coder = c.coder;
        a.rfc2833 = c.eventType;
        a.g711DTMF = c.inBand;
        StartWith(a);
        for (WORD s = 1; s <= 5; ++s) {
            RTPHeader h;
            h.payloadType = static_cast<BYTE>(c.coder);
            h.sequence = s;
            h.timestamp = s * 160u;
            ASSERT_EQ(Recv(Packet(h, Counting(c.coder == 18 ? 20 : 160, 1))), 0u);
        }
        const DWORD depth = m_t->GetJitterBuffer()->GetDepth();
        ASSERT_GT(depth, 0u);
        RTPHeader e;
        e.payloadType = 101;
        e.sequence = 6;
        e.timestamp = 960;
        e.marker = true;
        EXPECT_EQ(Recv(Packet(e, Event(5, false, 160))), c.taken ? 0u : 1u);
        EXPECT_EQ(m_t->GetRFC2833ReceiveState(), c.taken ? CMGTermination::EventActive : CMGTermination::EventIdle);
        if (!c.taken) {
            EXPECT_EQ(JitterCount(), 5u);
            EXPECT_EQ(m_t->GetJitterBuffer()->GetDepth(), depth);
        }
        BYTE packet[512];
        DWORD length = sizeof(packet);
        BOOL retransmit = FALSE;
        const Bytes digit = Digit(5);
        EXPECT_EQ(m_t->PacketizeRTP(digit.data(), static_cast<DWORD>(digit.size()), packet, &length, 160, &retransmit),
                  1u);
        EXPECT_EQ(m_t->IsEventActive() != 0, c.sends);
    }
}

TEST_F(ReceiveChecks, ThreeForeignPacketsEndAnEvent) {
    StartArgs a;
    a.coder = 18;
    StartWith(a);
    RTPHeader e;
    e.payloadType = 101;
    e.sequence = 1;
    ASSERT_EQ(Recv(Packet(e, Event(11, false, 0))), 0u);
    EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventActive);
    for (WORD s = 2; s <= 3; ++s) ASSERT_EQ(Recv(G729Packet(s, 1)), 0u);
    EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventActive);
    ASSERT_EQ(Recv(G729Packet(4, 1)), 0u);
    EXPECT_EQ(m_t->GetRFC2833ReceiveState(), CMGTermination::EventEnding);
    EXPECT_EQ(JitterCount(), 0u);                                // none of them reached the buffer
    const Bytes end = Frame(0x80 | 15, Dralux::kTypeDigit, {});  // '#'
    EXPECT_EQ(Drain(*m_t, 160, 2), (std::vector<Bytes>{end, end}));
}

TEST_F(ReceiveChecks, ShortAndStretchedEvents) {
    struct Case {
        const char* name;
        const char* store;
        WORD endDuration;
        int digitsBeforeEnd;    // frames drained while the event runs
        size_t expectedDigits;  // further digit frames without the end bit
    };
    const Case cases[] = {
        {"a short event plays its duration", "[MediaGateway]\nEnableShortRFC2833 = dword:1\n", 800, 0, 5},
        {"an event stretched to the minimum", "[MediaGateway]\nMinRecvRFC2833Packets = dword:10\n", 480, 3, 7},
    };
    for (const Case& c : cases) {
        UseStore(c.store);
        m_t = FullTermination(0, 50);
        StartArgs a;
        a.coder = 18;
        StartWith(a);
        RTPHeader e;
        e.payloadType = 101;
        e.sequence = 1;
        ASSERT_EQ(Recv(Packet(e, Event(3, false, 0))), 0u) << c.name;
        for (int i = 0; i < c.digitsBeforeEnd; ++i) EXPECT_EQ(Drain(*m_t, 160, 1).size(), 1u) << c.name;
        ++e.sequence;
        ASSERT_EQ(Recv(Packet(e, Event(3, true, c.endDuration))), 0u) << c.name;
        const auto frames = Drain(*m_t, 320, static_cast<int>(c.expectedDigits) + 3);
        ASSERT_GE(frames.size(), c.expectedDigits + 2) << c.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i < c.expectedDigits + 2)
                EXPECT_EQ(frames[i][0], i < c.expectedDigits ? 3 : 0x83) << c.name << " frame " << i;
            else
                EXPECT_NE(frames[i][1], Dralux::kTypeDigit) << c.name << " frame " << i;
        }
    }
}

}  // namespace
