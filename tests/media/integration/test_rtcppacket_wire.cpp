// Sender reports as this system writes them, sent over loopback while tshark captures them:
// the independent dissector reads every field back as written, with no malformed packet and no
// expert warning, for CNAMEs of every length a port can have.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/rtcppacket.h"
#include "testsupport/tsharkcapture.h"

namespace {

// Pairs the report's fields as they were set with the bytes written from them, so each row tshark
// reads back can be checked against its own input.
struct Sent {
    RTCPSenderReportInfo info;
    std::string bytes;
};

// Every field depends on n, so no two reports look alike; for n = 3 the NTP seconds are
// 1700000003, the fraction 0xC0000000, the RTP timestamp 480 and the packet count 150.
Sent Make(WORD port, bool withBlock, DWORD n) {
    Sent s{};
    RTCPSenderReportInfo& info = s.info;
    // The last SSRC byte is n, so each report's source prints differently in hex.
    const BYTE ssrc[4] = {0x0A, 0x0B, 0x0C, static_cast<BYTE>(n)};
    std::memcpy(info.abSSRC, ssrc, 4);
    info.dwNTPSeconds = 1700000000 + n;
    info.dwNTPFraction = 0x40000000u * n;
    info.dwRTPTimestamp = 160 * n;
    info.dwPacketCount = 50 * n;
    info.dwOctetCount = 8000 * n;
    info.wLocalRTPPort = port;
    info.bWithBlock = withBlock;
    if (withBlock) {
        const BYTE remote[4] = {0xFE, 0xDC, 0xBA, static_cast<BYTE>(n)};
        std::memcpy(info.block.abSSRC, remote, 4);
        info.block.bFractionLost = static_cast<BYTE>(n * 10);
        info.block.dwCumulativeLost = n * 3;
        info.block.dwExtendedHighest = 0x00020000 + n;
        info.block.dwJitter = 40 + n;
        info.block.dwLastSR = 0x12340000 + n;
        info.block.dwDelaySinceLastSR = 0x00018000;
    }
    BYTE buffer[kRTCPMaxReport];
    // Only the length the writer returns is kept, not the whole kRTCPMaxReport buffer.
    const DWORD length = WriteRTCPSenderReport(info, buffer);
    s.bytes.assign(reinterpret_cast<const char*>(buffer), length);
    return s;
}

TEST(RTCPPacketWire, TsharkReadsEveryFieldAsWritten) {
    testsupport::TempDir dir("rtcpwire");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    // tshark reads ports 33434-33534 as traceroute and adds a note of its own to every packet:
    // keep the receiver clear of them (the sockets tried are held, so no port comes back).
    std::vector<std::unique_ptr<testsupport::UdpSocket>> tried;
    // New sockets are opened until one falls outside the traceroute range or fails to open; a
    // failed socket ends the loop and the assertion below catches it.
    do {
        tried.push_back(std::make_unique<testsupport::UdpSocket>());
    } while (tried.back()->Ok() && tried.back()->Port() >= 33434 && tried.back()->Port() <= 33534);
    testsupport::UdpSocket& receiver = *tried.back();
    testsupport::UdpSocket sender;
    ASSERT_TRUE(receiver.Ok() && sender.Ok());
    const std::string port = std::to_string(receiver.Port());

    std::vector<Sent> sent;
    // The ports run from one digit (7) to five (65535), so the CNAME, the port in decimal, takes
    // every length from 1 to 5.
    const WORD ports[] = {7, 42, 443, 8000, 50000, 65535};
    DWORD n = 1;
    // Each port is sent once without a report block and once with one, so n runs from 1 to 12 and
    // the even n carry the block.
    for (WORD p : ports) {
        sent.push_back(Make(p, false, n++));
        sent.push_back(Make(p, true, n++));
    }

    testsupport::TsharkCapture capture(dir);
    // A missing tshark skips the test; any other capture failure fails it.
    if (!capture.Start("udp port " + port)) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    for (const Sent& s : sent) ASSERT_TRUE(sender.SendTo(receiver.Port(), s.bytes));
    ASSERT_TRUE(capture.Stop()) << capture.Error();

    // Nothing on this port marks it as RTCP, so tshark is told to decode it that way.
    const std::vector<std::string> decode = {"-d", "udp.port==" + port + ",rtcp"};
    const std::string verbose = capture.Verbose(decode);
    ASSERT_FALSE(verbose.empty()) << capture.Error();
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info"), std::string::npos) << verbose;

    const auto rows = capture.Fields(
        {"rtcp.pt", "rtcp.rc", "rtcp.length", "rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw",
         "rtcp.timestamp.rtp", "rtcp.sender.packetcount", "rtcp.sender.octetcount", "rtcp.ssrc.identifier",
         "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter", "rtcp.ssrc.lsr",
         "rtcp.ssrc.dlsr", "rtcp.sdes.type", "rtcp.sdes.length", "rtcp.sdes.text"},
        decode);
    // One row per datagram, in send order, so row i is checked against sent[i].
    ASSERT_EQ(rows.size(), sent.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const RTCPSenderReportInfo& in = sent[i].info;
        const auto& r = rows[i];
        const std::string what = "report " + std::to_string(i) + ", port " + std::to_string(in.wLocalRTPPort);
        // Each datagram is a compound packet: the sender report (200), then the SDES (202).
        EXPECT_EQ(r[0], "200,202") << what;
        // The length is in 32-bit words minus one. For port 7 the SDES is 4 + 4 + 2 + 1 text byte
        // + 1 end byte = 12 bytes, so 2. For port 42 it is 13 bytes, padded to 16, so 3; port
        // 65535 gives exactly 16.
        const std::string sdesLength = in.wLocalRTPPort < 10 ? "2" : "3";
        EXPECT_EQ(r[1], in.bWithBlock ? "1" : "0") << what;
        // The sender report is 28 bytes, or 6; a 24-byte block makes it 52 bytes, or 12.
        EXPECT_EQ(r[2], (in.bWithBlock ? "12," : "6,") + sdesLength) << what;
        char ssrc[16];
        // For n = 11 this gives 0x0a0b0c0b.
        std::snprintf(ssrc, sizeof(ssrc), "0x0a0b0c%02x", in.abSSRC[3]);
        EXPECT_EQ(r[3], ssrc) << what;
        EXPECT_EQ(r[4], std::to_string(in.dwNTPSeconds)) << what;
        EXPECT_EQ(r[5], std::to_string(in.dwNTPFraction)) << what;
        EXPECT_EQ(r[6], std::to_string(in.dwRTPTimestamp)) << what;
        EXPECT_EQ(r[7], std::to_string(in.dwPacketCount)) << what;
        EXPECT_EQ(r[8], std::to_string(in.dwOctetCount)) << what;
        if (in.bWithBlock) {
            // The block's source, then the SDES chunk's.
            char block[16];
            std::snprintf(block, sizeof(block), "0xfedcba%02x", in.block.abSSRC[3]);
            // Fields that occur more than once in a packet come back joined by commas.
            EXPECT_EQ(r[9], std::string(block) + "," + ssrc) << what;
            EXPECT_EQ(r[10], std::to_string(in.block.bFractionLost)) << what;
            EXPECT_EQ(r[11], std::to_string(in.block.dwCumulativeLost)) << what;
            EXPECT_EQ(r[12], std::to_string(in.block.dwExtendedHighest)) << what;
            EXPECT_EQ(r[13], std::to_string(in.block.dwJitter)) << what;
            EXPECT_EQ(r[14], std::to_string(in.block.dwLastSR)) << what;
            EXPECT_EQ(r[15], std::to_string(in.block.dwDelaySinceLastSR)) << what;
        } else {
            EXPECT_EQ(r[9], ssrc) << what;
            // With no block, the block's own fields are empty.
            EXPECT_EQ(r[10], "") << what;
        }
        EXPECT_EQ(r[16].substr(0, 1), "1") << what;  // CNAME first (then the end of the list)
        // The CNAME text is the local RTP port in decimal.
        EXPECT_EQ(r[18], std::to_string(in.wLocalRTPPort)) << what;
    }
}

}  // namespace
