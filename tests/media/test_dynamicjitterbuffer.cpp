#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "jitterscript.h"
#include "media/dynamicjitterbuffer.h"

namespace {

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) {
        if (!s.empty()) s += ' ';
        s += x;
    }
    return s;
}

// What a stream's figures should be at the end of a script: one report block, one period and
// one line-statistics read over the whole run.
struct Expected {
    DWORD received, expected, lost, fraction;
    DWORD duplicates, outOfOrder, late, longestGap, lostJB;
    DWORD depthMin, depthMax, depthMean;  // ms
};

struct Scenario {
    const char* name;
    const char* script;
    const char* played;
    Expected e;
    int fulls = 0;
    DWORD adaptation = 1;
    void (*tweak)(CMediaGatewaySettings&) = nullptr;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << '"' << s.name << '"'; }

void InsertWhenShallow(CMediaGatewaySettings& s) {
    s.m_dwInsertPacketNotActiveTimeout = 1;
    s.m_dwInsertPacketMinDelay = 5;
}

// clang-format off
const Scenario kScenarios[] = {
    {"in order, three frames ahead",
     "1 2 3 f 4 f 5 f f f f", "1 2 3 4 5 .",
     {5, 5, 0, 0,  0, 0, 0, 0, 0,  40, 40, 40}},
    {"first packet plays; a break in probation starts it again",
     "5 9 10 f 11 f6", "5 . . . 9 10 11",
     {4, 4, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0}},
    {"duplicates of the highest are dropped and not received",
     "1 2 3 3 f 4 f 4 f f f", "1 2 3 4 .",
     {4, 4, 0, 0,  2, 0, 0, 0, 0,  40, 40, 40}},
    {"second copy of an older packet is out of order and dropped",
     "1 2 3 4 2 f5", "1 2 3 4 .",
     {5, 5, 0, 0,  0, 1, 0, 0, 0,  60, 80, 70}},
    {"copies of the last packet played and older ones are late",
     "1 2 3 4 f3 3 2 f f", "1 2 3 4 .",
     {6, 6, 0, 0,  0, 2, 2, 0, 0,  20, 60, 33}},
    {"slot played empty, then its packet plays next",
     "1 2 4 f3 3 f f f", "1 2 . 3 4 .",
     {4, 4, 0, 0,  0, 1, 0, 1, 0,  20, 20, 20}},
    {"packet whose slot passed while the buffer was empty",
     "1 2 f f f 3 f f", "1 2 . 3 .",
     {3, 3, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0}},
    {"jump of 30 ahead counts the gap lost and starts the list again at it",
     "1 2 3 f 33 34 f4", "1 33 34 . .",
     {5, 34, 29, 218,  0, 0, 0, 29, 31,  0, 20, 10}},
    {"jump of 29 ahead keeps the stream and reserves the gap",
     "1 2 3 f 32 f f", "1 2 3",
     {4, 32, 28, 224,  0, 0, 0, 28, 0,  40, 40, 40}},
    {"more than 30 back restarts",
     "40 41 42 f 11 12 f f f", "40 11 12 .",
     {5, 5, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0}},
    {"30 back is out of order (and late here)",
     "40 41 42 f 12 f f f", "40 41 42 .",
     {4, 4, 0, 0,  0, 1, 1, 0, 0,  40, 40, 40}},
    {"full pool: 80 held, a packet 25 ahead, the stream end restarts",
     "1-80 105 106 107 f f f", "106 107 .",
     {83, 107, 24, 57,  0, 0, 0, 24, 0,  0, 0, 0}, 1},
    {"stream starting at 0 counts its first packet as expected",
     "0 1 3 4 f5", "0 1 . 3 4",
     {4, 5, 1, 51,  0, 0, 0, 1, 1,  80, 80, 80}},
    {"stream starting at 65535 wraps",
     "65535 65536 65537 65539 f5", "65535 65536 65537 . 65539",
     {4, 5, 1, 51,  0, 0, 0, 1, 1,  60, 60, 60}},
    {"packet too long for a node is dropped, its slot plays empty",
     "1 2 3! 4 f5", "1 2 . 4 .",
     {4, 4, 0, 0,  0, 0, 0, 0, 1,  40, 40, 40}},
    {"deeper than the jitter needs: a head is deleted every 101 fetches",
     "1-10@0 s11-400@0", "1-100 102-202 204-304 306-393",
     {400, 400, 0, 0,  0, 0, 0, 0, 3,  60, 200, 170}},
    {"the same without adaptation keeps every packet",
     "1-10@0 s11-400@0", "1-390",
     {400, 400, 0, 0,  0, 0, 0, 0, 0,  60, 200, 198}, 0, 0},
    {"a reserved slot is deleted after 20 fetches",
     "1-25@0 27-30@0 s31-100@0", "1-25 27-71",
     {99, 100, 1, 2,  0, 0, 0, 1, 1,  60, 600, 512}},
    {"inactive frames get an empty frame inserted after them when shallow",
     "1~ 2~ 3~ f6", "1 2 . 3 . .",
     {3, 3, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0}, 0, 1, InsertWhenShallow},
};
// clang-format on

class JitterScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(JitterScenario, PlaysAndCounts) {
    const Scenario& sc = GetParam();
    JitterScript js(100, sc.adaptation);
    if (sc.tweak) {
        CMediaGatewaySettings settings;
        sc.tweak(settings);
        js.Buffer().StartSession(&settings);
    }
    const JitterScriptRun& run = js.Run(sc.script);
    EXPECT_EQ(Join(run.played), Join(JitterScript::Expand(sc.played)));
    EXPECT_EQ(run.fullCount, sc.fulls);
    EXPECT_EQ(run.notFoundCount, 0);
    EXPECT_EQ(run.firstListError, "");

    DynamicJitterBuffer& jb = js.Buffer();
    JitterReportBlock rb{};
    jb.GetReportBlock(&rb);
    JitterPeriodStatistics ps{};
    jb.GetPeriodStatistics(&ps);
    SNMPStatistics snmp{};
    jb.GetSNMPStatistics(&snmp, FALSE);

    const Expected& e = sc.e;
    EXPECT_EQ(rb.dwReceived, e.received);
    EXPECT_EQ(snmp.dwReceived, e.received);
    EXPECT_EQ(snmp.dwExpected, e.expected);
    EXPECT_EQ(rb.dwCumulativeLost, e.lost);
    EXPECT_EQ(rb.bFractionLost, e.fraction);
    EXPECT_EQ(ps.dwDuplicatePackets, e.duplicates);
    EXPECT_EQ(ps.dwOutOfOrderPackets, e.outOfOrder);
    EXPECT_EQ(jb.GetLateCount(), e.late);
    EXPECT_EQ(ps.dwMaxConsecutivePacketLost, e.longestGap);
    EXPECT_EQ(ps.dwPacketLostJB, e.lostJB);
    EXPECT_EQ(ps.dwMinJitterBufferSize, e.depthMin);
    EXPECT_EQ(ps.dwMaxJitterBufferSize, e.depthMax);
    EXPECT_EQ(ps.dwAvgJitterBufferSize, e.depthMean);
}

INSTANTIATE_TEST_SUITE_P(Scripts, JitterScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return "row" + std::to_string(info.index);
                         });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// RFC 3550 as the oracle. A seeded stream of 20 ms frames with loss, variable delay and
// reordering is played through the buffer the way the media tick drives it (arrivals of a tick,
// then one fetch with the session clock). Every 5 s a report block is read and compared with
// appendix A.3 (expected, cumulative and fraction lost) and A.8 (interarrival jitter), both
// computed here from the same tick-quantised arrival clock.

struct Rfc3550Receiver {
    // A.1: extended highest sequence number; A.3: loss; A.8: jitter (integer form).
    uint16_t maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t baseSeq = 0;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    bool started = false;
    int packets = 0;
    int32_t transit = 0;
    uint32_t jitter = 0;  // x16

    void Receive(uint16_t seq, uint32_t ts, uint32_t arrival) {
        if (!started) {
            started = true;
            maxSeq = seq;
            baseSeq = seq;
        } else {
            const uint16_t udelta = static_cast<uint16_t>(seq - maxSeq);
            if (udelta < 3000) {
                if (seq < maxSeq) cycles += 65536;
                maxSeq = seq;
            }
        }
        ++received;
        // The jitter starts once the stream is validated (two in sequence): the first transit
        // is that of the third packet.
        if (++packets < 3) return;
        const int32_t t = static_cast<int32_t>(arrival - ts);
        if (packets == 3) {
            transit = t;
            return;
        }
        int32_t d = t - transit;
        transit = t;
        if (d < 0) d = -d;
        jitter += d - ((jitter + 8) >> 4);
    }
    uint32_t ExtendedMax() const { return cycles + maxSeq; }
    uint32_t Expected() const { return ExtendedMax() - baseSeq + 1; }
    uint32_t Lost() const { return Expected() - received; }
    uint32_t Fraction() {
        const uint32_t expected = Expected();
        const int32_t expectedInterval = static_cast<int32_t>(expected - expectedPrior);
        expectedPrior = expected;
        const int32_t receivedInterval = static_cast<int32_t>(received - receivedPrior);
        receivedPrior = received;
        const int32_t lostInterval = expectedInterval - receivedInterval;
        if (expectedInterval == 0 || lostInterval <= 0) return 0;
        return (static_cast<uint32_t>(lostInterval) << 8) / expectedInterval;
    }
};

struct Arrival {
    uint32_t tick;
    uint16_t seq;
    uint32_t ts;
};

// Frames sent every tick; 1 % lost; delays of 0 to 3 ticks with spikes of 8, order kept; 2 %
// of neighbours swapped inside one tick, so that at a tick boundary every older packet has
// either come or is lost for good.
std::vector<Arrival> MakeStream(uint32_t seed, int frames, uint16_t firstSeq, uint32_t firstTs) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Arrival> out;
    uint32_t lastTick = 1;
    for (int k = 0; k < frames; ++k) {
        const bool lost = k >= 3 && u(rng) < 0.01;
        uint32_t delay = static_cast<uint32_t>(u(rng) * 4);
        if (u(rng) < 0.01) delay = 8;
        const uint32_t tick = std::max(lastTick, 1u + static_cast<uint32_t>(k) + delay);
        if (lost) continue;
        lastTick = tick;
        out.push_back({tick, static_cast<uint16_t>(firstSeq + k), firstTs + 160u * k});
    }
    for (size_t i = 3; i + 1 < out.size(); ++i) {
        if (u(rng) < 0.02) {
            const uint32_t tick = std::max(out[i].tick, out[i + 1].tick);
            std::swap(out[i], out[i + 1]);
            out[i].tick = out[i + 1].tick = tick;
            ++i;
        }
    }
    return out;
}

TEST(JitterBufferRfc3550, ReportBlockMatchesAppendixA) {
    struct Case {
        uint32_t seed;
        uint16_t firstSeq;
        uint32_t firstTs;
    };
    const Case cases[] = {{1, 1000, 0x12345678}, {2, 64000, 0xFFFFF000}, {3, 0, 0}, {4, 65535, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const std::vector<Arrival> stream = MakeStream(c.seed, 15000, c.firstSeq, c.firstTs);
        JitterScript js(100, 1);
        DynamicJitterBuffer& jb = js.Buffer();
        Rfc3550Receiver rfc;
        size_t next = 0;
        int reports = 0;
        const uint32_t lastTick = stream.back().tick + 10;
        for (uint32_t tick = 1; tick <= lastTick; ++tick) {
            // The buffer clock stands at the previous fetch's clock while this tick's packets
            // come in.
            const uint32_t arrival = (tick - 1) * 160;
            for (; next < stream.size() && stream[next].tick == tick; ++next) {
                const Arrival& a = stream[next];
                js.Arrive(a.seq, a.ts);
                rfc.Receive(a.seq, a.ts, arrival);
            }
            js.Fetch();
            ASSERT_EQ(js.Clock(), tick * 160);
            if (tick % 250 == 0 || tick == lastTick) {
                JitterReportBlock rb{};
                jb.GetReportBlock(&rb);
                ++reports;
                ASSERT_EQ(rb.dwExtendedHighest, rfc.ExtendedMax()) << "tick " << tick;
                ASSERT_EQ(rb.dwReceived, rfc.received) << "tick " << tick;
                ASSERT_EQ(rb.dwCumulativeLost, rfc.Lost()) << "tick " << tick;
                ASSERT_EQ(rb.bFractionLost, rfc.Fraction()) << "tick " << tick;
                ASSERT_EQ(rb.dwInterarrivalJitter, rfc.jitter >> 4) << "tick " << tick;
                SNMPStatistics snmp{};
                jb.GetSNMPStatistics(&snmp, FALSE);
                ASSERT_EQ(snmp.dwExpected, rfc.Expected()) << "tick " << tick;
            }
        }
        EXPECT_GT(reports, 50);
        EXPECT_GT(rfc.Lost(), 100u);  // the stream did lose packets
        EXPECT_GT(rfc.jitter >> 4, 0u);
        EXPECT_EQ(js.Run("").fullCount, 0);
        EXPECT_EQ(js.Run("").firstListError, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Report block across reports: the cumulative loss never goes down when a missing packet turns
// up late, and each fraction covers its own interval.

TEST(JitterBufferReport, CumulativeLossKeepsItsPeakAndFractionIsPerInterval) {
    JitterScript js;
    DynamicJitterBuffer& jb = js.Buffer();
    JitterReportBlock rb{};

    js.Run("1 2 4 5");
    jb.GetReportBlock(&rb);
    EXPECT_EQ(rb.dwCumulativeLost, 1u);
    EXPECT_EQ(rb.bFractionLost, 1 * 256 / 5);

    js.Run("3 6 7");  // 3 arrives after the report that counted it lost
    jb.GetReportBlock(&rb);
    EXPECT_EQ(rb.dwReceived, 7u);
    EXPECT_EQ(rb.dwCumulativeLost, 1u);
    EXPECT_EQ(rb.bFractionLost, 0);

    js.Run("9 10");
    jb.GetReportBlock(&rb);
    EXPECT_EQ(rb.dwCumulativeLost, 1u);
    EXPECT_EQ(rb.bFractionLost, 1 * 256 / 3);
    EXPECT_EQ(rb.dwExtendedHighest, 10u);
}

// ---------------------------------------------------------------------------------------------
// Line figures: read, clear, and a clear in the middle of a stream keeps the report counts whole.

TEST(JitterBufferSNMP, ReadClearAndRestart) {
    JitterScript js;
    DynamicJitterBuffer& jb = js.Buffer();
    js.Run("1000-1002 f 1003 f 1005 f 1006 f");  // 1004 lost

    SNMPStatistics s{};
    jb.GetSNMPStatistics(&s, FALSE);
    EXPECT_EQ(s.dwReceived, 6u);
    EXPECT_EQ(s.dwExpected, 7u);
    // Depth samples from the fourth packet on, before it is placed: [1001 1002], [1002 1003],
    // [1003 1004r 1005] (the reserved slot counts).
    EXPECT_EQ(s.dwJitterBufferSamples, 3u);
    EXPECT_EQ(s.dwMaxJitterBufferSize, 60u);
    EXPECT_EQ(s.qwSumJitterBufferSize, 140u);
    JitterReportBlock rb{};
    jb.GetReportBlock(&rb);
    EXPECT_EQ(rb.dwCumulativeLost, 1u);

    SNMPStatistics untouched{};
    untouched.dwReceived = 77;
    jb.GetSNMPStatistics(&untouched, TRUE);
    EXPECT_EQ(untouched.dwReceived, 77u);
    jb.GetSNMPStatistics(&s, FALSE);
    EXPECT_EQ(s.dwReceived, 0u);
    EXPECT_EQ(s.dwExpected, 0u);
    EXPECT_EQ(s.dwJitterBufferSamples, 0u);

    // The stream goes on; the cleared highest number makes it start again.
    js.Run("f 1007 1008 1009 f f f");
    jb.GetSNMPStatistics(&s, FALSE);
    EXPECT_EQ(s.dwReceived, 3u);
    EXPECT_EQ(s.dwExpected, 3u);
    jb.GetReportBlock(&rb);
    EXPECT_EQ(rb.dwReceived, 9u);
    EXPECT_EQ(rb.dwCumulativeLost, 1u);
    EXPECT_EQ(rb.bFractionLost, 0);
    EXPECT_EQ(jb.GetStreamState(), DynamicJitterBuffer::kRunning);
}

// The summed depth grows with the length of a call: a deep buffer over a long stream takes it
// past 32 bits of ms (here 900 packets, 18,000 ms, for 250,000 samples: 4.5e9 ms), and the
// line figures still give the true sum and mean.
TEST(JitterBufferSNMP, SummedDepthOfALongCallDoesNotWrap) {
    DynamicJitterBuffer jb(512, 1000, 0);
    CMediaGatewaySettings settings;
    jb.StartSession(&settings);
    jb.Restart(0);
    jb.SetAdaptation(1, 0);  // no adaptation: the depth stays where the stream put it
    BYTE packet[172] = {};
    DWORD clock = 0;
    const uint32_t ahead = 900, total = ahead + 250000;
    uint64_t expectedSum = 0;
    for (uint32_t n = 0; n < total; ++n) {
        const DWORD depthBefore = jb.GetDepth();
        ASSERT_EQ(jb.CopyInFrame(nullptr, 0, packet, sizeof packet, static_cast<WORD>(n), 160 * n, 1), 0u) << n;
        if (n < ahead) continue;
        expectedSum += depthBefore;
        clock += 160;
        BYTE* data = nullptr;
        DWORD length = 0;
        jb.CopyOutFrame(&data, &length, clock);
    }
    SNMPStatistics s{};
    jb.GetSNMPStatistics(&s, FALSE);
    ASSERT_GT(s.dwJitterBufferSamples, 0u);
    EXPECT_GT(s.qwSumJitterBufferSize, uint64_t{0xFFFFFFFF});
    // Every sample taken in the steady part saw the standing depth, and the early ones less.
    EXPECT_GE(s.qwSumJitterBufferSize, expectedSum * 20 - uint64_t{ahead} * ahead * 20);
    EXPECT_LE(s.qwSumJitterBufferSize, (expectedSum + uint64_t{ahead} * ahead) * 20);
    const uint64_t meanMs = s.qwSumJitterBufferSize / s.dwJitterBufferSamples;
    EXPECT_GT(meanMs, 17000u);
    EXPECT_LE(meanMs, 18020u);
}

TEST(JitterBufferSession, PerReadFigures) {
    JitterScript js;
    DynamicJitterBuffer& jb = js.Buffer();
    js.Run("1 2 3 3 f 7 f f");  // 4 to 6 missing, one duplicate

    MGSessionStatistics s{};
    s.dwRoundTripMean = 11;
    jb.GetSessionStatistics(&s);
    EXPECT_EQ(s.dwReceived, 5u);  // the duplicate too
    EXPECT_EQ(s.dwExpected, 7u);
    EXPECT_EQ(s.dwFetches, 3u);
    EXPECT_EQ(s.dwEmptyFetches, 0u);
    EXPECT_EQ(s.dwMaxJitterBufferMs, 6u * 20);  // [2 3 4r 5r 6r 7]
    EXPECT_EQ(s.dwMaxConsecutiveLost, 3u);
    EXPECT_EQ(s.dwMaxWindowLost, 3u);
    EXPECT_EQ(s.dwRoundTripMean, 11u);  // not the buffer's word

    js.Run("f5 8 f");
    jb.GetSessionStatistics(&s);
    EXPECT_EQ(s.dwReceived, 1u);
    EXPECT_EQ(s.dwExpected, 8u);
    EXPECT_EQ(s.dwFetches, 6u);
    EXPECT_EQ(s.dwEmptyFetches, 4u);  // 4r 5r 6r, then one with nothing held
    EXPECT_EQ(s.dwMaxJitterBufferMs, 4u * 20);
}

// ---------------------------------------------------------------------------------------------
// Period jitter figures. Packets that all arrive while the clock stands still differ by one
// frame each: 160 samples, 20 ms, every time. 49 samples is a count for which the mean and the
// variance computed through 1 / count come out a hair off (below 20, below 0).

TEST(JitterBufferPeriod, EqualDifferencesGiveExactMeanAndZeroDeviation) {
    JitterScript js;
    DynamicJitterBuffer& jb = js.Buffer();
    js.Run("1-52");
    JitterPeriodStatistics p{};
    jb.GetPeriodStatistics(&p);
    EXPECT_EQ(p.dwMinJitter, 20u);
    EXPECT_EQ(p.dwMaxJitter, 20u);
    EXPECT_EQ(p.dwMeanJitter, 20u);
    EXPECT_EQ(p.dwSTDJitter, 0u);

    // A new period without a sample reports zeros, minimums included.
    jb.GetPeriodStatistics(&p);
    EXPECT_EQ(p.dwMinJitter, 0u);
    EXPECT_EQ(p.dwMaxJitter, 0u);
    EXPECT_EQ(p.dwMinJitterBufferSize, 0u);
    EXPECT_EQ(p.dwAvgJitterBufferSize, 0u);
}

TEST(JitterBufferPeriod, MatchesFiguresComputedFromTheDifferences) {
    // Arrival pattern with varying delay: the differences are computed here from the same
    // arrival clock and compared as min, max, mean and population deviation in ms.
    JitterScript js;
    DynamicJitterBuffer& jb = js.Buffer();
    std::mt19937 rng(7);
    std::vector<uint32_t> diffs;
    int32_t prev = 0;
    int n = 0;
    uint32_t arrival = 0;
    for (uint32_t k = 1; k <= 400; ++k) {
        const int fetches = static_cast<int>(rng() % 3);  // 0, 1 or 2 ticks between packets
        for (int i = 0; i < fetches; ++i) js.Fetch();
        arrival = js.Clock();
        js.Arrive(k, 160 * k);
        if (++n >= 3) {
            const int32_t a = static_cast<int32_t>(arrival - 160 * k);
            if (n > 3) diffs.push_back(static_cast<uint32_t>(std::abs(a - prev)));
            prev = a;
        }
    }
    JitterPeriodStatistics p{};
    jb.GetPeriodStatistics(&p);
    double sum = 0, sq = 0;
    uint32_t mn = UINT32_MAX, mx = 0;
    for (uint32_t d : diffs) {
        sum += d;
        sq += double(d) * d;
        mn = std::min(mn, d);
        mx = std::max(mx, d);
    }
    const double mean = sum / diffs.size();
    const double dev = std::sqrt(std::max(0.0, sq / diffs.size() - mean * mean));
    EXPECT_EQ(p.dwMinJitter, mn / 8);
    EXPECT_EQ(p.dwMaxJitter, mx / 8);
    EXPECT_EQ(p.dwMeanJitter, static_cast<uint32_t>(mean) / 8);
    EXPECT_EQ(p.dwSTDJitter, static_cast<uint32_t>(dev) / 8);
    EXPECT_GT(p.dwSTDJitter, 0u);
}

// ---------------------------------------------------------------------------------------------
// Timestamps that drift apart from the arrival clock by 70,000 samples a packet (each step
// below a timestamp jump) for long enough that the transit crosses the 32-bit guard: nothing
// overflows (the sanitizer build aborts on signed overflow) and the spread saturates.

TEST(JitterBufferEstimator, ExtremeTimestampsSaturateWithoutOverflow) {
    JitterScript js;
    DynamicJitterBuffer& jb = js.Buffer();
    constexpr uint32_t kStep = 70000;
    for (uint32_t k = 1; k <= 20000; ++k) {
        js.Arrive(k, 0u - kStep * k);
        js.Fetch();
    }
    EXPECT_EQ(jb.GetJitterEstimate(), ((INT32_MAX >> 10) + 80u) / 160u);
    JitterReportBlock rb{};
    jb.GetReportBlock(&rb);
    EXPECT_NEAR(rb.dwInterarrivalJitter, kStep + 160, 16);
    JitterPeriodStatistics p{};
    jb.GetPeriodStatistics(&p);
    EXPECT_EQ(p.dwMaxJitter, (kStep + 160) >> 3);
    MGSessionStatistics s{};
    jb.GetSessionStatistics(&s);
    EXPECT_EQ(s.dwJitterSpreadMs, static_cast<DWORD>(INT32_MAX >> 13));

    // A huge decay factor drives the envelope far below zero; the estimate never wraps to a
    // huge number of packets.
    CMediaGatewaySettings settings;
    settings.m_dwJitterDecayFactor = 0xFFFFFFFF;
    jb.StartSession(&settings);
    jb.Restart(0);
    for (uint32_t k = 1; k <= 50; ++k) {
        js.Arrive(k, k == 6 ? 0 : 160 * k);
        js.Fetch();
        ASSERT_LE(jb.GetJitterEstimate(), ((INT32_MAX >> 10) + 80u) / 160u) << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Node operations: the capacity covers header and data together.

TEST(DynamicJitterPacketOps, RefusalsAndReads) {
    BYTE header[12] = {0x80};
    BYTE data[520] = {1, 2, 3};
    BYTE* out = nullptr;
    DWORD length = 99;

    DynamicJitterPacket node(512);
    EXPECT_EQ(node.CopyInPacket(header, 12, data, 501, 5, 0, 1, nullptr, nullptr), DynamicJitterPacket::kTooLong);
    EXPECT_EQ(node.GetState(), DynamicJitterPacket::Free);
    EXPECT_EQ(node.CopyInPacket(header, 12, data, 500, 5, 77, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(node.GetLength(), 512u);
    EXPECT_EQ(node.CopyInPacket(header, 0, data, 10, 5, 0, 1, nullptr, nullptr), DynamicJitterPacket::kInUse);
    EXPECT_EQ(node.Read(&out, &length), 0u);
    EXPECT_EQ(length, 512u);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(node.Reserve(6, nullptr, nullptr), DynamicJitterPacket::kNotFree);
    EXPECT_EQ(node.FillPacket(nullptr, 0, data, 10, 5, 0, 1), DynamicJitterPacket::kNotReserved);

    node.Clear();
    EXPECT_EQ(node.Read(&out, &length), DynamicJitterPacket::kNotFree);
    EXPECT_EQ(node.Reserve(9, nullptr, nullptr), 0u);
    EXPECT_EQ(node.Read(&out, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(node.FillPacket(nullptr, 0, data, 10, 8, 0, 1), DynamicJitterPacket::kWrongSequence);
    EXPECT_EQ(node.FillPacket(header, 12, data, 501, 9, 0, 1), DynamicJitterPacket::kTooLong);
    EXPECT_EQ(node.GetState(), DynamicJitterPacket::Reserved);
    EXPECT_EQ(node.FillPacket(header, 12, data, 100, 9, 0, 1), 0u);
    EXPECT_EQ(node.GetLength(), 112u);

    // A buffer always has at least one node.
    DynamicJitterBuffer tiny(512, 0, 0);
    EXPECT_EQ(tiny.GetNodeCount(), 1u);
    EXPECT_EQ(tiny.GetFreeCount(), 1u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Bursts of loss: every length below RFC 3550's MAX_DROPOUT counts whole as lost, as appendix A
// counts it, and the stream plays on from the first packet after the burst without the pool
// running out.

TEST(JitterBufferRfc3550, BurstOfLossCountsWholeAtAnyLengthBelowMaxDropout) {
    for (const uint32_t burst : {3u, 20u, 29u, 30u, 60u, 100u, 250u, 2998u}) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        JitterScript js(100, 1);
        DynamicJitterBuffer& jb = js.Buffer();
        Rfc3550Receiver rfc;
        const uint16_t first = 65000;  // the burst crosses the wrap for the longer ones
        uint32_t k = 0;
        // One packet a tick; the ticks of the lost ones pass too.
        auto send = [&](uint32_t count) {
            for (uint32_t i = 0; i < count; ++i, ++k) {
                const uint32_t n = first + k;  // extended: what plays is told by it
                const uint32_t ts = 160 * k;
                js.Arrive(n, ts);
                rfc.Receive(static_cast<uint16_t>(n), ts, js.Clock());
                js.Fetch();
            }
        };
        send(50);
        for (uint32_t i = 0; i < burst; ++i, ++k) js.Fetch();
        send(50);
        JitterReportBlock rb{};
        jb.GetReportBlock(&rb);
        EXPECT_EQ(rb.dwExtendedHighest, rfc.ExtendedMax());
        EXPECT_EQ(rb.dwReceived, 100u);
        EXPECT_EQ(rb.dwCumulativeLost, burst);
        EXPECT_EQ(rfc.Lost(), burst);
        SNMPStatistics snmp{};
        jb.GetSNMPStatistics(&snmp, FALSE);
        EXPECT_EQ(snmp.dwExpected, 100u + burst);
        MGSessionStatistics session{};
        jb.GetSessionStatistics(&session);
        EXPECT_EQ(session.dwExpected - session.dwReceived, burst);
        JitterPeriodStatistics period{};
        jb.GetPeriodStatistics(&period);
        EXPECT_EQ(period.dwMaxConsecutivePacketLost, burst);
        const JitterScriptRun& run = js.Run("f40");
        EXPECT_EQ(run.fullCount, 0);
        EXPECT_EQ(run.firstListError, "");
        // The packets after the burst all played.
        int playedAfter = 0;
        for (const std::string& p : run.played)
            if (p != "." && std::stoul(p) >= first + 50u + burst) ++playedAfter;
        EXPECT_EQ(playedAfter, 50);
    }
}

// ---------------------------------------------------------------------------------------------
// A jump of the sender's timestamps under the same SSRC and numbering starts the estimate
// again: the depth comes back to what the steady stream needs instead of following the jump.

TEST(JitterBufferEstimator, TimestampJumpResynchronises) {
    struct Case {
        const char* name;
        uint32_t jump;
    };
    const Case cases[] = {{"half the range", 0x80000000u}, {"20 s ahead", 160000u}, {"20 s back", 0u - 160000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JitterScript js(100, 1);
        DynamicJitterBuffer& jb = js.Buffer();
        // A steady stream with a little jitter: every fourth packet a tick late.
        uint32_t ts = 1000;
        uint32_t n = 1;
        DWORD steadyMax = 0;
        auto run = [&](int packets, DWORD* maxDepth) {
            for (int i = 0; i < packets; ++i, ++n, ts += 160) {
                if (n % 4 == 0) {
                    js.Fetch();
                    js.Arrive(n, ts);
                    js.Arrive(n + 1, ts + 160);
                    ++n;
                    ts += 160;
                } else {
                    js.Arrive(n, ts);
                }
                js.Fetch();
                *maxDepth = std::max(*maxDepth, jb.GetDepth());
            }
        };
        run(1500, &steadyMax);
        const DWORD steadyEstimate = jb.GetJitterEstimate();
        ts += c.jump;
        DWORD after = 0;
        run(500, &after);  // the first 10 s after the jump
        DWORD later = 0;
        run(3000, &later);
        EXPECT_LE(jb.GetJitterEstimate(), steadyEstimate + 1);
        EXPECT_LE(later, steadyMax + 1);
        EXPECT_LE(jb.GetDepth(), steadyMax + 1);
        JitterReportBlock rb{};
        jb.GetReportBlock(&rb);
        EXPECT_EQ(rb.dwCumulativeLost, 0u);
    }
}

}  // namespace
