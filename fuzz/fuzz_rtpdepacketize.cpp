// Any RTP packet through a stream end's depacketiser, and the frames it queues through
// GetFrame. The oracle: frames are well formed and never more than ten per packet; G.729
// packets give exactly the frames an independent split of their payload gives (ten 10-byte
// voice frames at most, a 2-byte SID for a short rest, a tail of one byte dropped, more than
// ten frames refused whole); a run of G.711 packets plays out the samples it carried, in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/media/mgtestutil.h"
#include "media/cmgtermination.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_rtpdepacketize: %s\n", what.c_str());
    std::abort();
}

using Bytes = std::vector<uint8_t>;

// The frames an independent reading of a G.729 payload gives, or none past ten frames.
std::vector<Bytes> SplitG729(const uint8_t* payload, size_t n, bool silence) {
    std::vector<Bytes> frames;
    size_t pos = 0, count = 0;
    while (pos < n) {
        const size_t left = n - pos;
        const size_t size = left > 9 ? 10 : left >= 2 ? 2 : 0;
        if (size == 0) break;
        if (++count > 10) return {};
        if (size == 10 || silence)
            frames.push_back(mgtest::Frame(size == 10 ? 0 : 2, 8, Bytes(payload + pos, payload + pos + size)));
        pos += size;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t options = data[0];
    static const DWORD kSamples[] = {80, 120, 160, 240};
    const DWORD samples = kSamples[data[1] % 4];
    const bool silence = options & 1;
    auto t = mgtest::FullTermination(0, 4);
    mgtest::StartArgs a;
    a.coder = (options & 2) ? 18 : 0;
    a.frameSamples = samples;
    a.silence = silence;
    a.insertSilence = FALSE;  // only what the packets give
    a.modem = (options >> 2) & 1;
    a.rfc2833 = static_cast<BYTE>(96 + (data[2] & 31));
    if (mgtest::Start(*t, a) != 0) Fail("start");

    Bytes sentG711, playedG711;
    bool g711Only = true;
    size_t pos = 3;
    while (pos + 2 <= size) {
        const size_t n = ((size_t(data[pos]) << 8) | data[pos + 1]) % 600;
        pos += 2;
        const size_t take = n < size - pos ? n : size - pos;
        const uint8_t* packet = data + pos;
        pos += take;
        const DWORD result = t->DepacketizeRTP(packet, static_cast<DWORD>(take));
        std::vector<Bytes> frames;
        for (int i = 0; i < 12; ++i) {
            BYTE* f = nullptr;
            int length = 0;
            if (t->GetFrame(&f, &length, 0) != 0) break;
            if (length < 4 || length > 512 || size_t(length) != size_t(f[2]) + 4 || f[3] != 255 - f[2])
                Fail("malformed frame: length " + std::to_string(length) + ", header " + std::to_string(f[0]) + " " +
                     std::to_string(f[1]) + " " + std::to_string(f[2]) + " " + std::to_string(f[3]));
            frames.emplace_back(f, f + length);
        }
        if (frames.size() > 10) Fail("more than ten frames from one packet");

        const bool plain = take >= 12 && take < 512 && (packet[0] & 0x3F) == 0;  // no padding, extension, CSRC
        const BYTE payloadType = take > 1 ? packet[1] & 0x7F : 0;
        if (plain && payloadType == 18 && payloadType != a.rfc2833) {
            const auto expected = SplitG729(packet + 12, take - 12, silence);
            if (frames != expected) Fail("G.729 frames differ from the payload's split");
        }
        if (!(plain && payloadType == 0 && take - 12 > 2 && a.coder == 0 && payloadType != a.rfc2833)) g711Only = false;
        if (g711Only) {
            if (result != 0) Fail("refused a plain G.711 packet");
            sentG711.insert(sentG711.end(), packet + 12, packet + take);
            for (const Bytes& f : frames) playedG711.insert(playedG711.end(), f.begin() + 4, f.end());
            if (playedG711.size() > sentG711.size() ||
                !std::equal(playedG711.begin(), playedG711.end(), sentG711.begin()))
                Fail("G.711 samples out of order");
            if (sentG711.size() - playedG711.size() >= samples) Fail("G.711 samples held back");
        }
    }
    return 0;
}
