// Two media gateways on loopback, line 0 of each sending to the other, driven tick by tick:
// what one line's data handler gives arrives at the other's, in order; the packets on the wire
// read right in an independent dissector; a stranger cannot take a line's stream over.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "../mgtestutil.h"
#include "mgsockettest.h"
#include "platform/tickcount.h"
#include "testsupport/tsharkcapture.h"

using namespace mgtest;

namespace {

// A frame whose payload starts with a 16-bit counter: the receiver can tell which it got.
Bytes Numbered(BYTE type, size_t bytes, WORD n) {
    Bytes payload(bytes, static_cast<BYTE>(0x10 + n % 7));
    payload[0] = static_cast<BYTE>(n >> 8);
    payload[1] = static_cast<BYTE>(n);
    return Frame(0, type, payload);
}
WORD NumberOf(const Bytes& frame) { return static_cast<WORD>((frame[4] << 8) | frame[5]); }

struct Side {
    CSmartPtr<CMGManager> manager;
    CSmartPtr<TestHandler> handler;
    WORD port = 0;
};

class Loopback : public ::testing::Test {
protected:
    void Open(Side& side, DWORD frameMs) {
        side.manager = new CMGManager(1);
        side.handler = new TestHandler;
        side.port = StartOnFreePorts(side.manager, 1, frameMs);
        ASSERT_NE(side.port, 0);
        ASSERT_EQ(side.manager->SetDataChannel(0, CSmartPtr<CDataHandler>(side.handler.Get())), 0u);
    }
    // Line 0 of from sends to line 0 of to and expects it from there.
    void Connect(Side& from, const Side& to, DWORD coder, DWORD framesPerPacket = 1, DWORD termType = 2,
                 BOOL cont = FALSE, const CMediaGatewaySettings* settings = nullptr) {
        ASSERT_EQ(from.manager->StartDataSession(0, 0, termType, framesPerPacket, "127.0.0.1", to.port, 0, "127.0.0.1",
                                                 to.port, 0, TRUE, coder, 0, 0, 0, 101, 101, 1, 1, cont, 1, FALSE,
                                                 settings, nullptr, nullptr, 0, 0, nullptr, nullptr),
                  0u);
        if (!from.handler->enableCalls) ASSERT_EQ(from.manager->EnableDataChannel(0, 0), 0u);
    }
    static void Tick(Side& side) {
        side.manager->RecvData();
        side.manager->SendData();
    }
    // Line 0 of A sends count numbered frames, one a tick, while both sides tick; B's numbers
    // of that type must follow each other from the first received on.
    void StreamAToB(BYTE type, size_t bytes, WORD count, size_t atLeast, const char* what) {
        for (WORD n = 0; n < count; ++n) {
            m_a.handler->Queue(Numbered(type, bytes, n));
            Tick(m_a);
            Tick(m_b);
        }
        ExpectInOrder(Numbers(*m_b.handler, type), atLeast, what);
    }
    void SetUp() override {
        Open(m_a, 10);
        Open(m_b, 10);
    }
    void TearDown() override {
        if (m_a.manager) m_a.manager->Stop();
        if (m_b.manager) m_b.manager->Stop();
    }

    // The numbers of the received frames of type, in the order received.
    static std::vector<WORD> Numbers(TestHandler& handler, BYTE type) {
        std::vector<WORD> out;
        for (const Bytes& f : handler.Received())
            if (f[1] == type && (f[0] & 0x0F) == 0 && f[2] >= 2) out.push_back(NumberOf(f));
        return out;
    }
    // Every number from the first received on, none missing, none twice, and at least most.
    static void ExpectInOrder(const std::vector<WORD>& numbers, size_t most, const char* what) {
        ASSERT_GE(numbers.size(), most) << what;
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], static_cast<WORD>(numbers[i - 1] + 1)) << what << " at " << i;
    }

    Side m_a;
    Side m_b;
};

TEST_F(Loopback, G729TwoFramesAPacketArriveInOrder) {
    Connect(m_a, m_b, 18, 2);
    Connect(m_b, m_a, 18, 2);
    StreamAToB(Dralux::kTypeG729, 10, 300, 280, "G.729");
    EXPECT_EQ(m_b.handler->coders.back(), 0x80u);
}

TEST_F(Loopback, G711At20msArrivesInOrder) {
    m_a.manager->Stop();
    m_b.manager->Stop();
    Open(m_a, 20);
    Open(m_b, 20);
    Connect(m_a, m_b, 0, 1);
    Connect(m_b, m_a, 0, 1);
    StreamAToB(Dralux::kTypeG711, 160, 200, 180, "G.711");
}

// Ten frames travel in one packet and all ten reach the other side.
TEST_F(Loopback, TenFramePackets) {
    CMediaGatewaySettings settings;
    settings.m_dwDebugRTPPacketTime = 100;
    Connect(m_a, m_b, 18, 10, 2, FALSE, &settings);
    Connect(m_b, m_a, 18, 2);
    StreamAToB(Dralux::kTypeG729, 10, 400, 350, "ten-frame packets");
}

// 240-byte G.711 packets (30 ms) played out as 20 ms frames: the samples come out whole.
TEST_F(Loopback, G711PacketsOf240BytesFillFramesAcross) {
    m_b.manager->Stop();
    Open(m_b, 20);
    Connect(m_a, m_b, 8, 3);
    Connect(m_b, m_a, 8, 1);
    Bytes sent;
    for (int tick = 0; tick < 600; ++tick) {
        Bytes samples(80);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<BYTE>(sent.size() + i + (sent.size() + i) / 251);
        sent.insert(sent.end(), samples.begin(), samples.end());
        m_a.handler->Queue(Frame(0x10, Dralux::kTypeG711, samples));
        Tick(m_a);
        if (tick % 2 == 1) Tick(m_b);
    }
    Bytes got;
    for (const Bytes& f : m_b.handler->Received()) {
        if (f[1] != Dralux::kTypeG711 || (f[0] & 0x0F) != 0) continue;
        ASSERT_EQ(f[2], 160);
        got.insert(got.end(), f.begin() + 4, f.end());
    }
    ASSERT_GE(got.size(), 160u * 250);
    // The received samples are one run of the sent ones, from a packet boundary on.
    auto at = std::search(sent.begin(), sent.end(), got.begin(), got.begin() + 160);
    ASSERT_NE(at, sent.end());
    EXPECT_EQ((at - sent.begin()) % 240, 0);
    ASSERT_LE(static_cast<size_t>(at - sent.begin()) + got.size(), sent.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), at));
}

// A sender from another address cannot take over a line that follows its peer.
TEST_F(Loopback, AStrangerCannotTakeTheStreamOver) {
    Connect(m_a, m_b, 0, 1);
    Connect(m_b, m_a, 0, 1, 3);  // B follows its peer's source
    SOCKET stranger = SocketOpenUdp();
    ASSERT_NE(stranger, INVALID_SOCKET);
    ASSERT_EQ(SocketBindText(stranger, "127.0.0.2", 0), 0) << "no second loopback address";
    ASSERT_EQ(SocketSetNonBlocking(stranger, true), 0);
    const CSocketAddress toB(IPV4_LOOPBACK, m_b.port);
    for (WORD n = 0; n < 100; ++n) {
        m_a.handler->Queue(Numbered(Dralux::kTypeG711, 80, n));
        m_b.handler->Queue(Numbered(Dralux::kTypeG711, 80, static_cast<WORD>(1000 + n)));
        RTPHeader h;
        h.sequence = static_cast<WORD>(5000 + n);
        h.timestamp = 80u * n;
        h.ssrc = 0xBADBAD;
        const Bytes spoof = Packet(h, Bytes(80, 0xEE));
        // The stranger's packet is the last one B reads in each tick.
        Tick(m_a);
        SocketSendTo(stranger, spoof.data(), spoof.size(), toB);
        Tick(m_b);
    }
    // B still sends to A, A still hears B, the stranger heard nothing.
    EXPECT_EQ(m_b.manager->GetRemoteAddress(0), IPV4_LOOPBACK);
    EXPECT_EQ(m_b.manager->GetRemotePort(0), m_a.port);
    ExpectInOrder(Numbers(*m_a.handler, Dralux::kTypeG711), 80, "B to A");
    BYTE buffer[1500];
    EXPECT_EQ(SocketRecvFrom(stranger, buffer, sizeof(buffer), nullptr), SOCKET_ERROR);
    for (const Bytes& f : m_b.handler->Received())
        EXPECT_NE(f.size() > 4 ? f[4] : 0, 0xEE) << "spoofed media delivered";
    SocketClose(stranger);
}

// What this system puts on the wire, read by tshark: the RTP streams have no sequence errors,
// timestamps step by a packet's samples, and a new call (a start without continuing) changes
// the SSRC while the sequence number goes on.
TEST_F(Loopback, WireStreamsReadRightInTshark) {
    testsupport::TempDir dir("rtpwire");
    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp dst port " + std::to_string(m_b.port))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    Connect(m_a, m_b, 18, 2);
    Connect(m_b, m_a, 18, 2);
    WORD n = 0;
    for (int tick = 0; tick < 100; ++tick, ++n) {
        m_a.handler->Queue(Numbered(Dralux::kTypeG729, 10, n));
        Tick(m_a);
        Tick(m_b);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Connect(m_a, m_b, 18, 2);  // a new call, same line
    for (int tick = 0; tick < 100; ++tick, ++n) {
        m_a.handler->Queue(Numbered(Dralux::kTypeG729, 10, n));
        Tick(m_a);
        Tick(m_b);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::string decode = "udp.port==" + std::to_string(m_b.port) + ",rtp";
    const auto rows =
        capture.Fields({"rtp.ssrc", "rtp.seq", "rtp.timestamp", "rtp.p_type", "rtp.marker"}, {"-d", decode});
    ASSERT_GE(rows.size(), 90u) << capture.Error();
    int ssrcChanges = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& p = rows[i - 1];
        const auto& q = rows[i];
        ASSERT_EQ(q.size(), 5u);
        EXPECT_EQ(q[3], "18");
        EXPECT_EQ(std::stoul(q[1]), (std::stoul(p[1]) + 1) % 65536) << "packet " << i;
        if (q[0] != p[0]) {
            ++ssrcChanges;
            EXPECT_EQ(q[4], "1") << "a new stream starts with the marker";
        } else {
            EXPECT_EQ(std::stoul(q[2]) - std::stoul(p[2]), 160u) << "packet " << i;
        }
    }
    EXPECT_EQ(ssrcChanges, 1);

    const auto streams = testsupport::RunCommand(
        {"tshark", "-r", capture.FilePath(), "-d", decode, "-q", "-z", "rtp,streams"}, testsupport::Millis(60000));
    ASSERT_TRUE(streams.Ok()) << streams.description << streams.err;
    // One row per stream: "... SSRC Payload Pkts Lost ..." with a trailing "X" for a problem.
    int rowsSeen = 0;
    std::istringstream in(streams.out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("0x") == std::string::npos || line.find("g729") == std::string::npos) continue;
        ++rowsSeen;
        EXPECT_NE(line.find(" 0 (0.0%)"), std::string::npos) << line;
        EXPECT_EQ(line.back() == 'X', false) << line;
    }
    EXPECT_EQ(rowsSeen, 2) << streams.out;
}

// RFC 2833 events as this system sends them decode in tshark as the digits sent, and the
// receiving line's data handler gets them as digit frames.
TEST_F(Loopback, EventsDecodeAsTheDigitsSent) {
    testsupport::TempDir dir("rtpevents");
    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp dst port " + std::to_string(m_b.port))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    Connect(m_a, m_b, 0, 1);
    Connect(m_b, m_a, 0, 1);
    // Digit codes and their RFC 2833 events: '1', '#', '*', 'A'.
    const std::vector<std::pair<BYTE, int>> digits = {{1, 1}, {15, 11}, {14, 10}, {10, 12}};
    WORD n = 0;
    for (auto [code, event] : digits) {
        for (int i = 0; i < 3; ++i, ++n) {
            m_a.handler->Queue(Numbered(Dralux::kTypeG711, 80, n));
            Tick(m_a);
            Tick(m_b);
        }
        for (int i = 0; i < 5; ++i) {
            m_a.handler->Queue(Digit(code));
            Tick(m_a);
            Tick(m_b);
        }
        m_a.handler->Queue(Digit(code, true));
        Tick(m_a);
        Tick(m_b);
    }
    for (int i = 0; i < 5; ++i, ++n) {
        m_a.handler->Queue(Numbered(Dralux::kTypeG711, 80, n));
        Tick(m_a);
        Tick(m_b);
    }
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const auto rows = capture.Fields(
        {"rtpevent.event_id", "rtpevent.end_of_event", "rtpevent.duration", "rtp.marker", "rtp.timestamp"},
        {"-d", "udp.port==" + std::to_string(m_b.port) + ",rtp", "-Y", "rtpevent"});
    // Per digit: five event packets (the first with the marker, durations growing by 80), then
    // three end packets with the last duration, all with the event's first timestamp.
    ASSERT_EQ(rows.size(), digits.size() * 8) << capture.Error();
    for (size_t d = 0; d < digits.size(); ++d) {
        const std::string event = std::to_string(digits[d].second);
        const std::string timestamp = rows[d * 8][4];
        for (size_t i = 0; i < 8; ++i) {
            const auto& r = rows[d * 8 + i];
            EXPECT_EQ(r[0], event) << "digit " << d << " packet " << i;
            EXPECT_EQ(r[4], timestamp) << "digit " << d << " packet " << i;
            EXPECT_EQ(r[3], i == 0 ? "1" : "0") << "digit " << d << " packet " << i;
            EXPECT_EQ(r[1], i < 5 ? "0" : "1") << "digit " << d << " packet " << i;
            EXPECT_EQ(r[2], std::to_string(80 * (i < 5 ? i + 1 : 5))) << "digit " << d << " packet " << i;
        }
    }
    // B's data handler got each digit while it lasted, then its end.
    std::vector<BYTE> seen;
    for (const Bytes& f : m_b.handler->Received())
        if (f[1] == Dralux::kTypeDigit && (seen.empty() || seen.back() != f[0])) seen.push_back(f[0]);
    const std::vector<BYTE> expected = {1, 0x81, 15, 0x8F, 14, 0x8E, 10, 0x8A};
    EXPECT_EQ(seen, expected);
}

// A silent line sends keep-alive silence in the law of its call.
TEST_F(Loopback, KeepAliveSilenceInTheCallsLaw) {
    CMediaGatewaySettings settings;
    settings.m_dwPlayRTPSilenceTimeout = 100;
    for (DWORD coder : {0u, 8u}) {
        testsupport::UdpSocket peer;
        ASSERT_TRUE(peer.Ok());
        CTestTickClock ticks(50000);
        ASSERT_EQ(m_a.manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", peer.Port(), 0, "127.0.0.1", peer.Port(), 0,
                                                TRUE, coder, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, &settings,
                                                nullptr, nullptr, 0, 0, nullptr, nullptr),
                  0u);
        if (!m_a.handler->enableCalls) ASSERT_EQ(m_a.manager->EnableDataChannel(0, 0), 0u);
        m_a.handler->Queue(Frame(coder == 8 ? 0x10 : 0, Dralux::kTypeG711, Bytes(80, 0x55)));
        Tick(m_a);
        std::string packet;
        ASSERT_TRUE(peer.Receive(&packet, testsupport::Millis(2000)));
        ticks.Advance(150);
        Tick(m_a);
        ASSERT_TRUE(peer.Receive(&packet, testsupport::Millis(2000))) << coder;
        ASSERT_EQ(packet.size(), 12u + 80u) << coder;
        EXPECT_EQ(static_cast<BYTE>(packet[1]) & 0x7F, coder) << coder;
        const BYTE silence = coder == 8 ? 0xD5 : 0xFF;
        EXPECT_EQ(packet.substr(12), std::string(80, static_cast<char>(silence))) << coder;
        m_a.manager->ClearDataSession(0);
    }
}

}  // namespace
