// G.711 against Python's audioop, an implementation of the law that this code does not share:
// every 16-bit linear value encoded in both laws, every code of both laws decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/g711.h"
#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunCommand;

// Writes four files: every linear value from -32768 to 32767 encoded in mu-law and A-law, and
// the codes 0 to 255 decoded from each law (16-bit little-endian samples).
constexpr const char* kAudioopScript = R"(
import sys, struct, warnings
warnings.simplefilter('ignore')
import audioop
folder = sys.argv[1]
linear = struct.pack('<65536h', *range(-32768, 32768))
codes = bytes(range(256))
for name, data in (('lin2ulaw', audioop.lin2ulaw(linear, 2)), ('lin2alaw', audioop.lin2alaw(linear, 2)),
                   ('ulaw2lin', audioop.ulaw2lin(codes, 2)), ('alaw2lin', audioop.alaw2lin(codes, 2))):
    open(folder + '/' + name, 'wb').write(data)
)";

// Rebuilds 16-bit samples from little-endian byte pairs, low byte first and high byte shifted up
// by 8, so the bytes 0x00 0x80 give 0x8000, which the SHORT cast makes -32768. Each char goes
// through BYTE first so a high byte such as 0xFF cannot sign-extend over the low one. Halving the
// size drops an odd trailing byte.
std::vector<SHORT> Samples(const std::string& bytes) {
    std::vector<SHORT> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<SHORT>(static_cast<BYTE>(bytes[2 * i]) | (static_cast<BYTE>(bytes[2 * i + 1]) << 8));
    return out;
}

TEST(G711, EveryValueAndCodeMatchesAudioop) {
    testsupport::TempDir dir("g711");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    // The script writes its four files into the folder passed as its one argument. The run needs
    // python3 with audioop importable and is allowed 60000 ms.
    const auto run = RunCommand({"python3", "-c", kAudioopScript, dir.Path()}, testsupport::Millis(60000));
    ASSERT_TRUE(run.Ok()) << run.description << run.err;

    std::vector<SHORT> linear(65536);
    // Index i holds i - 32768, in the same order as the script's range(-32768, 32768), so codes[i]
    // and mu[i] encode the same value.
    for (int i = 0; i < 65536; ++i) linear[i] = static_cast<SHORT>(i - 32768);
    std::vector<BYTE> codes(65536);

    const std::string mu = ReadFile(dir.File("lin2ulaw"));
    const std::string a = ReadFile(dir.File("lin2alaw"));
    ASSERT_EQ(mu.size(), 65536u);
    ASSERT_EQ(a.size(), 65536u);
    EXPECT_EQ(ConvertG711(kG711LinearToMuLaw, linear.data(), codes.data(), 65536), 0u);
    // One counter serves both laws. The && means it counts only mismatches. Failures are printed
    // for the first five mu-law mismatches and up to ten in total, while the final check still
    // sees the full count.
    int wrong = 0;
    for (int i = 0; i < 65536; ++i)
        if (codes[i] != static_cast<BYTE>(mu[i]) && ++wrong <= 5)
            ADD_FAILURE() << "mu-law of " << linear[i] << ": " << int(codes[i]) << ", audioop "
                          << int(static_cast<BYTE>(mu[i]));
    ConvertG711(kG711LinearToALaw, linear.data(), codes.data(), 65536);
    for (int i = 0; i < 65536; ++i)
        if (codes[i] != static_cast<BYTE>(a[i]) && ++wrong <= 10)
            ADD_FAILURE() << "A-law of " << linear[i] << ": " << int(codes[i]) << ", audioop "
                          << int(static_cast<BYTE>(a[i]));
    EXPECT_EQ(wrong, 0);

    const auto muLinear = Samples(ReadFile(dir.File("ulaw2lin")));
    const auto aLinear = Samples(ReadFile(dir.File("alaw2lin")));
    ASSERT_EQ(muLinear.size(), 256u);
    ASSERT_EQ(aLinear.size(), 256u);
    std::vector<BYTE> all(256);
    // Code c sits at index c, matching the script's bytes(range(256)), so decoded[c] and
    // muLinear[c] describe the same code.
    for (int c = 0; c < 256; ++c) all[c] = static_cast<BYTE>(c);
    std::vector<SHORT> decoded(256);
    // Decoding keeps the argument order of encoding, samples first and codes second, so here the
    // SHORT array is the one written.
    ConvertG711(kG711MuLawToLinear, decoded.data(), all.data(), 256);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(decoded[c], muLinear[c]) << "mu-law code " << c;
    ConvertG711(kG711ALawToLinear, decoded.data(), all.data(), 256);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(decoded[c], aLinear[c]) << "A-law code " << c;
}

// The anchors of the law, the ends of the decoded range, and a mode that is none of the four.
TEST(G711, AnchorsRangeAndUnknownMode) {
    struct Case {
        SHORT linear;
        BYTE mu;
        BYTE a;
    };
    // Zero expects 0xFF and 0xD5, and the two extremes expect codes that differ only in their top
    // bit: 0x00 and 0x80 in mu-law, 0x2A and 0xAA in A-law.
    for (const Case& c : {Case{-32768, 0x00, 0x2A}, Case{0, 0xFF, 0xD5}, Case{32767, 0x80, 0xAA}}) {
        SHORT in[1] = {c.linear};
        BYTE out[1];
        ConvertG711(kG711LinearToMuLaw, in, out, 1);
        EXPECT_EQ(out[0], c.mu) << c.linear;
        ConvertG711(kG711LinearToALaw, in, out, 1);
        EXPECT_EQ(out[0], c.a) << c.linear;
    }
    // Decoding the extreme codes gives magnitudes short of 32767: 32124 in mu-law and 32256 in
    // A-law, symmetric about zero.
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
    EXPECT_EQ(ALawToLinear(0xAA), 32256);
    EXPECT_EQ(ALawToLinear(0x2A), -32256);

    SHORT linear[2] = {1234, -1234};
    BYTE codes[2] = {0x11, 0x22};
    // Each unknown mode must return 0 and write nothing. The same two buffers are reused across
    // the modes, so a write by any of them would change the checked values.
    for (DWORD mode : {0u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ConvertG711(mode, linear, codes, 2), 0u);
        EXPECT_EQ(linear[0], 1234);
        EXPECT_EQ(codes[1], 0x22);
    }
}

}  // namespace
