// Prompt files: what a load accepts and refuses, reading frames in a loop, and the files the
// build generates (decoded with bcg729's decoder and G.711, they carry the same audio).
#include "tester/caudiofile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
}

#include "media/g711.h"
#include "testsupport/tempdir.h"

namespace {

using Bytes = std::vector<BYTE>;

// A frame as the tests write it: byte 0 zero, byte 1 the type, byte 2 the payload length, byte 3
// its complement 255 minus payload, then the payload; Frame(8, 10) is 14 bytes.
Bytes Frame(BYTE type, int payload, BYTE fill = 0x55) {
    Bytes f = {0x00, type, static_cast<BYTE>(payload), static_cast<BYTE>(255 - payload)};
    f.insert(f.end(), static_cast<size_t>(payload), fill);
    return f;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Overwrites any earlier file of that name; the temporary stream is flushed and closed at the end
// of the statement, before the path is returned.
std::string Write(const testsupport::TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(AudioFile, LoadAcceptsWholeFramesOnlyAndLeavesNothingOfARefusedFile) {
    const Bytes g729 = Frame(8, 10);
    Bytes badCheck = g729;
    // Byte 3 no longer equals 255 - 10 = 245.
    badCheck[3] = 0;
    Bytes lengthHit = Join({g729, g729});
    lengthHit[2] = 11;  // a damaged length byte: the frames no longer line up
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    };
    const Case cases[] = {
        {"empty", {}, 1},
        {"two bytes", {0x00, 0x08}, 1},
        {"a header alone claiming a payload", {0x00, 0x08, 10, 245}, 1},
        {"truncated in the last frame", Join({g729, Bytes(g729.begin(), g729.end() - 1)}), 1},
        {"truncated in a header", Join({g729, Bytes(g729.begin(), g729.begin() + 3)}), 1},
        {"check byte wrong", badCheck, 1},
        {"damaged length", lengthHit, 1},
        {"no payload", Frame(8, 0), 1},
        {"payload of 252 (frame length wraps to 0)", Frame(9, 252), 1},
        {"payload of 255", Frame(9, 255), 1},
        {"one G.729 frame", g729, 0},
        {"G.711 frames of 160 and the largest payload", Join({Frame(9, 160), Frame(9, 251)}), 0},
    };
    testsupport::TempDir dir("audiofile");
    for (const Case& c : cases) {
        CAudioFile file;
        // A valid file first: a refused load must not leave it attached.
        ASSERT_EQ(file.Load(Write(dir, "good", Join({g729, g729})).c_str()), 0);
        EXPECT_EQ(file.Load(Write(dir, "case", c.bytes).c_str()), c.result) << c.what;
        // Large enough for any frame ReadFrame hands out.
        BYTE out[CAudioFile::kMaxFrame];
        int position = 0;
        if (c.result == 0) {
            EXPECT_EQ(file.GetSize(), static_cast<int>(c.bytes.size())) << c.what;
            // An accepted file's first frame is read whole: its payload length plus the four
            // header bytes, e.g. 10 + 4 = 14.
            EXPECT_EQ(file.ReadFrame(position, out), c.bytes[2] + 4) << c.what;
        } else {
            EXPECT_EQ(file.GetSize(), 0) << c.what;
            // A refused load leaves no coder, reported as 0xFFFFFFFF.
            EXPECT_EQ(file.GetCoder(), 0xFFFFFFFFu) << c.what;
            EXPECT_EQ(file.ReadFrame(position, out), 0) << c.what;
        }
    }
}

TEST(AudioFile, MissingFileIsRefusedAndSaysSo) {
    testsupport::TempDir dir("audiofile");
    CAudioFile file;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(file.Load(dir.File("absent.729").c_str()), 1);
    // A null path is refused like a missing file; each refusal prints one line.
    EXPECT_EQ(file.Load(nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "load failed\nload failed\n");
}

TEST(AudioFile, FramesComeInOrderAndTheFileLoopsAndAReloadReplacesIt) {
    testsupport::TempDir dir("audiofile");
    const Bytes first = Frame(8, 10, 0x11), second = Frame(8, 2, 0x22);
    CAudioFile file;
    ASSERT_EQ(file.Load(Write(dir, "a.729", Join({first, second})).c_str()), 0);
    EXPECT_EQ(file.GetCoder(), 0x80u);
    BYTE out[CAudioFile::kMaxFrame];
    int position = 0;
    for (int round = 0; round < 3; ++round) {
        // 14 is 10 + 4 and 6 is 2 + 4; after the second frame the position returns to the start,
        // so every round reads the same pair.
        ASSERT_EQ(file.ReadFrame(position, out), 14);
        EXPECT_EQ(Bytes(out, out + 14), first);
        ASSERT_EQ(file.ReadFrame(position, out), 6);
        EXPECT_EQ(Bytes(out, out + 6), second);
    }
    position = 1000;  // a position outside the file starts it again
    EXPECT_EQ(file.ReadFrame(position, out), 14);

    Bytes alaw = Frame(9, 160, 0xD5);
    alaw[0] = 0x10;
    ASSERT_EQ(file.Load(Write(dir, "b.711", alaw).c_str()), 0);
    EXPECT_EQ(file.GetCoder(), 0x91u);
    // 164 = 160 + 4: only the new frame is held, so the reload replaced the file instead of adding
    // to it.
    EXPECT_EQ(file.GetSize(), 164);
    position = 0;
    EXPECT_EQ(file.ReadFrame(position, out), 164);
    EXPECT_EQ(Bytes(out, out + 164), alaw);
}

TEST(AudioFile, BareNamesAreFilesOfTheProgramDataFolder) {
    // Paths containing a slash, absolute or relative, come back unchanged.
    EXPECT_EQ(ProgramDataPath("/tmp/x/ring1.729"), "/tmp/x/ring1.729");
    EXPECT_EQ(ProgramDataPath("sub/ring1.729"), "sub/ring1.729");
    // A bare name becomes an absolute path ending in "/ring1.729" (the last 10 characters); the
    // folder itself depends on the environment and is not checked.
    const std::string bare = ProgramDataPath("ring1.729");
    EXPECT_EQ(bare.front(), '/');
    EXPECT_EQ(bare.substr(bare.size() - 10), "/ring1.729");
}

// The linear samples of a generated prompt file.
std::vector<double> Decode(const CAudioFile& file) {
    std::vector<double> pcm;
    BYTE frame[CAudioFile::kMaxFrame];
    int position = 0;
    // A G.729 decoder is opened only for the G.729 coder; any other coder is decoded as mu-law,
    // one sample per payload byte.
    bcg729DecoderChannelContextStruct* decoder = file.GetCoder() == 0x80 ? initBcg729DecoderChannel() : nullptr;
    // Stops after one pass over the file's bytes, because ReadFrame loops back to the start; a
    // frame length of zero also ends it.
    for (int done = 0; done < file.GetSize();) {
        const int length = file.ReadFrame(position, frame);
        if (length <= 0) break;
        done += length;
        if (decoder) {
            int16_t out[80];
            // The payload after the four header bytes goes to the decoder with its length from
            // byte 2; each call yields 80 samples, which is 10 ms at 8 kHz.
            bcg729Decoder(decoder, frame + 4, frame[2], 0, 0, 0, out);
            pcm.insert(pcm.end(), out, out + 80);
        } else {
            for (int i = 0; i < frame[2]; ++i) pcm.push_back(MuLawToLinear(frame[4 + i]));
        }
    }
    if (decoder) closeBcg729DecoderChannel(decoder);
    return pcm;
}

// Normalised correlation of b against a, at the best lag of b behind a up to maxLag.
double BestCorrelation(const std::vector<double>& a, const std::vector<double>& b, int maxLag) {
    double best = -1;
    // The compared stretch is shortened by maxLag so that b[i + lag] stays in range; e.g. 32000
    // samples with maxLag 160 compare 31840 of them.
    const size_t n = std::min(a.size(), b.size()) - static_cast<size_t>(maxLag);
    for (int lag = 0; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < n; ++i) {
            ab += a[i] * b[i + static_cast<size_t>(lag)];
            aa += a[i] * a[i];
            bb += b[i + static_cast<size_t>(lag)] * b[i + static_cast<size_t>(lag)];
        }
        // A lag where either side is silent is skipped; best stays -1 if every lag is silent.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

// Power of one frequency over a stretch of samples (Goertzel), per sample.
double ToneEnergy(const std::vector<double>& pcm, size_t from, size_t count, double hz) {
    // The Goertzel coefficient 2cos(2πf/8000) for the 8 kHz sample rate.
    const double k = 2 * std::cos(2 * M_PI * hz / 8000);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double s = pcm[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude from the last two states, divided by count so that stretches of different
    // lengths compare.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(count);
}

TEST(AudioFile, GeneratedPromptsCarryTheSameAudioInBothCodecs) {
    for (const char* kind : {"ring1", "musiconhold"}) {
        CAudioFile g729, g711;
        ASSERT_EQ(g729.Load(ProgramDataPath((std::string(kind) + ".729").c_str()).c_str()), 0) << kind;
        ASSERT_EQ(g711.Load(ProgramDataPath((std::string(kind) + "_20ms.711").c_str()).c_str()), 0) << kind;
        EXPECT_EQ(g729.GetCoder(), 0x80u);
        EXPECT_EQ(g711.GetCoder(), 0x90u);
        const std::vector<double> a = Decode(g711), b = Decode(g729);
        ASSERT_EQ(a.size(), b.size()) << kind << ": both files last as long";
        // At least four seconds at 8000 samples per second, so that the lag search and the ring
        // checks below have audio to work on.
        ASSERT_GE(a.size(), 8000u * 4) << kind;
        // G.729 is a speech coder: its waveform follows the original with a short delay.
        const double correlation = BestCorrelation(a, b, 160);
        EXPECT_GT(correlation, 0.6) << kind;
        RecordProperty(std::string(kind) + "_correlation", std::to_string(correlation));
    }
    // The ringing tone: 440 and 480 Hz for two seconds, then four of silence.
    CAudioFile ring;
    ASSERT_EQ(ring.Load(ProgramDataPath("ring1_20ms.711").c_str()), 0);
    const std::vector<double> pcm = Decode(ring);
    // Samples 4000 to 7999 lie half a second to one second in, inside the tone; samples 24000 to
    // 27999 lie three to 3.5 seconds in, inside the silence.
    const double on440 = ToneEnergy(pcm, 4000, 4000, 440), on480 = ToneEnergy(pcm, 4000, 4000, 480);
    const double off = ToneEnergy(pcm, 24000, 4000, 440), stray = ToneEnergy(pcm, 4000, 4000, 1000);
    // Each ring frequency must stand a thousand times above 1000 Hz, which the ring does not use;
    // the silence must hold under a ten-thousandth of the 440 Hz energy.
    EXPECT_GT(on440, 1000 * stray);
    EXPECT_GT(on480, 1000 * stray);
    EXPECT_LT(off, on440 / 10000);
}

}  // namespace
