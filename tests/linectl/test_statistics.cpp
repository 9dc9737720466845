// Call statistics and their publication: how an ended call counts, the row numbering, the loss
// and jitter thresholds, and the published keys and values against a golden text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "linectltest.h"
#include "platform/systemtime.h"
#include "platform/tickcount.h"
#include "testsupport/tempdir.h"

using namespace linectltest;

namespace {

using Published = std::vector<std::pair<std::string, std::string>>;

// The list alternates key and value. The i + 1 bound drops an unpaired trailing entry instead of
// reading past the end.
Published Pairs(CTKStringList& list) {
    Published out;
    for (int i = 0; i + 1 < list.GetCount(); i += 2)
        out.emplace_back(static_cast<const char*>(*list.GetAt(i)), static_cast<const char*>(*list.GetAt(i + 1)));
    return out;
}

Published Publish(CSNMPDeviceStats& device) {
    CTKStringList list(128, TRUE);
    device.PublishRows(list);
    return Pairs(list);
}

// Returns the first value for the key. "(absent)" is no published number, so a missing key fails
// the comparison.
std::string Value(const Published& published, const std::string& key) {
    for (const auto& [k, v] : published)
        if (k == key) return v;
    return "(absent)";
}

// A device as the line controller builds it, with the given trunks.
CSmartPtr<CSNMPDeviceStats> Device(std::initializer_list<const char*> trunks, double lossThreshold = 1.0,
                                   int jitterThreshold = 59) {
    // Type 2, value 1 is a numbering where a single trunk's rows share the All-Trunks indexes 3 to
    // 5 (see RowNumbering), so "|3" keys name the lone trunk's TOTAL row. NumberRows runs after
    // every AddTrunk because the indexes depend on the trunk count.
    CSmartPtr<CSNMPDeviceStats> d(new CSNMPDeviceStats);
    d->Init(TRUE, 2, 1, "gw", 4, lossThreshold, jitterThreshold);
    for (const char* t : trunks) d->AddTrunk(t, 2);
    d->NumberRows();
    return d;
}

// Only the counts the tests read are set; {} zeroes every other field.
SNMPStatistics Media(DWORD expected, DWORD received, DWORD maxDepth = 0, uint64_t depthSum = 0, DWORD samples = 0) {
    SNMPStatistics s{};
    s.dwExpected = expected;
    s.dwReceived = received;
    s.dwMaxJitterBufferSize = maxDepth;
    s.qwSumJitterBufferSize = depthSum;
    s.dwJitterBufferSamples = samples;
    return s;
}

// Every case reports one outgoing call (TRUE) on a fresh device. The table shows the rules: a
// connected call adds Completed to its failure category, but never Rejected. A normal end that
// never connected is Rejected. The no-answer flag on an unconnected call counts only NoAnswer. The
// error flag adds Errors and Rejected.
TEST(CallStatistics, HowAnEndedCallCounts) {
    enum Counter { Busy, NoAnswer, Completed, Timeout, SNA, NLA, BadNumber, Rejected, Errors, kCounters };
    struct Case {
        int status;
        bool connected;
        bool noAnswer;
        bool error;
        std::vector<Counter> counted;
    };
    const Case cases[] = {
        {17, false, false, false, {Busy}},
        {486, false, false, false, {Busy}},
        {102, false, false, false, {Timeout}},
        {408, false, false, false, {Timeout}},
        {504, false, false, false, {Timeout}},
        {408, true, false, false, {Completed, Timeout}},  // a connected call that timed out
        {63, false, false, false, {SNA}},
        {503, false, false, false, {SNA}},
        {34, false, false, false, {NLA}},
        {1, false, false, false, {BadNumber}},
        {28, false, false, false, {BadNumber}},
        {41, false, false, false, {BadNumber}},
        {404, false, false, false, {BadNumber}},
        {410, false, false, false, {BadNumber}},
        {484, false, false, false, {BadNumber}},
        {485, false, false, false, {BadNumber}},
        {604, false, false, false, {BadNumber}},
        {0, true, false, false, {Completed}},
        {16, true, false, false, {Completed}},
        {31, true, false, false, {Completed}},
        {200, true, false, false, {Completed}},
        {200, false, false, false, {Rejected}},  // a normal end that never connected
        {16, false, false, false, {Rejected}},
        {480, false, false, false, {Rejected}},
        {21, false, false, false, {Rejected}},
        {-5, false, false, false, {Rejected}},
        {486, false, true, false, {NoAnswer}},        // unanswered with the flag: nothing else
        {486, true, true, false, {Completed, Busy}},  // the flag does not apply to a connected call
        {0, false, false, true, {Errors, Rejected}},
    };
    for (const Case& c : cases) {
        CSmartPtr<CSNMPDeviceStats> d = Device({"only"});
        d->CallOffered("only", TRUE);
        if (c.connected) d->CallAnswered("only", TRUE);
        d->CallEnded("only", TRUE, c.status, GetTickCount(), c.connected, c.noAnswer, c.error);
        CLockUnlock lock(d->GetLock());
        // An outgoing call must count identically on the trunk's TOTAL row and on its FROM row.
        for (int kind : {SNMP_ROW_TOTAL, SNMP_ROW_FROM}) {
            CSmartPtr<CSNMPTrunkStats> row;
            ASSERT_TRUE(d->FindTrunkStats("only", kind, row));
            const DWORD got[kCounters] = {row->GetBusy(),      row->GetNoAnswer(),           row->GetCompleted(),
                                          row->GetTimeout(),   row->GetServiceUnavailable(), row->GetNoLineAvailable(),
                                          row->GetBadNumber(), row->GetRejected(),           row->GetErrors()};
            for (int k = 0; k < kCounters; ++k) {
                // A counter that is not listed must stay 0, so counting on an extra counter also
                // fails the case.
                const bool expected = std::find(c.counted.begin(), c.counted.end(), k) != c.counted.end();
                EXPECT_EQ(got[k], expected ? 1u : 0u) << "status " << c.status << " counter " << k << " row " << kind;
            }
            // Ending the call must take it out of both gauges, whether or not it was connected.
            EXPECT_EQ(row->GetActiveCalls(), 0u);
            EXPECT_EQ(row->GetConnectedCalls(), 0u);
        }
        CSmartPtr<CSNMPTrunkStats> to;
        // The TO row must stay untouched by an outgoing call.
        ASSERT_TRUE(d->FindTrunkStats("only", SNMP_ROW_TO, to));
        EXPECT_EQ(to->GetOffered(), 0u);
    }
}

// Each trunk owns three consecutive indexes, for TOTAL, FROM and TO (kind 0 to 2). With type 2,
// one trunk shares 3 to 5 with All-Trunks, while three trunks start at 9, 15 and 21 (a stride of
// 6) after All-Trunks at 3. With type 1, value 1 gives a stride of 6 from 6 and value 0 a stride
// of 3 from 3; a lone type 1 trunk shares 0 with All-Trunks.
TEST(CallStatistics, RowNumbering) {
    struct Case {
        int deviceType;
        int deviceValue;
        std::vector<int> trunkTypes;
        std::vector<int> firstIndexes;  // the TOTAL row of each trunk
        int allTrunksFirst;
    };
    const Case cases[] = {
        {2, 1, {2}, {3}, 3},  // one trunk takes the All-Trunks numbers
        {2, 1, {2, 2, 2}, {9, 15, 21}, 3},
        {1, 1, {1, 1}, {6, 12}, 0},
        {1, 0, {1, 1}, {3, 6}, 0},
        {1, 1, {1}, {0}, 0},
    };
    for (const Case& c : cases) {
        CSmartPtr<CSNMPDeviceStats> d(new CSNMPDeviceStats);
        d->Init(TRUE, c.deviceType, c.deviceValue, "gw", 4, 1.0, 59);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.trunkTypes.size(); ++i) {
            names.push_back("t" + std::to_string(i));
            d->AddTrunk(names.back().c_str(), c.trunkTypes[i]);
        }
        d->NumberRows();
        CLockUnlock lock(d->GetLock());
        for (size_t i = 0; i < names.size(); ++i)
            for (int kind = 0; kind < 3; ++kind) {
                CSmartPtr<CSNMPTrunkStats> row;
                ASSERT_TRUE(d->FindTrunkStats(names[i].c_str(), kind, row));
                EXPECT_EQ(row->GetIndex(), c.firstIndexes[i] + kind) << "type " << c.deviceType << " trunk " << i;
                EXPECT_EQ(row->GetKind(), kind);
            }
        for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(d->GetAllTrunksRow(kind)->GetIndex(), c.allTrunksFirst + kind);
    }
}

TEST(CallStatistics, RowsAReportReaches) {
    // One trunk: any name counts on it.
    CSmartPtr<CSNMPDeviceStats> one = Device({"default"});
    // An incoming call (FALSE) on an unknown name lands on the single trunk's TO row. The separate
    // All-Trunks TOTAL object stays 0 here.
    one->CallOffered("elsewhere", FALSE);
    {
        CLockUnlock lock(one->GetLock());
        CSmartPtr<CSNMPTrunkStats> to;
        ASSERT_TRUE(one->FindTrunkStats("default", SNMP_ROW_TO, to));
        EXPECT_EQ(to->GetOffered(), 1u);
        EXPECT_EQ(one->GetAllTrunksRow(SNMP_ROW_TOTAL)->GetOffered(), 0u);
    }
    // Two trunks: the trunk's TOTAL and direction rows and the All-Trunks TOTAL and direction
    // rows; a name no trunk has (a trunk name cut short by a line) only the All-Trunks rows.
    CSmartPtr<CSNMPDeviceStats> two = Device({"east", "west"});
    two->CallOffered("east", TRUE);
    two->CallOffered("north", FALSE);
    CLockUnlock lock(two->GetLock());
    auto offered = [&](const char* trunk, int kind) {
        CSmartPtr<CSNMPTrunkStats> row;
        // 99 marks a row that was not found; no count in this test can reach it.
        return two->FindTrunkStats(trunk, kind, row) ? row->GetOffered() : 99u;
    };
    EXPECT_EQ(offered("east", SNMP_ROW_TOTAL), 1u);
    EXPECT_EQ(offered("east", SNMP_ROW_FROM), 1u);
    EXPECT_EQ(offered("east", SNMP_ROW_TO), 0u);
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(offered("west", kind), 0u);
    EXPECT_EQ(offered("north", SNMP_ROW_TOTAL), 99u);
    EXPECT_EQ(two->GetAllTrunksRow(SNMP_ROW_TOTAL)->GetOffered(), 2u);
    EXPECT_EQ(two->GetAllTrunksRow(SNMP_ROW_FROM)->GetOffered(), 1u);
    EXPECT_EQ(two->GetAllTrunksRow(SNMP_ROW_TO)->GetOffered(), 1u);
    // The unknown trunk name still counts as an active call on the device.
    EXPECT_EQ(two->GetActiveCalls(), 2u);
}

// Loss is (expected - received) / expected, published in hundredths of a percent: 20 of 1000 lost
// is 2 %, published as "200". A call counts as loss-affected only strictly above the threshold,
// and for jitter only when the deepest buffer is strictly above its threshold. Receiving more than
// expected clamps to zero loss. 29 of 10000 lost must publish "29".
TEST(CallStatistics, LossAndJitterThresholds) {
    struct Case {
        const char* name;
        double lossThreshold;
        int jitterThreshold;
        std::vector<SNMPStatistics> calls;
        const char* lossCalls;
        const char* lossAverage;
        const char* affectedAverage;
        const char* jitterCalls;
    };
    const Case cases[] = {
        {"2.0 % above the default 1.00 %", 1.0, 59, {Media(1000, 980)}, "1", "200", "200", "0"},
        {"2.0 % below a threshold of 2.50 %", 2.5, 59, {Media(1000, 980)}, "0", "200", "0", "0"},
        {"exactly at the threshold", 2.0, 59, {Media(1000, 980)}, "0", "200", "0", "0"},
        {"1.5 % and 2.5 % average 2.00 %", 1.0, 59, {Media(1000, 985), Media(1000, 975)}, "2", "200", "200", "0"},
        {"more received than expected is no loss", 1.0, 59, {Media(100, 102)}, "0", "0", "0", "0"},
        {"depth 60 above the default 59", 1.0, 59, {Media(10, 10, 60)}, "0", "0", "0", "1"},
        {"depth 59 is not", 1.0, 59, {Media(10, 10, 59)}, "0", "0", "0", "0"},
        {"0.29 % is 29 hundredths, not 28", 1.0, 59, {Media(10000, 9971)}, "0", "29", "0", "0"},
        {"no figures at all count nothing", 1.0, 59, {Media(0, 0)}, "0", "0", "0", "0"},
    };
    for (const Case& c : cases) {
        CSmartPtr<CSNMPDeviceStats> d = Device({"t"}, c.lossThreshold, c.jitterThreshold);
        for (const SNMPStatistics& s : c.calls) d->AddCallQuality("t", TRUE, &s);
        const Published p = Publish(*d);
        EXPECT_EQ(Value(p, "gw|hvTrunkPacketLossCallsInterval|3"), c.lossCalls) << c.name;
        EXPECT_EQ(Value(p, "gw|hvTrunkPacketLossAveInterval|3"), c.lossAverage) << c.name;
        EXPECT_EQ(Value(p, "gw|hvTrunkPacketLossAffectedCallAveInterval|3"), c.affectedAverage) << c.name;
        EXPECT_EQ(Value(p, "gw|hvTrunkJitterCallsInterval|3"), c.jitterCalls) << c.name;
    }
}

// The line controller's "PacketLossThreshold" is in hundredths of a percent.
TEST(CallStatistics, ThresholdSettingsOfTheLineController) {
    // 0xFFFFFFFF writes no setting at all, so the default of 1.00 % applies and 2 % loss counts.
    // 250 means 2.50 %, so the same call does not count.
    for (auto [setting, counted] : {std::pair<unsigned long, const char*>{0xFFFFFFFF, "1"}, {250, "0"}}) {
        Registry registry(setting == 0xFFFFFFFF ? std::string()
                                                : Settings("SController") + Dword("PacketLossThreshold", setting));
        ControllerOptions o;
        o.instanceName = "gw";
        CSmartPtr<CSManager> m = MakeController(o);
        const SNMPStatistics s = Media(1000, 980);
        // An empty trunk name still lands on the controller's only trunk, so row 3 sees the call.
        m->GetStatistics()->AddCallQuality("", TRUE, &s);
        CTKStringList list(128, TRUE);
        m->BuildStatistics(list);
        EXPECT_EQ(Value(Pairs(list), "gw|hvTrunkPacketLossCallsInterval|3"), counted) << setting;
    }
}

TEST(CallStatistics, AnEmptyIntervalPublishesZeroesAndTheGaugesStay) {
    // The first Publish closes the interval, so the second must show zeros for every interval
    // counter on row 3. Gauges and descriptive keys are skipped.
    CTestTickClock clock(5000);
    CSmartPtr<CSNMPDeviceStats> d = Device({"t"});
    d->CallOffered("t", TRUE);
    d->CallAnswered("t", TRUE);
    clock.Advance(1000);
    d->CallAlerted("t", TRUE, 5000);
    d->CallOffered("t", TRUE);
    d->CallEnded("t", TRUE, 0, 5000, TRUE, FALSE, FALSE);
    Publish(*d);
    const Published p = Publish(*d);  // nothing happened since the first
    for (const auto& [key, value] : p) {
        if (key.find("|3") == std::string::npos) continue;
        if (key.find("hvTrunkActiveCalls") != std::string::npos ||
            key.find("hvTrunkConnectedCalls|") != std::string::npos || key.find("DataType") != std::string::npos ||
            key.find("hvTrunkType") != std::string::npos || key.find("Status") != std::string::npos ||
            key.find("hvTrunkName") != std::string::npos)
            continue;
        EXPECT_EQ(value, "0") << key;
    }
    // Two offers and one end leave one call active. The ended call was the answered one, so
    // nothing is still connected.
    EXPECT_EQ(Value(p, "gw|hvTrunkActiveCalls|3"), "1");
    EXPECT_EQ(Value(p, "gw|hvTrunkConnectedCalls|3"), "0");
}

TEST(CallStatistics, DisabledStatisticsPublishOnlyTheApplicationKeys) {
    // Setting EnableMemcachedSNMP to 0 disables statistics. Reports count nothing, no trunk rows
    // exist, and BuildStatistics publishes only the five application pairs.
    Registry registry(Settings("SController") + Dword("EnableMemcachedSNMP", 0));
    ControllerOptions o;
    o.instanceName = "gw";
    CSmartPtr<CSManager> m = MakeController(o);
    CSmartPtr<CSNMPDeviceStats> s = m->GetStatistics();
    s->CallOffered("", TRUE);
    EXPECT_EQ(s->GetActiveCalls(), 0u);
    EXPECT_EQ(s->GetTrunkCount(), 0u);
    CTKStringList list(128, TRUE);
    m->BuildStatistics(list);
    const Published p = Pairs(list);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"|hvAppName", "gw"}));
    EXPECT_EQ(p[4], (std::pair<std::string, std::string>{"|hvAppType", "SIPGateway"}));
}

// The golden text: sections "[name]" of "key = value" lines.
std::map<std::string, std::string> GoldenSections() {
    // Blank lines and '#' lines are skipped, and a "[name]" line starts a section. substr drops
    // the first and last characters, so the closing bracket must end the line. Lines before any
    // header collect under the empty name.
    std::map<std::string, std::string> sections;
    std::istringstream in(testsupport::ReadFile(std::string(VQ_TESTDATA) + "/linectl/published.txt"));
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        sections[current] += line + "\n";
    }
    return sections;
}

std::string Text(const Published& p) {
    std::string out;
    // Renders the pairs in the golden file's "key = value" line format, in published order, so any
    // difference in order or spacing fails too.
    for (const auto& [k, v] : p) out += k + " = " + v + "\n";
    return out;
}

// 2024-01-01 00:00:00 UTC as a file time.
constexpr ULONGLONG kBuilt = (1704067200ull * 1000000 + FILETIME_UNIX_EPOCH_US) * 10;
// One hour in file-time units of 100 ns: 3600 × 10,000,000.
constexpr ULONGLONG kOneHour = 3600ull * 10000000;

// The publication of a controller named gw1, built at kBuilt on tick 100000 with the given
// settings, after `calls` reported to its statistics; published an hour after it was built.
template <class F>
std::string PublishedAfter(const std::string& settings, F calls) {
    // Both clocks are fixed, so every time and duration the statistics record is reproducible. The
    // wall clock moves an hour past the build time only just before publishing.
    Registry registry(settings);
    CTestTickClock tick(100000);
    CTestSystemClock wall(kBuilt);
    ControllerOptions o;
    o.instanceName = "gw1";
    CSmartPtr<CSManager> m = MakeController(o);
    calls(*m->GetStatistics(), tick);
    wall.Set(kBuilt + kOneHour);
    CTKStringList list(128, TRUE);
    m->BuildStatistics(list);
    return Text(Pairs(list));
}

TEST(StatisticsPublication, KeysAndValuesForOneAndForTwoTrunks) {
    const auto golden = GoldenSections();
    // Exactly the "one trunk" and "two trunks" sections are expected, so a stray or misspelt
    // header fails here.
    ASSERT_EQ(golden.size(), 2u);
    // An outgoing call answered after 150 ms, ended after a minute with 2 % loss and a 60 ms
    // deepest jitter buffer; an offered call ended busy.
    EXPECT_EQ(PublishedAfter("",
                             [](CSNMPDeviceStats& s, CTestTickClock& tick) {
                                 s.CallOffered("default", TRUE);
                                 tick.Advance(150);
                                 s.CallAlerted("default", TRUE, 100000);
                                 s.CallAnswered("default", TRUE);
                                 // Ticks run from 100000: the call is answered at 100150 and ended
                                 // at 160000, 60 s after the offer. The busy call runs from 160000
                                 // to 162000, and publishing happens at tick 190000.
                                 tick.Advance(59850);
                                 s.CallEnded("default", TRUE, 0, 100000, TRUE, FALSE, FALSE);
                                 const SNMPStatistics a = Media(1000, 980, 60, 4000, 100);
                                 s.AddCallQuality("default", TRUE, &a);
                                 s.CallOffered("x", FALSE);
                                 tick.Advance(2000);
                                 s.CallEnded("x", FALSE, 486, 160000, FALSE, FALSE, FALSE);
                                 const SNMPStatistics b = Media(500, 500, 40, 1000, 50);
                                 s.AddCallQuality("x", FALSE, &b);
                                 tick.Advance(28000);
                             }),
              golden.at("one trunk"));
    // east: an outgoing call answered and ended normally after 10 s; west: an offered call not
    // answered; a trunk nobody loaded: a call refused with 503; east: an offered call still
    // connected.
    EXPECT_EQ(PublishedAfter(Tables("SIPController") + Multi("SIPTrunks", {"east", "west"}),
                             [](CSNMPDeviceStats& s, CTestTickClock& tick) {
                                 s.CallOffered("east", TRUE);
                                 tick.Advance(200);
                                 s.CallAlerted("east", TRUE, 100000);
                                 s.CallAnswered("east", TRUE);
                                 // East is answered at 100200 and ends with 200 at 110000. West is
                                 // offered at 110000 and ends unanswered at 115000. North, which
                                 // no setting configures, ends with 503 at 116000. The second east
                                 // call is still connected at tick 130000 when publishing happens.
                                 tick.Advance(9800);
                                 s.CallEnded("east", TRUE, 200, 100000, TRUE, FALSE, FALSE);
                                 s.CallOffered("west", FALSE);
                                 tick.Advance(5000);
                                 s.CallEnded("west", FALSE, 487, 110000, FALSE, TRUE, FALSE);
                                 s.CallOffered("north", TRUE);
                                 tick.Advance(1000);
                                 s.CallEnded("north", TRUE, 503, 115000, FALSE, FALSE, FALSE);
                                 s.CallOffered("east", FALSE);
                                 s.CallAnswered("east", FALSE);
                                 tick.Advance(14000);
                             }),
              golden.at("two trunks"));
}

}  // namespace
