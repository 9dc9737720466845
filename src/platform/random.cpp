/*
 * Produces fast per-thread random numbers from ChaCha20 keystreams. A process-wide root key is
 * seeded on first use from the kernel or, if that fails, from clocks and the process id. The root
 * gives each thread a fresh key by computing one block at the next root counter value. Each thread
 * then runs its own stream in a thread_local 64-byte block without locking. Raising g_generation,
 * as SeedRandomForTest and ReseedRandomFromOS do, makes every thread take a new key on its next
 * draw.
 */
#include "platform/random.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/osrandom.h"

namespace {

// n must lie from 1 to 31; the only callers are the quarter round's shifts 16, 12, 8 and 7.
constexpr std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Little-endian on any host, as ChaCha20 defines its words.
inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The process-wide root: a ChaCha20 key and a block counter, from which each thread takes the
// key of its own stream. Guarded by g_rootMutex; g_generation changes whenever the root is
// replaced, telling every thread to take a new stream.
std::mutex g_rootMutex;
// Read and written only under g_rootMutex, so the first stream taken seeds the root exactly once.
bool g_rootSeeded = false;
std::uint32_t g_rootKey[8];
std::uint64_t g_rootCounter = 0;
std::atomic<std::uint64_t> g_generation{1};

// Advances state and mixes it into one 64-bit output; here it only spreads a single 64-bit seed
// over the eight key words.
std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Four 64-bit draws fill the eight words, low half first.
void KeyFromSeed(std::uint64_t seed, std::uint32_t key[8]) {
    for (int i = 0; i < 8; i += 2) {
        const std::uint64_t v = SplitMix64(seed);
        key[i] = static_cast<std::uint32_t>(v);
        key[i + 1] = static_cast<std::uint32_t>(v >> 32);
    }
}

// Root mutex held.
void SeedRootFromOSLocked() {
    std::uint8_t bytes[32];
    if (GetOSRandomBytes(bytes, sizeof(bytes))) {
        for (int i = 0; i < 8; ++i) g_rootKey[i] = LoadLE32(bytes + 4 * i);
    } else {
        // No kernel generator (a sandbox without getrandom): still unpredictable enough to
        // keep two runs apart, never a constant.
        timespec mono, real;
        clock_gettime(CLOCK_MONOTONIC, &mono);
        clock_gettime(CLOCK_REALTIME, &real);
        std::uint64_t s = static_cast<std::uint64_t>(mono.tv_nsec) ^ (static_cast<std::uint64_t>(real.tv_sec) << 20) ^
                          static_cast<std::uint64_t>(real.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^
                          reinterpret_cast<std::uintptr_t>(&mono);
        KeyFromSeed(s, g_rootKey);
    }
    g_rootCounter = 0;
    g_rootSeeded = true;
}

// One thread's stream: key and nonce stay fixed for the stream, counter is the next block number,
// and block holds the current keystream block.
struct ThreadStream {
    std::uint32_t key[8];
    std::uint32_t nonce[3];
    std::uint32_t counter;
    std::uint8_t block[64];
    unsigned pos = 64;             // next unused byte of block
    std::uint64_t generation = 0;  // 0: no stream yet
};

thread_local ThreadStream t_stream;

void TakeStream(ThreadStream& s, std::uint64_t generation) {
    std::uint8_t bytes[64];
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (!g_rootSeeded) SeedRootFromOSLocked();
        // The root counter's high 32 bits go into the nonce and its low 32 bits into the block
        // counter, so no root block repeats within 64 bits of count.
        const std::uint32_t nonce[3] = {static_cast<std::uint32_t>(g_rootCounter >> 32), 0, 0};
        ChaCha20Block(g_rootKey, static_cast<std::uint32_t>(g_rootCounter), nonce, bytes);
        ++g_rootCounter;
    }
    // The first 32 of the 64 block bytes become the thread's key; the other 32 are not used.
    for (int i = 0; i < 8; ++i) s.key[i] = LoadLE32(bytes + 4 * i);
    s.nonce[0] = s.nonce[1] = s.nonce[2] = 0;
    s.counter = 0;
    s.pos = 64;
    s.generation = generation;
}

inline ThreadStream& Stream() {
    ThreadStream& s = t_stream;
    // A thread that has never drawn has generation 0 while g_generation starts at 1, so its first
    // draw always takes a stream.
    const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
    if (s.generation != generation) TakeStream(s, generation);
    return s;
}

void Refill(ThreadStream& s) {
    ChaCha20Block(s.key, s.counter, s.nonce, s.block);
    if (++s.counter == 0) ++s.nonce[0];  // the 32-bit block counter carries into the nonce
    s.pos = 0;
}

template <typename T>
T Draw() {
    ThreadStream& s = Stream();
    // A draw that does not fit in the rest of the block drops those bytes; at pos 62 a 4-byte draw
    // refills and reads bytes 0 to 3 of the new block.
    if (s.pos + sizeof(T) > sizeof(s.block)) Refill(s);
    T v;
    std::memcpy(&v, s.block + s.pos, sizeof(T));
    s.pos += sizeof(T);
    return v;
}

}  // namespace

// Computes one 64-byte block from the constants, key, counter and nonce: ten double rounds, each a
// column round and then a diagonal round, then each input word is added back and stored
// little-endian.
void ChaCha20Block(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                   std::uint8_t out[64]) {
    // clang-format off
    const std::uint32_t in[16] = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u,  // "expand 32-byte k"
                                  key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
                                  counter, nonce[0], nonce[1], nonce[2]};
    // The working state in sixteen locals, so the rounds run in registers.
    std::uint32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6],
                  x7 = in[7], x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12],
                  x13 = in[13], x14 = in[14], x15 = in[15];
// One quarter round: add, xor, then rotate by 16, 12, 8 and 7 in turn.
#define VQ_CHACHA_QR(a, b, c, d) \
    a += b; d = Rotl(d ^ a, 16); \
    c += d; b = Rotl(b ^ c, 12); \
    a += b; d = Rotl(d ^ a, 8);  \
    c += d; b = Rotl(b ^ c, 7)
    // clang-format on
    for (int round = 0; round < 10; ++round) {
        // Column round.
        VQ_CHACHA_QR(x0, x4, x8, x12);
        VQ_CHACHA_QR(x1, x5, x9, x13);
        VQ_CHACHA_QR(x2, x6, x10, x14);
        VQ_CHACHA_QR(x3, x7, x11, x15);
        // Diagonal round.
        VQ_CHACHA_QR(x0, x5, x10, x15);
        VQ_CHACHA_QR(x1, x6, x11, x12);
        VQ_CHACHA_QR(x2, x7, x8, x13);
        VQ_CHACHA_QR(x3, x4, x9, x14);
    }
#undef VQ_CHACHA_QR
    const std::uint32_t x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
    for (int i = 0; i < 16; ++i) StoreLE32(out + 4 * i, x[i] + in[i]);
}

std::uint32_t Random32() { return Draw<std::uint32_t>(); }

std::uint64_t Random64() { return Draw<std::uint64_t>(); }

void RandomFill(void* buffer, std::size_t length) {
    // A null buffer or zero length draws nothing and leaves the stream where it was.
    if (!buffer || length == 0) return;
    ThreadStream& s = Stream();
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        // Unlike Draw, this continues across block boundaries without dropping bytes; 100 bytes at
        // pos 60 take 4 bytes, then 64 after a refill, then 32 after another.
        if (s.pos == sizeof(s.block)) Refill(s);
        std::size_t n = sizeof(s.block) - s.pos;
        if (n > length) n = length;
        std::memcpy(p, s.block + s.pos, n);
        s.pos += static_cast<unsigned>(n);
        p += n;
        length -= n;
    }
}

// Sets a reproducible root from seed; every thread takes a new stream from it on its next draw, so
// the numbers a thread sees also depend on the order in which threads draw.
void SeedRandomForTest(std::uint64_t seed) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    KeyFromSeed(seed, g_rootKey);
    g_rootCounter = 0;
    g_rootSeeded = true;
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Replaces the root with fresh kernel bytes, or the clock fallback, and makes every thread take a
// new stream on its next draw.
void ReseedRandomFromOS() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    SeedRootFromOSLocked();
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}
