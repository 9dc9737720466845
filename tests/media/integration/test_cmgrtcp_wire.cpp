// A line's RTCP on loopback, with real sockets: the reports it sends are read by tshark without
// a malformed packet or an expert warning, with timestamps counted from 1970 and the RTP port
// as CNAME; the far end's RTCP address is learned from the peer's reports only, never from
// another host's nor from another stream's on the peer's host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "../mgtestutil.h"
#include "mgsockettest.h"
#include "testsupport/tsharkcapture.h"

using namespace mgtest;

namespace {

// A UDP socket on another loopback address than the peer's, for a host that is not the peer.
class ForeignSocket {
public:
    explicit ForeignSocket(const char* address) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            socklen_t length = sizeof(a);
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
            m_port = ntohs(a.sin_port);
        }
    }
    ~ForeignSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    bool SendTo(uint16_t port, const std::string& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(data.size());
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A receiver report from sender with one block about ssrc.
std::string ReceiverReport(DWORD ssrc, DWORD sender = 0x0A0B0C0D) {
    const BYTE p[32] = {0x81,
                        201,
                        0,
                        7,
                        static_cast<BYTE>(sender >> 24),
                        static_cast<BYTE>(sender >> 16),
                        static_cast<BYTE>(sender >> 8),
                        static_cast<BYTE>(sender),
                        static_cast<BYTE>(ssrc >> 24),
                        static_cast<BYTE>(ssrc >> 16),
                        static_cast<BYTE>(ssrc >> 8),
                        static_cast<BYTE>(ssrc)};
    return std::string(reinterpret_cast<const char*>(p), sizeof(p));
}

// Reports that arrived at a socket within bound.
template <class Socket>
int Drain(Socket& s, std::chrono::milliseconds bound) {
    int n = 0;
    std::string data;
    while (s.Receive(&data, bound)) ++n;
    return n;
}

int DrainForeign(ForeignSocket& s) {
    int n = 0;
    char buffer[1500];
    while (recv(s.Fd(), buffer, sizeof(buffer), MSG_DONTWAIT) > 0) ++n;
    return n;
}

TEST(MGRTCPWire, ReportsDecodeAndTheAddressIsLearnedFromThePeerOnly) {
    testsupport::TempDir dir("rtcpline");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const WORD peer = testsupport::FreeUdpPortRange(2, true);
    ASSERT_NE(peer, 0);
    testsupport::UdpSocket peerRTP(peer);
    testsupport::UdpSocket peerRTCP(static_cast<uint16_t>(peer + 1));
    testsupport::UdpSocket peerMoved;  // the peer's RTCP from another port (a NAT rebinding)
    ForeignSocket foreign("127.0.0.2");
    ASSERT_TRUE(peerRTP.Ok() && peerRTCP.Ok() && peerMoved.Ok() && foreign.Ok());

    CSmartPtr<CMGManager> manager(new CMGManager(1));
    manager->SetEnableRTCP(TRUE);
    const WORD base = StartOnFreePorts(manager, 1);
    ASSERT_NE(base, 0);
    CSmartPtr<TestHandler> handler(new TestHandler);
    handler->Repeat(G711(160, 1));
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    CMediaGatewaySettings settings;
    settings.m_dwRTCPInterval = 800;  // a report every 5 ticks of 20 ms
    // Direction 3: the far end's addresses are learned from what it sends.
    ASSERT_EQ(
        manager->StartDataSession(0, 0, 3, 1, "127.0.0.1", peer, 0, "127.0.0.1", peer, 0, TRUE, 0, 0, 0, 0, 101, 101, 1,
                                  1, FALSE, 1, FALSE, &settings, nullptr, nullptr, 0, 0, nullptr, nullptr),
        0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
    const DWORD ourSSRC = manager->GetSession(0)->GetTermination(1)->GetSSRC();

    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp src port " + std::to_string(base + 1))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            manager->RecvData();
            manager->SendData();
        }
    };
    const time_t started = std::time(nullptr);

    // Media from the peer, so that the reports carry a block about its stream.
    for (WORD s = 1; s <= 10; ++s) {
        RTPHeader h;
        h.sequence = s;
        h.timestamp = s * 160u;
        h.ssrc = 0x5EED0001;
        const Bytes p = Packet(h, Bytes(160, 0xFF));
        ASSERT_TRUE(peerRTP.SendTo(base, std::string(p.begin(), p.end())));
    }
    ticks(10);
    EXPECT_GE(Drain(peerRTCP, std::chrono::milliseconds(300)), 2) << "reports to the RTP port + 1";

    // Another host's report changes nothing: reports still go to the peer.
    ASSERT_TRUE(foreign.SendTo(static_cast<uint16_t>(base + 1), ReceiverReport(ourSSRC)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ticks(10);
    EXPECT_GE(Drain(peerRTCP, std::chrono::milliseconds(300)), 2) << "the foreign report moved the reports";
    EXPECT_EQ(DrainForeign(foreign), 0);

    // A report from another port of the peer's host that is not about the peer's stream (another
    // call's there) changes nothing either.
    ASSERT_TRUE(peerMoved.SendTo(static_cast<uint16_t>(base + 1), ReceiverReport(ourSSRC)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ticks(10);
    EXPECT_GE(Drain(peerRTCP, std::chrono::milliseconds(300)), 2) << "another stream's report moved the reports";
    EXPECT_EQ(Drain(peerMoved, std::chrono::milliseconds(50)), 0);

    // The peer's report (the SSRC of its media) from another port moves them there.
    ASSERT_TRUE(peerMoved.SendTo(static_cast<uint16_t>(base + 1), ReceiverReport(ourSSRC, 0x5EED0001)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ticks(10);
    EXPECT_GE(Drain(peerMoved, std::chrono::milliseconds(300)), 1) << "no report followed the peer";
    Drain(peerRTCP, std::chrono::milliseconds(50));
    ticks(10);
    EXPECT_EQ(Drain(peerRTCP, std::chrono::milliseconds(100)), 0);
    EXPECT_GE(Drain(peerMoved, std::chrono::milliseconds(300)), 2);
    EXPECT_EQ(DrainForeign(foreign), 0);
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const time_t ended = std::time(nullptr);
    manager->Stop();

    const std::vector<std::string> decode = {"-d", "udp.port==" + std::to_string(base + 1) + ",rtcp"};
    const std::string verbose = capture.Verbose(decode);
    ASSERT_FALSE(verbose.empty()) << capture.Error();
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info"), std::string::npos) << verbose;
    const auto rows = capture.Fields({"rtcp.pt", "rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.ssrc.identifier",
                                      "rtcp.sdes.text", "udp.dstport"},
                                     decode);
    ASSERT_GE(rows.size(), 8u);
    char ssrc[16];
    std::snprintf(ssrc, sizeof(ssrc), "0x%08x", ourSSRC);
    for (const auto& r : rows) {
        EXPECT_EQ(r[0], "200,202");
        EXPECT_EQ(r[1], ssrc);
        // Seconds since 1970 on purpose: the far end reads them so (an NTP clock would be 70
        // years ahead).
        const long long msw = std::stoll(r[2]);
        EXPECT_GE(msw, static_cast<long long>(started) - 1);
        EXPECT_LE(msw, static_cast<long long>(ended) + 1);
        EXPECT_EQ(r[3], std::string("0x5eed0001,") + ssrc) << "a block about the peer's stream";
        EXPECT_EQ(r[4], std::to_string(base));
    }
    EXPECT_EQ(rows.back()[5], std::to_string(peerMoved.Port()));
}

// A stream the peer declined (port 0 in its answer) sends nothing: no RTP and no reports, which
// a port of 1 (0 + 1) would otherwise get. Once the peer gives a port, both flow, so the
// capture is seen to catch them.
TEST(MGRTCPWire, ADeclinedStreamSendsNeitherRTPNorReports) {
    testsupport::TempDir dir("rtcpdeclined");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const WORD peer = testsupport::FreeUdpPortRange(2, true);
    ASSERT_NE(peer, 0);
    testsupport::UdpSocket peerRTP(peer);
    testsupport::UdpSocket peerRTCP(static_cast<uint16_t>(peer + 1));
    ASSERT_TRUE(peerRTP.Ok() && peerRTCP.Ok());

    CSmartPtr<CMGManager> manager(new CMGManager(1));
    manager->SetEnableRTCP(TRUE);
    const WORD base = StartOnFreePorts(manager, 1);
    ASSERT_NE(base, 0);
    CSmartPtr<TestHandler> handler(new TestHandler);
    handler->Repeat(G711(160, 1));
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
    CMediaGatewaySettings settings;
    settings.m_dwRTCPInterval = 800;  // a report every 5 ticks of 20 ms
    auto start = [&](WORD port, BOOL cont) {
        return manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", port, 0, "127.0.0.1", port, 0, TRUE, 0, 0, 0, 0, 101,
                                         101, 1, 1, cont, 1, FALSE, &settings, nullptr, nullptr, 0, 0, nullptr,
                                         nullptr);
    };
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            manager->RecvData();
            manager->SendData();
        }
    };

    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp and src portrange " + std::to_string(base) + "-" + std::to_string(base + 1))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    ASSERT_EQ(start(0, FALSE), 0u);
    ticks(30);
    ASSERT_EQ(start(peer, TRUE), 0u);
    ticks(30);
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    manager->Stop();

    int rtp = 0;
    int rtcp = 0;
    for (const auto& row : capture.Fields({"udp.srcport", "udp.dstport"})) {
        ASSERT_EQ(row.size(), 2u);
        const bool toPeer = row[1] == std::to_string(peer);
        const bool toPeerRTCP = row[1] == std::to_string(peer + 1);
        EXPECT_TRUE(toPeer || toPeerRTCP) << "from " << row[0] << " to " << row[1];
        rtp += toPeer ? 1 : 0;
        rtcp += toPeerRTCP ? 1 : 0;
    }
    // The 30 ticks with the peer's port carry the stream and its reports.
    EXPECT_GE(rtp, 25);
    EXPECT_GE(rtcp, 4);
}

}  // namespace
