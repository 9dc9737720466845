// The delay, jitter and buffer graph and the loss graph, with the figures they compute.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "results/cgraph.h"
#include "results/cqosgraph.h"

namespace {

// A figure with no records behind it is NaN; FormatFigure shows it as kNoFigure.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maps a series index to the record field it draws. Any series outside RTD to AVGJBS gives 0.
double FieldOf(const QosLogRecord& r, int series) {
    switch (series) {
    case CQosGraph::RTD: return r.rtd;
    case CQosGraph::MINJ: return r.minj;
    case CQosGraph::MAXJ: return r.maxj;
    case CQosGraph::AVGJ: return r.avgj;
    case CQosGraph::MINJBS: return r.minjbs;
    case CQosGraph::MAXJBS: return r.maxjbs;
    case CQosGraph::AVGJBS: return r.avgjbs;
    default: return 0;
    }
}

// The points of one curve set: times and one value list per series.
struct Points {
    // values[s] is filled only for flagged series, one value per time.
    std::vector<LONGLONG> times;
    std::vector<double> values[CQosGraph::SERIES_COUNT];
};

// The points of every line for the all-lines curves, each line with a fixed room; a point
// beyond it replaces the line's last point.
class LinePoints {
public:
    LinePoints(int lines, size_t records, const int* flags, int first, int last)
        : m_lines(static_cast<size_t>(lines) + 1), m_flags(flags), m_first(first), m_last(last) {
        const size_t perLine = lines > 0 ? records / static_cast<size_t>(lines) : 0;
        // Each line gets room for its share of the records plus a sixteenth: 1600 records over 4
        // lines give 400 + 25 = 425 points.
        m_room = perLine + perLine / 16;
    }
    template <class Value>
    void Add(int line, LONGLONG time, Value value) {
        Points& p = m_lines[static_cast<size_t>(line)];
        // Room is 0 when there are no lines, that is, when per-line curves are off; Add then
        // stores nothing.
        if (m_room == 0) return;
        // When the line is full, its last point is overwritten. Times and values keep the same
        // length, and the curve always ends at the latest point.
        const bool full = p.times.size() >= m_room;
        if (full)
            p.times.back() = time;
        else
            p.times.push_back(time);
        for (int s = m_first; s <= m_last; ++s) {
            if (!m_flags[s]) continue;
            if (full)
                p.values[s].back() = value(s);
            else
                p.values[s].push_back(value(s));
        }
    }
    const Points& Line(int line) const { return m_lines[static_cast<size_t>(line)]; }
    // The count leaves out the unused slot 0.
    int Count() const { return static_cast<int>(m_lines.size()) - 1; }

private:
    std::vector<Points> m_lines;
    size_t m_room = 0;
    const int* m_flags;
    int m_first, m_last;
};

// The bucket means of the selected series: sum / count, or -1 for an empty bucket (a value
// the canvas skips), at each bucket's start.
template <class Sum>
Points BucketMeans(const CQosGraph& g, const std::vector<int>& count, const std::vector<Sum>* sum, const int* flags,
                   int first, int last) {
    Points p;
    const int n = g.BucketCount();
    // There is one time per bucket, empty or not. Empty buckets get the value −1, so every value
    // list stays as long as times.
    for (int k = 0; k < n; ++k) p.times.push_back(g.BucketStart(k));
    for (int s = first; s <= last; ++s) {
        if (!flags[s]) continue;
        // sum[s] must hold one entry per bucket for each flagged series from first to last.
        for (int k = 0; k < n; ++k)
            p.values[s].push_back(count[k] > 0 ? static_cast<double>(sum[s][k]) / count[k] : -1);
    }
    return p;
}

struct Legend {
    // The strings are kept until Draw, and the pointer array is built only there. A pointer taken
    // earlier could be invalidated when names grows and moves its strings.
    std::vector<std::string> names;
    std::vector<int> colours;
    void Add(const char* name, int colour) {
        names.emplace_back(name);
        colours.push_back(colour);
    }
    void Draw(CGraph& graph) {
        std::vector<const char*> n;
        for (const std::string& s : names) n.push_back(s.c_str());
        graph.DrawLegend(n.data(), colours.data(), static_cast<int>(n.size()));
    }
};

}  // namespace

std::string CQosGraph::FormatFigure(const char* format, double value) {
    char text[64];
    // A missing figure is still formatted, as 0.0, only to learn the width the format gives.
    // "%4.1f" writes " 0.0", a width of 4, and kNoFigure is then padded on the left to that width.
    std::snprintf(text, sizeof text, format, IsFigure(value) ? value : 0.0);
    if (IsFigure(value)) return text;
    // The width of the number as the format writes it, taken by the text instead.
    std::string out(text);
    const size_t width = out.size();
    out = kNoFigure;
    if (out.size() < width) out.insert(0, width - out.size(), ' ');
    return out;
}

bool CQosGraph::WorkHours::NewHour(LONGLONG t) {
    // The calendar arithmetic of the C library's UTC conversion, done inline for millions of
    // records.
    LONGLONG day = t / 86400;
    // C++ division truncates toward zero, so a negative time leaves a negative remainder. One day
    // is borrowed: t = −1 gives day −1 and second 86399.
    LONGLONG second = t % 86400;
    if (second < 0) {
        second += 86400;
        --day;
    }
    const LONGLONG hour = second / 3600;
    // Day 0 plus 4 gives weekday 4 (Thursday). Weekday 0 is Sunday, so 1 to 5 are Monday to
    // Friday. The double modulo keeps days before 1970 non-negative.
    const LONGLONG weekday = ((day + 4) % 7 + 7) % 7;  // 1 January 1970 was a Thursday
    m_tHourStart = day * 86400 + hour * 3600;
    // Work hours run from 8:00 to 16:59 on weekdays. m_tHourStart records the start of the hour
    // that this answer holds for.
    m_bWork = hour >= 8 && hour <= 16 && weekday >= 1 && weekday <= 5;
    return m_bWork;
}

void CQosGraph::KeepPixels(const CGraph& graph, GraphPixels* out) const {
    if (!m_bKeepPixels) return;
    graph.RgbPixels(&out->rgb);
    // Width and height are 0 when no pixels were returned.
    out->width = out->rgb.empty() ? 0 : graph.Width();
    out->height = out->rgb.empty() ? 0 : graph.Height();
}

void CQosGraph::DrawDelayGraph() { DrawDelay(false); }
void CQosGraph::DrawDelayGraphAverage() { DrawDelay(true); }
void CQosGraph::DrawLossGraph() { DrawLoss(false); }
void CQosGraph::DrawLossGraphAverage() { DrawLoss(true); }

void CQosGraph::DrawDelay(bool averaged) {
    // In average or all-lines mode, the averaged graph sets its own series colours and turns off
    // the minimum and mean jitter and buffer series. These members keep the changed values for
    // later draws.
    if (averaged && (m_nAverage || m_nAllLines)) {
        m_nSeriesColour[RTD] = 0x1E90FF;
        m_nSeriesColour[MINJ] = m_nSeriesColour[MAXJ] = m_nSeriesColour[AVGJ] = 0xDDA0DD;
        m_nSeriesColour[MINJBS] = m_nSeriesColour[MAXJBS] = m_nSeriesColour[AVGJBS] = 0x3CB371;
        m_nSeriesFlag[MINJ] = m_nSeriesFlag[AVGJ] = m_nSeriesFlag[MINJBS] = m_nSeriesFlag[AVGJBS] = 0;
    }
    const int lines = LineCount();
    const bool perLineCurves = averaged && m_nAllLines;
    // Averaged: the sums of every line, taken by the reader's walk; else those of the chosen
    // line, whose records are also the points.
    const UsedSums& sums = SumsOf(averaged, MinMeanSeriesFlagged());
    Points points;
    // Per-line points are the chosen line's records in the span. Delay series need no interval, so
    // every record gives a point.
    if (!averaged) {
        for (DWORD i : Summarized(false, false).lineRecords) {
            const QosLogRecord c = DirectionRecord(i);
            points.times.push_back(c.time);
            for (int s = RTD; s <= AVGJBS; ++s)
                if (m_nSeriesFlag[s]) points.values[s].push_back(FieldOf(c, s));
        }
    }
    LinePoints linePoints(perLineCurves ? lines : 0, m_nRecordCount, m_nSeriesFlag, RTD, AVGJBS);
    if (perLineCurves)
        ForEachUsed(true, [&](const QosLogRecord& c, const QosLogRecord*) {
            linePoints.Add(c.GetLine(), c.time, [&](int s) { return FieldOf(c, s); });
        });
    const UsedTotals& t = sums.totals;
    const long long count = t.count, workCount = t.workCount;
    m_dMaxDelay = t.maxDelay;
    m_dMeanDelay = count > 0 ? static_cast<double>(t.delaySum) / count : kNaN;
    m_dMeanJitterBuffer = count > 0 ? static_cast<double>(t.bufferSum) / count : kNaN;
    // The deviation is the square root of the mean square minus the squared mean, held at 0 or
    // more against rounding. Delays 10 and 20 give mean 15 and mean square 250, so 250 − 225 = 25
    // and the deviation is 5.
    m_dDelayDeviation =
        count > 0 ? std::sqrt(std::max(0.0, t.delaySquares / count - m_dMeanDelay * m_dMeanDelay)) : kNaN;
    m_dWorkMeanDelay = workCount > 0 ? static_cast<double>(t.workDelay) / workCount : kNaN;
    m_dWorkMeanJitterBuffer = workCount > 0 ? static_cast<double>(t.workBuffer) / workCount : kNaN;
    // The axis top comes only from the flagged groups. With no option set, the maximum is
    // floor(1.05 × top): a top of 200 gives 210.
    double top = 0;
    if (m_nSeriesFlag[RTD]) top = std::max<double>(top, t.maxDelay);
    if (m_nSeriesFlag[MINJ] || m_nSeriesFlag[MAXJ] || m_nSeriesFlag[AVGJ]) top = std::max<double>(top, t.maxJitter);
    if (m_nSeriesFlag[MINJBS] || m_nSeriesFlag[MAXJBS] || m_nSeriesFlag[AVGJBS])
        top = std::max<double>(top, t.maxBuffer);

    const int max = m_nDelayMaxOption != 0 ? m_nDelayMaxOption : static_cast<int>(std::floor(1.05 * top));
    int min = m_nDelayMinOption != 0 ? m_nDelayMinOption : 0;
    // A log axis cannot start below 10.
    if (m_nLogDelayAxis && min < 10) min = 10;
    m_nDelayAxisMin = min;
    m_nDelayAxisMax = max;

    CGraph graph(m_nWidth, m_nHeight, 60);
    if (m_nDelayGood > 0 && m_nDelayBad > 0)
        graph.DrawQualityBands(m_nDelayGood, m_nDelayBad, m_nDelayGoodColour, m_nDelayAverageColour, m_nDelayBadColour,
                               min, max, m_nLogDelayAxis);
    const char* rows[] = {"CONNECT", "LOSS", "DELAY", "JITTER"};
    const int rowColours[] = {m_nConnectColour, m_nLossColour, m_nDelayColour, m_nJitterColour};
    graph.DrawEventRows(rows, rowColours, 4);
    char text[160];
    if (averaged && m_nAllLines)
        std::snprintf(text, sizeof text, " All %d lines + Average (%d G711, %d G729)", lines, m_nG711Lines,
                      m_nG729Lines);
    else if (averaged && m_nAverage)
        std::snprintf(text, sizeof text, " Average of %d lines (%d G711, %d G729)", lines, m_nG711Lines, m_nG729Lines);
    else
        std::snprintf(text, sizeof text, " Line %d from %d lines (%d G711, %d G729)", m_nLine, lines, m_nG711Lines,
                      m_nG729Lines);
    AppendText(m_szTitle, kTextSize, text);
    graph.DrawTimeAxis(m_tStart, m_tEnd, m_nOffsetSeconds);
    graph.DrawValueAxis(min, max, m_nLogDelayAxis);
    graph.DrawTitle(m_szTitle);
    const std::string footer = "Average Delay = " + FormatFigure("%4.1f", m_dMeanDelay) +
                               " ms  STD = " + FormatFigure("%.1f", m_dDelayDeviation) + " ms";
    graph.DrawFooter(footer.c_str());

    Legend legend;
    auto curve = [&](const Points& p, int s, int colour) {
        graph.DrawSeries(m_tStart, m_tEnd, p.times.data(), max, min, p.values[s].data(),
                         static_cast<int>(p.times.size()), colour, m_nGap, 0, m_nLogDelayAxis);
    };
    if (!averaged) {
        // The legend is indexed by series. A null entry draws a curve with no legend line, so each
        // group is named once.
        static const char* const kLegend[] = {"Delay  ", nullptr, "Jitter  ", nullptr, nullptr, "Buffer  ", nullptr};
        for (int s = RTD; s <= AVGJBS; ++s) {
            if (!m_nSeriesFlag[s]) continue;
            curve(points, s, m_nSeriesColour[s]);
            if (kLegend[s] != nullptr) legend.Add(kLegend[s], m_nSeriesColour[s]);
        }
    } else {
        if (m_nAllLines) {
            if (m_nSeriesFlag[RTD]) legend.Add("Delay(All) ", m_nSeriesColour[RTD]);
            if (m_nSeriesFlag[MAXJBS]) legend.Add("Jitter-Buffer(All) ", m_nSeriesColour[MAXJBS]);
            // All-lines curves are drawn only for delay, maximum jitter and maximum buffer, one
            // curve per line in the series colour. The legend names only delay and jitter buffer.
            for (int s : {RTD, MAXJ, MAXJBS}) {
                if (!m_nSeriesFlag[s]) continue;
                for (int line = 1; line <= linePoints.Count(); ++line)
                    curve(linePoints.Line(line), s, m_nSeriesColour[s]);
            }
        }
        // Mean curves need more than 2 buckets and average mode, and use the average colours
        // rather than the series colours.
        if (m_nBuckets > 2 && m_nAverage) {
            const Points means = BucketMeans(*this, sums.records, sums.field, m_nSeriesFlag, RTD, AVGJBS);
            const struct {
                int series;
                const char* legend;
                int colour;
            } kMeans[] = {{RTD, "Delay ", m_nAverageColour[AVG_DELAY]},
                          {MAXJ, "Jitter ", m_nAverageColour[AVG_JITTER]},
                          {MAXJBS, "Jitter-Buffer ", m_nAverageColour[AVG_JITTERBUFFER]}};
            for (const auto& m : kMeans) {
                if (!m_nSeriesFlag[m.series]) continue;
                legend.Add(m.legend, m.colour);
                curve(means, m.series, m.colour);
            }
        }
    }
    legend.Draw(graph);
    // Events are drawn on the delay graph only; the loss graph draws none.
    for (const QosEvent& e : m_events) graph.DrawEvent(m_tStart, m_tEnd, e.m_tStart, e.m_tEnd, e.m_nType, e.m_nColour);
    graph.WritePng(m_szDelayGraphPath);
    KeepPixels(graph, &m_delayPixels);
    m_delayTexts.clear();
    for (const CGraph::Text& t : graph.GetTexts()) m_delayTexts.push_back(t.text);
}

void CQosGraph::DrawLoss(bool averaged) {
    // Only colours change here; unlike the delay graph, no series flag is turned off.
    if (averaged && (m_nAverage || m_nAllLines)) {
        m_nSeriesColour[LOSS] = 0x1E90FF;
        m_nSeriesColour[CONL] = 0xFF6347;
        m_nSeriesColour[DOUBLE] = 0x3CB371;
        m_nSeriesColour[OOO] = 0xDDA0DD;
        m_nAverageColour[AVG_LOSS] = 0x0000FF;
        m_nAverageColour[AVG_CONL] = 0xFF0000;
        m_nAverageColour[AVG_DOUBLE] = 0x006400;
        m_nAverageColour[AVG_OOO] = 0xC71585;
    }
    const int lines = LineCount();
    const bool perLineCurves = averaged && m_nAllLines;
    const UsedSums& sums = SumsOf(averaged);
    Points points;
    if (!averaged) {
        const std::vector<DWORD>& records = Summarized(false, false).lineRecords;
        // Each point needs an interval with the record before it, so the first record of the line
        // gives no point.
        for (size_t n = 1; n < records.size(); ++n) {
            const QosLogRecord c = DirectionRecord(records[n]);
            double value[SERIES_COUNT];
            LossValues(IntervalOf(DirectionRecord(records[n - 1]), c), c.conl, c.dup, c.ooo, value);
            points.times.push_back(c.time);
            for (int s = LOSS; s <= OOO; ++s)
                if (m_nSeriesFlag[s]) points.values[s].push_back(value[s]);
        }
    }
    LinePoints linePoints(perLineCurves ? lines : 0, m_nRecordCount, m_nSeriesFlag, LOSS, OOO);
    if (perLineCurves)
        ForEachUsed(true, [&](const QosLogRecord& c, const QosLogRecord* p) {
            // A line's first record has no previous used record and adds no point.
            if (p == nullptr) return;
            double value[SERIES_COUNT];
            LossValues(IntervalOf(*p, c), c.conl, c.dup, c.ooo, value);
            linePoints.Add(c.GetLine(), c.time, [&](int s) { return value[s]; });
        });
    const UsedTotals& t = sums.totals;
    double top = 0;
    for (int s = LOSS; s <= OOO; ++s)
        if (m_nSeriesFlag[s]) top = std::max(top, t.top[s]);
    m_dMaxLossBelow100 = m_nSeriesFlag[LOSS] ? t.maxLossBelow100 : 0;
    const double received = t.received, workReceived = t.workReceived;
    // The axis maximum is set only while it is zero, so an option or an earlier draw's value is
    // kept. A top of 0.3 gives 0.315, which is below 0.5, so the maximum becomes 0.55; a top of 2
    // gives 2.1.
    if (m_dLossAxisMax == 0) m_dLossAxisMax = 1.05 * top < 0.5 ? 0.55 : 1.05 * top;
    // Percentages are taken over the packets received, not expected; without received packets they
    // are NaN.
    m_dMeanLoss = received > 0 ? 100 * t.lost / received : kNaN;
    m_dDuplicatePercent = received > 0 ? 100 * t.dup / received : kNaN;
    m_dOutOfOrderPercent = received > 0 ? 100 * t.ooo / received : kNaN;
    m_dWorkMeanLoss = workReceived > 0 ? 100 * t.workLost / workReceived : kNaN;
    // workRatio is a fraction and becomes a percentage here.
    m_dWorkMaxLoss = 100 * t.workRatio;

    CGraph graph(m_nWidth, m_nHeight * 3 / 5, 0);
    if (m_nLossGood > 0 && m_nLossBad > 0)
        graph.DrawQualityBands(m_nLossGood, m_nLossBad, m_nLossGoodColour, m_nLossAverageColour, m_nLossBadColour,
                               m_dLossAxisMin, m_dLossAxisMax, m_nLogLossAxis);
    graph.DrawTimeAxis(m_tStart, m_tEnd, m_nOffsetSeconds);
    graph.DrawValueAxis(m_dLossAxisMin, m_dLossAxisMax, m_nLogLossAxis);
    graph.DrawTitle(m_szTitle);
    const std::string footer = "Loss= " + FormatFigure("%3.3f", m_dMeanLoss) +
                               " %  Double= " + FormatFigure("%3.3f", m_dDuplicatePercent) +
                               " %  OOO= " + FormatFigure("%3.3f", m_dOutOfOrderPercent) + " %";
    graph.DrawFooter(footer.c_str());

    auto curve = [&](const Points& p, int s, int colour) {
        graph.DrawSeries(m_tStart, m_tEnd, p.times.data(), m_dLossAxisMax, m_dLossAxisMin, p.values[s].data(),
                         static_cast<int>(p.times.size()), colour, m_nGap, 0, m_nLogLossAxis);
    };
    // Curves and legend lines follow this order. The legend and colour arrays are indexed by s −
    // LOSS, in series order.
    static const int kOrder[] = {DOUBLE, OOO, LOSS, CONL};
    Legend legend;
    if (!averaged) {
        static const char* const kLegend[] = {"Loss [%]  ", "Consecutive Loss [%]  ", "Double [%]  ",
                                              "Out Of Order [%]  "};
        for (int s : kOrder) {
            if (!m_nSeriesFlag[s]) continue;
            curve(points, s, m_nSeriesColour[s]);
            legend.Add(kLegend[s - LOSS], m_nSeriesColour[s]);
        }
    } else {
        // In averaged mode, the legend opens with a units entry in colour 0.
        legend.Add("[%] ", 0);
        if (m_nAllLines) {
            for (int s : kOrder) {
                if (!m_nSeriesFlag[s]) continue;
                for (int line = 1; line <= linePoints.Count(); ++line)
                    curve(linePoints.Line(line), s, m_nSeriesColour[s]);
            }
        }
        if (m_nBuckets > 2 && m_nAverage) {
            // Loss means divide each bucket's sums by its intervals, not by its records.
            const Points means = BucketMeans(*this, sums.intervals, sums.value, m_nSeriesFlag, LOSS, OOO);
            static const char* const kMeanLegend[] = {"Loss ", "Consecutive Loss", "Double ", "Out Of Order "};
            const int colours[] = {m_nAverageColour[AVG_LOSS], m_nAverageColour[AVG_CONL], m_nAverageColour[AVG_DOUBLE],
                                   m_nAverageColour[AVG_OOO]};
            for (int s : kOrder) {
                if (!m_nSeriesFlag[s]) continue;
                legend.Add(kMeanLegend[s - LOSS], colours[s - LOSS]);
                curve(means, s, colours[s - LOSS]);
            }
        }
    }
    legend.Draw(graph);
    graph.WritePng(m_szLossGraphPath);
    KeepPixels(graph, &m_lossPixels);
    m_lossTexts.clear();
    for (const CGraph::Text& t : graph.GetTexts()) m_lossTexts.push_back(t.text);
}
