// Captures of other implementations' RTP (shipped with Debian's sip-tester): RFC 2833 digits
// and G.711 A-law, their packets read out with tshark exactly as they are on the wire and fed
// through RecvRTP, the jitter buffer and GetFrame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "../mgtestutil.h"
#include "testsupport/childprocess.h"

using namespace mgtest;

namespace {

const std::string kCaptures = "/usr/share/sip-tester/";

// The UDP payloads of a capture, in order, or empty (with the reason) when it cannot be read.
std::vector<Bytes> ReadPayloads(const std::string& file, std::string* error) {
    std::vector<Bytes> out;
    const auto r = testsupport::RunCommand({"tshark", "-r", file, "-T", "fields", "-e", "udp.payload"},
                                           testsupport::Millis(60000));
    if (!r.Ok()) {
        *error = r.description + " " + r.err;
        return out;
    }
    size_t pos = 0;
    while (pos < r.out.size()) {
        const size_t end = r.out.find('\n', pos);
        const std::string hex = r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? r.out.size() : end + 1;
        if (hex.empty()) continue;
        Bytes b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(b);
    }
    return out;
}

bool Available(const std::string& file) {
    return testsupport::HaveProgram("tshark") && ::access(file.c_str(), R_OK) == 0;
}

// Each capture holds one digit: a start packet, growing durations, three end packets. The
// line plays the digit while the event lasts, then two end frames, and nothing more of it.
TEST(RTPCaptures, RFC2833DigitsGiveTheirDigitFrames) {
    const std::pair<const char*, BYTE> digits[] = {
        {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},     {"5", 5},
        {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9}, {"star", 14}, {"pound", 15},
    };
    for (auto [name, code] : digits) {
        const std::string file = kCaptures + "dtmf_2833_" + name + ".pcap";
        if (!Available(file)) GTEST_SKIP() << "tshark or " << file << " is missing";
        std::string error;
        const auto packets = ReadPayloads(file, &error);
        ASSERT_FALSE(packets.empty()) << file << " " << error;
        auto t = FullTermination(0, 50);
        StartArgs a;
        a.coder = 0;
        ASSERT_EQ(Start(*t, a), 0u);
        std::vector<Bytes> frames;
        DWORD clock = 0;
        for (const Bytes& p : packets) {
            ASSERT_EQ(t->RecvRTP(p.data(), static_cast<DWORD>(p.size()), 0, 0, FALSE), 0u) << file;
            const auto got = Drain(*t, clock += 160, 1);
            frames.insert(frames.end(), got.begin(), got.end());
        }
        const auto more = Drain(*t, clock += 160, 3);
        frames.insert(frames.end(), more.begin(), more.end());

        const Bytes digit = Frame(code, Dralux::kTypeDigit, {});
        const Bytes end = Frame(static_cast<BYTE>(code | 0x80), Dralux::kTypeDigit, {});
        size_t digitFrames = 0, endFrames = 0;
        for (const Bytes& f : frames) {
            if (f[1] != Dralux::kTypeDigit) continue;
            if (f == digit) {
                EXPECT_EQ(endFrames, 0u) << file << ": the digit after its end";
                ++digitFrames;
            } else {
                EXPECT_EQ(f, end) << file;
                ++endFrames;
            }
        }
        // One digit frame for each event packet before the end packet, then two end frames.
        size_t beforeEnd = 0;
        while (beforeEnd < packets.size() && !(packets[beforeEnd][13] & 0x80)) ++beforeEnd;
        EXPECT_EQ(digitFrames, beforeEnd) << file;
        EXPECT_EQ(endFrames, 2u) << file;
    }
}

// 30 ms A-law packets (240 bytes) played as 20 ms frames: the samples come out as they were
// sent, across packet boundaries.
TEST(RTPCaptures, ALaw30msPacketsPlayOutWhole) {
    const std::string file = kCaptures + "g711a.pcap";
    if (!Available(file)) GTEST_SKIP() << "tshark or " << file << " is missing";
    std::string error;
    const auto packets = ReadPayloads(file, &error);
    ASSERT_GT(packets.size(), 100u) << error;
    auto t = FullTermination(0, 100);
    StartArgs a;
    a.coder = 8;
    a.frameSamples = 160;
    ASSERT_EQ(Start(*t, a), 0u);
    Bytes sent, played;
    DWORD clock = 0;
    size_t next = 0;
    // Every 60 ms of media: two packets in, three frames out.
    while (next + 1 < packets.size()) {
        for (int i = 0; i < 2; ++i, ++next) {
            const Bytes& p = packets[next];
            ASSERT_EQ(p[1] & 0x7F, 8);
            ASSERT_EQ(t->RecvRTP(p.data(), static_cast<DWORD>(p.size()), 0, 0, FALSE), 0u);
            sent.insert(sent.end(), p.begin() + 12, p.end());
        }
        for (int i = 0; i < 3; ++i) {
            for (const Bytes& f : Drain(*t, clock += 160, 1)) {
                ASSERT_EQ(f[1], Dralux::kTypeG711);
                ASSERT_EQ(f[2], 160);
                played.insert(played.end(), f.begin() + 4, f.end());
            }
        }
    }
    ASSERT_GE(played.size(), sent.size() * 9 / 10);
    ASSERT_LE(played.size(), sent.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), sent.begin()));
}

}  // namespace
