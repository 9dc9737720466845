// UDP sockets, readiness and name resolution on loopback. Every socket binds port 0 and reads
// its port back: other test runs share this machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/hostname.h"
#include "platform/socketreadyset.h"
#include "platform/socketwait.h"
#include "platform/udpsocket.h"

namespace {

// A socket bound to 127.0.0.1 on a port the system chose, closed at the end of the test.
class BoundSocket {
public:
    explicit BoundSocket(bool nonBlocking = true) {
        m_socket = SocketOpenUdp();
        EXPECT_NE(m_socket, INVALID_SOCKET);
        EXPECT_EQ(SocketBindText(m_socket, "127.0.0.1", 0), 0);
        if (nonBlocking) EXPECT_EQ(SocketSetNonBlocking(m_socket, true), 0);
        EXPECT_EQ(SocketGetLocalAddress(m_socket, &m_address), 0);
        EXPECT_NE(m_address.Port(), 0);
    }
    ~BoundSocket() { SocketClose(m_socket); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    SOCKET Get() const { return m_socket; }
    const CSocketAddress& Address() const { return m_address; }

private:
    SOCKET m_socket = INVALID_SOCKET;
    CSocketAddress m_address;
};

int SendText(const BoundSocket& from, const BoundSocket& to, const char* text) {
    return SocketSendTo(from.Get(), text, std::strlen(text), to.Address());
}

// Waits (bounded) until a datagram is queued, so that a non-blocking read cannot race the
// loopback delivery.
void AwaitData(const BoundSocket& s) { ASSERT_EQ(SocketWaitReadable(s.Get(), 5000), 1); }

TEST(UdpSocket, LoopbackDatagramsCarryTheirSource) {
    BoundSocket a, b;
    char addressText[IPV4_TEXT_SIZE];
    EXPECT_STREQ(a.Address().AddressText(addressText), "127.0.0.1");

    const BYTE payload[] = {0x80, 0x00, 0x01, 0x02, 0x00, 0x03};  // bytes kept exact, NULs too
    ASSERT_EQ(SocketSendTo(a.Get(), payload, sizeof(payload), b.Address()), static_cast<int>(sizeof(payload)));
    ASSERT_EQ(SendText(a, b, ""), 0);  // an empty datagram is a datagram
    AwaitData(b);
    BYTE buf[1500];
    CSocketAddress from;
    ASSERT_EQ(SocketRecvFrom(b.Get(), buf, sizeof(buf), &from), static_cast<int>(sizeof(payload)));
    EXPECT_EQ(std::memcmp(buf, payload, sizeof(payload)), 0);
    EXPECT_EQ(from, a.Address());
    AwaitData(b);
    EXPECT_EQ(SocketRecvFrom(b.Get(), buf, sizeof(buf), nullptr), 0);

    // Empty now: a non-blocking read would block.
    EXPECT_EQ(SocketRecvFrom(b.Get(), buf, sizeof(buf), &from), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(UdpSocket, TruncatedDatagramIsReportedAndDropped) {
    BoundSocket a, b;
    std::vector<BYTE> big(3072, 0x41);
    ASSERT_EQ(SocketSendTo(a.Get(), big.data(), big.size(), b.Address()), 3072);
    ASSERT_EQ(SocketSendTo(a.Get(), big.data(), 3071, b.Address()), 3071);
    ASSERT_EQ(SendText(a, b, "next"), 4);
    BYTE buf[3071];
    AwaitData(b);
    EXPECT_EQ(SocketRecvFrom(b.Get(), buf, sizeof(buf), nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    AwaitData(b);
    EXPECT_EQ(SocketRecvFrom(b.Get(), buf, sizeof(buf), nullptr), 3071);  // exactly full is whole
    AwaitData(b);
    EXPECT_EQ(SocketRecvFrom(b.Get(), buf, sizeof(buf), nullptr), 4);  // the long one is gone
    EXPECT_EQ(std::memcmp(buf, "next", 4), 0);
}

// A batch receive takes what is queued in one call: the datagrams in order with their sources,
// a long one marked truncated, and says when nothing is left.
TEST(UdpSocket, BatchReceiveTakesWhatIsQueued) {
    BoundSocket a, b, c;
    std::vector<BYTE> big(3000, 0x42);
    ASSERT_EQ(SendText(a, b, "one"), 3);
    ASSERT_EQ(SocketSendTo(c.Get(), big.data(), big.size(), b.Address()), 3000);
    ASSERT_EQ(SendText(a, b, "three"), 5);
    BYTE buffers[8][1500];
    SocketDatagram d[8];
    for (int i = 0; i < 8; ++i) {
        d[i].pBuffer = buffers[i];
        d[i].nCapacity = sizeof(buffers[i]);
    }
    int got = 0;
    for (int round = 0; round < 50 && got < 3; ++round) {
        AwaitData(b);
        const int n = SocketRecvFromMany(b.Get(), d + got, 8 - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    ASSERT_EQ(got, 3);
    EXPECT_EQ(d[0].nLength, 3);
    EXPECT_FALSE(d[0].bTruncated);
    EXPECT_EQ(std::memcmp(buffers[0], "one", 3), 0);
    EXPECT_EQ(d[0].from, a.Address());
    EXPECT_TRUE(d[1].bTruncated);
    EXPECT_EQ(d[1].nLength, 3000);
    EXPECT_EQ(d[1].from, c.Address());
    EXPECT_EQ(d[2].nLength, 5);
    EXPECT_EQ(std::memcmp(buffers[2], "three", 5), 0);
    EXPECT_EQ(SocketRecvFromMany(b.Get(), d, 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(SocketRecvFromMany(b.Get(), d, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// A waiting batch receive on a blocking socket: it gives up after the socket's receive timeout
// when nothing comes, wakes for a datagram sent while it waits, and takes what else is queued
// without waiting for more (a batch larger than the queue comes back at once).
TEST(UdpSocket, WaitingBatchReceiveWaitsForTheFirstDatagramOnly) {
    BoundSocket a, b(false);
    ASSERT_EQ(SocketSetReceiveTimeout(b.Get(), 100), 0);
    BYTE buffers[4][64];
    SocketDatagram d[4];
    for (int i = 0; i < 4; ++i) {
        d[i].pBuffer = buffers[i];
        d[i].nCapacity = sizeof(buffers[i]);
    }
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    EXPECT_EQ(SocketWaitRecvFromMany(b.Get(), d, 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(95));
    EXPECT_LT(waited, std::chrono::seconds(10));

    ASSERT_EQ(SocketSetReceiveTimeout(b.Get(), 10000), 0);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SendText(a, b, "wake");
    });
    start = Clock::now();
    ASSERT_EQ(SocketWaitRecvFromMany(b.Get(), d, 4), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // woken by the data, not the time-out
    sender.join();
    EXPECT_EQ(d[0].nLength, 4);
    EXPECT_EQ(d[0].from, a.Address());

    // Three queued: taken (in one call, unless loopback delivery lags) without waiting out the
    // timeout for a fourth.
    for (const char* text : {"x1", "x2", "x3"}) {
        ASSERT_EQ(SendText(a, b, text), 2);
        AwaitData(b);
    }
    start = Clock::now();
    int got = 0;
    while (got < 3) {
        const int n = SocketWaitRecvFromMany(b.Get(), d + got, 4 - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buffers[i][1], static_cast<BYTE>('1' + i));

    // Sends on the blocking socket go out as before.
    ASSERT_EQ(SendText(b, a, "back"), 4);
    AwaitData(a);
}

// A socket that asked for it gets each datagram's arrival time from the kernel, on the system
// clock, also when it is read long after; another socket gets none.
TEST(UdpSocket, ArrivalTimeOfEachDatagram) {
    BoundSocket a, stamped, plain;
    ASSERT_EQ(SocketEnableReceiveTime(stamped.Get()), 0);
    auto nowNs = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    BYTE buffer[64];
    SocketDatagram d;
    d.pBuffer = buffer;
    d.nCapacity = sizeof(buffer);
    // The kernel turns arrival stamping on for the whole system a moment after the first socket
    // asks for it (deferred work); until then it stamps a datagram when it is read. Datagrams
    // go through until one comes stamped before its read.
    bool arrivalStamps = false;
    for (int i = 0; i < 100 && !arrivalStamps; ++i) {
        ASSERT_EQ(SendText(a, stamped, "warm"), 4);
        AwaitData(stamped);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t read = nowNs();
        ASSERT_EQ(SocketRecvFromMany(stamped.Get(), &d, 1), 1);
        arrivalStamps = d.qwReceivedNs != 0 && d.qwReceivedNs + 10'000'000 <= read;
    }
    ASSERT_TRUE(arrivalStamps) << "the kernel never stamped a datagram on arrival";

    const uint64_t before = nowNs();
    ASSERT_EQ(SendText(a, stamped, "one"), 3);
    ASSERT_EQ(SendText(a, plain, "one"), 3);
    AwaitData(stamped);
    AwaitData(plain);
    const uint64_t sent = nowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(SocketRecvFromMany(stamped.Get(), &d, 1), 1);
    EXPECT_GE(d.qwReceivedNs, before);
    EXPECT_LE(d.qwReceivedNs, sent) << "the time of the read, not of the arrival";
    ASSERT_EQ(SocketRecvFromMany(plain.Get(), &d, 1), 1);
    EXPECT_EQ(d.qwReceivedNs, 0u);
}

TEST(UdpSocket, BindFailuresHaveTheirCodes) {
    BoundSocket held;
    SOCKET s = SocketOpenUdp();
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(SocketBind(s, held.Address()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(SocketBindText(s, "192.0.2.1", 0), SOCKET_ERROR);  // TEST-NET: not this host's
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    EXPECT_EQ(SocketBindText(s, "localhost", 0), SOCKET_ERROR);  // never resolved
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(SocketBindText(s, "", 0), 0);  // any address
    CSocketAddress local;
    ASSERT_EQ(SocketGetLocalAddress(s, &local), 0);
    EXPECT_EQ(local.Address(), IPV4_ANY);
    EXPECT_NE(local.Port(), 0);

    EXPECT_EQ(SocketClose(s), 0);
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(SocketClose(s), 0);  // twice is harmless
    BYTE buf[4];
    EXPECT_EQ(SocketRecvFrom(INVALID_SOCKET, buf, sizeof(buf), nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(UdpSocket, BufferSizesReadBackAtLeastTheMinimum) {
    BoundSocket s;
    for (SocketBuffer which : {SocketBuffer::Receive, SocketBuffer::Send}) {
        ASSERT_EQ(SocketSetBufferSize(s.Get(), which, 4096), 0);
        DWORD small = 0;
        ASSERT_EQ(SocketGetBufferSize(s.Get(), which, &small), 0);
        EXPECT_GE(small, 4096u);
        ASSERT_EQ(SocketSetBufferSize(s.Get(), which, 262144), 0);
        DWORD large = 0;
        ASSERT_EQ(SocketGetBufferSize(s.Get(), which, &large), 0);
        EXPECT_GT(large, small);
    }
}

TEST(UdpSocket, ConnectedSocketTalksToItsPeerOnly) {
    BoundSocket client, server, stranger;
    ASSERT_EQ(SocketConnect(client.Get(), server.Address()), 0);
    ASSERT_EQ(SocketSend(client.Get(), "\x00\x01", 2), 2);
    AwaitData(server);
    BYTE buf[64];
    CSocketAddress from;
    ASSERT_EQ(SocketRecvFrom(server.Get(), buf, sizeof(buf), &from), 2);
    EXPECT_EQ(from, client.Address());

    ASSERT_EQ(SendText(stranger, client, "not for you"), 11);
    ASSERT_EQ(SendText(server, client, "\x01\x01"), 2);
    AwaitData(client);
    EXPECT_EQ(SocketRecv(client.Get(), buf, sizeof(buf)), 2);  // the stranger's was filtered out
    EXPECT_EQ(SocketRecv(client.Get(), buf, sizeof(buf)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    BoundSocket unconnected;
    EXPECT_EQ(SocketSend(unconnected.Get(), "x", 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEDESTADDRREQ);
}

TEST(UdpSocket, UnreachablePeerShowsOnTheConnectedSocket) {
    CSocketAddress gone;
    {
        BoundSocket closedSoon;
        gone = closedSoon.Address();
    }  // nothing listens on that port any more
    BoundSocket client;
    ASSERT_EQ(SocketConnect(client.Get(), gone), 0);
    ASSERT_EQ(SocketSend(client.Get(), "ping", 4), 4);
    // The port-unreachable answer makes the socket readable with an error to report.
    ASSERT_EQ(SocketWaitReadable(client.Get(), 5000), 1);
    BYTE buf[16];
    EXPECT_EQ(SocketRecv(client.Get(), buf, sizeof(buf)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST(SocketWait, TimeOutIsBoundedAndDataWakesTheWait) {
    BoundSocket a, b;
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    EXPECT_EQ(SocketWaitReadable(b.Get(), 0), 0);
    EXPECT_EQ(SocketWaitReadable(b.Get(), 100), 0);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(95));
    EXPECT_LT(waited, std::chrono::seconds(10));

    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SendText(a, b, "wake");
    });
    start = Clock::now();
    EXPECT_EQ(SocketWaitReadable(b.Get(), 10000), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // woken by the data, not the time-out
    sender.join();

    EXPECT_EQ(SocketWaitReadable(INVALID_SOCKET, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(SocketWait, AnyOfAFewReportsExactlyTheReadyOnes) {
    BoundSocket sender, s0, s1, s2;
    ASSERT_EQ(SendText(sender, s0, "a"), 1);
    ASSERT_EQ(SendText(sender, s2, "c"), 1);
    AwaitData(s0);
    AwaitData(s2);
    SocketWaitEntry entries[] = {{s0.Get(), true}, {s1.Get(), true}, {s2.Get(), false}};
    EXPECT_EQ(SocketWaitReadableAny(entries, 3, 1000), 2);
    EXPECT_TRUE(entries[0].readable);
    EXPECT_FALSE(entries[1].readable);
    EXPECT_TRUE(entries[2].readable);

    SocketWaitEntry quiet[] = {{s1.Get(), true}};
    EXPECT_EQ(SocketWaitReadableAny(quiet, 1, 30), 0);
    EXPECT_FALSE(quiet[0].readable);
    EXPECT_EQ(SocketWaitReadableAny(entries, 0, 0), SOCKET_ERROR);
    EXPECT_EQ(SocketWaitReadableAny(entries, SOCKET_WAIT_MAX + 1, 0), SOCKET_ERROR);
}

TEST(SocketReadySet, WaitFindsExactlyTheSocketsWithData) {
    CSocketReadySet set(8);
    ASSERT_TRUE(set.IsValid());
    BoundSocket sender;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    for (int i = 0; i < 5; ++i) {
        sockets.push_back(std::make_unique<BoundSocket>());
        ASSERT_EQ(set.Add(sockets.back()->Get(), 100 + i), 0);
    }
    EXPECT_EQ(set.Add(sockets[0]->Get(), 7), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    std::uint64_t tags[8];
    EXPECT_EQ(set.Wait(tags, 8, 0), 0);

    ASSERT_EQ(SendText(sender, *sockets[1], "x"), 1);
    ASSERT_EQ(SendText(sender, *sockets[3], "y"), 1);
    ASSERT_EQ(SendText(sender, *sockets[3], "z"), 1);
    AwaitData(*sockets[1]);
    AwaitData(*sockets[3]);
    int n = set.Wait(tags, 8, 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::set<std::uint64_t>(tags, tags + n), (std::set<std::uint64_t>{101, 103}));

    // Level triggered: a socket read only in part is reported again on the next tick.
    BYTE buf[16];
    ASSERT_EQ(SocketRecvFrom(sockets[1]->Get(), buf, sizeof(buf), nullptr), 1);
    ASSERT_EQ(SocketRecvFrom(sockets[3]->Get(), buf, sizeof(buf), nullptr), 1);
    n = set.Wait(tags, 8, 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(tags[0], 103u);
    ASSERT_EQ(SocketRecvFrom(sockets[3]->Get(), buf, sizeof(buf), nullptr), 1);
    EXPECT_EQ(set.Wait(tags, 8, 0), 0);

    // A removed socket is no longer reported; removing it twice is an error.
    ASSERT_EQ(SendText(sender, *sockets[4], "w"), 1);
    AwaitData(*sockets[4]);
    ASSERT_EQ(set.Remove(sockets[4]->Get()), 0);
    EXPECT_EQ(set.Wait(tags, 8, 0), 0);
    EXPECT_EQ(set.Remove(sockets[4]->Get()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(SocketReadySet, MoreReadyThanRoomIsReportedOverTwoWaits) {
    CSocketReadySet set(2);
    BoundSocket sender;
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(std::make_unique<BoundSocket>());
        ASSERT_EQ(set.Add(sockets.back()->Get(), i), 0);
        ASSERT_EQ(SendText(sender, *sockets.back(), "d"), 1);
        AwaitData(*sockets.back());
    }
    std::uint64_t tags[8];
    std::set<std::uint64_t> seen;
    int n = set.Wait(tags, 8, 0);  // capacity 2 caps it
    ASSERT_EQ(n, 2);
    seen.insert(tags, tags + n);
    n = set.Wait(tags, 1, 0);  // the caller's room caps it
    ASSERT_EQ(n, 1);
    seen.insert(tags, tags + n);
    n = set.Wait(tags, 2, 0);
    seen.insert(tags, tags + n);
    EXPECT_EQ(seen, (std::set<std::uint64_t>{0, 1, 2}));  // nobody starves
}

TEST(HostResolution, LocalhostResolvesThroughTheSystem) {
    DWORD a = 0;
    ASSERT_EQ(ResolveIPv4Address("localhost", &a), 0);
    EXPECT_TRUE(IsLoopbackIPv4(a));

    // The local address is one a socket can bind.
    DWORD local = 0;
    ASSERT_EQ(GetLocalIPv4Address(&local), 0);
    SOCKET s = SocketOpenUdp();
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(SocketBind(s, CSocketAddress(local, 0)), 0);
    SocketClose(s);
}

}  // namespace
