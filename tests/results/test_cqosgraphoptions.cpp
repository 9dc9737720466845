// The option line of the graph generator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "results/cqosgraph.h"

namespace {

// Copies the line into a writable, NUL-terminated buffer for Run and returns Run's status: 0 when
// the line parses, 1 on the failures checked below.
int RunLine(CQosGraph& g, std::string line) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    return g.Run(text.data());
}

}  // namespace

// Each bad line must make Run return 1 and leave this exact text in QosGraphError(), trailing
// newlines included. An empty or blank line gets one message. A line with no log file name fails
// even when other options are valid. An option letter at the end of the line reports that its
// value is missing.
TEST(QosGraphOptions, Failures) {
    struct Case {
        const char* line;
        const char* error;
    } const cases[] = {
        {"qosgraph", "1,Must Enter Arguments\n\n"},
        {"   ", "1,Must Enter Arguments\n\n"},
        {"qosgraph -L 3", "1,Missing log filename\n"},
        {"qosgraph -f", "1,Option -f needs a value\n"},
        {"qosgraph -f a.voip -L", "1,Option -L needs a value\n"},
    };
    for (const Case& c : cases) {
        CQosGraph g;
        EXPECT_EQ(RunLine(g, c.line), 1) << c.line;
        EXPECT_STREQ(QosGraphError(), c.error) << c.line;
    }
}

// Each case parses one option line on a fresh generator, then a lambda checks only the members
// that line should set.
TEST(QosGraphOptions, Selections) {
    struct Case {
        const char* options;
        std::function<void(const CQosGraph&)> check;
    } const cases[] = {
        {"-L 3", [](const CQosGraph& g) { EXPECT_EQ(g.m_nLine, 3); }},
        {"-D down -A 1",
         [](const CQosGraph& g) {
             // "-D down" clears the upstream flag, and "-A 1" selects the average alone.
             EXPECT_EQ(g.m_nUpstream, 0);
             EXPECT_EQ(g.m_nAverage, 1);
             EXPECT_EQ(g.m_nAllLines, 0);
         }},
        {"-D Up", [](const CQosGraph& g) { EXPECT_EQ(g.m_nUpstream, 1); }},
        {"-D d -D u", [](const CQosGraph& g) { EXPECT_EQ(g.m_nUpstream, 1); }},
        {"-A 2",
         [](const CQosGraph& g) {
             // "-A 2" sets both the average and the all-lines flags. "-A 3" below clears both, so
             // only 1 and 2 select anything.
             EXPECT_EQ(g.m_nAverage, 1);
             EXPECT_EQ(g.m_nAllLines, 1);
         }},
        {"-A 3",
         [](const CQosGraph& g) {
             EXPECT_EQ(g.m_nAverage, 0);
             EXPECT_EQ(g.m_nAllLines, 0);
         }},
        // A token without '-' ends the options.
        {"-L 2 stop -A 2",
         [](const CQosGraph& g) {
             EXPECT_EQ(g.m_nLine, 2);
             EXPECT_EQ(g.m_nAverage, 0);
         }},
        {"-g maxj:16711680",
         [](const CQosGraph& g) {
             // After the colon the colour is given in decimal, so 16711680 is stored as 0xFF0000.
             // Series not named keep a cleared flag.
             EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::MAXJ], 1);
             EXPECT_EQ(g.m_nSeriesColour[CQosGraph::MAXJ], 0xFF0000);
             EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::MINJ], 0);
         }},
        // An unknown series selects nothing and still consumes its argument.
        {"-g bogus -L 4",
         [](const CQosGraph& g) {
             for (int s = 0; s < CQosGraph::SERIES_COUNT; ++s) EXPECT_EQ(g.m_nSeriesFlag[s], 0);
             EXPECT_EQ(g.m_nLine, 4);
         }},
        {"-g double -g rpc",
         [](const CQosGraph& g) {
             // A series named without a colour keeps its default colour, 0x006400 for DOUBLE.
             EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::DOUBLE], 1);
             EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::RPC], 1);
             EXPECT_EQ(g.m_nSeriesColour[CQosGraph::DOUBLE], 0x006400);
         }},
        {"-T delaybad:200:16711680",
         [](const CQosGraph& g) {
             // Only the bad colour follows the threshold here, so the average-zone colour keeps
             // its default 0xFFFFB3.
             EXPECT_EQ(g.m_nDelayBad, 200);
             EXPECT_EQ(g.m_nDelayBadColour, 0xFF0000);
             EXPECT_EQ(g.m_nDelayAverageColour, 0xFFFFB3);
         }},
        {"-T lossbad:2:1:2 -T lossgood:1 -T delaygood:100:3 -T nothing:5",
         [](const CQosGraph& g) {
             // In lossbad:2:1:2 the fields are the threshold, then the bad colour, then the
             // average colour. lossgood:1 gives no colour, so the good colour stays 0xB3FFB3. The
             // unknown "nothing" key is passed over without an error.
             EXPECT_EQ(g.m_nLossBad, 2);
             EXPECT_EQ(g.m_nLossBadColour, 1);
             EXPECT_EQ(g.m_nLossAverageColour, 2);
             EXPECT_EQ(g.m_nLossGood, 1);
             EXPECT_EQ(g.m_nLossGoodColour, 0xB3FFB3);
             EXPECT_EQ(g.m_nDelayGood, 100);
             EXPECT_EQ(g.m_nDelayGoodColour, 3);
         }},
        {"-d con:30:300",
         [](const CQosGraph& g) {
             // The con fields are enable then gap. The colour defaults to 0 when left out.
             EXPECT_EQ(g.m_nConnectEnable, 30);
             EXPECT_EQ(g.m_nConnectGap, 300);
             EXPECT_EQ(g.m_nConnectColour, 0);
         }},
        {"-d loss:10:1.5:300:255 -d delay:30:100:300:10 -d jitter:30:60:200:10:65280",
         [](const CQosGraph& g) {
             // Loss takes window, threshold (a double), gap and colour. Delay's fourth field, 10,
             // is not its colour, so the delay colour stays 0xFFA500. In jitter the fourth field
             // is stored separately, and only the fifth, 65280 = 0x00FF00, is the colour.
             EXPECT_EQ(g.m_nLossWindow, 10);
             EXPECT_DOUBLE_EQ(g.m_dLossThreshold, 1.5);
             EXPECT_EQ(g.m_nLossGap, 300);
             EXPECT_EQ(g.m_nLossColour, 255);
             EXPECT_EQ(g.m_nDelayEnable, 30);
             EXPECT_EQ(g.m_nDelayThreshold, 100);
             EXPECT_EQ(g.m_nDelayColour, 0xFFA500);
             EXPECT_EQ(g.m_nJitterThreshold, 60);
             EXPECT_EQ(g.m_nJitterGap, 200);
             EXPECT_EQ(g.m_nJitterFourth, 10);
             EXPECT_EQ(g.m_nJitterColour, 0x00FF00);
         }},
        // Required fields missing: nothing is set.
        {"-d loss:10 -d con:5",
         [](const CQosGraph& g) {
             // With fewer fields than a -d kind requires, no member of that kind changes.
             EXPECT_EQ(g.m_nLossWindow, 0);
             EXPECT_EQ(g.m_nConnectEnable, 0);
         }},
        {"-s 1700000000 -e 4000000000 -W 800 -H 300 -l 5 -h 250 -n 0.5 -m 12.5 -u -v -p",
         [](const CQosGraph& g) {
             // -s and -e take epoch seconds, -l and -h the delay axis bounds, -n and -m the loss
             // axis bounds as doubles. -u, -v and -p are flags that take no argument.
             EXPECT_EQ(g.m_tStart, 1700000000);
             EXPECT_EQ(g.m_tEnd, 4000000000LL);  // beyond 32-bit signed: kept in 64 bits
             EXPECT_EQ(g.m_nWidth, 800);
             EXPECT_EQ(g.m_nHeight, 300);
             EXPECT_EQ(g.m_nDelayMinOption, 5);
             EXPECT_EQ(g.m_nDelayMaxOption, 250);
             EXPECT_DOUBLE_EQ(g.m_dLossAxisMin, 0.5);
             EXPECT_DOUBLE_EQ(g.m_dLossAxisMax, 12.5);
             EXPECT_EQ(g.m_nLogDelayAxis, 1);
             EXPECT_EQ(g.m_nLogLossAxis, 1);
             EXPECT_EQ(g.m_nPrint, 1);
         }},
        {"-z 5.5", [](const CQosGraph& g) { EXPECT_EQ(g.m_nOffsetSeconds, 19800); }},
        {"-z -3", [](const CQosGraph& g) { EXPECT_EQ(g.m_nOffsetSeconds, -10800); }},
        {"-z 5.75", [](const CQosGraph& g) { EXPECT_EQ(g.m_nOffsetSeconds, 20700); }},
        // Unknown letters and characters outside A..z are skipped without an argument.
        {"-Q -5 -~ -L 6", [](const CQosGraph& g) { EXPECT_EQ(g.m_nLine, 6); }},
        {"-X anything -L 7", [](const CQosGraph& g) { EXPECT_EQ(g.m_nLine, 7); }},
        {"-P pre:up:loss:bogus:events",
         [](const CQosGraph& g) {
             // The -P value is split on ':'. The first field is the prefix, and each later keyword
             // sets its flag, so "bogus" is ignored and "down", not given, stays 0.
             EXPECT_STREQ(g.m_szPrefix, "pre");
             EXPECT_EQ(g.m_nPrefixUp, 1);
             EXPECT_EQ(g.m_nPrefixDown, 0);
             EXPECT_EQ(g.m_nPrefixLoss, 1);
             EXPECT_EQ(g.m_nPrefixEvents, 1);
         }},
        {"-S 2024/01/02-03:04:05 -E 2024/01/03-00:00:00",
         [](const CQosGraph& g) {
             // -S and -E keep their arguments as text, unparsed.
             EXPECT_STREQ(g.m_szStartText, "2024/01/02-03:04:05");
             EXPECT_STREQ(g.m_szEndText, "2024/01/03-00:00:00");
         }},
    };
    for (const Case& c : cases) {
        CQosGraph g;
        // A log path is set up front because Run rejects a line with no log file name, as Failures
        // shows.
        g.SetLogPath("set.voip");
        ASSERT_EQ(RunLine(g, std::string("qosgraph ") + c.options), 0) << c.options << ": " << QosGraphError();
        SCOPED_TRACE(c.options);
        c.check(g);
    }
}

TEST(QosGraphOptions, DefaultsAfterEveryParse) {
    CQosGraph g;
    g.SetLogPath("a.voip");
    ASSERT_EQ(RunLine(g, "qosgraph -L 9 -A 2 -D d -W 5 -d con:1:2 -T delaygood:1 -g rtd -z 2"), 0);
    ASSERT_EQ(RunLine(g, "qosgraph -p"), 0);
    EXPECT_EQ(g.m_nLine, 1);
    EXPECT_EQ(g.m_nAverage, 0);
    EXPECT_EQ(g.m_nAllLines, 0);
    EXPECT_EQ(g.m_nUpstream, 1);
    EXPECT_EQ(g.m_nWidth, 1000);
    EXPECT_EQ(g.m_nHeight, 400);
    EXPECT_EQ(g.m_nConnectEnable, 0);
    EXPECT_EQ(g.m_nDelayGood, 0);
    EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::RTD], 0);
    EXPECT_EQ(g.m_nOffsetSeconds, 0);
    EXPECT_EQ(g.m_nResolution, 10);
    EXPECT_EQ(g.m_nAverageColour[CQosGraph::AVG_JITTER], 0xC71585);
    EXPECT_STREQ(g.m_szLogPath, "a.voip");  // paths and title are not reset
}

// Splitting on blanks drops the blanks inside a quoted value. -D d then adds " (DOWN STREAM)" to
// the title set beforehand.
TEST(QosGraphOptions, PathsTitleAndQuotes) {
    CQosGraph g;
    g.SetTitle("ABC123");
    ASSERT_EQ(RunLine(g, "qosgraph -f \"/tmp/a b/c.voip\" -w d.png -x \"l.png\" -D d"), 0);
    // The blanks the split removed are not restored.
    EXPECT_STREQ(g.m_szLogPath, "/tmp/ab/c.voip");
    EXPECT_STREQ(g.m_szDelayGraphPath, "d.png");
    EXPECT_STREQ(g.m_szLossGraphPath, "l.png");
    EXPECT_STREQ(g.m_szTitle, "ABC123 (DOWN STREAM)");

    CQosGraph h;
    // The -t title gets " (UP STREAM)" because upstream is the default direction.
    ASSERT_EQ(RunLine(h, "qosgraph -t \"Line test\" -f x"), 0);
    EXPECT_STREQ(h.m_szTitle, "Linetest (UP STREAM)");

    // A quote that never closes takes the rest of the line.
    CQosGraph k;
    ASSERT_EQ(RunLine(k, "qosgraph -f \"a b c"), 0);
    EXPECT_STREQ(k.m_szLogPath, "abc");
}

// A full line with every option kind must parse and land in the right members.
TEST(QosGraphOptions, WindowOptionLine) {
    CQosGraph g;
    g.SetLogPath("t.voip");
    ASSERT_EQ(RunLine(g,
                      "qosgraph -g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss -D d -L 1 "
                      "-A 1 -T lossgood:1 -T lossbad:2 -T delaygood:100 -T delaybad:200 -d con:30:300 "
                      "-d loss:10:1:300 -d delay:30:100:300:10 -d jitter:30:60:300:10 -W 1000 -H 400 -z 1"),
              0);
    // Four of the eight -g series are summed as a sample. Naming maxjbs leaves MAXJ unselected
    // because those are separate series.
    EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::RTD] + g.m_nSeriesFlag[CQosGraph::MAXJBS] + g.m_nSeriesFlag[CQosGraph::LOSS] +
                  g.m_nSeriesFlag[CQosGraph::OOO],
              4);
    EXPECT_EQ(g.m_nSeriesFlag[CQosGraph::MAXJ], 0);
    EXPECT_EQ(g.m_nUpstream, 0);
    EXPECT_EQ(g.m_nAverage, 1);
    EXPECT_EQ(g.m_nLossGood, 1);
    EXPECT_EQ(g.m_nDelayBad, 200);
    EXPECT_EQ(g.m_nLossWindow, 10);
    EXPECT_EQ(g.m_nJitterEnable, 30);
    // -z takes hours and stores seconds: 1 gives 3600, and 5.5 gives 19800 in Selections.
    EXPECT_EQ(g.m_nOffsetSeconds, 3600);
}

// Overlong values are cut to their fixed buffers and still parse. The 5000-character path keeps
// kPathSize - 1 characters, and the title and -E text keep kTextSize - 1. Each cut counts in
// TruncatedTexts.
TEST(QosGraphOptions, FixedSizeTextsAndTokenTableAreBounded) {
    CQosGraph g;
    std::string line =
        "qosgraph -f " + std::string(5000, 'p') + " -t " + std::string(400, 't') + " -E " + std::string(300, 'e');
    for (int i = 0; i < 600; ++i) line += " -p -u";  // 1207 tokens so far
    line += " -L 9";                                 // beyond the table: dropped
    ASSERT_EQ(RunLine(g, line), 0);
    EXPECT_EQ(std::strlen(g.m_szLogPath), static_cast<size_t>(CQosGraph::kPathSize - 1));
    EXPECT_EQ(std::strlen(g.m_szTitle), static_cast<size_t>(CQosGraph::kTextSize - 1));
    EXPECT_EQ(std::strlen(g.m_szEndText), static_cast<size_t>(CQosGraph::kTextSize - 1));
    EXPECT_GE(g.TruncatedTexts(), 3);
    // The tokens are qosgraph, -f, path, -t, title, -E and text (7), then 1200 flags, then -L and
    // 9, 1209 in all. Everything past kMaxTokens is dropped, so -L 9 is lost and the line stays at
    // its default 1.
    EXPECT_EQ(g.DroppedTokens(), 1209 - CQosGraph::kMaxTokens);
    EXPECT_EQ(g.m_nLine, 1);
}
