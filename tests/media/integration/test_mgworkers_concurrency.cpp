// Media workers: lines served by different worker threads write into one connection at once
// while the receive threads deliver and the line controller reads statistics; and the split of
// the lines between workers when DuderarIrarud runs. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "aggregatedgateway.h"

using namespace mgtest;
using namespace MGFormat;

namespace {

// Four lines of aggregated RTP v2 to one peer share one connection; two workers serve lines
// 0 and 2 and lines 1 and 3, growing their records of two G.729 frames in the shared buffer.
TEST(MGWorkersConcurrency, TwoWorkersOnLinesThatShareAConnection) {
    const DWORD lines = 4;
    Gateway a, b;
    ASSERT_TRUE(a.Start(kKindAggregatedV2, lines, 2));
    ASSERT_TRUE(b.Start(kKindAggregatedV2, lines, 2));
    ASSERT_EQ(a.manager->GetWorkerCount(), 2u);
    for (WORD line = 0; line < lines; ++line) {
        ASSERT_EQ(a.Connect(line, b, 18, kKindAggregatedV2), 0u);
        ASSERT_EQ(b.Connect(line, a, 18, kKindAggregatedV2), 0u);
    }

    // Meanwhile the line controller reads every line's statistics, the round trip of the
    // shared connection included.
    std::atomic<bool> done{false};
    std::thread statistics([&] {
        while (!done.load()) {
            for (WORD line = 0; line < lines; ++line) {
                SNMPStatistics s;
                a.manager->GetSNMPStatistics(line, &s, FALSE);
                MGSessionStatistics m;
                b.manager->GetSessionStatistics(line, &m);
            }
            std::this_thread::yield();
        }
    });
    const int ticks = 150;
    for (int tick = 0; tick < ticks; ++tick) {
        for (Gateway* g : {&a, &b})
            for (WORD line = 0; line < lines; ++line)
                for (int f = 0; f < 2; ++f)
                    g->handlers[line]->Queue(Numbered(Dralux::kTypeG729, 10, static_cast<WORD>(2 * tick + f), line),
                                             f == 1);
        TickBoth(a, b, lines - 1, 1);
    }
    done = true;
    statistics.join();
    for (Gateway* g : {&a, &b})
        for (WORD line = 0; line < lines; ++line)
            ExpectInOrder(Numbers(*g->handlers[line], Dralux::kTypeG729, line), 2 * (ticks - 50),
                          std::string(g == &a ? "A" : "B") + " line " + std::to_string(line));
    EXPECT_EQ(a.manager->Stop(), 0u);
    EXPECT_EQ(b.manager->Stop(), 0u);
}

// Lines 0 and 1 speak DuderarIrarud, lines 2 and 3 plain RTP on their own sockets. With three
// workers, worker 0 serves the DuderarIrarud lines and the others the plain ones; a single
// worker serves them all. Every line's media arrives either way.
TEST(MGWorkersConcurrency, WorkersServeBothKindsWhenDuderarIrarudRuns) {
    for (DWORD workers : {1u, 3u}) {
        const DWORD lines = 4;
        Gateway a, b;
        ASSERT_TRUE(a.Start(kKindDuderarIrarud, lines, workers, true));
        ASSERT_TRUE(b.Start(kKindDuderarIrarud, lines, workers, true));
        auto kindOf = [](WORD line) { return line < 2 ? kKindDuderarIrarud : kKindRTP; };
        for (WORD line = 0; line < lines; ++line) {
            ASSERT_EQ(a.Connect(line, b, 0, kindOf(line)), 0u);
            ASSERT_EQ(b.Connect(line, a, 0, kindOf(line)), 0u);
        }
        const int ticks = 100;
        for (int tick = 0; tick < ticks; ++tick) {
            for (Gateway* g : {&a, &b})
                for (WORD line = 0; line < lines; ++line)
                    g->handlers[line]->Queue(Numbered(Dralux::kTypeG711, 160, static_cast<WORD>(tick), line));
            TickBoth(a, b, 1, 1);
        }
        for (Gateway* g : {&a, &b})
            for (WORD line = 0; line < lines; ++line)
                ExpectInOrder(
                    Numbers(*g->handlers[line], Dralux::kTypeG711, line), ticks - 40,
                    std::to_string(workers) + " workers, " + (g == &a ? "A" : "B") + " line " + std::to_string(line));
    }
}

}  // namespace
