// What the results window shows of one test, as settings that the graph generator runs with,
// and the report written from them. The window keeps one ResultsView and changes it as the
// user chooses directions, lines, series, scales and zooms; the generator and the report only
// read it.
#pragma once

#include <string>

#include "platform/wintypes.h"
#include "results/cqosgraph.h"

struct ResultsView {
    ResultsView();  // the settings after the window's set-up, the local zone's offset now

    std::string strLogPath;     // the test's ".voip" log
    std::string strTempFolder;  // folder of the PNG files, ending with '/'
    std::string strTestCode;    // the generator's title and the report's "Test ID"
    int nDirection = 0;         // 0 downstream, 1 upstream
    int nLine = 1;
    int nAllLines = 0;
    int nAverage = 1;
    std::string strDelaySeries = "Delay + Buffer";    // as the delay series list names it
    std::string strLossSeries = "All Packets Types";  // as the loss series list names it
    int nLogDelay = 0;
    int nLogLoss = 0;
    LONGLONG tRangeStart = 0, tRangeEnd = 0;  // 0: automatic
    int nDelayHigh = 0, nDelayLow = 0;        // ms, 0: automatic
    double dLossHigh = 0, dLossLow = 0;       // percent, 0: automatic
    int nConnectEnable = 30, nConnectGap = 300;
    int nLossWindow = 10, nLossGap = 300;
    int nLossGood = 1, nLossBad = 2;
    int nDelayEnable = 30, nDelayGap = 300;
    int nDelayGood = 100, nDelayBad = 200;
    int nJitterEnable = 30, nJitterGap = 300;
    int nJitterGood = 60, nJitterBad = 120;
    int nOffsetSeconds = 0;  // local time minus UTC, in seconds (half-hour zones included)
};

// The generator's option line for the view and an image of width x height pixels.
std::string BuildGraphOptions(const ResultsView& view, int width, int height);

// Runs the whole generation into g: options, log, events, and the graphs whose paths are not
// empty. On failure, message gets "Init graph failed:\n" or "Read VOIP log failed:\n" and the
// generator's error text. With readFrom, a generation of the other direction over the same log
// that kept that direction aside, the log is not read again (CQosGraph::ReadLogFrom).
bool RunGraphGenerator(const ResultsView& view, CQosGraph& g, const std::string& delayPng, const std::string& lossPng,
                       int width, int height, std::string* message, CQosGraph* readFrom = nullptr);

struct PdfReportOptions {
    bool bDownstream = true;
    bool bUpstream = true;
    bool bDelayGraph = true;
    bool bLossGraph = true;
    bool bEvents = true;
};

// Writes the report of the view to path: one generation per direction, their statistics, and
// the pages. False with message set when a generation, the document, an image or the file
// fails; no report is then claimed. The memory the generations keep for a next one stays kept
// (ReleaseSpareStores frees it, when the results window closes).
bool WritePdfReport(const ResultsView& view, const std::string& path, const PdfReportOptions& options,
                    std::string* message);
