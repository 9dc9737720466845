// The pages of the report.
#include "results/pdfreport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/calendartime.h"

namespace {

// A value that IsFigure rejects prints as kNoFigure, so every missing statistic reads the same.
std::string Figure(const char* format, double value) {
    if (!CQosGraph::IsFigure(value)) return CQosGraph::kNoFigure;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A worst-window figure as the report shows it: a window that was never full has no figure (the
// statistics keep -1 for it), printed and marked as a mean over nothing is.
double Worst(double value) { return value < 0 ? std::nan("") : value; }

// The thresholds and the unit that one kind of RatingScale is drawn with.
struct Rating {
    int good, bad;
    const char* unit;
};

class ReportPages {
public:
    explicit ReportPages(const PdfReportInput& in) : m_in(in), m_view(*in.view) {}

    std::vector<PdfPage> Build() {
        CQosGraph& down = *m_in.down;
        // A range set in the view wins. Otherwise the downstream generation's first and last times
        // bound the report.
        m_start = m_view.tRangeStart > 0 ? m_view.tRangeStart : down.m_tStart;
        m_end = m_view.tRangeEnd > 0 ? m_view.tRangeEnd : down.m_tEnd;
        Summary();
        // The work-hours page appears only when the span is at least a full day (86400 s or more).
        if (m_end - m_start > 86399) WorkHours();
        if (m_in.options.bDelayGraph)
            GraphPage("Delay/Jitter Graph", m_in.strDelayDownPng, m_in.strDelayUpPng, Pixels(m_in.down, true),
                      Pixels(m_in.up, true), 220,
                      {"Delay - Round Trip Delay from the customer site to the VOIP server and back",
                       "Jitter - Changes in the delay", "Buffer - the size of the VOIP client jitter buffer",
                       "Delay, Jitter and Buffer are measured in milliseconds."});
        if (m_in.options.bLossGraph)
            GraphPage("Packet Graph", m_in.strLossDownPng, m_in.strLossUpPng, Pixels(m_in.down, false),
                      Pixels(m_in.up, false), 220 * 3 / 5,
                      {"Loss - % of audio packets that were lost",
                       "Consecutive Loss - % of audio packets that were lost consecutively",
                       "Out of Order - % of packets that were receive with sequence number out of order",
                       "Double - % of packets that were received twice"});
        if (m_in.options.bEvents) {
            // Downstream events come before upstream, and each table starts on its own page.
            if (m_in.options.bDownstream) EventPages("Downstream Events", down);
            if (m_in.options.bUpstream) EventPages("Upstream Events", *m_in.up);
        }
        return m_pdf.Pages();
    }

private:
    // Both directions are rated against the same thresholds from the view.
    Rating Delay() const { return {m_view.nDelayGood, m_view.nDelayBad, "ms"}; }
    Rating Jitter() const { return {m_view.nJitterGood, m_view.nJitterBad, "ms"}; }
    Rating Loss() const { return {m_view.nLossGood, m_view.nLossBad, "%"}; }

    // A label, its value at x 183 and, when rated, its scale at x 275.
    void Row(int x, int row, const char* label, const std::string& value, const Rating* rating = nullptr,
             double figure = 0, bool labels = false) {
        m_pdf.Text(x, row, label);
        m_pdf.Text(183, row, value);
        if (rating != nullptr) m_pdf.RatingScale(275, row, rating->good, rating->bad, rating->unit, figure, labels);
    }

    void Heads(int row) {
        // The column heads sit over the scale columns and are underlined 2 rows below.
        m_pdf.Text(295, row, "Good", 2);
        m_pdf.Text(355, row, "Average", 2);
        m_pdf.Text(465, row, "Poor", 2);
    }

    void Summary() {
        const CQosGraph& down = *m_in.down;
        m_pdf.NewPage();
        m_pdf.SetFont("Helvetica", 20);
        m_pdf.Text(0, 20, "VOIP Test Report");
        m_pdf.Line(0, 30, 550, 30, 2);
        m_pdf.SetFont("Helvetica", 10);
        int row = 45;
        Row(0, row, "Test ID", m_view.strTestCode);
        Row(0, row += 15, "Report generated on", FormatReportTime(m_in.tNow, true));
        platform::LocalZone zone;
        if (platform::LocalZoneAt(m_in.tNow, &zone)) {
            // Whole hours as "+1"; zones with half and quarter hours as "+5:30".
            char offset[32];
            const int minutes = zone.offsetSeconds / 60;
            // Example: an offset of -12600 s is -210 minutes, which is not whole hours and prints
            // "-3:30". An offset of 3600 s prints "+1".
            if (minutes % 60 == 0)
                std::snprintf(offset, sizeof offset, "%+d", minutes / 60);
            else
                std::snprintf(offset, sizeof offset, "%s%d:%02d", minutes < 0 ? "-" : "+", std::abs(minutes) / 60,
                              std::abs(minutes) % 60);
            char text[128];
            std::snprintf(text, sizeof text, "(%s) %s %s", offset, zone.standardName, zone.daylight ? "DST" : "");
            Row(0, row += 15, "Time zone", text);
        }
        Row(0, row += 15, "Test data from", FormatReportTime(m_start, true));
        Row(0, row += 15, "To", FormatReportTime(m_end, true));
        Row(0, row += 15, "Duration", FormatDuration(m_end - m_start));
        Row(0, row += 15, "G729 Calls", std::to_string(down.m_nG729Lines));
        Row(0, row += 15, "G711 Calls", std::to_string(down.m_nG711Lines));
        char text[128];
        const int calls = down.m_nG729Lines + down.m_nG711Lines;
        // Only an m_nAverage of exactly 1 gives the averaged heading. Any other value names
        // m_nLine out of the G729 plus G711 total.
        if (down.m_nAverage == 1)
            std::snprintf(text, sizeof text, "Test results for average of %d calls", calls);
        else
            std::snprintf(text, sizeof text, "Test results for call %d out of %d calls", down.m_nLine, calls);
        m_pdf.Text(0, row += 15, text);

        m_pdf.Text(0, row += 30, "Quality of Service", 2);
        Heads(row);
        // Delay figures come from the downstream generation only and appear once, above the
        // direction blocks.
        const Rating delay = Delay();
        row += 17;
        const char* delays[] = {"Worst 15min Round Trip Delay", "Worst 60min Round Trip Delay",
                                "Worst 6 hours Round Trip Delay"};
        for (int i = 0; i < 3; ++i) {
            const double worst = Worst(down.m_dWorstDelay[i]);
            // The first worst-delay row stays 17 below the heading, and the others step 15.
            Row(0, i == 0 ? row : row += 15, delays[i], Figure("%.1f ms", worst), &delay, worst);
        }
        Row(0, row += 15, "Average Round Trip Delay", Figure("%.1f ms", down.m_dMeanDelay), &delay, down.m_dMeanDelay,
            true);
        if (m_in.options.bDownstream) {
            m_pdf.Text(0, row += 25, "Downstream");
            row = DirectionBlock(row, down);
        }
        if (m_in.options.bUpstream) {
            m_pdf.Text(0, row += 25, "Upstream");
            row = DirectionBlock(row, *m_in.up);
        }
    }

    // Returns the last row used so that the next block continues below it.
    int DirectionBlock(int row, const CQosGraph& g) {
        const Rating jitter = Jitter(), loss = Loss();
        const char* buffers[] = {"Worst 15min Jitter Buffer", "Worst 60min Jitter Buffer",
                                 "Worst 6 hours Jitter Buffer"};
        for (int i = 0; i < 3; ++i) {
            const double worst = Worst(g.m_dWorstJitterBuffer[i]);
            Row(40, row += 15, buffers[i], Figure("%.1f ms", worst), &jitter, worst);
        }
        Row(40, row += 15, "Average Jitter Buffer", Figure("%.1f ms", g.m_dMeanJitterBuffer), &jitter,
            g.m_dMeanJitterBuffer, true);
        const char* losses[] = {"Worst 15min Packet Loss", "Worst 60min Packet Loss", "Worst 6 hours Packet Loss"};
        for (int i = 0; i < 3; ++i) {
            const double worst = Worst(g.m_dWorstLoss[i]);
            // The loss rows start 25 below the jitter rows, leaving a gap between the two groups.
            Row(40, row += i == 0 ? 25 : 15, losses[i], Figure("%.3f %%", worst), &loss, worst);
        }
        Row(40, row += 15, "Average Packet Loss", Figure("%.3f %%", g.m_dMeanLoss), &loss, g.m_dMeanLoss, true);
        // The maximum loss gets no scale, only the figure.
        Row(40, row += 25, "Maximum Packet Loss", Figure("%.1f %%", g.m_dMaxLossBelow100));
        Row(40, row += 25, "Number of disconnects/restarts", std::to_string(g.m_nDisconnections));
        return row;
    }

    // Shows only averages and maxima for work hours, with no worst-window rows. The delay figure
    // again comes from downstream only.
    void WorkHours() {
        const CQosGraph& down = *m_in.down;
        m_pdf.NewPage();
        m_pdf.SetFont("Helvetica", 10);
        int row = 10;
        m_pdf.Text(0, row, "Quality of Service (work hours)", 2);
        Heads(row);
        const Rating delay = Delay(), jitter = Jitter(), loss = Loss();
        Row(0, row += 17, "Average Round Trip Delay", Figure("%.1f ms", down.m_dWorkMeanDelay), &delay,
            down.m_dWorkMeanDelay, true);
        const struct {
            bool on;
            const char* title;
            const CQosGraph* g;
        } blocks[] = {{m_in.options.bDownstream, "Downstream", m_in.down},
                      {m_in.options.bUpstream, "Upstream", m_in.up}};
        for (const auto& b : blocks) {
            if (!b.on) continue;
            m_pdf.Text(0, row += 25, b.title);
            Row(40, row += 25, "Average Jitter Buffer", Figure("%.1f ms", b.g->m_dWorkMeanJitterBuffer), &jitter,
                b.g->m_dWorkMeanJitterBuffer, true);
            Row(40, row += 25, "Average Packet Loss", Figure("%.3f %%", b.g->m_dWorkMeanLoss), &loss,
                b.g->m_dWorkMeanLoss, true);
            Row(40, row += 25, "Maximum Packet Loss", Figure("%.1f %%", b.g->m_dWorkMaxLoss));
        }
    }

    const CQosGraph::GraphPixels* Pixels(const CQosGraph* g, bool delay) const {
        // Returns null when pixels were not kept for this report, the generation is missing, or
        // its graph kept no pixels. GraphPage then places the PNG by path.
        if (!m_in.bGraphPixels || g == nullptr) return nullptr;
        const CQosGraph::GraphPixels& p = delay ? g->DelayGraphPixels() : g->LossGraphPixels();
        return p.rgb.empty() ? nullptr : &p;
    }

    void GraphPage(const char* title, const std::string& downPng, const std::string& upPng,
                   const CQosGraph::GraphPixels* downPixels, const CQosGraph::GraphPixels* upPixels, int height,
                   const std::vector<const char*>& notes) {
        m_pdf.NewPage();
        m_pdf.SetFont("Helvetica", 10);
        m_pdf.Text(0, 10, title, 2);
        int row = 12;
        const struct {
            bool on;
            const char* label;
            const std::string* png;
            const CQosGraph::GraphPixels* pixels;
        } images[] = {{m_in.options.bDownstream, "Downstream", &downPng, downPixels},
                      {m_in.options.bUpstream, "Upstream", &upPng, upPixels}};
        // Each enabled direction gets a label 15 rows down and then its image. Example: the delay
        // graph's first label is at row 27, row becomes 27+220+15 = 262, and the image's bottom
        // edge goes to y 761-262 = 499.
        for (const auto& i : images) {
            if (!i.on) continue;
            m_pdf.Text(0, row += 15, i.label);
            row += height + 15;
            if (i.pixels != nullptr)
                m_pdf.Image(*i.png, 31, 761 - row, 550, height, i.pixels->rgb.data(), i.pixels->width,
                            i.pixels->height);
            else
                m_pdf.Image(*i.png, 31, 761 - row, 550, height);
        }
        // The notes follow the last image, 15 rows apart.
        for (const char* note : notes) m_pdf.Text(0, row += 15, note);
    }

    void EventPages(const char* title, CQosGraph& g) {
        static const char kHead[] =
            "Event        Start              End                Duration   Loss [%] Delay [ms] Jitter [ms]";
        m_pdf.NewPage();
        m_pdf.SetFont("Helvetica", 10);
        m_pdf.Text(0, 10, title, 2);
        m_pdf.SetFont("Courier", 10);
        int row = 42;
        m_pdf.Text(0, row, kHead);
        // Sorting reorders the generation's own events, which is why the input holds the graphs as
        // non-const.
        g.SortEvents();
        for (const QosEvent& e : g.Events()) {
            if (e.m_nType == QosEvent::Off) continue;
            // Past row 715 a new page begins with the head at row 10, and its first event lands at
            // 25.
            if (row > 715) {
                m_pdf.NewPage();
                m_pdf.SetFont("Courier", 10);
                m_pdf.Text(0, row = 10, kHead);
            }
            // Start and end are shifted by the generation's offset so that EventRow, which formats
            // without a zone, prints local times. The duration uses the unshifted difference.
            m_pdf.EventRow(row += 15, e.m_nType, e.m_tStart + g.m_nOffsetSeconds, e.m_tEnd + g.m_nOffsetSeconds,
                           e.m_tEnd - e.m_tStart, e.m_dMeanLoss, e.m_dMeanDelay, e.m_dMeanJitterBuffer);
        }
    }

    // Held by reference, so the input must outlive the object. LayoutPdfReport uses it within one
    // expression.
    const PdfReportInput& m_in;
    const ResultsView& m_view;
    CPdfLayout m_pdf;
    // Set by Build before any page is laid out. Summary and WorkHours read them.
    LONGLONG m_start = 0, m_end = 0;
};

}  // namespace

std::vector<PdfPage> LayoutPdfReport(const PdfReportInput& in) { return ReportPages(in).Build(); }
