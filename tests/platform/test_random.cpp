/*
 * Tests the random-number module: the ChaCha20 block function against fixed vectors, repeatable
 * output under a test seed, even spread of bulk fills, and distinct streams across threads while
 * the root is reseeded. SeedRandomForTest and ReseedRandomFromOS change state that all callers
 * share, so each test sets the seed it needs. The last test reseeds from the OS on the way out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/random.h"

namespace {

// Lowercase hex, two digits per byte with the high nibble first, matching the expected vector
// text.
std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(Random, ChaCha20BlockMatchesPublishedVectors) {
    // RFC 8439 section 2.3.2: key 00..1f, counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
    std::uint32_t key[8];
    // Each key word packs four consecutive byte values with the lowest byte first, so the key's
    // bytes run from 0 to 31 in little-endian word order.
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<std::uint32_t>(4 * i) | static_cast<std::uint32_t>(4 * i + 1) << 8 |
                 static_cast<std::uint32_t>(4 * i + 2) << 16 | static_cast<std::uint32_t>(4 * i + 3) << 24;
    const std::uint32_t nonce[3] = {0x09000000u, 0x4a000000u, 0};
    std::uint8_t out[64];
    ChaCha20Block(key, 1, nonce, out);
    EXPECT_EQ(Hex(out, 64),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");

    // RFC 8439 appendix A.1, test vector 1: all-zero key, nonce and counter.
    const std::uint32_t zeroKey[8] = {};
    const std::uint32_t zeroNonce[3] = {};
    ChaCha20Block(zeroKey, 0, zeroNonce, out);
    EXPECT_EQ(Hex(out, 64),
              "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
              "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
}

TEST(Random, TestSeedRepeatsAndOSSeedDiffers) {
    auto draw = [] {
        std::vector<std::uint64_t> v;
        v.push_back(Random32());
        v.push_back(Random64());
        std::uint8_t bytes[37];  // across a block boundary
        RandomFill(bytes, sizeof(bytes));
        for (std::uint8_t b : bytes) v.push_back(b);
        for (int i = 0; i < 40; ++i) v.push_back(Random64());  // several blocks
        return v;
    };
    SeedRandomForTest(42);
    const auto a = draw();
    SeedRandomForTest(42);
    // The same seed must replay every call in the same order, including the fill that ends partway
    // through a block.
    EXPECT_EQ(draw(), a);
    SeedRandomForTest(43);
    EXPECT_NE(draw(), a);
    // Seeding from the OS must give a fresh stream each time, and one that differs from the test
    // seed's stream.
    ReseedRandomFromOS();
    const auto os1 = draw();
    ReseedRandomFromOS();
    EXPECT_NE(draw(), os1);
    EXPECT_NE(os1, a);
}

TEST(Random, BytesAreEvenlySpread) {
    // A fill that leaves bytes unwritten or repeats a block shows up as a skewed histogram or
    // as repeated 64-byte blocks.
    ReseedRandomFromOS();
    std::vector<std::uint8_t> buf(1 << 20, 0);
    RandomFill(buf.data() + 1, buf.size() - 2);  // unaligned start and length
    std::array<long, 256> count{};
    // Counts only the bytes that were written, skipping the untouched first and last bytes.
    for (std::size_t i = 1; i + 1 < buf.size(); ++i) ++count[buf[i]];
    const double expected = (buf.size() - 2) / 256.0;
    double chi2 = 0;
    for (long c : count) chi2 += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi2, 400.0);  // 255 degrees of freedom: above 400 happens with p < 1e-7
    std::set<std::string> blocks;
    for (std::size_t i = 1; i + 64 < buf.size(); i += 64)
        blocks.insert(std::string(buf.begin() + i, buf.begin() + i + 64));
    // Every 64-byte window starting at offset 1 must be distinct. The count is the number of
    // starts i with i + 64 < size: for a 1048576-byte buffer, (1048576 - 66) / 64 + 1 = 16383
    // windows.
    EXPECT_EQ(blocks.size(), (buf.size() - 66) / 64 + 1);

    std::uint32_t ors = 0, ands = 0xFFFFFFFFu;
    // With 256 draws, each of the 32 bits is expected to be both set and cleared at least once.
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t v = Random32();
        ors |= v;
        ands &= v;
    }
    EXPECT_EQ(ors, 0xFFFFFFFFu);  // every bit set somewhere, cleared somewhere
    EXPECT_EQ(ands, 0u);
}

TEST(RandomConcurrency, ThreadsDrawDistinctValuesWhileTheRootIsReseeded) {
    SeedRandomForTest(7);
    constexpr int kThreads = 6;
    constexpr int kDraws = 4000;
    std::vector<std::vector<std::uint64_t>> drawn(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            auto& mine = drawn[t];
            for (int i = 0; i < kDraws; ++i) {
                // Every third draw goes through RandomFill, so both entry points run concurrently.
                if (i % 3 == 0) {
                    std::uint64_t v;
                    RandomFill(&v, sizeof(v));
                    mine.push_back(v);
                } else {
                    mine.push_back(Random64());
                }
            }
        });
    }
    // Reseeds while the other threads draw, to check that reseeding neither restarts a thread's
    // stream nor makes threads share one.
    std::thread reseeder([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
            ReseedRandomFromOS();
            std::this_thread::yield();
        }
    });
    // Releases all threads at once so that drawing and reseeding overlap.
    go = true;
    for (auto& th : threads) th.join();
    reseeder.join();
    // Two threads on one stream, or a stream restarted from its beginning, repeat values; 64-bit
    // values from independent streams collide with probability about 1e-11.
    std::set<std::uint64_t> all;
    for (const auto& v : drawn) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDraws));
    // Leaves the generator seeded from the OS so the fixed test seed does not carry into later
    // tests.
    ReseedRandomFromOS();
}

}  // namespace
