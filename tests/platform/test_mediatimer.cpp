#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/event.h"
#include "platform/mediatimer.h"
#include "testsupport/waituntil.h"

namespace {

constexpr long long kMs = 1000000;

TEST(MediaTimer, LateTicksKeepTheGridAndFarBehindSkipsWholePeriods) {
    struct Case {
        long long dueMs, nowMs;
        long long expectDueMs, expectLateMs, expectSkipped;
    };
    const Case cases[] = {
        {100, 100, 100, 0, 0},     // on time
        {100, 95, 100, 0, 0},      // woken early: never negative
        {100, 113, 100, 13, 0},    // late: runs at once for its own slot
        {100, 180, 100, 80, 0},    // exactly the catch-up limit (4 periods of 20): still caught up
        {100, 181, 180, 1, 4},     // beyond: the latest slot due runs, four skipped
        {100, 1105, 1100, 5, 50},  // a one-second stall: fifty skipped, not fifty run in a burst
    };
    for (const Case& c : cases) {
        const MediaTimerSlot s = MediaTimerPlaceTick(c.dueMs * kMs, c.nowMs * kMs, 20 * kMs);
        EXPECT_EQ(s.llDueNs, c.expectDueMs * kMs) << c.dueMs << " " << c.nowMs;
        EXPECT_EQ(s.llLateNs, c.expectLateMs * kMs) << c.dueMs << " " << c.nowMs;
        EXPECT_EQ(s.llSkipped, c.expectSkipped) << c.dueMs << " " << c.nowMs;
    }
}

TEST(MediaTimer, HistogramPercentilesWithinThreePercent) {
    CLatenessHistogram h;
    EXPECT_EQ(h.Percentile(0.5), 0u);
    for (ULONGLONG v = 1; v <= 10000; ++v) h.Record(v);
    EXPECT_EQ(h.Count(), 10000u);
    EXPECT_EQ(h.Max(), 10000u);
    EXPECT_NEAR(static_cast<double>(h.Percentile(0.50)), 5000.0, 150.0);
    EXPECT_NEAR(static_cast<double>(h.Percentile(0.99)), 9900.0, 300.0);
    EXPECT_EQ(h.Percentile(1.0), 10000u);  // never above the true maximum
    EXPECT_EQ(h.Percentile(0.0001), 1u);   // exact at the small end

    h.Reset();
    h.Record(7);
    h.Record(1ull << 40);  // hours late: counted, and the maximum kept exactly
    EXPECT_EQ(h.Count(), 2u);
    EXPECT_EQ(h.Percentile(0.5), 7u);
    EXPECT_EQ(h.Max(), 1ull << 40);
}

TEST(MediaTimer, StartChecksItsArgumentsAndRestarts) {
    CMediaTimer timer;
    auto noop = [](void*) {};
    EXPECT_EQ(timer.Start(0, noop, nullptr, false), EINVAL);
    EXPECT_EQ(timer.Start(1001, noop, nullptr, false), EINVAL);
    EXPECT_EQ(timer.Start(10, nullptr, nullptr, false), EINVAL);

    std::atomic<int> ticks{0};
    auto count = [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); };
    ASSERT_EQ(timer.Start(5, count, &ticks, false), 0);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(timer.Start(5, count, &ticks, false), EBUSY);
    testsupport::WaitUntil([&] { return ticks.load() >= 3; }, std::chrono::seconds(10), std::chrono::milliseconds(2));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    const int stoppedAt = ticks.load();
    EXPECT_GE(stoppedAt, 3);
    EXPECT_EQ(timer.Stats().ullTicks, static_cast<ULONGLONG>(stoppedAt));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.load(), stoppedAt);  // nothing after Stop returned

    ASSERT_EQ(timer.Start(5, count, &ticks, true), 0);  // real time or not, it runs
    testsupport::WaitUntil([&] { return ticks.load() != stoppedAt; }, std::chrono::seconds(10),
                           std::chrono::milliseconds(2));
    EXPECT_GT(ticks.load(), stoppedAt);
}

struct Blocking {
    CEvent entered{true, false};
    CEvent release{true, false};
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
};

TEST(MediaTimerConcurrency, StopWaitsForTheRunningCallback) {
    Blocking b;
    CMediaTimer timer;
    ASSERT_EQ(timer.Start(
                  5,
                  [](void* p) {
                      auto* b = static_cast<Blocking*>(p);
                      if (b->calls.fetch_add(1) == 0) {
                          b->entered.Set();
                          b->release.Wait(20000);
                          b->finished = true;
                      }
                  },
                  &b, false),
              0);
    ASSERT_EQ(b.entered.Wait(10000), WAIT_OBJECT_0);

    // Two threads stop at once while the callback is held inside.
    std::atomic<int> returned{0};
    std::atomic<bool> finishedWhenReturned[2] = {false, false};
    std::thread stoppers[2];
    for (int i = 0; i < 2; ++i) {
        stoppers[i] = std::thread([&, i] {
            timer.Stop();
            finishedWhenReturned[i] = b.finished.load();
            returned.fetch_add(1);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);  // neither Stop returns while the callback runs
    b.release.Set();
    for (auto& t : stoppers) t.join();
    EXPECT_TRUE(finishedWhenReturned[0]);
    EXPECT_TRUE(finishedWhenReturned[1]);
    EXPECT_EQ(b.calls.load(), 1);  // no tick started after the stop
    timer.Stop();                  // a third time, after the fact
}

TEST(MediaTimerConcurrency, StopFromInsideTheCallbackEndsTheTicks) {
    struct Ctx {
        CMediaTimer* timer;
        std::atomic<int> calls{0};
        CEvent stopped{true, false};
    };
    CMediaTimer timer;
    Ctx ctx{&timer};
    ASSERT_EQ(timer.Start(
                  2,
                  [](void* p) {
                      auto* c = static_cast<Ctx*>(p);
                      if (c->calls.fetch_add(1) == 1) {
                          c->timer->Stop();  // returns at once: a thread cannot wait for itself
                          c->stopped.Set();
                      }
                  },
                  &ctx, false),
              0);
    ASSERT_EQ(ctx.stopped.Wait(10000), WAIT_OBJECT_0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !timer.IsRunning(); }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ctx.calls.load(), 2);
    // It can be started again; the destructor ends the thread.
    ASSERT_EQ(timer.Start(
                  2, [](void*) {}, nullptr, false),
              0);
}

}  // namespace
