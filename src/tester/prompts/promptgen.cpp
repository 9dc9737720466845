// Writes the tester's four prompt files into the folder given on the command line:
//
//   ring1.729, ring1_20ms.711             a ringing tone: 440 Hz + 480 Hz, 2 s on, 4 s off
//   musiconhold.729, musiconhold_20ms.711  a short tune of plucked notes with harmonics
//
// Each file is media frames back to back: the .729 files hold 10 ms G.729 frames (10 payload
// bytes, encoded here with bcg729, voice activity detection off so that every frame is a full
// one), the .711 files 20 ms G.711 mu-law frames (160 payload bytes). The audio is computed, not
// read from anywhere, so the build makes the same files every time.
//
// Usage: vq_promptgen <folder>. Exit status 0 when all four files were written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <bcg729/encoder.h>
}

#include "media/draluxframe.h"
#include "media/g711.h"

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> RingTone() {
    // Two full cadences, so that the loop point falls on silence.
    std::vector<int16_t> pcm;
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (int i = 0; i < 6 * kRate; ++i) {
            double v = 0;
            if (i < 2 * kRate) {
                const double t = static_cast<double>(i) / kRate;
                // About -19 dBm0 per tone, with 5 ms ramps so that the bursts do not click.
                const double ramp = std::fmin(1.0, std::fmin(i, 2 * kRate - i) / (0.005 * kRate));
                v = ramp * 2900.0 * (std::sin(2 * kPi * 440 * t) + std::sin(2 * kPi * 480 * t));
            }
            pcm.push_back(static_cast<int16_t>(std::lround(v)));
        }
    }
    return pcm;
}

std::vector<int16_t> Tune() {
    // A plucked note: a fundamental with decaying harmonics and an exponential decay.
    static const double kNotes[] = {392.00, 440.00, 493.88, 523.25, 587.33, 523.25, 493.88, 440.00,
                                    392.00, 329.63, 349.23, 392.00, 440.00, 392.00, 349.23, 329.63};
    const int noteSamples = kRate / 2;  // 0.5 s each: an 8-second loop
    std::vector<int16_t> pcm;
    for (double f : kNotes) {
        for (int i = 0; i < noteSamples; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double envelope = std::exp(-4.0 * t) * std::fmin(1.0, i / (0.004 * kRate)) *
                                    std::fmin(1.0, (noteSamples - i) / (0.01 * kRate));
            double v = 0;
            for (int h = 1; h <= 4; ++h) v += std::sin(2 * kPi * f * h * t) / (h * h);
            pcm.push_back(static_cast<int16_t>(std::lround(9000.0 * envelope * v)));
        }
    }
    return pcm;
}

void PutFrame(std::vector<uint8_t>& out, uint8_t subtype, uint8_t type, const uint8_t* payload, uint8_t n) {
    out.push_back(subtype);
    out.push_back(type);
    out.push_back(n);
    out.push_back(static_cast<uint8_t>(255 - n));
    out.insert(out.end(), payload, payload + n);
}

bool EncodeG729(const std::vector<int16_t>& pcm, std::vector<uint8_t>& out) {
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    if (!encoder) return false;
    bool ok = true;
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        uint8_t bits[10];
        uint8_t length = 0;
        bcg729Encoder(encoder, pcm.data() + at, bits, &length);
        if (length != 10) {
            ok = false;
            break;
        }
        PutFrame(out, Dralux::kSubtypeVoice, Dralux::kTypeG729, bits, 10);
    }
    closeBcg729EncoderChannel(encoder);
    return ok;
}

void EncodeMuLaw(const std::vector<int16_t>& pcm, std::vector<uint8_t>& out) {
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        uint8_t codes[160];
        for (int i = 0; i < 160; ++i) codes[i] = LinearToMuLaw(pcm[at + i]);
        PutFrame(out, Dralux::kSubtypeVoice, Dralux::kTypeG711, codes, 160);
    }
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Written under a temporary name and renamed, so that an interrupted build leaves no half file.
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    struct Prompt {
        const char* g729;
        const char* g711;
        std::vector<int16_t> pcm;
    } prompts[] = {{"ring1.729", "ring1_20ms.711", RingTone()}, {"musiconhold.729", "musiconhold_20ms.711", Tune()}};
    for (const Prompt& p : prompts) {
        std::vector<uint8_t> g729, g711;
        if (!EncodeG729(p.pcm, g729)) {
            std::fprintf(stderr, "%s: the G.729 encoder failed\n", p.g729);
            return 1;
        }
        EncodeMuLaw(p.pcm, g711);
        for (auto [name, bytes] : {std::pair{p.g729, &g729}, std::pair{p.g711, &g711}}) {
            if (!WriteFile(folder + "/" + name, *bytes)) {
                std::fprintf(stderr, "%s/%s: cannot write\n", folder.c_str(), name);
                return 1;
            }
        }
    }
    return 0;
}
