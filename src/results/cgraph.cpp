/*
 * Draws time-series and index-series graphs into a libgd true-colour canvas and encodes the result
 * as PNG. The constructor works out the plot area from fixed margins and an optional events band
 * below the data area, allocates a fixed palette and paints the background. When the sizes are out
 * of range it makes no image, and the drawing methods then return early. Callers then draw quality
 * bands, axes, series, event rows, legends and titles, which map times, indices and values to
 * pixels through TimeToX, IndexToX, ValueToY and IndexValueToY. Every text drawn is also recorded
 * in m_texts. WritePng encodes through libpng into a per-thread buffer using a per-thread block
 * cache, and both are kept for the next image until ReleaseEncoderMemory frees them.
 */
#include "results/cgraph.h"

#include <gd.h>
#include <gdfonts.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/calendartime.h"
#include "platform/nofollowfile.h"

// All calendar text goes through this UTC conversion. Any local time shown comes from the offset
// that DrawTimeAxis adds before converting.
void GmTime(std::tm* out, LONGLONG t) { platform::UtcCalendar(t, out); }

namespace {

// Pixel coordinates computed from data stay far inside int; GD clips what lies outside.
int ToPixel(double v) {
    // Casting a double outside int's range is undefined, so values are clamped to a million either
    // way first. Because every comparison with NaN is false, the negated test sends NaN to the low
    // end.
    if (!(v > -1e6)) return -1000000;  // also NaN
    if (v > 1e6) return 1000000;
    return static_cast<int>(v);
}

// rgb is packed as 0xRRGGBB, the same form that Allocate and AllocateAlpha take.
int Red(int rgb) { return (rgb >> 16) & 0xFF; }
int Green(int rgb) { return (rgb >> 8) & 0xFF; }
int Blue(int rgb) { return rgb & 0xFF; }

// Calendar text helpers.
std::tm Calendar(LONGLONG t) {
    std::tm tm;
    GmTime(&tm, t);
    return tm;
}

// Loops over grid values stop after this many steps: beyond it lines would fill the plot.
constexpr int kMaxGridSteps = 100000;

}  // namespace

CGraph::CGraph(int width, int height, int eventsHeight)
    : m_nWidth(width), m_nHeight(height), m_nEventsHeight(eventsHeight) {
    m_nPlotWidth = width - kLeft - kRight;
    m_nPlotHeight = height - kTop - kBottom - eventsHeight;
    // With no image made, every method that checks m_pImage does nothing.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || eventsHeight < 0 || m_nPlotWidth < 1 ||
        m_nPlotHeight < 1)
        return;
    m_pImage = gdImageCreateTrueColor(width, height);
    if (m_pImage == nullptr) return;
    m_black = gdImageColorAllocate(m_pImage, 0, 0, 0);
    m_white = gdImageColorAllocate(m_pImage, 255, 255, 255);
    m_silver = gdImageColorAllocate(m_pImage, 192, 192, 192);
    m_darkGrey = gdImageColorAllocate(m_pImage, 84, 84, 84);
    m_lightGrey = gdImageColorAllocate(m_pImage, 224, 224, 224);
    m_red = gdImageColorAllocate(m_pImage, 255, 0, 0);
    m_green = gdImageColorAllocate(m_pImage, 0, 255, 0);
    m_blue = gdImageColorAllocate(m_pImage, 0, 0, 255);
    m_magenta = gdImageColorAllocate(m_pImage, 255, 0, 255);
    m_yellow = gdImageColorAllocate(m_pImage, 255, 255, 0);
    m_orange = gdImageColorAllocate(m_pImage, 255, 165, 0);
    m_majorGrid = gdImageColorAllocate(m_pImage, 160, 160, 160);
    m_minorGrid = gdImageColorAllocate(m_pImage, 208, 208, 208);

    // The whole canvas becomes light grey with a black border, then the framed area from kTop down
    // to FrameBottom is painted white. That area takes in both the data area and the events band.
    FillRectangle(0, 0, width - 1, height - 1, m_lightGrey);
    gdImageRectangle(m_pImage, 0, 0, width - 1, height - 1, m_black);
    FillRectangle(kLeft, kTop, Right(), FrameBottom(), m_white);
}

CGraph::~CGraph() {
    if (m_pImage != nullptr) gdImageDestroy(m_pImage);
}

void CGraph::FillRectangle(int x1, int y1, int x2, int y2, int colour) {
    // An opaque colour drawn over a pixel is that colour, blended or not: such a fill is a row
    // copy. The corners are put in order and clipped to the image as libgd does; the canvas
    // sets no clipping rectangle of its own.
    if (colour < 0 || gdTrueColorGetAlpha(colour) != gdAlphaOpaque) {
        gdImageFilledRectangle(m_pImage, x1, y1, x2, y2, colour);
        return;
    }
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, gdImageSX(m_pImage) - 1);
    y2 = std::min(y2, gdImageSY(m_pImage) - 1);
    if (x1 > x2) return;
    // Writing tpixels directly is only valid because the canvas is true-colour.
    for (int y = y1; y <= y2; ++y) std::fill(m_pImage->tpixels[y] + x1, m_pImage->tpixels[y] + x2 + 1, colour);
}

// On a true-colour image the allocate calls return the packed colour itself, so no palette can run
// out however often they are called.
int CGraph::Allocate(int rgb) const { return gdImageColorAllocate(m_pImage, Red(rgb), Green(rgb), Blue(rgb)); }

int CGraph::AllocateAlpha(int rgb, int alpha) const {
    return gdImageColorAllocateAlpha(m_pImage, Red(rgb), Green(rgb), Blue(rgb), alpha);
}

void CGraph::String(int x, int y, const char* text, int colour) {
    gdImageString(m_pImage, gdFontGetSmall(), x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(text)), colour);
    m_texts.push_back(Text{x, y, text});
}

// The mapping is linear and floored. For example, with start 0, end 100 and a plot 500 pixels
// wide, t = 50 gives kLeft + 250. An empty or reversed range is widened to one unit to avoid
// dividing by zero.
int CGraph::TimeToX(LONGLONG t, LONGLONG start, LONGLONG end) const {
    if (end <= start) end = start + 1;
    return kLeft +
           ToPixel(std::floor(static_cast<double>(t - start) / static_cast<double>(end - start) * m_nPlotWidth));
}

// In log mode, a min or value of zero or below is treated as 0.1. For example, with min 1, max
// 1000 and a 300-pixel plot, v = 10 gives lv 1, lmin 0 and lmax 3, which lands 100 pixels above
// DataBottom.
int CGraph::ValueToY(double v, double min, double max, bool log) const {
    if (log) {
        const double lmin = std::log10(min > 0 ? min : 0.1);
        double lmax = std::log10(max);
        if (!(lmax > lmin)) lmax = lmin + 1;
        const double lv = std::log10(v > 0 ? v : 0.1);
        return DataBottom() - ToPixel(std::floor((lv - lmin) / (lmax - lmin) * m_nPlotHeight));
    }
    if (!(max > min)) max = min + 1;
    return DataBottom() - ToPixel(std::floor((v - min) / (max - min) * m_nPlotHeight));
}

// Clamps the point into the data area, from kLeft to Right() and from kTop to DataBottom(), so
// lines never reach the margins or the events band.
void CGraph::ClipPoint(int* x, int* y) const {
    if (*x < kLeft) *x = kLeft;
    if (*x > Right()) *x = Right();
    if (*y < kTop) *y = kTop;
    if (*y > DataBottom()) *y = DataBottom();
}

// Paints three horizontal bands: values above bad, between good and bad, and below good, with bad
// assumed to lie above good. For example, with min 0, max 100, good 20 and bad 50, bad fills kTop
// to y(50), average fills y(50) to y(20) and good fills y(20) to the bottom. In log mode the
// thresholds and range become log10 first, with zero taken as 0.1.
void CGraph::DrawQualityBands(double good, double bad, int goodColour, int averageColour, int badColour, double min,
                              double max, int log) {
    if (m_pImage == nullptr) return;
    if (log) {
        double* values[] = {&good, &bad, &min, &max};
        for (double* v : values) {
            if (*v == 0) *v = 0.1;
            *v = std::log10(*v);
        }
    }
    if (!(max > min)) max = min + 1;
    // Alpha 0 is opaque in libgd, so these fills take the row-copy path of FillRectangle.
    const int good_c = AllocateAlpha(goodColour, 0);
    const int average_c = AllocateAlpha(averageColour, 0);
    const int bad_c = AllocateAlpha(badColour, 0);
    const int yb = DataBottom();
    auto yOf = [&](double v) {
        int y = yb - ToPixel(std::floor((v - min) / (max - min) * m_nPlotHeight));
        // Bands stay inside the data area whatever the thresholds.
        if (y < kTop) y = kTop;
        if (y > yb) y = yb;
        return y;
    };
    const int yGood = yOf(good);
    const int yBad = yOf(bad);
    if (max > bad) FillRectangle(kLeft, kTop, Right(), min >= bad ? yb : yBad, bad_c);
    FillRectangle(kLeft, max >= bad ? yBad : kTop, Right(), min <= good ? yGood : yb, average_c);
    if (min < good) {
        if (max > good)
            FillRectangle(kLeft, yGood, Right(), yb, good_c);
        else
            FillRectangle(kLeft, kTop, Right(), yb, good_c);
    }
}

// Labels the four rows of the events band to the left of the plot. Each label box is as wide as
// the longest name, and the boxes are translucent (alpha 64). The row height m_nEventsHeight / 4
// is the same one DrawEvent uses.
int CGraph::DrawEventRows(const char* const* names, const int* colours, int count) {
    if (m_pImage == nullptr) return count;
    int n = 0;
    for (int i = 0; i < count; ++i) n = std::max(n, static_cast<int>(std::strlen(names[i])));
    const int yb = DataBottom();
    const int row = m_nEventsHeight / 4;
    for (int i = 0; i < count; ++i) {
        const int c = AllocateAlpha(colours[i], 64);
        gdImageFilledRectangle(m_pImage, kLeft - 5 - n * kCharWidth, yb + i * row + 1, kLeft, yb + (i + 1) * row - 2,
                               c);
        String(kLeft - 3 - n * kCharWidth, yb + i * row, names[i], m_black);
    }
    return count;
}

// The offset moves both ends before any tick or label is worked out, so UTC formatting shows the
// shifted clock. The first row whose below value exceeds the span is chosen. For example, a span
// of 10800 seconds passes the 1200 and 7200 rows and takes the 86400 row, giving 15-minute minor
// lines and hourly labelled majors. The INT64_MAX row ends the search.
void CGraph::DrawTimeAxis(LONGLONG start, LONGLONG end, int offsetSeconds) {
    if (m_pImage == nullptr) return;
    start += offsetSeconds;
    end += offsetSeconds;
    const LONGLONG span = end - start;
    enum Labels { HourMinute, MidDay, AtTick, None };
    struct Row {
        LONGLONG below, minor, major, offset;
        Labels labels;
    };
    static constexpr Row kRows[] = {
        {1200, 10, 60, 0, HourMinute},         {7200, 60, 300, 0, HourMinute},
        {86400, 900, 3600, 0, HourMinute},     {345600, 3600, 21600, 0, HourMinute},
        {2678400, 21600, 86400, 0, MidDay},    {10368000, 86400, 604800, 259200, AtTick},
        {INT64_MAX, 604800, 2419200, 0, None},
    };
    const Row* row = kRows;
    while (span >= row->below) ++row;

    // C++ division truncates toward zero, so negative times need one step less to round down. For
    // example, t = -5 with step 10 gives q = 0, then -1, so the result is -10.
    auto floorTo = [](LONGLONG t, LONGLONG step) {
        LONGLONG q = t / step;
        if (t % step != 0 && t < 0) --q;
        return q * step;
    };
    const int frameBottom = FrameBottom();

    LONGLONG tick = floorTo(start, row->minor);
    if (tick < start) tick += row->minor;
    for (int n = 0; tick < end && n < kMaxGridSteps; tick += row->minor, ++n) {
        const int x = TimeToX(tick, start, end);
        if (x < kLeft || x > Right()) continue;
        gdImageLine(m_pImage, x, kTop + 1, x, frameBottom - 1, m_minorGrid);
        gdImageLine(m_pImage, x, frameBottom, x, frameBottom + 2, m_black);
    }

    // The offset moves the weekly ticks three days away from multiples of a week counted from time
    // zero.
    tick = floorTo(start, row->major) + row->offset;
    if (tick < start) tick += row->major;
    char text[64];
    for (int n = 0; tick < end && n < kMaxGridSteps; tick += row->major, ++n) {
        const int x = TimeToX(tick, start, end);
        if (x < kLeft || x > Right()) continue;
        gdImageLine(m_pImage, x, kTop + 1, x, frameBottom - 1, m_majorGrid);
        gdImageLine(m_pImage, x, frameBottom, x, frameBottom + 10, m_black);
        if (row->labels == HourMinute) {
            const std::tm tm = Calendar(tick);
            std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
            const int w = static_cast<int>(std::strlen(text)) * kCharWidth;
            // A label that would run past the right edge of the image is dropped, but its grid
            // line stays.
            if (x + w / 2 <= m_nWidth) String(x - w / 2, frameBottom + 8, text, m_black);
        } else if (row->labels == MidDay) {
            // Day ticks fall on midnight, so the date is taken and centred at noon and sits
            // between two day lines.
            const std::tm tm = Calendar(tick + 43200);
            std::snprintf(text, sizeof text, "%d/%d", tm.tm_mon + 1, tm.tm_mday);
            const int w = static_cast<int>(std::strlen(text)) * kCharWidth;
            const int xm = TimeToX(tick + 43200, start, end);
            if (xm + w / 2 <= m_nWidth) String(xm - w / 2, frameBottom + 5, text, m_black);
        } else if (row->labels == AtTick) {
            const std::tm tm = Calendar(tick + 43200);
            std::snprintf(text, sizeof text, "%d/%d", tm.tm_mon + 1, tm.tm_mday);
            const int w = static_cast<int>(std::strlen(text)) * kCharWidth;
            if (x + w <= m_nWidth) String(x + 1, frameBottom + 11, text, m_black);
        }
    }

    const std::tm a = Calendar(start);
    const std::tm b = Calendar(end);
    char range[160];
    std::snprintf(range, sizeof range, "From %d/%02d/%02d %02d:%02d:%02d   To %d/%02d/%02d %02d:%02d:%02d",
                  a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec, b.tm_year + 1900,
                  b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
    // The range text is right-aligned to the plot's right edge.
    String(kLeft + m_nPlotWidth - static_cast<int>(std::strlen(range)) * kCharWidth, frameBottom + 30, range, m_black);
}

// In linear mode a step row is picked by span. For example, min 0 and max 37 give span 37, which
// takes the row ending at 50: minor lines every 2 and labelled majors every 10, counted from
// floor(min). Only values of zero or above get labels, shown as integers when the span is at least
// 10 and with one decimal otherwise.
void CGraph::DrawValueAxis(double min, double max, int log) {
    if (m_pImage == nullptr || !std::isfinite(min) || !std::isfinite(max)) return;
    const int yb = DataBottom();
    char text[64];
    auto label = [&](int y) {
        const int w = static_cast<int>(std::strlen(text)) * kCharWidth;
        // A label is centred on its line, but one near the bottom of a graph with an events band
        // would reach into the band's first row label: it stands just above the band instead.
        int top = y - kCharHeight / 2;
        if (m_nEventsHeight != 0 && top + kCharHeight > yb) top = yb - kCharHeight;
        String(kLeft - 13 - w, top, text, m_black);
    };
    auto line = [&](int y, int colour, int tickStart) {
        gdImageLine(m_pImage, kLeft + 1, y, Right(), y, colour);
        gdImageLine(m_pImage, tickStart, y, kLeft, y, m_black);
    };
    if (!log) {
        if (!(max > min)) max = min + 1;
        const double span = max - min;
        struct Step {
            double upTo, minor, major;
        };
        static constexpr Step kSteps[] = {{2, 0.1, 0.5},      {5, 0.2, 1},        {10, 0.4, 2},
                                          {50, 2, 10},        {100, 4, 20},       {500, 10, 50},
                                          {1000, 20, 100},    {2000, 40, 200},    {5000, 100, 500},
                                          {10000, 200, 1000}, {20000, 400, 2000}, {HUGE_VAL, 1000, 5000}};
        const Step* s = kSteps;
        while (span > s->upTo) ++s;
        const double base = std::floor(min);
        for (int k = 0; k < kMaxGridSteps; ++k) {
            const double v = base + k * s->minor;
            if (!(v < max)) break;
            const int y = ValueToY(v, min, max, false);
            if (y >= kTop && y <= yb) line(y, m_minorGrid, kLeft - 2);
        }
        for (int k = 0; k < kMaxGridSteps; ++k) {
            const double v = base + k * s->major;
            if (!(v < max)) break;
            const int y = ValueToY(v, min, max, false);
            if (y < kTop || y > yb) continue;
            line(y, m_majorGrid, kLeft - 10);
            if (v >= 0) {
                if (span >= 10)
                    std::snprintf(text, sizeof text, "%d", static_cast<int>(std::floor(v)));
                else
                    std::snprintf(text, sizeof text, "%1.1f", v);
                label(y);
            }
        }
        return;
    }
    // Minor lines run 0.1, 0.2 … 0.9, 1, 2 … 9, 10, 20 and so on. Multiplying by (k+1)/k while k
    // cycles 1 to 9 turns 0.9 into 1 and then 1 into 2.
    const double ratio = min > 0 ? max / min : max;
    double v = 0.1;
    for (int k = 1, n = 0; v < max && n < kMaxGridSteps; ++n) {
        if (v >= min) {
            const int y = ValueToY(v, min, max, true);
            if (y >= kTop && y <= yb) line(y, m_minorGrid, kLeft - 2);
        }
        v = v * (k + 1) / k;
        k = k == 9 ? 1 : k + 1;
    }
    // Majors cycle through the factors 0.1, 0.2, 0.5, 1, 2, 5 and so on. Powers of ten get full
    // lines, while the 2s and 5s get only ticks. As the max/min ratio grows, the 2s are dropped
    // first (above 1000) and then the 5s (above 10000).
    static constexpr double kFactors[] = {2, 2.5, 2};
    v = 0.1;
    for (int phase = 0, n = 0; v < max && n < kMaxGridSteps; phase = (phase + 1) % 3, ++n) {
        if (v >= min) {
            const int y = ValueToY(v, min, max, true);
            const bool drawn = phase == 0 || (phase == 1 && ratio <= 1000) || (phase == 2 && ratio <= 10000);
            if (drawn && y >= kTop && y <= yb) {
                if (phase == 0)
                    line(y, m_majorGrid, kLeft - 10);
                else
                    gdImageLine(m_pImage, kLeft - 10, y, kLeft, y, m_black);
                if (v <= 1)
                    std::snprintf(text, sizeof text, "%1.1f", v);
                else
                    std::snprintf(text, sizeof text, "%d", static_cast<int>(std::floor(v)));
                label(y);
            }
        }
        v *= kFactors[phase];
    }
}

void CGraph::DrawTitle(const char* text) {
    if (m_pImage == nullptr || text == nullptr || *text == '\0') return;
    // The title is right-aligned to the plot's right edge, on the same row as the legend.
    String(Right() - static_cast<int>(std::strlen(text)) * kCharWidth, 7, text, m_black);
}

void CGraph::DrawFooter(const char* text) {
    if (m_pImage == nullptr || text == nullptr || *text == '\0') return;
    String(kLeft, FrameBottom() + 30, text, m_black);
}

// Each caller's colour is replaced in place by its allocated value, so the array can be reused for
// drawing. Names run left to right with no gap beyond their text widths.
int CGraph::DrawLegend(const char* const* names, int* colours, int count) {
    if (m_pImage == nullptr) return count;
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        colours[i] = Allocate(colours[i]);
        String(kLeft + offset, 7, names[i], colours[i]);
        offset += static_cast<int>(std::strlen(names[i])) * kCharWidth;
    }
    return count;
}

// Negative values after the first sample are skipped. Consecutive plotted samples are joined only
// when less than 15 apart in time, and in dots mode they are drawn as single pixels instead. With
// fewer than 100 samples each point also gets a 7×7 box. The frame is drawn again last so lines
// clipped onto the border don't cover it.
void CGraph::DrawSeries(LONGLONG start, LONGLONG end, const LONGLONG* times, double max, double min,
                        const double* values, int count, int colour, int /*extra*/, int dots, int log) {
    if (m_pImage == nullptr) return;
    const int c = Allocate(colour);
    const int yb = DataBottom();
    if (m_nEventsHeight != 0) gdImageRectangle(m_pImage, kLeft, yb + 1, Right(), FrameBottom(), m_black);
    if (log) {
        if (min == 0) min = 0.1;
        if (max == 0) max = 0.1;
        min = std::log10(min);
        max = std::log10(max);
    }
    if (!(max > min)) max = min + 1;
    int px = 0, py = 0, prev = -1;
    for (int i = 0; i < count; ++i) {
        double v = values[i];
        if (i > 0 && v < 0) continue;
        if (log) v = std::log10(v > 0 ? v : 0.1);
        int x = TimeToX(times[i], start, end);
        double scaled = (v - min) / (max - min) * m_nPlotHeight;
        int y = yb - ToPixel(std::trunc(scaled));
        ClipPoint(&x, &y);
        if (prev >= 0) {
            if (dots)
                gdImageSetPixel(m_pImage, x, y, c);
            else if (times[i] - times[prev] < 15)
                gdImageLine(m_pImage, px, py, x, y, c);
        }
        if (count < 100) gdImageRectangle(m_pImage, x - 3, y - 3, x + 3, y + 3, c);
        px = x;
        py = y;
        prev = i;
    }
    gdImageRectangle(m_pImage, kLeft, kTop, Right(), FrameBottom(), m_black);
}

// Only rows 1 to 4 are drawn, and colour 0 gets the lighter alpha 32. An event narrower than 4
// pixels is widened, so x1 = x2 = 100 becomes 99 to 102. An event running past the right edge is
// cut back to it.
void CGraph::DrawEvent(LONGLONG start, LONGLONG end, LONGLONG eventStart, LONGLONG eventEnd, int row, int colour) {
    if (m_pImage == nullptr || row < 1 || row > 4) return;
    const int c = AllocateAlpha(colour, colour == 0 ? 32 : 64);
    int x1 = TimeToX(eventStart, start, end);
    int x2 = TimeToX(eventEnd, start, end);
    if (x2 - x1 < 4) {
        x1 -= 1;
        x2 += 2;
    }
    if (x2 > kLeft + m_nPlotWidth) {
        x2 = kLeft + m_nPlotWidth;
        x1 -= 1;
    }
    const int h = m_nEventsHeight / 4;
    const int top = DataBottom() + (row - 1) * h;
    gdImageFilledRectangle(m_pImage, x1, top + 1, x2, top + h - 1, c);
}

namespace {

// png_error is called only after the catch block has ended, so the jump out of this callback does
// not leave an exception in flight.
void AppendPng(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
    bool full = false;
    try {
        out->insert(out->end(), data, data + size);
    } catch (...) {
        full = true;
    }
    if (full) png_error(png, "out of memory");
}

void FlushPng(png_structp) {}

// Errors jump back to the setjmp in EncodePng, and warnings are dropped.
[[noreturn]] void FailPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void IgnorePng(png_structp, png_const_charp) {}

// The memory of the encoder and its compressor (a few hundred kilobytes in a handful of
// blocks), kept per thread for the next image: every graph is encoded afresh, and memory the
// process takes anew costs a page fault per page, more than compressing the image.
class PngMemory {
public:
    ~PngMemory() { Release(); }
    // Frees the blocks kept for the next image (blocks in use stay with the encoder).
    void Release() {
        for (const Block& b : m_free) std::free(b.p);
        m_free = std::vector<Block>();
        m_kept = 0;
    }
    // Only a free block of exactly the requested size is reused. Every block handed out is
    // recorded in m_used so that Give can learn its size.
    void* Take(size_t size) {
        for (size_t i = 0; i < m_free.size(); ++i)
            if (m_free[i].size == size) {
                void* p = m_free[i].p;
                m_free[i] = m_free.back();
                m_free.pop_back();
                m_kept -= size;
                Remember(p, size);
                return p;
            }
        void* p = std::malloc(size);
        if (p != nullptr) Remember(p, size);
        return p;
    }
    void Give(void* p) {
        if (p == nullptr) return;
        size_t size = 0;
        for (size_t i = 0; i < m_used.size(); ++i)
            if (m_used[i].p == p) {
                size = m_used[i].size;
                m_used[i] = m_used.back();
                m_used.pop_back();
                break;
            }
        // A pointer not found in m_used has size 0 and goes straight to free. So do blocks that
        // would push the cache past 4 MiB or 64 blocks.
        if (size == 0 || m_kept + size > kMaxKept || m_free.size() >= kMaxBlocks) {
            std::free(p);
            return;
        }
        m_free.push_back({p, size});
        m_kept += size;
    }

private:
    static constexpr size_t kMaxKept = size_t{4} << 20;
    static constexpr size_t kMaxBlocks = 64;
    struct Block {
        void* p;
        size_t size;
    };
    void Remember(void* p, size_t size) { m_used.push_back({p, size}); }
    std::vector<Block> m_free, m_used;
    size_t m_kept = 0;
};

PngMemory& ThreadPngMemory() {
    // Each thread has its own cache, so no locking is needed, and the cache is freed when its
    // thread exits.
    thread_local PngMemory memory;
    return memory;
}

png_voidp TakePngMemory(png_structp, png_alloc_size_t size) { return ThreadPngMemory().Take(size); }
void GivePngMemory(png_structp, png_voidp p) { ThreadPngMemory().Give(p); }

// The image as PNG: 8-bit RGB, the red, green and blue of every pixel as libgd's own writer
// stores them (the canvas keeps no alpha). Each row is filtered against the row above only and
// compressed at the fastest level: libgd's writer tries every filter on every row at the
// default level, which takes longer than drawing the graph, for a file two or three times
// smaller (tens of kilobytes either way).
void RgbRow(gdImagePtr im, int y, png_byte* p) {
    for (int x = 0, width = gdImageSX(im); x < width; ++x) {
        // Only red, green and blue are copied, three bytes per pixel, and alpha is dropped.
        const int c = gdImageTrueColorPixel(im, x, y);
        *p++ = static_cast<png_byte>(gdTrueColorGetRed(c));
        *p++ = static_cast<png_byte>(gdTrueColorGetGreen(c));
        *p++ = static_cast<png_byte>(gdTrueColorGetBlue(c));
    }
}

bool EncodePng(gdImagePtr im, std::vector<BYTE>* out) {
    const int width = gdImageSX(im), height = gdImageSY(im);
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnorePng, nullptr,
                                                TakePngMemory, GivePngMemory);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // Any png_error raised later in this function lands here. The write struct is destroyed and
    // false is returned, and out may already hold part of the file.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendPng, FlushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        RgbRow(im, y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {
// The file's bytes, in a buffer kept per thread for the same reason as the encoder's memory.
thread_local std::vector<BYTE> t_pngBytes;
}  // namespace

void CGraph::ReleaseEncoderMemory() {
    ThreadPngMemory().Release();
    // Swapping with an empty vector gives back the buffer's capacity, which clear alone would
    // keep. Only the calling thread's cache and buffer are released.
    std::vector<BYTE>().swap(t_pngBytes);
}

// Fills out with the same RGB rows the PNG would hold, top row first, or leaves it empty when
// there is no image.
void CGraph::RgbPixels(std::vector<BYTE>* out) const {
    out->clear();
    if (m_pImage == nullptr) return;
    const size_t row = static_cast<size_t>(m_nWidth) * 3;
    out->resize(row * static_cast<size_t>(m_nHeight));
    for (int y = 0; y < m_nHeight; ++y) RgbRow(m_pImage, y, out->data() + row * static_cast<size_t>(y));
}

// The whole file is encoded in memory first, so nothing is opened when encoding fails. A failed
// fclose also counts as failure, since buffered bytes may not have reached the file.
bool CGraph::WritePng(const char* path) {
    if (m_pImage == nullptr || path == nullptr || *path == '\0') return false;
    std::vector<BYTE>& data = t_pngBytes;
    data.clear();
    if (!EncodePng(m_pImage, &data)) return false;
    bool ok = false;
    if (std::FILE* f = platform::OpenFileNoFollow(path, "wb")) {
        ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
        ok = std::fclose(f) == 0 && ok;
    }
    return ok;
}

// It does not check m_pImage itself and relies on each DrawIndexSeries method having done so.
void CGraph::FrameIndexSeries() {
    gdImageRectangle(m_pImage, kLeft, kTop, Right(), FrameBottom(), m_black);
    if (m_nEventsHeight != 0) {
        gdImageRectangle(m_pImage, kLeft, DataBottom() + 1, Right(), FrameBottom(), m_black);
        static const char kEvents[] = "Events";
        String(kLeft - 3 - static_cast<int>(sizeof kEvents - 1) * kCharWidth, DataBottom() + 2, kEvents, m_black);
    }
}

// Spreads index i of count across the plot width. For example, count 200 and width 400 put i = 50
// at kLeft + 100. A count of 0 is treated as 1.
int CGraph::IndexToX(int i, int count) const {
    return kLeft + ToPixel(std::floor(static_cast<double>(i) / (count > 0 ? count : 1) * m_nPlotWidth));
}

int CGraph::IndexValueToY(double v, double min, double max) const {
    if (!(max > min)) max = min + 1;
    return DataBottom() - ToPixel(std::trunc((v - min) / (max - min) * m_nPlotHeight));
}

// A value of 0 is a missing sample and breaks the line. 0xFFFF marks a loss, drawn as a 2-pixel
// tick at value 0 in lossColour, and also breaks the line. Values above max are skipped without a
// break, so the line joins the samples on either side.
void CGraph::DrawIndexSeries16(int max, int min, const WORD* values, int count, int colour, int lossColour, BYTE dots) {
    if (m_pImage == nullptr) return;
    FrameIndexSeries();
    const int c = Allocate(colour);
    const int lc = Allocate(lossColour);
    bool gap = true;
    int px = 0, py = 0;
    for (int i = 0; i < count; ++i) {
        const WORD v = values[i];
        int x = IndexToX(i, count);
        if (v == 0) {
            gap = true;
            continue;
        }
        if (v == 0xFFFF) {
            int y = IndexValueToY(0, min, max);
            ClipPoint(&x, &y);
            gdImageLine(m_pImage, x, y, x, y - 1, lc);
            gap = true;
            continue;
        }
        if (v > max) continue;
        int y = IndexValueToY(v, min, max);
        ClipPoint(&x, &y);
        if (dots)
            gdImageSetPixel(m_pImage, x, y, c);
        else if (!gap)
            gdImageLine(m_pImage, px, py, x, y, c);
        gap = false;
        px = x;
        py = y;
    }
}

// The first three arguments are ignored, and colour is passed to libgd as given. Values at or
// above max are drawn at max - 1.
void CGraph::DrawIndexSeries(int, int, int, int min, int max, const LONG* values, int count, int colour) {
    if (m_pImage == nullptr) return;
    FrameIndexSeries();
    int px = 0, py = 0;
    for (int i = 0; i < count; ++i) {
        const LONG v = values[i] >= max ? max - 1 : values[i];
        int x = IndexToX(i, count);
        int y = IndexValueToY(v, min, max);
        ClipPoint(&x, &y);
        if (i > 0) gdImageLine(m_pImage, px, py, x, y, colour);
        px = x;
        py = y;
    }
}

// Every sample is joined to the previous one, and points outside min to max are clamped to the
// data area.
void CGraph::DrawIndexSeriesReal(int max, int min, const double* values, int count, int colour) {
    if (m_pImage == nullptr) return;
    FrameIndexSeries();
    const int c = Allocate(colour);
    int px = 0, py = 0;
    for (int i = 0; i < count; ++i) {
        int x = IndexToX(i, count);
        int y = IndexValueToY(values[i], min, max);
        ClipPoint(&x, &y);
        if (i > 0) gdImageLine(m_pImage, px, py, x, y, c);
        px = x;
        py = y;
    }
}
