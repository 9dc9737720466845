// The delay and loss graphs and the report statistics against an independent recomputation
// in Python from the same log (tests/results/report_oracle.py).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "generator.h"
#include "results/quickselect.h"

using namespace resultstest;

namespace {

constexpr long long kMonday5am = 1704690000;  // 2024-01-08 05:00 UTC, a Monday

// Three lines (two G.729, one G.711), both directions, 7.5 hours: losses, a total loss, a new
// call, a gap, duplicates and packets out of order, a negative stored delay.
std::vector<Rec> DayOfRecords() {
    // A fixed seed makes the log, and with it the oracle's figures, the same on every run. Each
    // value below is drawn in a fixed order, so adding or moving an rng() call changes every
    // record that follows.
    std::mt19937 rng(11);
    std::vector<Rec> recs;
    // Totals are kept per line and direction and stored as running counts, because the reader
    // takes the difference between consecutive records of a line. Lines are indexed 1 to 3
    // directly, so row 0 is never used.
    long long rpc[4][2] = {}, loss[4][2] = {};
    // 2700 steps of 10 s make 27000 s, the 7.5 hours named above.
    for (int p = 0; p < 2700; ++p) {
        for (int line = 1; line <= 3; ++line) {
            if (line == 3 && p >= 1000 && p < 1006) continue;  // a 60 s gap on line 3
            for (int remote = 0; remote < 2; ++remote) {
                long long& r = rpc[line][remote];
                long long& l = loss[line][remote];
                if (line == 2 && p == 1500) r = l = 0;  // a new call: counters start again
                const bool down = line == 1 && p >= 400 && p < 403;
                const long long got = down ? 0 : 480 + static_cast<long long>(rng() % 40);
                // Intervals 1800 to 1899 draw from wider ranges for loss, delay and jitter buffer,
                // so the worst-window figures have a clear peak to find.
                const bool bad = p >= 1800 && p < 1900;
                r += got;
                l += got == 0 ? 0 : static_cast<long long>(rng() % (bad ? 60 : 4));
                Rec x = R(line, remote, kMonday5am + 10LL * p, r, l);
                x.pt = line == 3 ? 0 : 18;
                x.rtd = static_cast<int>(30 + rng() % (bad ? 400 : 90));
                if (line == 2 && p == 77) x.rtd = 65536 - 120;  // stored negated
                x.maxj = static_cast<int>(rng() % 50);
                // Deriving min and average from the maximum keeps minj <= avgj <= maxj, e.g. maxj
                // 45 gives minj 15 and avgj 22.
                x.minj = x.maxj / 3;
                x.avgj = x.maxj / 2;
                x.maxjbs = static_cast<int>(40 + 20 * (rng() % (bad ? 7 : 3)));
                x.minjbs = 20;
                x.avgjbs = 40;
                x.conl = static_cast<int>(rng() % 3);
                x.dup = static_cast<int>(rng() % 2);
                x.ooo = static_cast<int>(rng() % 3);
                recs.push_back(x);
            }
        }
    }
    return recs;
}

// Runs the Python oracle as a child with the same direction, line, averaging and offset, and reads
// its output as whitespace-separated name and value pairs. The word "nan" becomes NaN to mark a
// figure with nothing behind it.
std::map<std::string, double> Oracle(const std::string& log, const char* direction, int line, int average, int offset) {
    const testsupport::CommandResult r =
        testlog::RunChild({"python3", std::string(VQ_TESTDATA) + "/../results/report_oracle.py", log, direction,
                           std::to_string(line), std::to_string(average), std::to_string(offset)});
    // A failed child leaves the map empty, so the caller's size check or o.at fails as well.
    EXPECT_TRUE(r.Ok()) << r.description << r.err;
    std::map<std::string, double> out;
    std::istringstream in(r.out);
    std::string name, value;
    while (in >> name >> value) out[name] = value == "nan" ? NAN : std::stod(value);
    return out;
}

// Compares one figure with the oracle's. When the oracle has no figure, ours must not be one
// either, since NaN never compares equal. Otherwise the tolerance is 1e-9 relative above 1 and
// absolute below: theirs 250 allows 2.5e-7.
void ExpectFigure(double ours, double theirs, const std::string& name) {
    if (std::isnan(theirs)) {
        EXPECT_FALSE(CQosGraph::IsFigure(ours)) << name;
        return;
    }
    EXPECT_NEAR(ours, theirs, 1e-9 * std::max(1.0, std::fabs(theirs))) << name;
}

// The loss figures of a generation against the oracle's.
void ExpectLossFigures(CQosGraph& g, const std::map<std::string, double>& o) {
    ExpectFigure(g.m_dMeanLoss, o.at("mean_loss"), "mean loss");
    ExpectFigure(g.m_dDuplicatePercent, o.at("duplicate_percent"), "duplicates");
    ExpectFigure(g.m_dOutOfOrderPercent, o.at("out_of_order_percent"), "out of order");
    ExpectFigure(g.m_dMaxLossBelow100, o.at("max_loss_below_100"), "max loss below 100");
    ExpectFigure(g.m_dWorkMeanLoss, o.at("work_mean_loss"), "work mean loss");
    ExpectFigure(g.m_dWorkMaxLoss, o.at("work_max_loss"), "work max loss");
}

// Takes a generation through the whole order: Run parses the command line, ReadLog reads the
// records, then come DetectEvents, the two graphs (the averaged pair when the options ask for
// averaging) and the two reports. The -g options turn every series on.
std::unique_ptr<CQosGraph> FullGeneration(const TempDir& dir, const std::string& log, const std::string& options) {
    auto g = std::make_unique<CQosGraph>();
    g->SetLogPath(log.c_str());
    g->SetDelayGraphPath(dir.File("delay.png").c_str());
    g->SetLossGraphPath(dir.File("loss.png").c_str());
    g->SetTitle("T1");
    std::string line = "qosgraph -g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss " + options;
    // If either step fails, the error is recorded as a test failure and null is returned, so
    // callers only need ASSERT_NE.
    if (g->Run(line.data()) != 0 || g->ReadLog() != 0) {
        ADD_FAILURE() << QosGraphError();
        return nullptr;
    }
    g->DetectEvents();
    if (g->Averaged()) {
        g->DrawDelayGraphAverage();
        g->DrawLossGraphAverage();
    } else {
        g->DrawDelayGraph();
        g->DrawLossGraph();
    }
    g->ComputeDelayReport();
    g->ComputeLossReport();
    return g;
}

// The log of DayOfRecords, written by the Python writer.
std::string DayLog(const TempDir& dir) {
    LogSpec spec;
    spec.g729 = 2;
    spec.g711 = 1;
    spec.records = DayOfRecords();
    return testlog::WriteLog(dir, "day.voip", spec);
}

bool HasText(const std::vector<std::string>& texts, const std::string& t) {
    // The match is exact, so a check fails on any difference in spacing or rounding, not only on
    // the wording.
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

}  // namespace

TEST(GraphsAndReport, FiguresMatchAnIndependentRecomputation) {
    TempDir dir;
    const std::string log = DayLog(dir);
    struct Case {
        const char* direction;
        int line, average, offset;
    } const cases[] = {{"d", 1, 0, 0}, {"u", 2, 0, 0}, {"d", 3, 0, 19800}, {"d", 1, 1, 0}, {"u", 1, 1, -9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " line " + std::to_string(c.line) + " average " +
                     std::to_string(c.average) + " offset " + std::to_string(c.offset));
        char options[128];
        std::snprintf(options, sizeof options, "-D %s -L %d -A %d -z %.4f -d con:30:300 -d loss:10:1:300", c.direction,
                      c.line, c.average, c.offset / 3600.0);
        auto g = FullGeneration(dir, log, options);
        ASSERT_NE(g, nullptr);
        const auto o = Oracle(log, c.direction, c.line, c.average, c.offset);
        // The 21 names are six delay figures, six loss figures and three worst windows each for
        // delay, jitter buffer and loss.
        ASSERT_EQ(o.size(), 21u);
        ExpectFigure(g->m_dMaxDelay, o.at("max_delay"), "max delay");
        ExpectFigure(g->m_dMeanDelay, o.at("mean_delay"), "mean delay");
        ExpectFigure(g->m_dDelayDeviation, o.at("delay_deviation"), "deviation");
        ExpectFigure(g->m_dMeanJitterBuffer, o.at("mean_jitter_buffer"), "mean jitter buffer");
        ExpectFigure(g->m_dWorkMeanDelay, o.at("work_mean_delay"), "work mean delay");
        ExpectFigure(g->m_dWorkMeanJitterBuffer, o.at("work_mean_jitter_buffer"), "work mean jitter buffer");
        ExpectLossFigures(*g, o);
        for (int i = 0; i < 3; ++i) {
            ExpectFigure(g->m_dWorstDelay[i], o.at("worst_delay_" + std::to_string(i)), "worst delay");
            ExpectFigure(g->m_dWorstJitterBuffer[i], o.at("worst_jitter_buffer_" + std::to_string(i)), "worst jb");
            ExpectFigure(g->m_dWorstLoss[i], o.at("worst_loss_" + std::to_string(i)), "worst loss");
        }
        EXPECT_GT(g->m_dWorstLoss[2], 0);  // 7.5 hours hold a 6-hour window
        // The footers print the same figures.
        char footer[128];
        // The footers are formatted from the oracle's values with the generator's format, so they
        // match only if the printed rounding agrees as well.
        std::snprintf(footer, sizeof footer, "Average Delay = %4.1f ms  STD = %.1f ms", o.at("mean_delay"),
                      o.at("delay_deviation"));
        EXPECT_TRUE(HasText(g->m_delayTexts, footer)) << footer;
        std::snprintf(footer, sizeof footer, "Loss= %3.3f %%  Double= %3.3f %%  OOO= %3.3f %%", o.at("mean_loss"),
                      o.at("duplicate_percent"), o.at("out_of_order_percent"));
        EXPECT_TRUE(HasText(g->m_lossTexts, footer)) << footer;
    }
}

// Intervals whose received counts take turns among values 64 apart, and a few to 1 and 3,
// with loss, duplicate and out-of-order counts both small and large and losses above what
// was received, before and in the work hours: each interval keeps the loss values of its own
// counts.
TEST(GraphsAndReport, LossFiguresOfReceivedCountsTakingTurns) {
    TempDir dir;
    std::vector<Rec> recs;
    long long rpc[3][2] = {}, loss[3][2] = {};
    // Step p of a line and direction takes received[(p * 7 + line + remote) % 6], so the counts
    // take turns. The counts 3 and 1 are smaller than most losses, which makes loss exceed
    // received.
    const long long received[] = {436, 500, 564, 628, 3, 1};
    for (int p = 0; p < 1500; ++p) {  // 05:00 to 09:10
        for (int line = 1; line <= 2; ++line) {
            for (int remote = 0; remote < 2; ++remote) {
                rpc[line][remote] += received[(p * 7 + line + remote) % 6];
                // One step in nine per line adds 5 + p % 7, so 5 to 11, and the others add p % 4.
                // With 1 received, a loss of 11 is far above it.
                loss[line][remote] += (p + line) % 9 == 0 ? 5 + p % 7 : p % 4;
                Rec x = R(line, remote, kMonday5am + 10LL * p, rpc[line][remote], loss[line][remote], 50, 60);
                x.conl = p % 3 == 0 ? 6 : p % 2;
                x.dup = (p / 3) % 5;
                x.ooo = (p / 5) % 4;
                recs.push_back(x);
            }
        }
    }
    LogSpec spec;
    spec.g729 = 2;
    spec.g711 = 0;
    spec.records = recs;
    const std::string log = testlog::WriteLog(dir, "turns.voip", spec);
    for (int average : {0, 1}) {
        SCOPED_TRACE(average);
        auto g = FullGeneration(dir, log, average ? "-D d -L 1 -A 1" : "-D u -L 2 -A 0");
        ASSERT_NE(g, nullptr);
        const auto o = Oracle(log, average ? "d" : "u", average ? 1 : 2, average, 0);
        ExpectLossFigures(*g, o);
        // A positive maximum shows that intervals inside the work hours were counted.
        EXPECT_GT(g->m_dWorkMaxLoss, 0);
        for (int i = 0; i < 3; ++i)
            ExpectFigure(g->m_dWorstLoss[i], o.at("worst_loss_" + std::to_string(i)), "worst loss");
    }
}

TEST(GraphsAndReport, TitlesLegendsAndImages) {
    TempDir dir;
    const std::string log = DayLog(dir);
    auto g = FullGeneration(dir, log, "-D d -L 1 -A 0");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(HasText(g->m_delayTexts, "T1 (DOWN STREAM) Line 1 from 3 lines (1 G711, 2 G729)"));
    EXPECT_TRUE(HasText(g->m_lossTexts, "T1 (DOWN STREAM) Line 1 from 3 lines (1 G711, 2 G729)"));
    for (const char* legend : {"Delay  ", "Buffer  "}) EXPECT_TRUE(HasText(g->m_delayTexts, legend)) << legend;
    for (const char* legend : {"Double [%]  ", "Out Of Order [%]  ", "Loss [%]  ", "Consecutive Loss [%]  "})
        EXPECT_TRUE(HasText(g->m_lossTexts, legend)) << legend;
    // identify prints format, width and height. The delay graph must be 1000 by 400 and the loss
    // graph 1000 by 240.
    for (const auto& [name, w, h] : {std::tuple{"delay.png", 1000, 400}, {"loss.png", 1000, 240}}) {
        const testsupport::CommandResult id = testlog::RunChild({"identify", "-format", "%m %w %h", dir.File(name)});
        EXPECT_EQ(id.out, "PNG " + std::to_string(w) + " " + std::to_string(h)) << name;
    }

    // With -A 2 the title reads all lines plus an average, and the delay legends change to the
    // "(All)" forms checked below.
    g = FullGeneration(dir, log, "-D u -A 2");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(HasText(g->m_delayTexts, "T1 (UP STREAM) All 3 lines + Average (1 G711, 2 G729)"));
    for (const char* legend : {"Delay(All) ", "Jitter-Buffer(All) ", "Delay ", "Jitter-Buffer "})
        EXPECT_TRUE(HasText(g->m_delayTexts, legend)) << legend;
    EXPECT_FALSE(HasText(g->m_delayTexts, "Buffer  "));
    EXPECT_EQ(g->m_nSeriesFlag[CQosGraph::MINJBS], 0);  // the averaged graph draws maxjbs only
    EXPECT_TRUE(HasText(g->m_lossTexts, "[%] "));
    EXPECT_TRUE(HasText(g->m_lossTexts, "Consecutive Loss"));
    EXPECT_FALSE(HasText(g->m_lossTexts, "Loss [%]  "));
}

TEST(GraphsAndReport, ValueAxisRanges) {
    TempDir dir;
    // Builds a first record at 1000 with the given rtd and maxjbs, then one record 10 s apart for
    // each interval, with running counters and half those delays. The peak, e.g. rtd 190, sits in
    // the first record.
    auto records = [](int rtd, int maxjbs, const std::vector<std::pair<long long, long long>>& intervals) {
        std::vector<Rec> recs{R(1, 0, 1000, 0, 0, rtd, maxjbs)};
        long long rpc = 0, loss = 0, t = 1000;
        for (auto [got, lost] : intervals) {
            rpc += got;
            loss += lost;
            recs.push_back(R(1, 0, t += 10, rpc, loss, rtd / 2, maxjbs / 2));
        }
        return recs;
    };
    struct Case {
        std::vector<Rec> recs;
        const char* options;
        int delayMin, delayMax;
        double lossMax;
    } const cases[] = {
        {records(190, 0, {{1000, 0}}), "-g rtd", 0, 199, 0.55},
        {records(190, 0, {{1000, 0}}), "-g rtd -h 300", 0, 300, 0.55},
        {records(190, 0, {{1000, 0}}), "-g rtd -u", 10, 199, 0.55},
        {records(80, 120, {{1000, 0}}), "-g rtd -g maxjbs", 0, 126, 0.55},
        {records(80, 120, {{1000, 0}}), "-g rtd -g maxjbs -l 20", 20, 126, 0.55},
        {records(80, 0, {{1000, 4}}), "-g loss", 0, 0, 0.55},  // 0.4 %
        {records(80, 0, {{1000, 20}}), "-g loss", 0, 0, 2.1},  // 2.0 %
        {records(80, 0, {{1000, 20}}), "-g loss -m 7.5", 0, 0, 7.5},
    };
    // Each case rewrites a.voip and builds a fresh generation, so no axis state carries over from
    // the case before.
    for (const Case& c : cases) {
        LogSpec spec;
        spec.records = c.recs;
        auto g = std::make_unique<CQosGraph>();
        g->SetLogPath(testlog::WriteLog(dir, "a.voip", spec).c_str());
        g->SetDelayGraphPath(dir.File("d.png").c_str());
        g->SetLossGraphPath(dir.File("l.png").c_str());
        std::string line = std::string("qosgraph -D d ") + c.options;
        ASSERT_EQ(g->Run(line.data()), 0);
        ASSERT_EQ(g->ReadLog(), 0) << QosGraphError();
        g->DrawDelayGraph();
        g->DrawLossGraph();
        // A 190 ms peak gives an axis of 0 to 199. Passing -h 300 sets the top to 300, -u gives a
        // bottom of 10, and -l 20 a bottom of 20. With maxjbs 120 the top is 126.
        EXPECT_EQ(g->m_nDelayAxisMin, c.delayMin) << c.options;
        EXPECT_EQ(g->m_nDelayAxisMax, c.delayMax) << c.options;
        EXPECT_NEAR(g->m_dLossAxisMax, c.lossMax, 1e-12) << c.options;
    }
}

TEST(GraphsAndReport, AMeanOverNothingPrintsNotApplicable) {
    TempDir dir;
    // The upstream direction is asked for but has no records, so every mean is taken over nothing.
    LogSpec spec;  // downstream only: the server never answered
    spec.records = {R(1, 0, 1000, 0, 0, 50), R(1, 0, 1010, 100, 0, 50), R(1, 0, 1020, 200, 0, 50)};
    auto g = FullGeneration(dir, testlog::WriteLog(dir, "a.voip", spec), "-D u -L 1");
    ASSERT_NE(g, nullptr);
    for (double v : {g->m_dMeanDelay, g->m_dMeanJitterBuffer, g->m_dDelayDeviation, g->m_dMeanLoss, g->m_dWorkMeanDelay,
                     g->m_dWorkMeanLoss})
        EXPECT_FALSE(CQosGraph::IsFigure(v));
    // -1 marks a worst window that was never filled.
    EXPECT_EQ(g->m_dWorstDelay[0], -1);
    EXPECT_TRUE(HasText(g->m_delayTexts, "Average Delay =  n/a ms  STD = n/a ms"));
    EXPECT_TRUE(HasText(g->m_lossTexts, "Loss=   n/a %  Double=   n/a %  OOO=   n/a %"));
    // Neither text list may show "nan" anywhere; a missing figure must print as n/a.
    for (const auto* texts : {&g->m_delayTexts, &g->m_lossTexts})
        for (const std::string& t : *texts) EXPECT_EQ(t.find("nan"), std::string::npos) << t;
}

TEST(GraphsAndReport, WorstWindows) {
    struct Case {
        std::vector<double> values;
        double w90, w360;
    };
    // Appends n copies of x to v and returns the result, so nested calls build runs of values one
    // after another.
    auto repeat = [](std::vector<double> v, int n, double x) {
        v.insert(v.end(), static_cast<size_t>(n), x);
        return v;
    };
    // One value per bucket, with -1 for a bucket without data. The third case spans 120 values
    // with 90 present and the 30 gaps bridged. In the fourth, 31 gaps restart the window, and only
    // 30 values come after them. None of the cases fills the third window.
    const Case cases[] = {
        {repeat({}, 61, 20), -1, -1},                                                          // 10 minutes: no window
        {repeat(repeat({}, 90, 20), 1, 200), (89 * 20 + 200) / 90.0, -1},                      // the last 90 values
        {repeat(repeat(repeat({}, 60, 10), 30, -1), 30, 40), (60 * 10 + 30 * 40) / 90.0, -1},  // 30 bridged
        {repeat(repeat(repeat({}, 60, 10), 31, -1), 30, 40), -1, -1},                          // 31 restart the window
        {repeat(repeat(repeat({}, 60, 10), 31, -1), 90, 40), 40, -1},
        {repeat({}, 360, 5), 5, 5},
    };
    for (const Case& c : cases) {
        double w[3];
        // The three worst means come back through pointers, and -1 means that window length was
        // never reached.
        CQosGraph::FindWorstWindows(c.values.data(), static_cast<int>(c.values.size()), &w[0], &w[1], &w[2]);
        EXPECT_NEAR(w[0], c.w90, 1e-9) << c.values.size();
        EXPECT_NEAR(w[1], c.w360, 1e-9) << c.values.size();
        EXPECT_EQ(w[2], -1);
    }
}

TEST(GraphsAndReport, BucketsOfTotalLossDoNotCountInTheWorstLoss) {
    TempDir dir;
    // 100 buckets of 1 % loss, one of them a total loss on the only line: not a 100 % window.
    std::vector<Rec> recs{R(1, 0, 1000, 0, 0)};
    long long rpc = 0, loss = 0;
    // Every interval but the 50th adds 100 received and 1 lost, 1 % of what was received. The 50th
    // adds nothing, so the line is down for that bucket.
    for (int i = 1; i <= 100; ++i) {
        const bool down = i == 50;
        rpc += down ? 0 : 100;
        loss += down ? 0 : 1;
        recs.push_back(R(1, 0, 1000 + 10 * i, rpc, loss));
    }
    LogSpec spec;
    spec.records = recs;
    auto g = Generate(testlog::WriteLog(dir, "a.voip", spec), "-D d -L 1");
    ASSERT_NE(g, nullptr);
    g->ComputeLossReport();
    // The worst window stays at exactly 1.0, because the total-loss bucket does not add a 100 %
    // value to the mean.
    EXPECT_NEAR(g->m_dWorstLoss[0], 1.0, 1e-12);
}

TEST(GraphsAndReport, SortAndQuickSelect) {
    TempDir dir;
    const std::pair<long long, long long> ok{500, 0}, none{0, 0};
    std::vector<Rec> recs{R(1, 0, 1000, 0, 0)};
    long long rpc = 0;
    // A connection loss and a loss event that start together, detected in that order.
    for (auto [got, lost] : {none, none, ok, ok}) {
        rpc += got;
        recs.push_back(R(1, 0, recs.back().time + 10, rpc, 0));
    }
    LogSpec spec;
    spec.records = recs;
    auto g = Generate(testlog::WriteLog(dir, "a.voip", spec), "-D d -L 1 -d con:1:0 -d loss:10:50:0");
    ASSERT_NE(g, nullptr);
    g->DetectEvents();
    ASSERT_EQ(g->Events().size(), 2u);
    ASSERT_EQ(g->Events()[0].m_tStart, g->Events()[1].m_tStart);
    const int firstType = g->Events()[0].m_nType;
    // Sorting by start must be stable, or two events with equal starts could swap.
    g->SortEvents();
    EXPECT_EQ(g->Events()[0].m_nType, firstType);  // equal starts keep their order

    // The values hold a repeated 2, and k runs over every index. Each call gets a fresh copy, so
    // no result depends on what an earlier call did to the array.
    int values[] = {9, 3, 7, 1, 8, 2, 2, 6};
    for (int k = 0; k < 8; ++k) {
        int copy[8];
        std::copy(std::begin(values), std::end(values), copy);
        int sorted[8];
        std::copy(std::begin(values), std::end(values), sorted);
        std::sort(std::begin(sorted), std::end(sorted));
        EXPECT_EQ(QuickSelect(copy, 8, k), sorted[k]) << k;
    }
    // Asking for index 8 of 8 values gives 0 rather than a value from beyond the array.
    EXPECT_EQ(QuickSelect(values, 8, 8), 0);
}
