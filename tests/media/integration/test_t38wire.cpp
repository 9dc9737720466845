// The fax relay on the wire: a fax session's local frames go through the sending engine, out as
// UDPTL datagrams on loopback (new signals three times, as the stream end sends them), and in
// through the receiving engine. tshark's T.38 dissector reads every datagram without a malformed
// packet or an expert warning; the HDLC frames rebuilt at the far side pass the X.25 CRC, carry
// the DIS as the relay rewrites it, and survive a lost datagram through redundancy.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../t38testutil.h"
#include "media/cmgt38receiver.h"
#include "media/cmgt38sender.h"
#include "t38session.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/tsharkcapture.h"

namespace {

using t38test::Bytes;
using t38test::Hex;
using namespace t38session;

// The datagrams the stream end sends for a session: each packet once, a new signal three times.
std::vector<std::string> Datagrams() {
    CMGT38Sender tx(1);
    tx.SetEnableECM(0);
    tx.SetMaxFaxRate(9600);
    tx.SetContinuousT38Indicator(1);
    tx.Reset();
    std::vector<std::string> out;
    for (const Bytes& f : Session()) {
        BOOL newSignal = 0;
        if (tx.BuildPacket(f.data(), static_cast<DWORD>(f.size()), &newSignal) != 0) continue;
        const std::string packet(reinterpret_cast<const char*>(tx.GetPacket()), tx.GetPacketLength());
        for (int i = 0; i < (newSignal ? 3 : 1); ++i) out.push_back(packet);
    }
    return out;
}

// A field's first value (the primary IFP's; secondaries follow it).
std::string First(const std::string& values) { return values.substr(0, values.find(',')); }

TEST(T38Wire, TsharkReadsTheUDPTLThisSystemSends) {
    testsupport::TempDir dir("t38wire");
    testsupport::UdpSocket from, to;
    ASSERT_TRUE(from.Ok() && to.Ok());
    testsupport::TsharkCapture capture(dir);
    if (!capture.Start("udp port " + std::to_string(to.Port()))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    const std::vector<std::string> datagrams = Datagrams();
    for (const std::string& d : datagrams) ASSERT_TRUE(from.SendTo(to.Port(), d));
    ASSERT_TRUE(capture.Stop()) << capture.Error();

    const std::vector<std::string> decodeAs = {"-d", "udp.port==" + std::to_string(to.Port()) + ",t38"};
    const auto rows = capture.Fields(
        {"t38.seq_number", "t38.t30_indicator", "t38.t30_data", "t38.field_type", "t38.type_of_msg"}, decodeAs);
    ASSERT_EQ(rows.size(), datagrams.size());
    // The first packet is CNG under number 0, sent three times, then repeated under the same number.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i][0], "0");
        EXPECT_EQ(First(rows[i][1]), "1");  // cng
    }
    // Every packet decodes as T.38 with its type; numbers never go back.
    long previous = -1;
    for (const auto& row : rows) {
        ASSERT_FALSE(row[0].empty());
        EXPECT_TRUE(!row[1].empty() || !row[2].empty());
        const long seq = std::stol(row[0]);
        EXPECT_GE(seq, previous);
        previous = seq;
    }
    // The page went as V.29 9600 (data type 4) t4-non-ecm-data fields and ended with sig-end.
    int pageFields = 0, pageEnds = 0;
    for (const auto& row : rows) {
        if (First(row[4]) != "1" || First(row[2]) != "4") continue;  // a primary V.29 9600 data IFP
        if (First(row[3]) == "6") ++pageFields;
        if (First(row[3]) == "7") ++pageEnds;
    }
    EXPECT_EQ(pageFields, kPageFrames);
    EXPECT_EQ(pageEnds, 1);

    const std::string verbose = capture.Verbose(decodeAs);
    ASSERT_FALSE(verbose.empty()) << capture.Error();
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info"), std::string::npos) << verbose;
    // The dissector's T.30 reading of the HDLC frames relayed.
    EXPECT_NE(verbose.find("Called Subscriber Identification"), std::string::npos);
    EXPECT_NE(verbose.find("Digital Identification Signal"), std::string::npos);
    EXPECT_NE(verbose.find("Message Confirmation"), std::string::npos);
}

TEST(T38Wire, EncoderToDecoderOverLoopback) {
    testsupport::UdpSocket from, to;
    ASSERT_TRUE(from.Ok() && to.Ok());
    std::vector<std::string> datagrams = Datagrams();
    // Lose one datagram in the middle of the DIS: the next one carries its IFP as a secondary.
    size_t lost = 0;
    for (size_t i = 0, hdlc = 0; i < datagrams.size(); ++i) {
        const std::string& d = datagrams[i];
        if (d.size() > 3 && static_cast<BYTE>(d[3]) == 0xC0 && ++hdlc == 14) lost = i;
    }
    ASSERT_NE(lost, 0u);
    datagrams.erase(datagrams.begin() + static_cast<long>(lost));
    for (const std::string& d : datagrams) ASSERT_TRUE(from.SendTo(to.Port(), d));

    CMGT38Receiver rx;
    rx.SetEnableECM(0);
    rx.SetMaxFaxRate(14400);
    rx.Restart();
    std::vector<Bytes> frames;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        std::string d;
        ASSERT_TRUE(to.Receive(&d, std::chrono::milliseconds(10000)));
        rx.ReceivePacket(reinterpret_cast<const BYTE*>(d.data()), static_cast<DWORD>(d.size()));
        for (Bytes& f : t38test::Drain(rx)) frames.push_back(std::move(f));
    }

    for (const Bytes& f : frames) ASSERT_EQ(f[1], 2) << Hex(f);
    // The first page frame went as the training indicator only.
    ExpectRelayed(Collect(frames), kPageFrames);
}

}  // namespace
