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
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"
#include "testsupport/tsharkcapture.h"

namespace {

using t38test::Bytes;
using t38test::Frame;
using t38test::Hex;

// A T.30 frame as the local modem delivers it: a few octets per local frame, the FCS octets
// marked, then a closing flag.
std::vector<Bytes> LocalHDLC(const Bytes& octets) {
    Bytes all = octets;
    const Bytes fcs = t38test::FCSOf(octets);
    all.insert(all.end(), fcs.begin(), fcs.end());
    const size_t firstFCS = octets.size();
    std::vector<Bytes> frames;
    for (size_t i = 0; i < all.size(); i += 2) {
        const size_t n = i + 1 < all.size() ? 2 : 1;
        BYTE marker = 0;
        if (i >= firstFCS) marker |= 0x20;
        if (n == 2 && i + 1 >= firstFCS) marker |= 0x10;
        frames.push_back(t38test::V21(marker, Bytes(all.begin() + i, all.begin() + i + n)));
    }
    frames.push_back(t38test::V21(0x80, {0x7E}));
    return frames;
}

void Append(std::vector<Bytes>& to, const std::vector<Bytes>& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes PageData(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 13 + 1);
    return b;
}

// CSI "+1 555" (20 characters, the last first, each bit-reversed as sent), a DIS offering V.8,
// V.17 and ECM, then a page at V.29 9600 and its MCF.
const Bytes kCSI = {0xFF, 0xC0, 0x02, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
                    0x04, 0x04, 0x04, 0x04, 0xAC, 0xAC, 0xAC, 0x04, 0x8C, 0xD4};
const Bytes kDIS = {0xFF, 0xC8, 0x01, 0x04, 0x34, 0x01, 0x20};
const Bytes kMCF = {0xFF, 0xC8, 0x31};
constexpr int kPageFrames = 5;

std::vector<Bytes> Session() {
    std::vector<Bytes> f = {Frame(1), Frame(1), Frame(0), Frame(3), Frame(3)};
    Append(f, LocalHDLC(kCSI));
    Append(f, LocalHDLC(kDIS));
    f.push_back(Frame(0));
    for (int i = 0; i <= kPageFrames; ++i) f.push_back(Frame(5, PageData(36)));  // the first trains
    f.push_back(Frame(0));
    f.push_back(Frame(3));
    Append(f, LocalHDLC(kMCF));
    f.push_back(Frame(0));
    return f;
}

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
    const auto rows = capture.Fields({"t38.seq_number", "t38.t30_indicator", "t38.t30_data", "t38.field_type", "t38.type_of_msg"}, decodeAs);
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
        if (d.size() > 3 && static_cast<BYTE>(d[3]) == 0xC0 && ++hdlc == 9) lost = i;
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

    // The HDLC frames as the local side gets them.
    std::vector<Bytes> hdlc;
    std::vector<BYTE> closings;
    Bytes current, page;
    for (const Bytes& f : frames) {
        ASSERT_EQ(f[1], 2) << Hex(f);
        if (f[0] == 5) page.insert(page.end(), f.begin() + 4, f.end());
        if (f[0] != 4) continue;
        if (f[4] & 0xC0) {
            hdlc.push_back(current);
            closings.push_back(f[4]);
            current.clear();
        } else {
            current.insert(current.end(), f.begin() + 5, f.end());
        }
    }
    ASSERT_EQ(hdlc.size(), 3u);
    for (const Bytes& h : hdlc) {
        ASSERT_GE(h.size(), 5u);
        const Bytes octets(h.begin(), h.end() - 2);
        EXPECT_EQ(Hex(Bytes(h.end() - 2, h.end())), Hex(t38test::FCSOf(octets))) << Hex(h);
    }
    EXPECT_EQ(closings, (std::vector<BYTE>{0xC2, 0xC6, 0xC6}));
    EXPECT_EQ(Hex(Bytes(hdlc[0].begin(), hdlc[0].end() - 2)), Hex(kCSI));
    // The DIS: V.8 taken out, V.17 taken out below 9600 and, without ECM, error correction
    // and two-dimensional coding (which the receiving side takes out) gone.
    EXPECT_EQ(Hex(Bytes(hdlc[1].begin(), hdlc[1].end() - 2)), "FF C8 01 00 30 01 00");
    EXPECT_EQ(Hex(Bytes(hdlc[2].begin(), hdlc[2].end() - 2)), Hex(kMCF));

    Bytes sentPage;
    for (int i = 0; i < kPageFrames; ++i) {
        const Bytes p = PageData(36);
        sentPage.insert(sentPage.end(), p.begin(), p.end());
    }
    EXPECT_EQ(Hex(page), Hex(sentPage));
}

}  // namespace
