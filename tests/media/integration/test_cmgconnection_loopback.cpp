// Connections on real sockets over loopback: the flush of every kind arrives as one datagram
// that its demultiplexer splits back into the records written, and two ends exchanging
// control packets measure their round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../demuxoracle.h"
#include "media/cmgconnection.h"
#include "media/mgaggregatedformat.h"
#include "platform/socketaddress.h"
#include "platform/socketwait.h"
#include "platform/udpsocket.h"

using namespace MGFormat;

namespace {

// Bound for each wait on a socket, so a datagram that never comes fails the test instead of
// hanging it.
constexpr DWORD kWaitMs = 5000;

struct Socket {
    SOCKET s = SocketOpenUdp();
    WORD port = 0;
    Socket() {
        EXPECT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(SocketBindText(s, "127.0.0.1", 0), 0);
        CSocketAddress local;
        EXPECT_EQ(SocketGetLocalAddress(s, &local), 0);
        port = local.Port();
    }
    ~Socket() { SocketClose(s); }
    std::vector<BYTE> Receive(CSocketAddress* from = nullptr) {
        std::vector<BYTE> buffer(2048);
        // Only a result of 1 means readable; a timeout or an error returns an empty vector, which
        // callers test with empty().
        if (SocketWaitReadable(s, kWaitMs) != 1) return {};
        const int n = SocketRecvFrom(s, buffer.data(), buffer.size(), from);
        // A failed receive (n < 0) leaves an empty buffer, so it looks the same as no datagram.
        buffer.resize(n > 0 ? n : 0);
        return buffer;
    }
};

// Writes n records of the kind for lines 0..n-1 (payload byte = line) into the connection.
void WriteRecords(CMGConnection& c, DWORD kind, int n, WORD basePort) {
    for (int line = 0; line < n; ++line) {
        // One Guard is held for each record, from taking the write pointer to AddRecord.
        CMGConnection::Guard guard(c);
        BYTE* p = c.GetWritePointer();
        const BYTE payload[3] = {static_cast<BYTE>(line), 0xAA, 0xBB};
        DWORD length = 0;
        switch (kind) {
        case kKindAggregatedV1:
        case kKindAggregatedV2:
            // The length passed counts the header plus the 3 payload bytes; the returned header
            // length places the payload after it.
            length = WriteAggregatedRecordHeader(p, kind, AggregatedRecordHeader(kind) + 3, 18, 1, 160, line, 9);
            break;
        case kKindDuderarIrarud:
            length = kDuderarIrarudRecordHeader;
            // This header has a fixed length, so length is set before writing, unlike the kinds
            // whose writer returns it.
            WriteDuderarIrarudRecordHeader(p, length + 3, 0, 3, line, 1, 3);
            break;
        case kKindDazuraVuvev:
            length = WriteDazuraVuvevRecordHeader(p, static_cast<WORD>(basePort + 2 * line), 0, 18, 3, 1, 160);
            break;
        case kKindXRTP:
            // The length given here covers the RTP header and payload but not the XRTP record
            // header.
            WriteXRTPRecordHeader(p, kRTPHeader + 3, static_cast<WORD>(basePort + 2 * line));
            WriteXRTPRTPHeader(p + kXRTPRecordHeader, 18, 1, 160, static_cast<WORD>(basePort + 2 * line));
            length = kXRTPRecordHeader + kRTPHeader;
            break;
        }
        std::memcpy(p + length, payload, 3);
        // The second argument is true only for the DuderarIrarud kind; any result but 0 stops the
        // loop.
        ASSERT_EQ(c.IncrementWriteIndex(length + 3, kind == kKindDuderarIrarud), 0u);
        c.AddRecord();
    }
}

TEST(CMGConnectionLoopback, EveryKindFlushesOneDatagramThatDemultiplexesBack) {
    const WORD base = 20000;
    struct Case {
        DWORD kind;
        DemuxKind demux;
        DWORD rtpType;
        char delivery;
    } cases[] = {
        {kKindAggregatedV1, DemuxKind::Aggregated, 1, 'A'},
        {kKindAggregatedV2, DemuxKind::Aggregated, 2, 'A'},
        {kKindDuderarIrarud, DemuxKind::Aggregated, 5, 'D'},
        {kKindDazuraVuvev, DemuxKind::DazuraVuvev, 7, 'Z'},
        {kKindXRTP, DemuxKind::XRTP, 4, 'X'},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        Socket sender, receiver;
        // Every socket argument is the sender's own socket, so the datagram must leave from
        // sender.port.
        CMGConnection c("127.0.0.1", receiver.port, sender.s, sender.s, sender.s, sender.s, k.kind, 8000);
        WriteRecords(c, k.kind, 5, base);
        // With AggregatedV2 this value shows up as the 32 bits at offset 1 of the datagram.
        ASSERT_EQ(c.SendPacket(0x01020304), 0u);
        CSocketAddress from;
        std::vector<BYTE> datagram = receiver.Receive(&from);
        ASSERT_FALSE(datagram.empty());
        EXPECT_EQ(from.Port(), sender.port);
        if (k.kind == kKindAggregatedV2) {
            EXPECT_EQ(Read32(datagram.data() + 1), 0x01020304u);
        }

        // These settings mirror what WriteRecords wrote: 5 lines from the same base port, with the
        // RTP type naming the case's variant.
        MGDemuxSettings s;
        s.dwRTPType = k.rtpType;
        s.dwNumberOfLines = 5;
        s.wBasePort = base;
        RecordingSink sink;
        const DWORD n = static_cast<DWORD>(datagram.size());
        // Starting at 1 makes the assertion fail if no demultiplexer matched the case.
        DWORD result = 1;
        if (k.demux == DemuxKind::Aggregated)
            result = MGDemuxAggregatedPacket(s, datagram.data(), n, from.Address(), from.Port(), sink);
        if (k.demux == DemuxKind::DazuraVuvev)
            result = MGDemuxDazuraVuvevPacket(s, datagram.data(), n, from.Address(), from.Port(), sink);
        if (k.demux == DemuxKind::XRTP)
            result = MGDemuxXRTPPacket(s, datagram.data(), n, from.Address(), from.Port(), sink);
        ASSERT_EQ(result, 0u);
        // The oracle returns an empty string when it agrees with the result and the deliveries.
        EXPECT_EQ(DemuxOracleError(k.demux, s, datagram.data(), n, result, sink.m_deliveries), "");
        ASSERT_EQ(sink.m_deliveries.size(), 5u);
        for (WORD line = 0; line < 5; ++line) {
            const DemuxDelivery& d = sink.m_deliveries[line];
            EXPECT_EQ(d.cKind, k.delivery);
            EXPECT_EQ(d.wLine, line);
            // The payload's first byte is the line that wrote it.
            const BYTE* payloadEnd = d.pBytes + d.dwLength;
            // The last three bytes of each delivery are the written payload {line, 0xAA, 0xBB}.
            EXPECT_EQ(payloadEnd[-3], line);
        }
        // The buffer restarted: a second flush with nothing written sends nothing.
        ASSERT_EQ(c.SendPacket(0), 0u);
        // A 0 from a 50 ms wait means no datagram arrived.
        EXPECT_EQ(SocketWaitReadable(receiver.s, 50), 0);
    }
}

TEST(CMGConnectionLoopback, ControlPacketsMeasureTheRoundTrip) {
    Socket sa, sb;
    // Only the first socket is real, and the interval is 800.
    CMGConnection a("127.0.0.1", sb.port, sa.s, -1, -1, -1, kKindAggregatedV2, 800);
    CMGConnection b("127.0.0.1", sa.port, sb.s, -1, -1, -1, kKindAggregatedV2, 800);
    auto receive = [](Socket& at, CMGConnection& c, DWORD clock) {
        std::vector<BYTE> d = at.Receive();
        ControlPacket p;
        ASSERT_TRUE(ParseControlPacket(d.data(), static_cast<DWORD>(d.size()), &p));
        // Only a packet that echoes something gives a sample: 1300 - 1000 - 80 = 220 for a's reply
        // below. The stored pair is then echoed by the next outgoing packet.
        if (p.dwEchoedTime != 0 || p.dwDelay != 0)
            c.UpdateRoundTrip(static_cast<int>(clock - p.dwEchoedTime - p.dwDelay));
        c.SetControlPacketTimes(clock, p.dwSenderTime);
    };
    // Not due before the interval has passed since the last one (the clock starts at 0).
    ASSERT_EQ(a.SendControlPacket(500), 0u);
    EXPECT_EQ(SocketWaitReadable(sb.s, 50), 0);
    ASSERT_EQ(a.SendControlPacket(1000), 0u);  // echo 0, delay 0
    receive(sb, b, 1100);
    // -1 means no sample yet, since a's packet echoed nothing.
    EXPECT_EQ(b.GetMeanRoundTrip(), -1);
    // b echoes a's 1000 and holds it for 1180 - 1100 = 80.
    ASSERT_EQ(b.SendControlPacket(1180), 0u);  // echo 1000, held 80
    receive(sa, a, 1300);
    EXPECT_EQ(a.GetMeanRoundTrip(), 1300 - 1000 - 80);
    // b's held pair was spent: its next control packet echoes nothing.
    ASSERT_EQ(b.SendControlPacket(2000), 0u);
    std::vector<BYTE> d = sa.Receive();
    ControlPacket p;
    ASSERT_TRUE(ParseControlPacket(d.data(), static_cast<DWORD>(d.size()), &p));
    EXPECT_EQ(p.dwEchoedTime, 0u);
    EXPECT_EQ(p.dwDelay, 0u);
    EXPECT_EQ(p.dwSenderTime, 2000u);
}

}  // namespace
