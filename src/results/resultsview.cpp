#include "results/resultsview.h"

#include <cstdio>
#include <vector>

#include "platform/calendartime.h"
#include "platform/osrandom.h"
#include "platform/tickcount.h"
#include "results/pdfreport.h"

ResultsView::ResultsView() {
    platform::LocalZone zone;
    if (platform::LocalZoneAt(platform::WallClockSeconds(), &zone)) nOffsetSeconds = zone.offsetSeconds;
}

std::string BuildGraphOptions(const ResultsView& v, int width, int height) {
    std::string o = "qosgraph";
    char piece[160];
    if (v.nLogDelay) o += " -u";
    if (v.nLogLoss) o += " -v";
    const std::string delay = v.strDelaySeries.empty() ? "Delay + Buffer" : v.strDelaySeries;
    if (delay.find("Delay") != std::string::npos) o += " -g rtd";
    if (delay.find("Jitter") != std::string::npos) o += " -g maxj -g minj -g avgj";
    if (delay.find("Buffer") != std::string::npos) o += " -g maxjbs -g minjbs -g avgjbs";
    const std::string loss = v.strLossSeries.empty() ? "All" : v.strLossSeries;
    const bool all = loss.find("All") != std::string::npos;
    if (all || loss == "Consecutive Packet Loss") o += " -g conl";
    if (all || loss == "Double Packets") o += " -g double";
    if (all || loss == "Out of Order Packets") o += " -g ooo";
    if (all || loss == "Packet Loss") o += " -g loss";
    std::snprintf(piece, sizeof piece, " -D %s -L %d -A %d", v.nDirection ? "u" : "d", v.nLine,
                  v.nAverage + v.nAllLines);
    o += piece;
    std::snprintf(piece, sizeof piece, " -T lossgood:%d -T lossbad:%d -T delaygood:%d -T delaybad:%d", v.nLossGood,
                  v.nLossBad, v.nDelayGood, v.nDelayBad);
    o += piece;
    std::snprintf(piece, sizeof piece, " -d con:%d:%d -d loss:%d:%d:%d -d delay:%d:%d:%d:10 -d jitter:%d:%d:%d:10",
                  v.nConnectEnable, v.nConnectGap, v.nLossWindow, v.nLossGood, v.nLossGap, v.nDelayEnable, v.nDelayGood,
                  v.nDelayGap, v.nJitterEnable, v.nJitterGood, v.nJitterGap);
    o += piece;
    // Whole hours as an integer; half and quarter hours as a fraction.
    if (v.nOffsetSeconds % 3600 == 0)
        std::snprintf(piece, sizeof piece, " -W %d -H %d -z %d", width, height, v.nOffsetSeconds / 3600);
    else
        std::snprintf(piece, sizeof piece, " -W %d -H %d -z %.4f", width, height, v.nOffsetSeconds / 3600.0);
    o += piece;
    if (v.tRangeStart > 0) o += " -s " + std::to_string(v.tRangeStart);
    if (v.tRangeEnd > 0) o += " -e " + std::to_string(v.tRangeEnd);
    if (v.nDelayLow > 0) o += " -l " + std::to_string(v.nDelayLow);
    if (v.nDelayHigh > 0) o += " -h " + std::to_string(v.nDelayHigh);
    if (v.dLossLow > 0) {
        std::snprintf(piece, sizeof piece, " -n %f", v.dLossLow);
        o += piece;
    }
    if (v.dLossHigh > 0) {
        std::snprintf(piece, sizeof piece, " -m %f", v.dLossHigh);
        o += piece;
    }
    return o;
}

bool RunGraphGenerator(const ResultsView& view, CQosGraph& g, const std::string& delayPng, const std::string& lossPng,
                       int width, int height, std::string* message, CQosGraph* readFrom) {
    std::string options = BuildGraphOptions(view, width, height);
    g.SetLogPath(view.strLogPath.c_str());
    g.SetDelayGraphPath(delayPng.c_str());
    g.SetLossGraphPath(lossPng.c_str());
    g.SetTitle(view.strTestCode.c_str());
    if (g.Run(options.data()) != 0) {
        *message = std::string("Init graph failed:\n") + QosGraphError();
        return false;
    }
    if ((readFrom != nullptr ? g.ReadLogFrom(*readFrom) : g.ReadLog()) != 0) {
        *message = std::string("Read VOIP log failed:\n") + QosGraphError();
        return false;
    }
    g.DetectEvents();
    const bool averaged = g.Averaged();
    if (g.m_szDelayGraphPath[0] != '\0') averaged ? g.DrawDelayGraphAverage() : g.DrawDelayGraph();
    if (g.m_szLossGraphPath[0] != '\0') averaged ? g.DrawLossGraphAverage() : g.DrawLossGraph();
    return true;
}

namespace {

bool WriteReport(const ResultsView& view, const std::string& path, const PdfReportOptions& options,
                 std::string* message) {
    // Graph images of 550 x 220 points at 4/3 pixels a point.
    const int width = static_cast<int>(550 * 1.333);
    const int height = static_cast<int>(220 * 1.333);
    unsigned random = 0;
    GetOSRandomBytes(&random, sizeof random);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "-%u-%u", static_cast<unsigned>(GetTickCount()), random & 0x7FFFFFFF);
    PdfReportInput in;
    in.view = &view;
    in.options = options;
    in.strDelayUpPng = view.strTempFolder + "delay_up" + suffix + ".png";
    in.strLossUpPng = view.strTempFolder + "loss_up" + suffix + ".png";
    in.strDelayDownPng = view.strTempFolder + "delay_down" + suffix + ".png";
    in.strLossDownPng = view.strTempFolder + "loss_down" + suffix + ".png";

    CQosGraph up, down;
    ResultsView v = view;
    v.nDirection = 1;
    // The log is read once: the downstream records are kept aside for the second generation.
    up.KeepOtherDirection(true);
    // The graphs' pixels go into the document as drawn; the PNG files are still written.
    up.KeepGraphPixels(true);
    down.KeepGraphPixels(true);
    in.bGraphPixels = true;
    if (!RunGraphGenerator(v, up, in.strDelayUpPng, in.strLossUpPng, width, height, message)) return false;
    up.ComputeDelayReport();
    up.ComputeLossReport();
    v.nDirection = 0;
    if (!RunGraphGenerator(v, down, in.strDelayDownPng, in.strLossDownPng, width, height, message, &up)) return false;
    down.ComputeDelayReport();
    down.ComputeLossReport();
    in.up = &up;
    in.down = &down;
    in.tNow = platform::WallClockSeconds();
    return WritePdfPages(LayoutPdfReport(in), path, message);
}

}  // namespace

bool WritePdfReport(const ResultsView& view, const std::string& path, const PdfReportOptions& options,
                    std::string* message) {
    // What the generations keep for a next one (their stores of records) stays: the report is
    // written from an open results window, which redraws from the same stores, and the window
    // gives them back when it closes. Freeing them here made the next report or redraw pay for
    // fresh memory again (a seven-day report 1.5 s -> 2.4 s of processor time).
    return WriteReport(view, path, options, message);
}
