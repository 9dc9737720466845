// The periodic media timer: one thread that calls a function every period (10 or 20 ms for the
// media tick) on an absolute schedule, so that the ticks do not drift however long each
// callback takes.
//
// Schedule: tick n is due at start + n × period. A tick that starts late (the callback
// overran, or the thread was not scheduled) runs at once and the next one stays on the grid,
// so a short delay is caught up by running the missed ticks back to back. When the timer falls
// more than MEDIA_TIMER_MAX_CATCH_UP periods behind (a stalled machine), the oldest missed
// ticks are skipped and counted instead of being run in one long burst: the tick that runs is
// the latest one due.
//
// The thread asks for real-time scheduling (SCHED_FIFO) when Start is told to and the process
// may; otherwise it runs at normal priority without complaint (IsRealTime tells which).
//
// Lateness (how long after its due time each tick's callback started) is recorded in a fixed
// histogram without locks or allocation; Stats() summarises it.
//
// Thread safety: Start, Stop, Stats and ResetStats may be called from any thread. Stop returns
// only after the last callback has finished (within about one period plus the callback's own
// time); a second Stop, also from another thread at the same time, returns the same way.
// Called from inside the callback, Stop only prevents further ticks and returns at once (a
// thread cannot wait for itself; a later Stop from another thread, or the destructor, ends the
// thread). Destroying the timer from inside its callback is a fault. ResetStats while the timer
// runs may keep or lose the counts of a tick recorded at that moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/thread.h"
#include "platform/wintypes.h"

using MediaTimerCallback = void (*)(void* user);

inline constexpr long long MEDIA_TIMER_MAX_CATCH_UP = 4;

// Where a tick found running at nowNs stands on the grid of dueNs, dueNs + periodNs, ...: the
// due time it runs for, its lateness, and the whole periods skipped to get there (0 unless
// it is more than MEDIA_TIMER_MAX_CATCH_UP periods late). All in nanoseconds.
struct MediaTimerSlot {
    long long llDueNs;
    long long llLateNs;
    long long llSkipped;
};
MediaTimerSlot MediaTimerPlaceTick(long long dueNs, long long nowNs, long long periodNs);

// A histogram of microsecond values for percentiles within about 3 %: exact below 64 us,
// then 32 buckets per power of two up to about 2.4 hours (larger values count in the last
// bucket; the maximum is kept exactly). One writer at a time; readers on other threads see
// a consistent enough picture (each count is read on its own).
class CLatenessHistogram {
public:
    void Record(ULONGLONG us);
    ULONGLONG Count() const;
    ULONGLONG Max() const { return m_max.load(std::memory_order_relaxed); }
    // The value below which a share of fraction (0 to 1) of the recorded values lies: the
    // middle of its bucket, never above Max(). 0 when nothing is recorded.
    ULONGLONG Percentile(double fraction) const;
    void Reset();

private:
    static constexpr std::size_t kBuckets = 64 + 27 * 32;
    static std::size_t BucketOf(ULONGLONG us);
    static ULONGLONG BucketMiddle(std::size_t bucket);

    std::atomic<std::uint32_t> m_counts[kBuckets] = {};
    std::atomic<ULONGLONG> m_max{0};
};

struct MediaTimerStats {
    ULONGLONG ullTicks;      // callbacks run
    ULONGLONG ullSkipped;    // ticks skipped because the timer was too far behind
    ULONGLONG ullLateP50Us;  // lateness percentiles in microseconds
    ULONGLONG ullLateP99Us;
    ULONGLONG ullLateMaxUs;
};

class CMediaTimer {
public:
    CMediaTimer() = default;
    ~CMediaTimer();  // stops
    CMediaTimer(const CMediaTimer&) = delete;
    CMediaTimer& operator=(const CMediaTimer&) = delete;

    // Starts calling callback(user) every periodMs (1 to 1000) milliseconds, the first time one
    // period from now. realTime asks for SCHED_FIFO. 0, EBUSY when already running, EINVAL for
    // a bad period or a NULL callback, or the thread start's error number.
    int Start(DWORD periodMs, MediaTimerCallback callback, void* user, bool realTime);
    void Stop();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // Whether the running (or last) timer thread got real-time scheduling.
    bool IsRealTime() const { return m_realTime.load(std::memory_order_acquire); }

    MediaTimerStats Stats() const;
    void ResetStats();

private:
    static void ThreadMain(void* self);
    void Run();

    std::mutex m_control;  // serialises Start and Stop
    CThread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_realTime{false};
    DWORD m_dwPeriodMs = 0;
    bool m_bWantRealTime = false;
    MediaTimerCallback m_callback = nullptr;
    void* m_user = nullptr;

    std::atomic<ULONGLONG> m_skipped{0};
    CLatenessHistogram m_lateness;
};
