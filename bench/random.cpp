// Cost of the process's random numbers (per-thread ChaCha20 streams) beside the standard
// library's Mersenne Twister and a read of the kernel's generator for every value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "platform/osrandom.h"
#include "platform/random.h"

static void BM_Random32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Random32());
}
BENCHMARK(BM_Random32)->ThreadRange(1, 4);

static void BM_Random64(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Random64());
}
BENCHMARK(BM_Random64);

// A STUN transaction id or a SIP branch's random part.
static void BM_RandomFill16(benchmark::State& state) {
    std::uint8_t id[16];
    for (auto _ : state) {
        RandomFill(id, sizeof(id));
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_RandomFill16);

static void BM_Peer_mt19937_32(benchmark::State& state) {
    std::mt19937 gen(12345);
    for (auto _ : state) benchmark::DoNotOptimize(gen());
}
BENCHMARK(BM_Peer_mt19937_32);

static void BM_Peer_getrandom16(benchmark::State& state) {
    std::uint8_t id[16];
    for (auto _ : state) {
        GetOSRandomBytes(id, sizeof(id));
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_Peer_getrandom16);
