#include "media/g711.h"

#include <array>

namespace {

// A mu-law code before its bits are inverted: sign (bit 7), segment (bits 4-6), step (0-3).
// Magnitudes are in units of 4 (the top 14 bits of a 16-bit sample); the bias of 33 moves the
// segment ends to powers of two. Magnitudes above kMuLawMaxMagnitude all take the top code.
constexpr int kMuLawBias = 33;
constexpr int kMuLawMaxMagnitude = 8158;  // 8158 + 33 = 8191, the end of segment 7

constexpr BYTE MuLawMagnitudeCode(int magnitude) {
    const int biased = magnitude + kMuLawBias;  // 33 to 8191
    int segment = 0;
    while (segment < 7 && biased >= (64 << segment)) ++segment;
    const int step = (biased >> (segment + 1)) & 0x0F;
    return static_cast<BYTE>((segment << 4) | step);
}

// A-law magnitudes are in units of 8 (the top 13 bits), 0 to 4095; segments 0 and 1 share the
// step size of 2 units.
constexpr BYTE ALawMagnitudeCode(int magnitude) {
    int segment = 0;
    while (segment < 7 && magnitude >= (32 << segment)) ++segment;
    const int step = (magnitude >> (segment < 2 ? 1 : segment)) & 0x0F;
    return static_cast<BYTE>((segment << 4) | step);
}

constexpr SHORT MuLawDecode(BYTE code) {
    const int inverted = static_cast<BYTE>(~code);
    const int segment = (inverted >> 4) & 0x07;
    const int step = inverted & 0x0F;
    const int value = (((step << 3) + 0x84) << segment) - 0x84;
    return static_cast<SHORT>((inverted & 0x80) ? -value : value);
}

constexpr SHORT ALawDecode(BYTE code) {
    const int bits = code ^ 0x55;  // even bits are inverted on the wire
    const int segment = (bits >> 4) & 0x07;
    const int step = bits & 0x0F;
    int value = (step << 4) + 8;
    if (segment > 0) value = (value + 0x100) << (segment - 1);
    return static_cast<SHORT>((bits & 0x80) ? value : -value);
}

template <std::size_t N, class F>
constexpr auto MakeTable(F f) {
    std::array<decltype(f(0)), N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = f(static_cast<int>(i));
    return table;
}

constexpr auto kMuLawEncode = MakeTable<kMuLawMaxMagnitude + 1>(MuLawMagnitudeCode);
constexpr auto kALawEncode = MakeTable<4096>(ALawMagnitudeCode);
constexpr auto kMuLawDecode = MakeTable<256>([](int code) { return MuLawDecode(static_cast<BYTE>(code)); });
constexpr auto kALawDecode = MakeTable<256>([](int code) { return ALawDecode(static_cast<BYTE>(code)); });

static_assert(kMuLawDecode[0x00] == -32124 && kMuLawDecode[0x80] == 32124 && kMuLawDecode[0xFF] == 0);
static_assert(kALawDecode[0x2A] == -32256 && kALawDecode[0xAA] == 32256 && kALawDecode[0xD5] == 8);

}  // namespace

BYTE LinearToMuLaw(SHORT sample) {
    int value = sample >> 2;  // arithmetic shift: -1 stays -1, magnitude 1
    BYTE mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    const BYTE code = value > kMuLawMaxMagnitude ? 0x7F : kMuLawEncode[value];
    return static_cast<BYTE>(code ^ mask);
}

BYTE LinearToALaw(SHORT sample) {
    int value = sample >> 3;
    BYTE mask = 0xD5;
    if (value < 0) {
        value = -value - 1;  // -1 .. -4096 take magnitudes 0 .. 4095
        mask = 0x55;
    }
    return static_cast<BYTE>(kALawEncode[value] ^ mask);
}

SHORT MuLawToLinear(BYTE code) { return kMuLawDecode[code]; }
SHORT ALawToLinear(BYTE code) { return kALawDecode[code]; }

DWORD ConvertG711(DWORD mode, SHORT* linear, BYTE* codes, DWORD count) {
    if (!linear || !codes) return 0;
    switch (mode) {
    case kG711MuLawToLinear:
        for (DWORD i = 0; i < count; ++i) linear[i] = kMuLawDecode[codes[i]];
        break;
    case kG711ALawToLinear:
        for (DWORD i = 0; i < count; ++i) linear[i] = kALawDecode[codes[i]];
        break;
    case kG711LinearToMuLaw:
        for (DWORD i = 0; i < count; ++i) codes[i] = LinearToMuLaw(linear[i]);
        break;
    case kG711LinearToALaw:
        for (DWORD i = 0; i < count; ++i) codes[i] = LinearToALaw(linear[i]);
        break;
    default: break;
    }
    return 0;
}
