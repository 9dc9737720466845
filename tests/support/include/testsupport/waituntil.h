// Bounded waits for the tests, on one time scale.
//
// A test waits for a condition that another thread or process makes true (a count reached, a
// record written, a peer's answer), polling it, never for a fixed time followed by a check: a
// loaded machine then slows the test down instead of failing it. Every bound is multiplied by
// TimeScale(), so that one setting lengthens all of them together on a slow machine:
//
//   VQ_TEST_TIME_SCALE=3 ctest ...      every WaitUntil bound three times as long
//
// A bound only limits how long a failing test takes to say so; a wait that succeeds returns as
// soon as its condition holds.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

using Millis = std::chrono::milliseconds;

// The factor from the environment variable VQ_TEST_TIME_SCALE: a positive number (1 when the
// variable is unset, empty or not such a number). Read once per process.
double TimeScale();
// The factor a VQ_TEST_TIME_SCALE text stands for (1 for anything but a positive number).
double ParseTimeScale(const char* text);
// bound multiplied by TimeScale(), for the limits a test sets itself (a condition variable's
// wait_for, a receive with a bound).
Millis Scaled(Millis bound);

// Polls condition every poll until it returns true (then true) or bound, scaled, has passed
// (then false; the condition is asked once more after the last pause).
template <class Condition>
bool WaitUntil(Condition&& condition, Millis bound, Millis poll = Millis(10)) {
    const auto end = std::chrono::steady_clock::now() + Scaled(bound);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace testsupport
