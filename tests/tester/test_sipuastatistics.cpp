// The running figures: a table of record sequences and what GetStats gives after them.
#include "tester/sipuastatistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "recordertest.h"

namespace {

// One record of line 1 as the figures see it.
struct R {
    bool up;
    long long rpc, loss, time;
    int rtd, maxjbs;
    int line = 1;
};

struct Out {
    int result;
    int rtd, maxjbs, loss, avgRtd, avgMaxJbs, windowLoss;        // up
    int dRtd, dMaxjbs, dLoss, dAvgRtd, dAvgMaxJbs, dWindowLoss;  // down
};

void Add(SIPUAStatistics& s, const R& r) {
    testlog::Rec w;
    w.line = r.line;
    w.remote = r.up ? 1 : 0;
    w.rpc = r.rpc;
    w.loss = r.loss;
    w.time = r.time;
    w.rtd = r.rtd;
    w.maxjbs = r.maxjbs;
    s.AddRecord(recordertest::MakeRecord(w));
}

Out Get(SIPUAStatistics& s) {
    Out o{};
    // Outputs that GetStats leaves alone show as -1.
    int v[12];
    for (int& x : v) x = -1;
    o.result = s.GetStats(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
    o.rtd = v[0];
    o.maxjbs = v[1];
    o.loss = v[2];
    o.avgRtd = v[3];
    o.avgMaxJbs = v[4];
    o.windowLoss = v[5];
    o.dRtd = v[6];
    o.dMaxjbs = v[7];
    o.dLoss = v[8];
    o.dAvgRtd = v[9];
    o.dAvgMaxJbs = v[10];
    o.dWindowLoss = v[11];
    return o;
}

void ExpectOut(const Out& want, const Out& got) {
    EXPECT_EQ(got.result, want.result);
    const int w[] = {want.rtd,  want.maxjbs,  want.loss,  want.avgRtd,  want.avgMaxJbs,  want.windowLoss,
                     want.dRtd, want.dMaxjbs, want.dLoss, want.dAvgRtd, want.dAvgMaxJbs, want.dWindowLoss};
    const int g[] = {got.rtd,  got.maxjbs,  got.loss,  got.avgRtd,  got.avgMaxJbs,  got.windowLoss,
                     got.dRtd, got.dMaxjbs, got.dLoss, got.dAvgRtd, got.dAvgMaxJbs, got.dWindowLoss};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g[i], w[i]) << "output " << i;
}

// A step adds records, then calls GetStats once.
struct Step {
    std::vector<R> add;
    Out want;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const R kDown{false, 500, 0, 100, 30, 60};
const Out kDownOut = {1, 0, 0, 0, 0, 0, 0, 30, 60, 0, 30, 60, 0};

Out Up(int rtd, int maxjbs, int loss, int avgRtd, int avgMaxJbs, int windowLoss) {
    // Down holds kDown alone, whose figures stay those of kDownOut after its first read.
    return {1, rtd, maxjbs, loss, avgRtd, avgMaxJbs, windowLoss, 30, 60, 0, 30, 60, 0};
}

}  // namespace

TEST(SIPUAStatistics, FiguresAfterRecordSequences) {
    const Case cases[] = {
        {"nothing yet", {{{}, {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}}}},
        {"up without down: up's current figures only",
         {{{{true, 100, 0, 10, 40, 80}}, {0, 40, 80, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1}}}},
        {"down without up: nothing", {{{kDown}, {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}}}},
        {"current figures from the newest record",
         {{{kDown, {true, 100, 0, 10, 40, 80}, {true, 290, 10, 20, 60, 100}},
           // 10 lost of 300 since nothing was used; averages (40+60)/2, (80+100)/2; window 10/(10+190)
           Up(60, 100, 33, 50, 90, 50)}}},
        {"the same newest record again: no loss, a later one without packets: all lost",
         {{{kDown, {true, 290, 10, 20, 60, 100}}, Up(60, 100, 33, 60, 100, 0)},
          {{}, Up(60, 100, 0, 60, 100, 0)},
          {{{true, 290, 10, 30, 70, 100}}, Up(70, 100, 1000, 65, 100, 0)}}},
        {"round trips of 0 are not averaged",
         {{{kDown, {true, 10, 0, 1, 0, 500}, {true, 20, 0, 2, 40, 80}, {true, 30, 0, 3, 60, 100}},
           Up(60, 100, 0, 50, 90, 0)}}},
        {"window loss between the oldest and the newest record",
         {{{kDown, {true, 1000, 0, 1, 20, 20}, {true, 1500, 5, 2, 20, 20}, {true, 1990, 10, 3, 20, 20}},
           // current: 10 lost of 2000 since nothing was used; window: 10 of 1000 between the ends
           Up(20, 20, 5, 20, 20, 10)}}},
        {"a lost count that falls back by as much as was received: no loss, no division by zero",
         {{{kDown, {true, 1000, 50, 1, 20, 20}}, Up(20, 20, 47, 20, 20, 0)},
          {{{true, 1010, 40, 2, 20, 20}}, Up(20, 20, 0, 20, 20, 500)}}},
        {"a new call (counts back to the start) shows no loss",
         {{{kDown, {true, 5000, 100, 1, 20, 20}}, Up(20, 20, 19, 20, 20, 0)},
          {{{true, 50, 0, 20, 20, 20}}, Up(20, 20, 0, 20, 20, 19)}}},
        {"records of other lines do not count",
         {{{kDown, {true, 100, 0, 10, 40, 80}, {true, 900, 900, 20, 99, 99, 2}, {false, 1, 1, 1, 1, 1, 3}},
           Up(40, 80, 0, 40, 80, 0)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SIPUAStatistics s;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            for (const R& r : c.steps[i].add) Add(s, r);
            ExpectOut(c.steps[i].want, Get(s));
        }
    }
}

TEST(SIPUAStatistics, DownFiguresComeFromTheDownRecordsAlone) {
    SIPUAStatistics s;
    Add(s, {true, 100, 50, 10, 300, 300});
    Add(s, {false, 1000, 0, 10, 40, 60});
    Add(s, {false, 1990, 10, 20, 60, 80});
    ExpectOut({1, 300, 300, 333, 300, 300, 0, 60, 80, 5, 50, 70, 10}, Get(s));
}

TEST(SIPUAStatistics, KeepsTheNewestThirtyAndResets) {
    SIPUAStatistics s;
    Add(s, kDown);
    // Forty records: rpc 100 apart, loss 1 apart, round trip 1 to 40.
    for (int i = 1; i <= 40; ++i) Add(s, {true, 100LL * i, i, i, i, 2 * i});
    // Held: records 11 to 40. Average round trip (11+40)/2 = 25 (25.5 truncated), jitter buffer
    // 51; window loss over 29 lost and 2900 received: 29*1000/2929 = 9.
    const Out o = Get(s);
    ExpectOut(Up(40, 80, 9, 25, 51, 9), o);
    s.ResetStats();
    ExpectOut({0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, Get(s));
    // After the reset the newest record counts from nothing again.
    Add(s, kDown);
    Add(s, {true, 90, 10, 5, 20, 20});
    ExpectOut(Up(20, 20, 100, 20, 20, 0), Get(s));
}
