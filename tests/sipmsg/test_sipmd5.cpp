/*
 * Checks SIPMD5 against the RFC 1321 test vectors and against reference digests of a generated
 * byte pattern whose lengths fall on both sides of the 56- and 64-byte padding limits. Md5 and Hex
 * turn any buffer into a lowercase hex string, so every check compares text. Further tests show
 * that one SIPMD5 object can digest again and again with nothing left over from an earlier call,
 * and that a null pointer or a negative length hashes as empty input.
 */
#include "sipmsg/sipmd5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes each of the 16 digest bytes as two lowercase hex digits, giving 32 characters. b holds
// the two digits plus the NUL that snprintf adds, so 0x0c becomes "0c".
std::string Hex(const BYTE d[16]) {
    std::string s;
    char b[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// Uses a fresh SIPMD5 on each call, so these results never depend on an earlier digest.
std::string Md5(const char* data, int length) {
    SIPMD5 md5;
    BYTE d[16];
    md5.Digest(d, data, length);
    return Hex(d);
}

// Bytes (i * 131 + 17) mod 256: covers every byte value, NUL included.
std::vector<char> Pattern(size_t n) {
    std::vector<char> v(n);
    // Worked values: i=0 gives 17, i=1 gives 148, and i=2 gives 279 & 255 = 23.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 131 + 17) & 0xff);
    return v;
}

}  // namespace

TEST(SIPMD5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The string copy measures the text without its terminator, so "" is passed with length 0. A
    // failure message quotes the input.
    for (const Case& c : cases)
        EXPECT_EQ(Md5(c.text, static_cast<int>(std::string(c.text).size())), c.md5) << '"' << c.text << '"';
}

// Reference values from an independent implementation:
//   python3 -c "import hashlib; p=lambda n: bytes(((i*131+17)&0xff) for i in range(n));
//               [print(n, hashlib.md5(p(n)).hexdigest()) for n in (55,56,63,64,65,127,128,129,1000003)]"
// Lengths around 56 and 64 cross the boundaries of the final padded block.
TEST(SIPMD5, BlockBoundariesAndLargeBufferMatchIndependentMd5) {
    struct Case {
        size_t length;
        const char* md5;
    };
    const Case cases[] = {
        {55, "96799d8bf84d94466fb1d4785f0eae6c"},      {56, "bf9c6bb58c938814a38d99d564393a53"},
        {63, "35692891f16306d06ba365a887de5dd3"},      {64, "c99cacee8808c930ea7a2a5f79a58599"},
        {65, "99f97c2c46e2953fc2c2b315db172a78"},      {127, "ae30800159a9a3dd3fa3ec647f999692"},
        {128, "11e4554b8031fd4aa009f2ca792f8989"},     {129, "af698300cb8bcf22d7a903741a5c394a"},
        {1000003, "5f37d9d70ab9e62714fdae6dcda97651"},
    };
    for (const Case& c : cases) {
        std::vector<char> data = Pattern(c.length);
        EXPECT_EQ(Md5(data.data(), static_cast<int>(data.size())), c.md5) << "length " << c.length;
    }
}

TEST(SIPMD5, ObjectIsReusableAndNothingCarriesOver) {
    SIPMD5 md5;
    BYTE first[16], second[16], other[16];
    std::vector<char> big = Pattern(1000);
    md5.Digest(first, "abc", 3);
    md5.Digest(other, big.data(), 1000);  // leaves a partial block behind
    md5.Digest(second, "abc", 3);
    // 1000 bytes are 15 blocks of 64 plus 40 left over. The third digest must equal both the first
    // and the RFC value, which shows that those 40 bytes do not reach the next call.
    EXPECT_EQ(Hex(first), Hex(second));
    EXPECT_EQ(Hex(first), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(SIPMD5, NullOrNegativeLengthIsTheEmptyString) {
    // Both the null pointer with length 10 and "abc" with length -1 must give the digest of ""
    // from the RFC cases.
    EXPECT_EQ(Md5(nullptr, 10), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5("abc", -1), "d41d8cd98f00b204e9800998ecf8427e");
}
