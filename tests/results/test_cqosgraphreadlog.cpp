// Reading the test log, the record selection, interval figures and time buckets, on logs
// written by the independent Python writer.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>

#include "generator.h"
#include "testlog/testlogformat.h"

using namespace resultstest;

namespace {

// Ten records of line 1, downstream, 10 s apart.
std::vector<Rec> TenRecords() {
    std::vector<Rec> recs;
    for (int i = 0; i < 10; ++i) recs.push_back(R(1, 0, 1000 + 10 * i, 100 * i, 0));
    return recs;
}

std::string Fails(const std::string& path, const std::string& options = "-D d") {
    auto g = Generate(path, options);
    EXPECT_EQ(g, nullptr);
    return QosGraphError();
}

}  // namespace

TEST(QosGraphReadLog, RecordBoundAndFragments) {
    TempDir dir;
    // A 60-byte header and 10 records: 400 bytes, a bound of 12, all 10 read.
    LogSpec spec;
    spec.useRawHeader = true;
    spec.rawHeader = "[VoipLog]\nTest=ABCDEFGHIJ\nG729=1\nG711=0\nResolution=10\n[End]\n";
    ASSERT_EQ(spec.rawHeader.size(), 60u);
    spec.records = TenRecords();
    auto g = Generate(testlog::WriteLog(dir, "a.voip", spec), "-D d");
    ASSERT_NE(g, nullptr) << QosGraphError();
    EXPECT_EQ(g->RecordCount(), 10u);
    EXPECT_EQ(g->DirectionRecordCount(), 10u);
    EXPECT_EQ(g->m_nG729Lines, 1);

    // The last record short of its final two bytes is not read; nor is any shorter fragment.
    for (int trailing : {32, 1}) {
        spec.records = TenRecords();
        spec.records.pop_back();
        spec.trailing = trailing;
        auto h = Generate(testlog::WriteLog(dir, "b.voip", spec), "-D d");
        ASSERT_NE(h, nullptr) << QosGraphError();
        EXPECT_EQ(h->RecordCount(), 9u) << trailing;
        EXPECT_EQ(h->m_tEnd, 1080);
    }
}

TEST(QosGraphReadLog, LogsWithoutACompleteRecordCannotBeRead) {
    TempDir dir;
    LogSpec spec;
    // A header alone (52+ bytes, so the bound is above 0), then one with a 33-byte fragment.
    for (int trailing : {0, 33}) {
        spec.trailing = trailing;
        const std::string path = testlog::WriteLog(dir, "h.voip", spec);
        EXPECT_EQ(Fails(path), "1,Can't read " + path + "\n") << trailing;
    }
}

TEST(QosGraphReadLog, ForeignAndDamagedHeadersAreRefused) {
    TempDir dir;
    struct Case {
        const char* header;
        const char* error;
    } const cases[] = {
        {"GIF89a......", "1,log file doesn't start with [VoipLog]\n"},
        {"[VoipLog]", "1,log file doesn't start with [VoipLog]\n"},  // 9 bytes
        {"[VoipLogger]\n[End]\n", "1,log file doesn't start with [VoipLog]\n"},
        {"[VoipLog]\nTest=A\nG729=1\nG711=1\n", "1,log file header doesn't end with [End]\n"},
        {"[VoipLog]\nG729=two\n[End]\n", "1,log file header has a bad line count 'G729=two'\n"},
        {"[VoipLog]\nG711=999\n[End]\n", "1,log file header has a bad line count 'G711=999'\n"},
    };
    for (const Case& c : cases) {
        LogSpec spec;
        spec.useRawHeader = true;
        spec.rawHeader = c.header;
        spec.records = TenRecords();
        EXPECT_EQ(Fails(testlog::WriteLog(dir, "d.voip", spec)), c.error) << c.header;
    }
    LogSpec longLine;
    longLine.useRawHeader = true;
    longLine.rawHeader = "[VoipLog]\nTest=" + std::string(2000, 'x') + "\n[End]\n";
    longLine.records = TenRecords();
    EXPECT_EQ(Fails(testlog::WriteLog(dir, "l.voip", longLine)), "1,log file header has a line over 1023 characters\n");
    // Unknown header lines, and CR LF line ends, are passed over.
    LogSpec crlf;
    crlf.useRawHeader = true;
    crlf.rawHeader = "[VoipLog]\r\n";  // the tenth byte must end the first line
    crlf.records = TenRecords();
    EXPECT_EQ(Fails(testlog::WriteLog(dir, "c.voip", crlf)), "1,log file doesn't start with [VoipLog]\n");
    crlf.rawHeader = "[VoipLog]\nColour=red\r\nG729=4\r\nG711=2\r\n[End]\r\n";
    auto g = Generate(testlog::WriteLog(dir, "c.voip", crlf), "-D d");
    ASSERT_NE(g, nullptr) << QosGraphError();
    EXPECT_EQ(g->m_nG729Lines, 4);
    EXPECT_EQ(g->m_nG711Lines, 2);

    EXPECT_EQ(Fails(dir.File("missing.voip")), "1,Can't open " + dir.File("missing.voip") + "\n");
}

TEST(QosGraphReadLog, HeaderCountsAndAveragesOverNoLines) {
    TempDir dir;
    LogSpec spec;
    spec.g729 = 5;
    spec.noG711Line = true;
    spec.records = TenRecords();
    auto g = Generate(testlog::WriteLog(dir, "a.voip", spec), "-D d");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_nG729Lines, 5);
    EXPECT_EQ(g->m_nG711Lines, 0);

    spec.g729 = 0;
    spec.g711 = 0;
    spec.noG711Line = false;
    const std::string path = testlog::WriteLog(dir, "z.voip", spec);
    EXPECT_EQ(Fails(path, "-D d -A 1"), "1,log file header gives no test lines (G729=0, G711=0): no average\n");
    EXPECT_NE(Generate(path, "-D d -A 0"), nullptr);  // a single line needs no count
}

TEST(QosGraphReadLog, TimeSpanDefaultsAndRefusals) {
    TempDir dir;
    LogSpec spec;
    spec.records = TenRecords();  // 1000 .. 1090
    const std::string path = testlog::WriteLog(dir, "a.voip", spec);
    struct Case {
        const char* options;
        long long start, end;
        int buckets;
    } const cases[] = {
        {"-D d", 1000, 1090, 10},
        {"-D d -e 5000", 1000, 1090, 10},        // later than the last record: the last
        {"-D d -s 900 -e 1045", 900, 1045, 15},  // earlier than the first: kept
        {"-D d -s -5 -e 0", 1000, 1090, 10},
        {"-D d -s 1001", 1001, 1090, 9},
    };
    for (const Case& c : cases) {
        auto g = Generate(path, c.options);
        ASSERT_NE(g, nullptr) << c.options << QosGraphError();
        EXPECT_EQ(g->m_tStart, c.start) << c.options;
        EXPECT_EQ(g->m_tEnd, c.end) << c.options;
        EXPECT_EQ(g->BucketCount(), c.buckets) << c.options;
    }
    EXPECT_EQ(Fails(path, "-D d -s 1090"), "1,pinggraph failed to calculate number of records start=1090 end=1090\n");
    EXPECT_EQ(Fails(path, "-D d -s 2000"), "1,pinggraph failed to calculate number of records start=2000 end=1090\n");
    LogSpec one;
    one.records = {R(1, 0, 1000, 0, 0)};
    EXPECT_EQ(Fails(testlog::WriteLog(dir, "one.voip", one)),
              "1,pinggraph failed to calculate number of records start=1000 end=1000\n");
    // A span beyond the longest one allowed is refused rather than bucketed.
    LogSpec wide;
    wide.records = {R(1, 0, 1000000, 0, 0), R(1, 0, 1000000 + CQosGraph::kMaxSpan + 10, 0, 0)};
    EXPECT_EQ(Fails(testlog::WriteLog(dir, "wide.voip", wide)),
              "1,time span too long start=1000000 end=" + std::to_string(1000000 + CQosGraph::kMaxSpan + 10) + "\n");
}

TEST(QosGraphReadLog, RecordSelection) {
    TempDir dir;
    LogSpec spec;
    spec.g729 = 2;
    spec.g711 = 1;  // lines 1 to 3 are averaged
    // The records are laid out as the walk meets them.
    // clang-format off
    spec.records = {
        R(1, 0, 1000, 0, 0),   R(2, 0, 1000, 0, 0),  R(1, 1, 1000, 0, 0),  R(4, 0, 1005, 0, 0),
        R(0, 0, 1005, 0, 0),   R(3, 0, 1010, 0, 0),  R(1, 0, 1010, 10, 0), R(2, 1, 1200, 0, 0),
        R(1, 0, 1100, 20, 0),  // later than -e 1050: ends the walk ...
        R(2, 0, 1020, 30, 0),  // ... also for records further on that lie inside the span
        R(1, 0, 1040, 40, 0),  R(5, 0, 1300, 0, 0),
    };
    // clang-format on
    const std::string path = testlog::WriteLog(dir, "sel.voip", spec);
    struct Case {
        const char* options;
        bool averaged;
        std::vector<std::pair<int, long long>> used;  // line and time of each used record
        std::vector<bool> hasPrevious;
    } const cases[] = {
        {"-D d -L 1 -e 1050", false, {{1, 1000}, {1, 1010}}, {false, true}},
        {"-D d -A 1 -e 1050", true, {{1, 1000}, {2, 1000}, {3, 1010}, {1, 1010}}, {false, false, false, true}},
        {"-D d -L 4 -e 1050", false, {{4, 1005}}, {false}},
        {"-D d -L 0 -e 1050", false, {{0, 1005}}, {false}},  // line 0 can be asked for alone
        // The end defaults to the time of the file's last record, 1300.
        {"-D u -A 1", true, {{1, 1000}, {2, 1200}}, {false, false}},
        {"-D d -L 1 -s 1005", false, {{1, 1010}, {1, 1100}, {1, 1040}}, {false, true, true}},
    };
    for (const Case& c : cases) {
        auto g = Generate(path, c.options);
        ASSERT_NE(g, nullptr) << c.options << ": " << QosGraphError();
        std::vector<std::pair<int, long long>> used;
        std::vector<bool> previous;
        g->ForEachUsed(c.averaged, [&](const QosLogRecord& r, const QosLogRecord* p) {
            used.emplace_back(r.GetLine(), r.time);
            previous.push_back(p != nullptr);
            if (p != nullptr) {
                EXPECT_EQ(p->GetLine(), r.GetLine());
            }
        });
        EXPECT_EQ(used, c.used) << c.options;
        EXPECT_EQ(previous, c.hasPrevious) << c.options;
    }
}

TEST(QosGraphReadLog, IntervalFigures) {
    struct Case {
        unsigned rpc0, loss0, rpc1, loss1;
        double expected, received;
        bool reset;
    } const cases[] = {
        {0, 0, 97, 3, 3.0, 300.0 / 97, false},  // 3 lost with 97 received
        {100, 0, 199, 1, 1.0, 100.0 / 99, false},
        {100, 0, 200, 1, 100.0 / 101, 1.0, false},
        {100, 5, 100, 5, 100, 100, false},  // nothing arrived
        {100, 5, 100, 9, 100, 100, false},
        {500, 9, 20, 0, 0, 0, true},          // a new call: counters went down
        {500, 9, 600, 2, 0, 0, true},         // loss counter alone went down
        {0, 0, 1, 5, 500.0 / 6, 100, false},  // more lost than received: capped at 100
    };
    for (const Case& c : cases) {
        QosLogRecord p, q;
        p.rpc = c.rpc0;
        p.loss = c.loss0;
        q.rpc = c.rpc1;
        q.loss = c.loss1;
        const CQosGraph::Interval i = CQosGraph::IntervalOf(p, q);
        EXPECT_EQ(i.reset, c.reset);
        EXPECT_NEAR(CQosGraph::LossVsExpected(i), c.expected, 1e-12) << c.rpc1 << "/" << c.loss1;
        EXPECT_NEAR(CQosGraph::LossVsReceived(i), c.received, 1e-12) << c.rpc1 << "/" << c.loss1;
    }
}

TEST(QosGraphReadLog, BucketsAndNegativeDelays) {
    TempDir dir;
    LogSpec spec;
    spec.records = {R(1, 0, 1000, 0, 0, 65535), R(1, 0, 1009, 0, 0, 40000), R(1, 0, 1010, 0, 0, 32767),
                    R(1, 0, 1035, 0, 0, 32768)};
    auto g = Generate(testlog::WriteLog(dir, "b.voip", spec), "-D d");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->BucketCount(), 4);  // (1035 - 1000) / 10 + 1
    const std::pair<long long, int> buckets[] = {{999, -1}, {1000, 0}, {1009, 0}, {1010, 1}, {1035, 3}, {1040, -1}};
    for (auto [t, k] : buckets) EXPECT_EQ(g->BucketOf(t), k) << t;
    EXPECT_EQ(g->BucketStart(3), 1030);
    // A delay stored as a negative 16-bit number becomes its magnitude.
    const WORD rtd[] = {1, 25536, 32767, 32768};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g->DirectionRecord(i).rtd, rtd[i]);
}

TEST(QosGraphReadLog, TypedTimesUnderSeveralZones) {
    TempDir dir;
    LogSpec spec;
    spec.records = {R(1, 0, 1700000000, 0, 0), R(1, 0, 1800000000, 0, 0)};
    const std::string path = testlog::WriteLog(dir, "t.voip", spec);
    struct Case {
        const char* tz;
        const char* text;
        int offset;  // -z, seconds
    } const cases[] = {
        {"UTC", "2024/03/10-14:30:00", 0},
        {"America/New_York", "2024/03/10-02:30:00", -4 * 3600},  // the hour that DST skips there
        {"America/New_York", "2024/11/03-01:30:00", -5 * 3600},  // the hour that repeats
        {"Asia/Kolkata", "2024/07/01-09:15:00", 19800},
        {"Australia/Adelaide", "2024/01/15-23:59:59", 37800},
        {"America/St_Johns", "2024/06/01-00:00:00", -9000},
        {"Asia/Kathmandu", "2024/12/31-12:00:00", 20700},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases)
        commands.push_back(std::string("parse ") + c.tz + " " + c.text + " " + std::to_string(c.offset));
    const std::vector<std::string> expected = TimeOracle(commands);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ScopedTz tz(c.tz);
        char hours[32];
        std::snprintf(hours, sizeof hours, "%.6f", c.offset / 3600.0);
        auto g = Generate(path, std::string("-D d -S ") + c.text + " -E 2025/02/01-00:00:00 -z " + hours);
        ASSERT_NE(g, nullptr) << c.tz << ": " << QosGraphError();
        EXPECT_EQ(std::to_string(g->m_tStart), expected[i]) << c.tz << " " << c.text;
    }
    EXPECT_EQ(Fails(path, "-D d -S 2024/03/10"), "1,Wrong start time '2024/03/10'\n");
    EXPECT_EQ(Fails(path, "-D d -E yesterday"), "1,Wrong end time 'yesterday'\n");
}

// Another program may cut the log short after it was read (copy a new log over it): the
// records read stay as they were read, and nothing that comes after the read ends the process.
// Read again, the log is what is left of it.
TEST(QosGraphReadLog, ALogCutAfterItWasReadKeepsWhatWasRead) {
    TempDir dir;
    LogSpec spec;
    spec.g729 = 3;
    for (int p = 0; p < 400; ++p)
        for (int line = 1; line <= 3; ++line)
            spec.records.push_back(R(line, 0, 1000 + 10LL * p, 500LL * p, p / 9, 80, 60));
    const std::string path = testlog::WriteLog(dir, "cut.voip", spec);
    auto g = Generate(path, "-D d -A 1 -d con:1:0 -d loss:30:3:0 -d delay:1:50:0:0 -d jitter:1:40:0:0");
    ASSERT_NE(g, nullptr);
    const size_t kept = g->DirectionRecordCount();
    ASSERT_EQ(kept, 1200u);
    EXPECT_EQ(g->DirectionRecord(kept - 1).time, 1000u + 3990);

    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    g->DetectEvents();
    g->DrawDelayGraphAverage();
    g->DrawLossGraphAverage();
    g->ComputeDelayReport();
    g->ComputeLossReport();
    for (const QosEvent& e : g->Events()) EXPECT_TRUE(std::isfinite(e.m_dMeanDelay));
    const QosLogRecord last = g->DirectionRecord(kept - 1);
    EXPECT_EQ(last.time, 1000u + 3990);
    EXPECT_EQ(last.rpc, 500u * 399);

    // One record is left, and one second is no span.
    EXPECT_NE(g->ReadLog(), 0);
    EXPECT_EQ(std::string(QosGraphError()).rfind("1,pinggraph", 0), 0u) << QosGraphError();
    EXPECT_EQ(g->RecordCount(), 1u);
}

namespace {

// The process's resident memory in kB, from /proc/self/status.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

// Generations give their stores of records back for the next one, which takes them instead of
// new memory; ReleaseSpareStores frees them, and the process's resident memory falls by the
// records they held.
TEST(QosGraphReadLog, StoresKeptForTheNextGenerationUntilReleased) {
    TempDir dir;
    LogSpec spec;
    for (int p = 0; p < 25000; ++p)
        for (int line = 1; line <= 2; ++line)
            for (int remote = 0; remote < 2; ++remote)
                spec.records.push_back(R(line, remote, 1000 + 10LL * p, 500LL * (p + 1), p / 10, 40, 60));
    const std::string path = testlog::WriteLog(dir, "big.voip", spec);
    ReleaseSpareStores();
    ASSERT_EQ(SpareStoreCount(), 0);

    auto generate = [&] {
        CQosGraph g;
        g.SetLogPath(path.c_str());
        char line[] = "qosgraph -D d";
        ASSERT_EQ(g.Run(line), 0) << QosGraphError();
        g.KeepOtherDirection(true);  // both directions kept: two stores
        ASSERT_EQ(g.ReadLog(), 0) << QosGraphError();
        EXPECT_EQ(g.DirectionRecordCount(), 50000u);
        EXPECT_EQ(SpareStoreCount(), 0) << "the stores given back were taken again";
    };
    generate();
    EXPECT_EQ(SpareStoreCount(), 2);
    generate();
    EXPECT_EQ(SpareStoreCount(), 2);

    const long before = ResidentKb();
    ReleaseSpareStores();
    const long after = ResidentKb();
    EXPECT_EQ(SpareStoreCount(), 0);
    ASSERT_GT(before, 0);
    // 100000 records of 34 bytes were written into the two stores.
    EXPECT_GE(before - after, 100000L * TESTLOG_RECORD_SIZE / 1024 * 9 / 10) << before << " kB -> " << after << " kB";

    // The next generation works as the first did.
    generate();
    ReleaseSpareStores();
}
