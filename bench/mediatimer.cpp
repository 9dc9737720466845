// Lateness of the media timer's ticks (how long after its due time each callback started),
// at the media tick's periods, with and without real-time scheduling. Each case runs the timer
// for VQ_MEDIATIMER_SECONDS seconds (default 3) and reports p50, p99 and the maximum in
// microseconds, the ticks run and skipped, and whether real-time scheduling was granted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/mediatimer.h"

namespace {

int Seconds() {
    const char* v = std::getenv("VQ_MEDIATIMER_SECONDS");
    const int s = v ? std::atoi(v) : 0;
    return s > 0 ? s : 3;
}

void BM_MediaTimerLateness(benchmark::State& state) {
    const DWORD period = static_cast<DWORD>(state.range(0));
    const bool realTime = state.range(1) != 0;
    for (auto _ : state) {
        std::atomic<ULONGLONG> ticks{0};
        CMediaTimer timer;
        if (timer.Start(
                period, [](void* p) { static_cast<std::atomic<ULONGLONG>*>(p)->fetch_add(1); }, &ticks, realTime) !=
            0) {
            state.SkipWithError("timer did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(Seconds()));
        timer.Stop();
        const MediaTimerStats s = timer.Stats();
        state.counters["p50_us"] = static_cast<double>(s.ullLateP50Us);
        state.counters["p99_us"] = static_cast<double>(s.ullLateP99Us);
        state.counters["max_us"] = static_cast<double>(s.ullLateMaxUs);
        state.counters["ticks"] = static_cast<double>(s.ullTicks);
        state.counters["skipped"] = static_cast<double>(s.ullSkipped);
        state.counters["realtime"] = timer.IsRealTime() ? 1 : 0;
    }
}

}  // namespace

BENCHMARK(BM_MediaTimerLateness)
    ->ArgNames({"period_ms", "rt"})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
