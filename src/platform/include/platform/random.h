// The process's pseudo-random numbers: SIP branches, tags and Call-IDs, STUN transaction ids,
// RTP SSRCs. A ChaCha20 key stream per thread, keyed from a process-wide root that is seeded
// from the operating system's random source on first use, so that values are unpredictable to
// a peer that sees many of them and unrelated between runs. Nothing here uses rand().
//
// Thread safety: every call may be made from any thread; each thread draws from its own
// stream, so draws take no lock and make no system call (only a thread's first draw, and its
// first after a reseed, take the root's lock and, once per process, read the OS source).
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t Random32();
std::uint64_t Random64();
void RandomFill(void* buffer, std::size_t length);

// For tests only: replaces the root by one derived from seed, so that the calling thread's
// following draws repeat from run to run. Every thread takes a new stream from the new root at
// its next draw (in the order threads draw, which is deterministic only for one thread).
void SeedRandomForTest(std::uint64_t seed);
// Back to a root seeded from the operating system.
void ReseedRandomFromOS();

// The ChaCha20 block function: 64 bytes of key stream for a 256-bit key (eight little-endian
// words), a 32-bit block counter and a 96-bit nonce (three words), as the IETF variant defines
// it. Exposed so the generator's core can be checked against published vectors.
void ChaCha20Block(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                   std::uint8_t out[64]);
