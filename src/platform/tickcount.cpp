/*
 * Supplies a millisecond tick count from the monotonic clock and a millisecond sleep.
 * CTestTickClock replaces the tick count with a value that tests set and advance.
 */
#include "platform/tickcount.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cassert>
#include <cerrno>

namespace {

std::atomic<bool> g_testClock{false};
std::atomic<DWORD> g_testTick{0};

}  // namespace

DWORD GetTickCount() {
    if (g_testClock.load(std::memory_order_acquire)) return g_testTick.load(std::memory_order_relaxed);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const unsigned long long ms =
        static_cast<unsigned long long>(ts.tv_sec) * 1000ull + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
    // Truncating to DWORD makes the count wrap to 0 after 2^32 ms, about 49.7 days, so ticks
    // should be compared by unsigned difference.
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // clock_nanosleep returns its error instead of setting errno and leaves the time still owed in
    // req, so after a signal only the remainder is slept.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {
    }
}

CTestTickClock::CTestTickClock(DWORD start) {
    g_testTick.store(start, std::memory_order_relaxed);
    [[maybe_unused]] const bool wasActive = g_testClock.exchange(true, std::memory_order_release);
    assert(!wasActive && "only one CTestTickClock at a time");
}

CTestTickClock::~CTestTickClock() { g_testClock.store(false, std::memory_order_release); }

void CTestTickClock::Set(DWORD tick) { g_testTick.store(tick, std::memory_order_relaxed); }

void CTestTickClock::Advance(DWORD ms) { g_testTick.fetch_add(ms, std::memory_order_relaxed); }

DWORD CTestTickClock::Now() const { return g_testTick.load(std::memory_order_relaxed); }
