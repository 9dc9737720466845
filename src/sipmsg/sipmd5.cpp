/*
 * Computes MD5 digests. Init sets the chaining state and clears the bit count, and Update gathers
 * input into 64-byte blocks and runs Transform on each full one. Final pads the data, appends the
 * bit count and writes the state out as the digest. The state, count and buffer are shared
 * members, so calls must run in the order Init, then any number of Updates, then Final. Digest
 * does that whole sequence for one buffer.
 */
#include "sipmsg/sipmd5.h"

#include <cstring>

namespace {

// Every shift used in Transform lies between 4 and 23.
inline DWORD RotateLeft(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }

// F takes y where x has a bit set and z elsewhere; G takes x where z is set and y elsewhere.
inline DWORD F(DWORD x, DWORD y, DWORD z) { return (x & y) | (~x & z); }
inline DWORD G(DWORD x, DWORD y, DWORD z) { return (x & z) | (y & ~z); }
inline DWORD H(DWORD x, DWORD y, DWORD z) { return x ^ y ^ z; }
inline DWORD I(DWORD x, DWORD y, DWORD z) { return y ^ (x | ~z); }

inline void FF(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, int s, DWORD ac) {
    a = RotateLeft(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, int s, DWORD ac) {
    a = RotateLeft(a + G(b, c, d) + x + ac, s) + b;
}
inline void HH(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, int s, DWORD ac) {
    a = RotateLeft(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, int s, DWORD ac) {
    a = RotateLeft(a + I(b, c, d) + x + ac, s) + b;
}

// Each word is stored least significant byte first, so 0x67452301 becomes the bytes 01 23 45 67.
void EncodeLE(BYTE* out, const DWORD* in, unsigned words) {
    for (unsigned i = 0; i < words; ++i) {
        out[4 * i] = static_cast<BYTE>(in[i]);
        out[4 * i + 1] = static_cast<BYTE>(in[i] >> 8);
        out[4 * i + 2] = static_cast<BYTE>(in[i] >> 16);
        out[4 * i + 3] = static_cast<BYTE>(in[i] >> 24);
    }
}

}  // namespace

SIPMD5::SIPMD5() = default;
SIPMD5::~SIPMD5() = default;

void SIPMD5::Digest(BYTE digest[16], const char* data, int length) {
    Init();
    // Null data or a length of zero or less hashes the empty input.
    if (data != nullptr && length > 0) Update(reinterpret_cast<const BYTE*>(data), static_cast<unsigned>(length));
    Final(digest);
}

void SIPMD5::Init() {
    m_dwState[0] = 0x67452301;
    m_dwState[1] = 0xefcdab89;
    m_dwState[2] = 0x98badcfe;
    m_dwState[3] = 0x10325476;
    m_dwCount[0] = m_dwCount[1] = 0;
    std::memset(m_Buffer, 0, sizeof(m_Buffer));
    // The padding source is 0x80 followed by zeros; Final takes its pad bytes from here.
    std::memset(m_Padding, 0, sizeof(m_Padding));
    m_Padding[0] = 0x80;
}

void SIPMD5::Update(const BYTE* data, unsigned length) {
    // The number of bytes already buffered equals the byte count modulo 64.
    unsigned index = (m_dwCount[0] >> 3) & 0x3F;
    DWORD bitsLow = static_cast<DWORD>(length) << 3;
    m_dwCount[0] += bitsLow;
    // The 64-bit bit count is split across two words. A carry is added when the low word wraps,
    // and the top three bits of the length go into the high word. Example: length 0x20000000 adds
    // 0 to the low word and 1 to the high word.
    if (m_dwCount[0] < bitsLow) ++m_dwCount[1];
    m_dwCount[1] += static_cast<DWORD>(length) >> 29;

    unsigned partLen = 64 - index;
    unsigned i = 0;
    // When the input fills the buffer, the buffer is completed and transformed, whole blocks are
    // then transformed straight from the input, and the rest is buffered from offset 0.
    if (length >= partLen) {
        std::memcpy(&m_Buffer[index], data, partLen);
        Transform(m_dwState, m_Buffer);
        for (i = partLen; i + 63 < length; i += 64) Transform(m_dwState, &data[i]);
        index = 0;
    }
    std::memcpy(&m_Buffer[index], &data[i], length - i);
}

void SIPMD5::Final(BYTE digest[16]) {
    BYTE bits[8];
    // The count is encoded before padding, because the padding Updates also advance it.
    EncodeLE(bits, m_dwCount, 2);
    unsigned index = (m_dwCount[0] >> 3) & 0x3F;
    // Padding brings the buffered count to 56 modulo 64, leaving 8 bytes for the length, so it is
    // always 1 to 64 bytes. An index of 55 pads 1 byte; an index of 56 pads 64.
    unsigned padLen = (index < 56) ? (56 - index) : (120 - index);
    Update(m_Padding, padLen);
    Update(bits, 8);
    EncodeLE(digest, m_dwState, 4);
}

void SIPMD5::Transform(DWORD state[4], const BYTE block[64]) {
    DWORD a = state[0], b = state[1], c = state[2], d = state[3];
    DWORD x[16];
    // The block is read as sixteen little-endian words.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<DWORD>(block[4 * i]) | (static_cast<DWORD>(block[4 * i + 1]) << 8) |
               (static_cast<DWORD>(block[4 * i + 2]) << 16) | (static_cast<DWORD>(block[4 * i + 3]) << 24);

    // Round 1
    FF(a, b, c, d, x[0], 7, 0xd76aa478);
    FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);
    FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);
    FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);
    FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);
    FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1);
    FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);
    FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e);
    FF(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], 5, 0xf61e2562);
    GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51);
    GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);
    GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681);
    GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);
    GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);
    GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);
    GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);
    GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], 4, 0xfffa3942);
    HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122);
    HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);
    HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);
    HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);
    HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);
    HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], 6, 0xf4292244);
    II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7);
    II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);
    II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d);
    II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);
    II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);
    II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);
    II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    II(b, c, d, a, x[9], 21, 0xeb86d391);

    // The round results are added to the previous state, not stored over it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
