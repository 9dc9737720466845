// The loopback capture helper against tshark itself: what is sent between Start and Stop is
// read back whole and in order, and the capture's own probes are not.
#include <gtest/gtest.h>

#include "testsupport/tsharkcapture.h"

using namespace testsupport;

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(TsharkCapture, ReadsBackExactlyWhatWasSent) {
    TempDir dir("capturetest");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    UdpSocket sender, receiver;
    ASSERT_TRUE(sender.Ok() && receiver.Ok());

    TsharkCapture capture(dir);
    if (!capture.Start("udp dst port " + std::to_string(receiver.Port()))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    const std::string sent[] = {"one", "two", std::string("th\0ree", 6)};
    for (const std::string& s : sent) ASSERT_TRUE(sender.SendTo(receiver.Port(), s));
    ASSERT_TRUE(capture.Stop()) << capture.Error();

    const auto rows = capture.Fields({"udp.srcport", "udp.dstport", "data.data"});
    ASSERT_EQ(rows.size(), 3u) << capture.Error();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(sender.Port()));
        EXPECT_EQ(rows[i][1], std::to_string(receiver.Port()));
        EXPECT_EQ(rows[i][2], Hex(sent[i]));
    }
    // A display filter of the caller's is joined with the one that leaves out the probes.
    EXPECT_EQ(capture.Fields({"data.data"}, {"-Y", "data.len == 3"}).size(), 2u);
    const std::string text = capture.Verbose();
    EXPECT_NE(text.find("Dst Port: " + std::to_string(receiver.Port())), std::string::npos) << text;
    size_t packets = 0;
    for (size_t at = text.find("User Datagram Protocol"); at != std::string::npos;
         at = text.find("User Datagram Protocol", at + 1)) {
        ++packets;
    }
    EXPECT_EQ(packets, 3u) << text;
}

}  // namespace
