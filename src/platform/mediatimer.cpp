/*
 * Runs a callback every periodMs on its own thread, at absolute deadlines of the monotonic clock,
 * and keeps statistics on how late each tick was. Start and Stop take m_control; m_running, m_stop
 * and the thread handle tie them to Run. Run sleeps until each due time, places the tick with
 * MediaTimerPlaceTick and records its lateness in the histogram before calling the callback. Stats
 * and ResetStats read and clear that state from other threads.
 */
#include "platform/mediatimer.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace {

constexpr long long kNsPerSec = 1000000000LL;

// The timer whose callback the current thread is running, so that Stop from inside a callback
// does not wait for itself.
thread_local const CMediaTimer* t_currentTimer = nullptr;

long long ToNs(const timespec& ts) { return static_cast<long long>(ts.tv_sec) * kNsPerSec + ts.tv_nsec; }

timespec FromNs(long long ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return ts;
}

long long MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ToNs(ts);
}

}  // namespace

CMediaTimer::~CMediaTimer() { Stop(); }

int CMediaTimer::Start(DWORD periodMs, MediaTimerCallback callback, void* user, bool realTime) {
    // Periods run from 1 to 1000 ms.
    if (!callback || periodMs == 0 || periodMs > 1000) return EINVAL;
    std::lock_guard<std::mutex> lock(m_control);
    if (m_running.load(std::memory_order_acquire)) return EBUSY;
    // After a Stop from inside the callback, the thread has ended but is still joinable. Starting
    // again would fail with EBUSY unless it is joined here.
    if (m_thread.IsJoinable()) m_thread.Join();  // stopped from its own callback earlier
    m_dwPeriodMs = periodMs;
    m_callback = callback;
    m_user = user;
    m_bWantRealTime = realTime;
    m_realTime.store(false, std::memory_order_release);
    m_stop.store(false, std::memory_order_release);
    // This is set before the thread exists, so a second Start already sees EBUSY. It is cleared
    // again if the thread could not be started.
    m_running.store(true, std::memory_order_release);
    const int rc = m_thread.Start(&CMediaTimer::ThreadMain, this);
    if (rc != 0) m_running.store(false, std::memory_order_release);
    return rc;
}

void CMediaTimer::Stop() {
    // Only Run sets t_currentTimer, and it is thread-local, so this holds only on the timer's own
    // thread.
    if (t_currentTimer == this) {
        // Inside our own callback: no further tick starts. (Start cannot race this store: it
        // finds the timer running and changes nothing.)
        m_stop.store(true, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> lock(m_control);
    m_stop.store(true, std::memory_order_release);
    // The sleep is not cut short, so Stop may wait up to one period, plus a callback that is
    // running.
    if (m_thread.IsJoinable()) m_thread.Join();
    m_running.store(false, std::memory_order_release);
}

void CMediaTimer::ThreadMain(void* self) { static_cast<CMediaTimer*>(self)->Run(); }

MediaTimerSlot MediaTimerPlaceTick(long long dueNs, long long nowNs, long long periodNs) {
    // The tick is moved only when it is more than MEDIA_TIMER_MAX_CATCH_UP periods late. Example:
    // with a 10 ms period, 35 ms late and 35 above that limit, 3 ticks are skipped, the due time
    // moves 30 ms later and 5 ms of lateness remains. Below the limit, late ticks keep their due
    // times and run back to back.
    MediaTimerSlot slot{dueNs, nowNs > dueNs ? nowNs - dueNs : 0, 0};
    if (periodNs > 0 && slot.llLateNs > MEDIA_TIMER_MAX_CATCH_UP * periodNs) {
        slot.llSkipped = slot.llLateNs / periodNs;
        slot.llDueNs += slot.llSkipped * periodNs;
        slot.llLateNs -= slot.llSkipped * periodNs;
    }
    return slot;
}

void CMediaTimer::Run() {
    t_currentTimer = this;
    if (m_bWantRealTime) m_realTime.store(SetCurrentThreadTimeCritical(), std::memory_order_release);
    // Without real-time scheduling the kernel may defer a wake-up by the thread's timer slack
    // (50 us by default) to batch it with others; a media clock wants its deadline instead.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const long long period = static_cast<long long>(m_dwPeriodMs) * 1000000LL;
    // The first tick comes one period after the start, not at once.
    long long due = MonotonicNs() + period;
    while (!m_stop.load(std::memory_order_acquire)) {
        const timespec at = FromNs(due);
        // With an absolute deadline, a retry after a signal sleeps to the same instant.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        if (m_stop.load(std::memory_order_acquire)) break;
        const MediaTimerSlot slot = MediaTimerPlaceTick(due, MonotonicNs(), period);
        if (slot.llSkipped > 0) m_skipped.fetch_add(static_cast<ULONGLONG>(slot.llSkipped), std::memory_order_relaxed);
        // Lateness is measured before the callback runs, so the callback's own time is not
        // counted.
        m_lateness.Record(static_cast<ULONGLONG>(slot.llLateNs / 1000));
        m_callback(m_user);
        // The next deadline counts from the due time, not from now, so time spent in callbacks
        // does not add up into drift.
        due = slot.llDueNs + period;
    }
    t_currentTimer = nullptr;
    // Clearing this here lets a later Start go ahead after a Stop from inside the callback.
    m_running.store(false, std::memory_order_release);
}

MediaTimerStats CMediaTimer::Stats() const {
    MediaTimerStats s{};
    s.ullTicks = m_lateness.Count();
    s.ullSkipped = m_skipped.load(std::memory_order_relaxed);
    s.ullLateP50Us = m_lateness.Percentile(0.50);
    s.ullLateP99Us = m_lateness.Percentile(0.99);
    s.ullLateMaxUs = m_lateness.Max();
    return s;
}

void CMediaTimer::ResetStats() {
    m_lateness.Reset();
    m_skipped.store(0, std::memory_order_relaxed);
}

std::size_t CLatenessHistogram::BucketOf(ULONGLONG us) {
    if (us < 64) return static_cast<std::size_t>(us);
    const int msb = 63 - __builtin_clzll(us);  // 6 or more
    const int shift = msb - 5;
    // Below 64 µs each value has its own bucket. Above that, each doubling is split into 32
    // buckets, each 2^shift wide. Example: 100 µs gives msb 6 and shift 1, so 64 + 0 + (50 − 32) =
    // bucket 82. Values past the last bucket go into the last one.
    const std::size_t bucket =
        64 + static_cast<std::size_t>(msb - 6) * 32 + static_cast<std::size_t>((us >> shift) - 32);
    return bucket < kBuckets ? bucket : kBuckets - 1;
}

ULONGLONG CLatenessHistogram::BucketMiddle(std::size_t bucket) {
    if (bucket < 64) return bucket;
    const std::size_t shift = 1 + (bucket - 64) / 32;
    const ULONGLONG top = 32 + (bucket - 64) % 32;
    // Example: bucket 82 gives shift 1 and top 50, so (50 << 1) + 1 = 101, inside the bucket's
    // range of 100 to 101.
    return (top << shift) + ((1ull << shift) >> 1);
}

void CLatenessHistogram::Record(ULONGLONG us) {
    // One writer: a plain read-modify-write of relaxed atomics keeps readers race-free.
    std::atomic<std::uint32_t>& slot = m_counts[BucketOf(us)];
    slot.store(slot.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (us > m_max.load(std::memory_order_relaxed)) m_max.store(us, std::memory_order_relaxed);
}

ULONGLONG CLatenessHistogram::Count() const {
    ULONGLONG total = 0;
    for (const auto& c : m_counts) total += c.load(std::memory_order_relaxed);
    return total;
}

ULONGLONG CLatenessHistogram::Percentile(double fraction) const {
    std::uint32_t counts[kBuckets];
    ULONGLONG total = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        counts[i] = m_counts[i].load(std::memory_order_relaxed);
        total += counts[i];
    }
    if (total == 0) return 0;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    // The smallest value with at least fraction × total values at or below it (rank from 1).
    ULONGLONG rank = static_cast<ULONGLONG>(fraction * static_cast<double>(total) + 0.999999);
    // A fraction of 0 gives rank 0, which becomes 1: the lowest bucket that holds a value.
    if (rank == 0) rank = 1;
    ULONGLONG seen = 0;
    std::size_t bucket = kBuckets - 1;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += counts[i];
        if (seen >= rank) {
            bucket = i;
            break;
        }
    }
    const ULONGLONG value = BucketMiddle(bucket);
    const ULONGLONG max = Max();
    // The result is capped at the largest recorded value, so a bucket's middle never exceeds it.
    // Example: a single 100 µs sample gives 101 from bucket 82, and 100 is returned.
    return value < max ? value : max;
}

void CLatenessHistogram::Reset() {
    for (auto& c : m_counts) c.store(0, std::memory_order_relaxed);
    m_max.store(0, std::memory_order_relaxed);
}
