// Quality event detection: the detectors, their merge and suppression rules and the event
// statistics, on logs written by the independent Python writer.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "generator.h"

using namespace resultstest;

namespace {

// (type, start, end) of the events.
using Ev = std::tuple<int, long long, long long>;

std::vector<Ev> Events(const CQosGraph& g) {
    std::vector<Ev> out;
    for (const QosEvent& e : g.Events()) out.emplace_back(e.m_nType, e.m_tStart, e.m_tEnd);
    return out;
}

// Line 1 downstream, one record every 10 s from 1000, from per-interval (received, lost)
// pairs; the first record has counters 0.
std::vector<Rec> Intervals(const std::vector<std::pair<long long, long long>>& intervals, int line = 1) {
    std::vector<Rec> recs{R(line, 0, 1000, 0, 0)};
    long long rpc = 0, loss = 0;
    long long t = 1000;
    for (auto [received, lost] : intervals) {
        rpc += received;
        loss += lost;
        t += 10;
        recs.push_back(R(line, 0, t, rpc, loss));
    }
    return recs;
}

std::unique_ptr<CQosGraph> Detect(const TempDir& dir, const std::vector<Rec>& recs, const std::string& options,
                                  int g729 = 1, int g711 = 0) {
    LogSpec spec;
    spec.g729 = g729;
    spec.g711 = g711;
    spec.records = recs;
    auto g = Generate(testlog::WriteLog(dir, "e.voip", spec), "-D d " + options);
    EXPECT_NE(g, nullptr) << QosGraphError();
    if (g) g->DetectEvents();
    return g;
}

}  // namespace

TEST(QosEvents, PerLineDetectors) {
    TempDir dir;
    const std::pair<long long, long long> ok{500, 0}, none{0, 0};
    std::vector<Rec> jump = Intervals({none, none});
    jump.push_back(R(1, 0, 1050, 500, 0));  // the log jumps by 30 s while the loss is open
    jump.push_back(R(1, 0, 1060, 1000, 0));
    std::vector<Rec> delay = {R(1, 0, 1000, 0, 0, 500), R(1, 0, 1010, 0, 0, 100), R(1, 0, 1020, 0, 0, 99)};
    std::vector<Rec> firstDelay = {R(1, 0, 1000, 0, 0, 500), R(1, 0, 1010, 0, 0, 0), R(1, 0, 1020, 0, 0, 0)};
    std::vector<Rec> jitter = {R(1, 0, 1000, 0, 0, 0, 0), R(1, 0, 1010, 0, 0, 0, 80), R(1, 0, 1020, 0, 0, 0, 70),
                               R(1, 0, 1030, 0, 0, 0, 10)};
    std::vector<Rec> newCall = {R(1, 0, 1000, 500, 10), R(1, 0, 1010, 20, 0), R(1, 0, 1020, 120, 0)};
    struct Case {
        const char* name;
        std::vector<Rec> records;
        const char* options;
        std::vector<Ev> events;
    } const cases[] = {
        {"nothing arrives in the second interval", Intervals({none, ok}), "-d con:1:0", {{1, 1000, 1010}}},
        {"open connection loss ends at a 30 s jump", jump, "-d con:1:0", {{1, 1010, 1020}}},
        {"two losses 200 s apart merge with gap 300",
         Intervals({none, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, none, ok}),
         "-d con:1:300",
         {{1, 1000, 1210}}},
        {"... and stay two with gap 0",
         Intervals({none, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, none, ok}),
         "-d con:1:0",
         {{1, 1000, 1010}, {1, 1200, 1210}}},
        {"1 lost of 99 received meets 1 %", Intervals({{99, 1}}), "-d loss:10:1:0", {{2, 1000, 1010}}},
        {"1 lost of 100 received does not", Intervals({{100, 1}}), "-d loss:10:1:0", {}},
        {"two-sample window: 0 % then 2 % averages 1 %",
         Intervals({{100, 0}, {98, 2}}),
         "-d loss:20:1:0",
         {{2, 1000, 1020}}},
        {"a loss event ends at the clean record - 10",
         Intervals({{90, 10}, {90, 10}, {100, 0}, {100, 0}}),
         "-d loss:10:1:0",
         {{2, 1000, 1020}}},
        {"a new call is 0 %, never a loss", newCall, "-d con:1:0 -d loss:10:1:0", {}},
        {"delay 100 starts, 99 ends at its time - 10", delay, "-d loss:10:0:0 -d delay:1:100:0:0", {{3, 1000, 1010}}},
        {"the first record never enters the ring", firstDelay, "-d loss:10:0:0 -d delay:1:100:0:0", {}},
        {"jitter on maxjbs over two samples", jitter, "-d loss:20:0:0 -d jitter:1:75:0:0", {{4, 1000, 1020}}},
        {"detectors off by default", Intervals({none, none, {99, 1}}), "", {}},
        {"delay needs its enable value", delay, "-d loss:10:0:0 -d delay:0:100:0:0", {}},
    };
    for (const Case& c : cases) {
        auto g = Detect(dir, c.records, c.options);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(Events(*g), c.events) << c.name;
    }
}

TEST(QosEvents, LossExplainedByAConnectionLossIsSwitchedOff) {
    TempDir dir;
    const std::pair<long long, long long> clean{100, 0}, lossy{95, 5}, total{0, 0};
    // Loss event 1000-1100 around a connection loss 1010-1090: lengths differ by 20 <= 2 x 10.
    auto g = Detect(dir, Intervals({lossy, total, total, total, total, total, total, total, total, lossy, clean}),
                    "-d con:1:0 -d loss:10:1:0");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Events(*g), (std::vector<Ev>{{1, 1010, 1090}, {0, 1000, 1100}}));
    EXPECT_EQ(g->m_nDisconnections, 1);
    // Connection loss 1020-1090: the difference is 30 and the loss event stays.
    g = Detect(dir, Intervals({lossy, lossy, total, total, total, total, total, total, total, lossy, clean}),
               "-d con:1:0 -d loss:10:1:0");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Events(*g), (std::vector<Ev>{{1, 1020, 1090}, {2, 1000, 1100}}));
}

TEST(QosEvents, DisconnectionCount) {
    TempDir dir;
    const std::pair<long long, long long> clean{100, 0}, total{0, 0};
    struct Case {
        std::vector<Rec> records;
        int disconnections;
    } const cases[] = {
        {Intervals({clean, total, clean}), 0},         // one total-loss interval
        {Intervals({clean, total, total, clean}), 1},  // two in a row
        {Intervals({total, total, total, clean, total, total, clean}), 2},
        {Intervals({total, clean, clean, total, clean}), 1},  // the count k is not reset by clean intervals
    };
    for (const Case& c : cases) {
        auto g = Detect(dir, c.records, "-d loss:10:50:0");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->m_nDisconnections, c.disconnections);
    }
    // A gap of 20 s or more counts as a disconnection.
    std::vector<Rec> gap = {R(1, 0, 1000, 0, 0), R(1, 0, 1010, 100, 0), R(1, 0, 1030, 200, 0), R(1, 0, 1040, 300, 0)};
    auto g = Detect(dir, gap, "-d loss:10:50:0");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_nDisconnections, 1);
}

TEST(QosEvents, AveragedDetectorsOnBuckets) {
    TempDir dir;
    // Two lines, a record each every 10 s from 1000 to 1100; both lose 10 % (against the
    // received packets) in the intervals ending at 1050, 1060 and 1070.
    std::vector<Rec> recs;
    long long rpc = 0, loss = 0;
    for (long long t = 1000; t <= 1100; t += 10) {
        const bool lossy = t >= 1050 && t <= 1070;
        if (t > 1000) {
            rpc += 100;
            loss += lossy ? 10 : 0;
        }
        recs.push_back(R(1, 0, t, rpc, loss, lossy ? 150 : 50, 40));
        recs.push_back(R(2, 0, t, rpc, loss, lossy ? 150 : 50, 40));
    }
    auto g = Detect(dir, recs, "-A 1 -d loss:10:1:0 -d delay:1:100:0:0", 1, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Events(*g), (std::vector<Ev>{{2, 1040, 1070}, {3, 1040, 1070}}));
    // The statistics take every line's pairs inside the event, the loss against the received.
    for (const QosEvent& e : g->Events()) {
        EXPECT_DOUBLE_EQ(e.m_dMeanLoss, 10.0);
        EXPECT_DOUBLE_EQ(e.m_dMeanDelay, 150.0);
        EXPECT_DOUBLE_EQ(e.m_dMeanJitterBuffer, 40.0);
    }

    // Two buckets only: nothing is detected.
    std::vector<Rec> two = {R(1, 0, 1000, 0, 0, 500), R(1, 0, 1010, 0, 0, 500)};
    g = Detect(dir, two, "-A 1 -d loss:10:1:0 -d delay:1:100:0:0 -d jitter:1:1:0:0", 1, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Events().empty());

    // An event whose records have no pair inside it keeps means of 0.
    std::vector<Rec> alone = {R(1, 0, 1000, 0, 0, 0), R(2, 0, 1010, 0, 0, 0), R(1, 0, 1020, 0, 0, 0),
                              R(2, 0, 1030, 0, 0, 200), R(1, 0, 1040, 0, 0, 0)};
    g = Detect(dir, alone, "-A 1 -d loss:10:0:0 -d delay:1:100:0:0", 1, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Events(*g), (std::vector<Ev>{{3, 1020, 1030}}));
    EXPECT_EQ(g->Events()[0].m_dMeanDelay, 0);
    EXPECT_EQ(g->Events()[0].m_dMeanLoss, 0);
}

TEST(QosEvents, EventTableIsBounded) {
    TempDir dir;
    std::vector<std::pair<long long, long long>> intervals;
    for (int i = 0; i < CQosGraph::kMaxEvents + 5; ++i) {
        intervals.push_back({0, 0});
        intervals.push_back({100, 0});
    }
    auto g = Detect(dir, Intervals(intervals), "-d con:1:0");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Events().size(), static_cast<size_t>(CQosGraph::kMaxEvents));
    EXPECT_EQ(g->DroppedEvents(), 5);
}

// The statistics walk of each event starts at a precomputed record; on a log whose lines
// interleave out of time order it must give what a walk from the first record gives.
TEST(QosEvents, EventStatisticsMatchAWalkFromTheFirstRecord) {
    TempDir dir;
    std::mt19937 rng(7);
    std::vector<Rec> recs;
    long long rpc[4] = {}, loss[4] = {};
    for (long long t = 1000; t < 4000; t += 10) {
        for (int line = 1; line <= 3; ++line) {
            // Lines report with their own skew of up to 25 s, so file order is not time order.
            const long long when = t + static_cast<long long>(rng() % 26) - (line == 2 ? 20 : 0);
            const long long got = rng() % 4 == 0 ? 0 : 100;
            rpc[line] += got;
            loss[line] += got == 0 ? 0 : rng() % 8;
            recs.push_back(R(line, 0, when, rpc[line], loss[line], 40 + rng() % 150, 20 + rng() % 100));
        }
    }
    for (const char* mode : {"-A 1", "-A 0 -L 2"}) {
        auto g = Detect(dir, recs,
                        std::string(mode) + " -d con:1:0 -d loss:30:3:0 -d delay:1:120:0:0 -d jitter:1:80:0:0", 2, 1);
        ASSERT_NE(g, nullptr);
        ASSERT_GT(g->Events().size(), 10u) << mode;
        const bool averaged = g->Averaged();
        for (const QosEvent& e : g->Events()) {
            QosLogRecord previous[256];
            bool has[256] = {};
            int count = 0;
            double l = 0, d = 0, b = 0;
            for (size_t i = 0; i < g->DirectionRecordCount(); ++i) {
                const QosLogRecord c = g->DirectionRecord(i);
                if (c.IsRemote()) continue;
                if (c.time < e.m_tStart) continue;
                if (c.time > e.m_tEnd) break;
                const int line = c.GetLine();
                if (averaged ? (line < 1 || line > 3) : line != g->m_nLine) continue;
                if (has[line]) {
                    const auto iv = CQosGraph::IntervalOf(previous[line], c);
                    ++count;
                    l += averaged ? CQosGraph::LossVsReceived(iv) : CQosGraph::LossVsExpected(iv);
                    d += c.rtd;
                    b += c.maxjbs;
                }
                previous[line] = c;
                has[line] = true;
            }
            EXPECT_DOUBLE_EQ(e.m_dMeanLoss, count ? l / count : 0) << mode << " " << e.m_tStart;
            EXPECT_DOUBLE_EQ(e.m_dMeanDelay, count ? d / count : 0) << mode << " " << e.m_tStart;
            EXPECT_DOUBLE_EQ(e.m_dMeanJitterBuffer, count ? b / count : 0) << mode << " " << e.m_tStart;
        }
    }
}
