// Who may change a call, and what its figures say, with real sockets on loopback: a stranger on
// 127.0.0.2 or on another port of the peer's host cannot switch a voice line to fax through its
// T.38 port, nor keep the peer's RTP packets or RTCP reports out by flooding the line's ports;
// the round trip is measured to the moment the peer's report arrived, not to the tick that read
// it; a single-port line's digits leave through the shared socket.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../mgtestutil.h"
#include "media/dynamicjitterbuffer.h"
#include "mgsockettest.h"
#include "testsupport/freeports.h"

using namespace mgtest;

namespace {

constexpr DWORD kPeerSSRC = 0x5EED0001;

// A manager of one line on loopback ports found free: RTP, RTCP (when asked) and T.38 on the
// RTP port + 2 (or on the RTP port). The RTP port, or 0.
WORD StartLine(CMGManager* manager, bool t38OnRTPPort, bool rtcp, DWORD rtpType = 0, WORD sharedPort = 0) {
    manager->SetEnableRTCP(rtcp ? TRUE : FALSE);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const WORD base = testsupport::FreeUdpPortRange(4, true);
        if (base == 0) continue;
        CMGStartParameters p = LoopbackParameters(base);
        p.m_bT38OnRTPPort = t38OnRTPPort ? TRUE : FALSE;
        if (rtpType != 0) {
            p.m_dwRTPType = rtpType;
            p.m_wAggregatedPort = sharedPort;
        }
        if (manager->Start(p) == 0) return base;
    }
    return 0;
}

DWORD StartCall(CMGManager* manager, DWORD direction, WORD peer, WORD peerT38, const CMediaGatewaySettings* settings,
                DWORD rtpType = 0, BOOL g711DTMF = FALSE) {
    return manager->StartDataSession(0, rtpType, direction, 1, "127.0.0.1", peer, 0, "127.0.0.1", peer, 0, TRUE, 0,
                                     peerT38, 0, 0, 101, 101, 1, 1, FALSE, 1, g711DTMF, settings, nullptr, nullptr, 0,
                                     0, nullptr, nullptr);
}

void Tick(CMGManager* manager) {
    manager->RecvData();
    manager->SendData();
}

// A socket of another host (127.0.0.2).
struct Stranger {
    SOCKET s = INVALID_SOCKET;
    Stranger() {
        s = SocketOpenUdp();
        if (s != INVALID_SOCKET && (SocketBindText(s, "127.0.0.2", 0) != 0 || SocketSetNonBlocking(s, true) != 0))
            SocketClose(s);
    }
    ~Stranger() { SocketClose(s); }
    bool Ok() const { return s != INVALID_SOCKET; }
    void SendTo(WORD port, const Bytes& data) const {
        SocketSendTo(s, data.data(), data.size(), CSocketAddress(IPV4_LOOPBACK, port));
    }
};

void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}
DWORD Get32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }

// A receiver report from sender with one block about `about`, carrying lsr and dlsr.
Bytes ReceiverReport(DWORD sender, DWORD about, DWORD lsr, DWORD dlsr) {
    Bytes p(32, 0);
    p[0] = 0x81;
    p[1] = 201;
    p[3] = 7;
    Put32(&p[4], sender);
    Put32(&p[8], about);
    Put32(&p[24], lsr);
    Put32(&p[28], dlsr);
    return p;
}

// A UDPTL datagram as a fax peer sends it first (CNG under number 0).
const Bytes kUDPTL = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};

// ---------------------------------------------------------------------------------------------
// T.38 on its own port: one datagram from anyone used to switch the line to fax for good (no
// more RTP out, none taken in); with no T.38 port in the answer, one from any port of the
// peer's host did. Only the peer's T.38 socket may: the signalled one, or without one the
// peer's RTP port or that port + 2.

// Who sends the UDPTL datagram to line B's T.38 port.
enum class T38Sender { OtherHost, OtherPortOfThePeersHost, PeersRTPSocket, PeersT38Socket };

TEST(PeerChecksWire, OnlyThePeerSwitchesAVoiceLineToFaxThroughItsT38Port) {
    Stranger otherHost;
    ASSERT_TRUE(otherHost.Ok()) << "no second loopback address";
    testsupport::UdpSocket otherPort;
    ASSERT_TRUE(otherPort.Ok());
    struct Case {
        DWORD direction;
        bool signalled;  // the answer carries the peer's T.38 port
        T38Sender sender;
        bool switches;
    };
    const Case cases[] = {
        {2, true, T38Sender::OtherHost, false},      {2, true, T38Sender::OtherPortOfThePeersHost, false},
        {2, true, T38Sender::PeersRTPSocket, false}, {2, true, T38Sender::PeersT38Socket, true},
        {2, false, T38Sender::OtherHost, false},     {2, false, T38Sender::OtherPortOfThePeersHost, false},
        {2, false, T38Sender::PeersRTPSocket, true}, {2, false, T38Sender::PeersT38Socket, true},
        {3, true, T38Sender::OtherHost, false},      {3, true, T38Sender::PeersT38Socket, true},
        {3, false, T38Sender::OtherHost, false},     {3, false, T38Sender::PeersT38Socket, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("direction " + std::to_string(c.direction) + (c.signalled ? ", signalled" : ", not signalled") +
                     ", sender " + std::to_string(static_cast<int>(c.sender)));
        CSmartPtr<CMGManager> a(new CMGManager(1)), b(new CMGManager(1));
        const WORD pa = StartLine(a, false, false);
        const WORD pb = StartLine(b, false, false);
        ASSERT_TRUE(pa != 0 && pb != 0);
        CSmartPtr<TestHandler> ha(new TestHandler), hb(new TestHandler);
        ha->Repeat(G711(160, 1));
        hb->Repeat(G711(160, 2));
        ASSERT_EQ(a->SetDataChannel(0, CSmartPtr<CDataHandler>(ha.Get())), 0u);
        ASSERT_EQ(b->SetDataChannel(0, CSmartPtr<CDataHandler>(hb.Get())), 0u);
        ASSERT_EQ(StartCall(a, 2, pb, static_cast<WORD>(pb + 2), nullptr), 0u);
        ASSERT_EQ(StartCall(b, c.direction, pa, c.signalled ? static_cast<WORD>(pa + 2) : 0, nullptr), 0u);
        ASSERT_EQ(a->EnableDataChannel(0, 0), 0u);
        ASSERT_EQ(b->EnableDataChannel(0, 0), 0u);
        CMGTermination* line = b->GetSession(0)->GetTermination(1);
        ASSERT_NE(line->GetT38Socket(0), INVALID_SOCKET);
        CMGTermination* peer = a->GetSession(0)->GetTermination(1);

        for (int i = 0; i < 20; ++i) {
            Tick(a);
            Tick(b);
        }
        const size_t atA = ha->Received().size();
        const size_t atB = hb->Received().size();
        ASSERT_GT(atA, 5u);
        ASSERT_GT(atB, 5u);
        const WORD t38 = static_cast<WORD>(pb + 2);
        const auto send = [&] {
            switch (c.sender) {
            case T38Sender::OtherHost: otherHost.SendTo(t38, kUDPTL); break;
            case T38Sender::OtherPortOfThePeersHost:
                otherPort.SendTo(t38, std::string(kUDPTL.begin(), kUDPTL.end()));
                break;
            case T38Sender::PeersRTPSocket:
            case T38Sender::PeersT38Socket: {
                const SOCKET s = c.sender == T38Sender::PeersRTPSocket ? peer->GetRTPSocket(0) : peer->GetT38Socket(0);
                SocketSendTo(s, kUDPTL.data(), kUDPTL.size(), CSocketAddress(IPV4_LOOPBACK, t38));
                break;
            }
            }
        };
        if (c.switches) {
            send();
            for (int i = 0; i < 50 && line->GetT38Mode() == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                Tick(b);
            }
            EXPECT_EQ(line->GetT38Mode(), 1u) << "the peer's T.38 did not switch the line";
        } else {
            for (int i = 0; i < 50; ++i) {
                Tick(a);
                send();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Tick(b);
            }
            EXPECT_EQ(line->GetT38Mode(), 0u) << "a datagram not from the peer's T.38 socket switched the line";
            EXPECT_GE(ha->Received().size(), atA + 40) << "B stopped sending";
            EXPECT_GE(hb->Received().size(), atB + 40) << "B stopped taking A's media";
        }
        a->Stop();
        b->Stop();
    }
}

// ---------------------------------------------------------------------------------------------
// RTP: a tick read at most 16 datagrams of a socket, whoever sent them, so a flood of a few
// hundred datagrams a second pushed the peer's packets out: they waited in the socket until
// they were late, or the socket overflowed and dropped them, and the line counted them lost.
// What the receive checks refuse is now read on a bound of its own.

TEST(PeerChecksWire, AnRTPFloodDoesNotCostThePeersPacketsNorTheOtherLinesTick) {
    Stranger otherHost;
    ASSERT_TRUE(otherHost.Ok()) << "no second loopback address";
    testsupport::UdpSocket otherPort, peer;
    ASSERT_TRUE(otherPort.Ok() && peer.Ok());
    CSmartPtr<CMGManager> manager(new CMGManager(2));
    const WORD base = StartOnFreePorts(manager, 2);
    ASSERT_NE(base, 0);
    for (WORD line = 0; line < 2; ++line)
        ASSERT_EQ(manager->StartDataSession(line, 0, 2, 1, "127.0.0.1", peer.Port(), 0, "127.0.0.1", peer.Port(), 0,
                                            TRUE, 0, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr,
                                            nullptr, 0, 0, nullptr, nullptr),
                  0u);
    auto packet = [](WORD sequence, DWORD ssrc) {
        RTPHeader h;
        h.sequence = sequence;
        h.timestamp = 160u * sequence;
        h.ssrc = ssrc;
        const Bytes p = Packet(h, Bytes(160, 0x55));
        return std::string(p.begin(), p.end());
    };
    // The junk looks like the peer's stream, numbered ahead of it: were it taken, it would
    // count.
    const std::string junk = packet(40000, kPeerSSRC);
    const Bytes junkBytes(junk.begin(), junk.end());
    // 100 ticks of 20 ms with 60 junk datagrams each to line 0's RTP port (3,000 a second), half
    // from another host, half from another port of the peer's host.
    constexpr WORD kTicks = 100;
    for (WORD tick = 1; tick <= kTicks; ++tick) {
        for (int i = 0; i < 30; ++i) {
            otherHost.SendTo(base, junkBytes);
            otherPort.SendTo(base, junk);
        }
        ASSERT_TRUE(peer.SendTo(base, packet(tick, kPeerSSRC)));
        ASSERT_TRUE(peer.SendTo(static_cast<uint16_t>(base + 2), packet(tick, kPeerSSRC)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager->RecvData();
    }
    for (WORD line = 0; line < 2; ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        DynamicJitterBuffer* buffer = manager->GetSession(line)->GetTermination(1)->GetJitterBuffer();
        JitterReportBlock block{};
        buffer->GetReportBlock(&block);
        JitterPeriodStatistics period{};
        buffer->GetPeriodStatistics(&period);
        EXPECT_EQ(buffer->GetAllReceivedCount(), kTicks) << "not every packet of the peer was taken in its tick";
        EXPECT_EQ(block.dwReceived, kTicks);
        EXPECT_EQ(block.dwCumulativeLost, 0u);
        EXPECT_EQ(block.dwExtendedHighest, kTicks);
        EXPECT_EQ(period.dwOutOfOrderPackets, 0u);
    }
    manager->Stop();
}

// ---------------------------------------------------------------------------------------------
// RTCP: a stranger's flood on the RTCP port used to keep every peer report out (one read a
// tick); a report from another port of the peer's host used to set the round trip.

class RTCPLine : public ::testing::Test {
protected:
    void SetUp() override {
        peer = testsupport::FreeUdpPortRange(2, true);
        ASSERT_NE(peer, 0);
        peerRTP = std::make_unique<testsupport::UdpSocket>(peer);
        peerRTCP = std::make_unique<testsupport::UdpSocket>(static_cast<uint16_t>(peer + 1));
        ASSERT_TRUE(peerRTP->Ok() && peerRTCP->Ok());
        manager = new CMGManager(1);
        base = StartLine(manager, true, true);
        ASSERT_NE(base, 0);
        handler = new TestHandler;
        handler->Repeat(G711(160, 1));
        ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
        settings.m_dwRTCPInterval = 800;  // a report every 5 ticks of 20 ms
    }
    void TearDown() override {
        if (manager) manager->Stop();
    }
    void Call(DWORD direction) {
        ASSERT_EQ(StartCall(manager, direction, peer, 0, &settings), 0u);
        ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
        ourSSRC = manager->GetSession(0)->GetTermination(1)->GetSSRC();
        for (WORD s = 1; s <= 5; ++s) {
            RTPHeader h;
            h.sequence = s;
            h.timestamp = s * 160u;
            h.ssrc = kPeerSSRC;
            const Bytes p = Packet(h, Bytes(160, 0xFF));
            ASSERT_TRUE(peerRTP->SendTo(base, std::string(p.begin(), p.end())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Tick(manager);
    }
    // The records of the reports received, oldest first.
    std::vector<RTCPRecord> Received() {
        std::vector<RTCPRecord> ring(720);
        DWORD count = static_cast<DWORD>(ring.size());
        manager->GetRTCPRecords(0, ring.data(), &count, nullptr);
        std::vector<RTCPRecord> out;
        for (DWORD i = 0; i < count; ++i)
            if (ring[i].dwSent == 0) out.push_back(ring[i]);
        return out;
    }
    // The next sender report of the line's current stream that reaches the peer (reports of an
    // earlier call may still wait in the socket): its NTP time's middle 32 bits.
    bool NextReport(DWORD* middle) {
        std::string data;
        for (int i = 0; i < 50; ++i) {
            Tick(manager);
            while (peerRTCP->Receive(&data, std::chrono::milliseconds(5))) {
                const BYTE* p = reinterpret_cast<const BYTE*>(data.data());
                if (data.size() >= 28 && p[1] == 200 && Get32(p + 4) == ourSSRC) {
                    *middle = (Get32(p + 8) << 16) | (Get32(p + 12) >> 16);
                    return true;
                }
            }
        }
        return false;
    }

    WORD peer = 0;
    WORD base = 0;
    DWORD ourSSRC = 0;
    std::unique_ptr<testsupport::UdpSocket> peerRTP, peerRTCP;
    CSmartPtr<CMGManager> manager;
    CSmartPtr<TestHandler> handler;
    CMediaGatewaySettings settings;
};

TEST_F(RTCPLine, AFloodOnTheRTCPPortDoesNotKeepThePeersReportsOut) {
    Stranger stranger;
    ASSERT_TRUE(stranger.Ok()) << "no second loopback address";
    Call(2);
    const size_t before = Received().size();
    const Bytes junk = ReceiverReport(0xBADBAD, ourSSRC, 0, 0);
    constexpr int kTicks = 30;
    for (int tick = 0; tick < kTicks; ++tick) {
        for (int i = 0; i < 200; ++i) stranger.SendTo(static_cast<WORD>(base + 1), junk);
        const Bytes report = ReceiverReport(kPeerSSRC, ourSSRC, 0, 0);
        ASSERT_TRUE(peerRTCP->SendTo(static_cast<uint16_t>(base + 1), std::string(report.begin(), report.end())));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Tick(manager);
    }
    for (int tick = 0; tick < 5; ++tick) Tick(manager);
    // Every peer report was taken (the stranger's are not the peer's: none of them counts).
    EXPECT_EQ(Received().size() - before, static_cast<size_t>(kTicks));
}

// Only the peer's RTCP address and port count: a report about this stream from another port of
// the peer's host (another call's there), with another sender, sets no round trip.
TEST_F(RTCPLine, AReportFromAnotherPortOfThePeersHostDoesNotCount) {
    for (DWORD direction : {2u, 3u}) {
        SCOPED_TRACE("direction " + std::to_string(direction));
        Call(direction);
        testsupport::UdpSocket otherCall;
        ASSERT_TRUE(otherCall.Ok());
        DWORD middle = 0;
        ASSERT_TRUE(NextReport(&middle));
        const size_t before = Received().size();
        // An answer to the line's own report, as a leftover call on the peer would never give it,
        // yet with a plausible LSR: it would set a round trip.
        const Bytes report = ReceiverReport(0x0DDC0FFE, ourSSRC, middle, 0);
        ASSERT_TRUE(otherCall.SendTo(static_cast<uint16_t>(base + 1), std::string(report.begin(), report.end())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 5; ++i) Tick(manager);
        EXPECT_EQ(Received().size(), before);
        // The peer's own report from its RTCP port does count.
        const Bytes own = ReceiverReport(kPeerSSRC, ourSSRC, middle, 0);
        ASSERT_TRUE(peerRTCP->SendTo(static_cast<uint16_t>(base + 1), std::string(own.begin(), own.end())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 5; ++i) Tick(manager);
        EXPECT_EQ(Received().size(), before + 1);
        manager->StopDataSession(0);
    }
}

// The round trip runs to when the report arrived: a tick that reads it 300 ms later adds
// nothing. The bounds come from this test's own clock around the send.
TEST_F(RTCPLine, RoundTripEndsWhenTheReportArrived) {
    Call(2);
    DWORD middle = 0;
    ASSERT_TRUE(NextReport(&middle));
    // The report's time and now, both as the middle 32 bits of seconds since 1970 (1/65536 s).
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    const DWORD sentMiddle =
        static_cast<DWORD>(((ns / 1000000000u) << 16) | ((((ns % 1000000000u) << 32) / 1000000000u) >> 16));
    const DWORD lowerMs = static_cast<DWORD>((static_cast<uint64_t>(sentMiddle - middle) * 1000) >> 16);
    const Bytes report = ReceiverReport(kPeerSSRC, ourSSRC, middle, 0);
    ASSERT_TRUE(peerRTCP->SendTo(static_cast<uint16_t>(base + 1), std::string(report.begin(), report.end())));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Tick(manager);
    const std::vector<RTCPRecord> got = Received();
    ASSERT_FALSE(got.empty());
    const DWORD rtt = got.back().dwRoundTripDelay;
    EXPECT_GE(rtt + 1, lowerMs);
    EXPECT_LE(rtt, lowerMs + 50) << "the round trip ran to the tick that read the report";
}

// ---------------------------------------------------------------------------------------------
// A single-port line (RTP type 10) has no socket of its own: its digits, as RFC 2833 events or
// as in-band tones, leave through the shared socket as its voice does.

TEST(PeerChecksWire, SinglePortLinesSendTheirDigits) {
    for (BOOL inBand : {FALSE, TRUE}) {
        SCOPED_TRACE(inBand ? "in-band tones" : "RFC 2833 events");
        testsupport::UdpSocket peer;
        ASSERT_TRUE(peer.Ok());
        const WORD shared = testsupport::FreeUdpPort();
        ASSERT_NE(shared, 0);
        CSmartPtr<CMGManager> manager(new CMGManager(1));
        ASSERT_NE(StartLine(manager, true, false, 10, shared), 0);
        CSmartPtr<TestHandler> handler(new TestHandler);
        ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
        ASSERT_EQ(StartCall(manager, 2, peer.Port(), static_cast<WORD>(peer.Port() + 2), nullptr, 10, inBand), 0u);
        ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
        // Voice, then a digit held for 10 ticks, then its end.
        for (int i = 0; i < 5; ++i) handler->Queue(G711(160, 1));
        for (int i = 0; i < 10; ++i) handler->Queue(Digit(5));
        handler->Queue(Digit(5, true));
        for (int i = 0; i < 20; ++i) manager->SendData();
        const DWORD sent = manager->GetSession(0)->GetTermination(1)->GetPacketsSent();

        int voice = 0, digits = 0, ends = 0, packets = 0;
        std::string data;
        uint16_t from = 0;
        while (peer.Receive(&data, std::chrono::milliseconds(200), &from)) {
            ++packets;
            EXPECT_EQ(from, shared) << "not from the shared socket";
            ASSERT_GE(data.size(), 12u);
            const BYTE type = static_cast<BYTE>(data[1]) & 0x7F;
            const Bytes payload(data.begin() + 12, data.end());
            if (!inBand && type == 101) {
                ++digits;
                ASSERT_EQ(payload.size(), 4u);
                EXPECT_EQ(payload[0], 5);
                if (payload[1] & 0x80) ++ends;
            } else if (type == 0 && payload == Counting(160, 1)) {
                ++voice;
            } else if (inBand && type == 0) {
                ++digits;
            }
        }
        EXPECT_EQ(voice, 5);
        EXPECT_GE(digits, 9);
        if (!inBand) {
            EXPECT_EQ(ends, 3);
        }
        EXPECT_EQ(static_cast<DWORD>(packets), sent) << "the count is not what left";
        manager->Stop();
    }
}

}  // namespace
