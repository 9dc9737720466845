/*
 * Exercises CEvent and the wait functions around it. Auto-reset events hand each signal to one
 * wait; manual-reset events stay set until Reset. WaitForMultipleObjects reports the
 * lowest-indexed signalled event as WAIT_OBJECT_0 plus its index, and resets only that one. Null
 * handles and bad counts fail without waiting. The concurrency tests use long timeouts, so only a
 * missed wake can make them fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts whole milliseconds, truncated, so the at-least-50 check cannot pass by rounding up.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Event, TimedWaitResults) {
    CEvent e;
    auto start = Clock::now();
    EXPECT_EQ(e.Wait(50), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(start), 50);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);

    e.Set();
    EXPECT_EQ(WaitForSingleObject(&e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(nullptr, 10), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
}

TEST(Event, AutoResetReleasesOneWaitManualStays) {
    CEvent autoEvent(false, true);  // created signalled
    EXPECT_EQ(autoEvent.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(autoEvent.Wait(0), WAIT_TIMEOUT);  // the wait took the signal
    autoEvent.Set();
    autoEvent.Set();  // not counted
    EXPECT_EQ(autoEvent.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(autoEvent.Wait(0), WAIT_TIMEOUT);

    CEvent manual(true);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(INFINITE), WAIT_OBJECT_0);
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, WaitForAnyTakesLowestSignalledOnly) {
    CEvent a, b, c;
    CEvent* all[] = {&a, &b, &c};
    EXPECT_EQ(WaitForMultipleObjects(3, all, 20), WAIT_TIMEOUT);

    c.Set();
    b.Set();
    // b at index 1 wins over c at index 2 because the lowest signalled index is returned.
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_OBJECT_0 + 1);
    // c kept its signal: only the event that released the wait is reset
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_TIMEOUT);

    CEvent stop(true, true);
    CEvent* withStop[] = {&a, &stop};
    // a is never set, so stop at index 1 releases the wait.
    EXPECT_EQ(WaitForMultipleObjects(2, withStop, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, withStop, 0), WAIT_OBJECT_0 + 1);  // manual-reset stays set
}

TEST(Event, WaitForAnyRejectsBadArguments) {
    CEvent a;
    CEvent* withNull[] = {&a, nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, withNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0), WAIT_FAILED);
    // One entry more than MAXIMUM_WAIT_OBJECTS is refused as a whole, though every entry is a
    // valid event.
    std::vector<CEvent*> tooMany(MAXIMUM_WAIT_OBJECTS + 1, &a);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(tooMany.size()), tooMany.data(), 0), WAIT_FAILED);
}

TEST(EventConcurrency, SetFromAnotherThreadWakesTimedWaits) {
    CEvent single;
    CEvent first, second;
    CEvent* pair[] = {&first, &second};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        single.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        second.Set();
    });
    auto start = Clock::now();
    EXPECT_EQ(single.Wait(10000), WAIT_OBJECT_0);
    // single is set about 20 ms in and second about 40 ms in; the 5000 ms bound, half the timeout,
    // shows that Set ended both waits.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_LT(MsSince(start), 5000);
    setter.join();
}

// Every signal of an auto-reset event releases at most one wait, whether the waits are single or
// wait-any: a producer hands out tokens one at a time and waits for each to be taken.
TEST(EventConcurrency, AutoResetSignalReleasesExactlyOneWaiter) {
    constexpr int kTokens = 2000;
    CEvent token;  // auto-reset: one token available
    CEvent taken;  // auto-reset: a consumer took it
    CEvent stop(true);
    std::atomic<int> received{0};
    auto consumer = [&](bool useAny) {
        CEvent* both[] = {&stop, &token};
        for (;;) {
            // Wait-any consumers put stop at index 0, so once stop is set it wins over a pending
            // token. The others poll the token every 5 ms and check stop between polls.
            DWORD r = useAny ? WaitForMultipleObjects(2, both, INFINITE) : token.Wait(5);
            if (useAny ? r == WAIT_OBJECT_0 : stop.Wait(0) == WAIT_OBJECT_0) return;
            if (r == (useAny ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) {
                received.fetch_add(1);
                taken.Set();
            }
        }
    };
    std::vector<std::thread> consumers;
    // i % 2 == 0 gives two wait-any consumers (0 and 2) and two single-wait consumers (1 and 3).
    for (int i = 0; i < 4; ++i) consumers.emplace_back(consumer, i % 2 == 0);
    bool allTaken = true;
    for (int i = 0; i < kTokens && allTaken; ++i) {
        token.Set();
        // If no consumer takes a token within 10 s, the loop stops; stop is still set afterwards,
        // so the joins below do not hang.
        allTaken = taken.Wait(10000) == WAIT_OBJECT_0;
    }
    stop.Set();
    for (auto& t : consumers) t.join();
    EXPECT_TRUE(allTaken);
    // A token that released two waits would push the count above kTokens.
    EXPECT_EQ(received.load(), kTokens);
}

}  // namespace
