/*
 * Lays out report pages as lists of drawing items (text, lines, filled rectangles, images) that a
 * back end draws later. CPdfLayout keeps the font and size last given to SetFont and stamps them
 * on each text item it adds. Text and Line take an x and a row and convert them through PageX and
 * PageY, while Box, FilledRect and Image take page coordinates as they are. Every item goes on the
 * last page, and a first page is made if none exists yet. Text widths come from the Helvetica
 * table or Courier's fixed 600, so centring and underlines need no font file.
 */
#include "results/pdflayout.h"

#include <cmath>
#include <cstdio>

#include "platform/calendartime.h"
#include "results/cgraph.h"
#include "results/cqosgraph.h"

namespace {

// Helvetica's advance widths (1/1000 of the size) of the characters 32 to 126 in the
// standard encoding; Courier's are all 600.
constexpr short kHelvetica[95] = {
    278,  278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278,  // space to /
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P to _
    222,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` to o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // p to ~
};

}  // namespace

// Sums advance widths in thousandths of the size. Any font other than "Courier" is measured as
// Helvetica, and a byte outside 32..126 counts as a space (278). Example: "Hi" at size 10 is H 722
// plus i 222, which gives 944 * 10 / 1000 = 9.44.
double PdfTextWidth(const std::string& font, int size, const std::string& text) {
    double units = 0;
    for (unsigned char c : text) {
        if (font == "Courier")
            units += 600;
        else
            units += c >= 32 && c <= 126 ? kHelvetica[c - 32] : 278;
    }
    return units * size / 1000.0;
}

// With local set, the local zone's offset at that instant is added before GmTime breaks the time
// down, so daylight saving follows the date shown. When the zone cannot be found, the time stays
// UTC.
std::string FormatReportTime(LONGLONG seconds, bool local) {
    if (local) {
        platform::LocalZone zone;
        if (platform::LocalZoneAt(seconds, &zone)) seconds += zone.offsetSeconds;
    }
    std::tm tm;
    GmTime(&tm, seconds);
    const bool pm = tm.tm_hour >= 12;
    // Hours below 10 get a leading space so the times line up in columns. Example: 14:05:09 on 3
    // March gives "03/03  2:05:09 PM".
    const int hour = pm ? tm.tm_hour - 12 : tm.tm_hour;
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d %s%d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, hour < 10 ? " " : "",
                  hour, tm.tm_min, tm.tm_sec, pm ? "PM" : "AM");
    return text;
}

// Seconds are dropped, and so is any part that is zero. Each part ends with a space. Example:
// 90061 s gives "1 day 1 hour 1 minute ", and anything under a minute gives an empty string.
std::string FormatDuration(LONGLONG seconds) {
    std::string out;
    char part[48];
    const LONGLONG days = seconds / 86400;
    const LONGLONG hours = seconds % 86400 / 3600;
    const LONGLONG minutes = seconds % 3600 / 60;
    const struct {
        LONGLONG n;
        const char* one;
        const char* many;
    } parts[] = {{days, "day", "days"}, {hours, "hour", "hours"}, {minutes, "minute", "minutes"}};
    for (const auto& p : parts) {
        if (p.n <= 0) continue;
        std::snprintf(part, sizeof part, "%lld %s ", static_cast<long long>(p.n), p.n == 1 ? p.one : p.many);
        out += part;
    }
    return out;
}

PdfPage& CPdfLayout::Page() {
    // Drawing before the first NewPage still lands on a page instead of being lost.
    if (m_pages.empty()) m_pages.emplace_back();
    return m_pages.back();
}

void CPdfLayout::NewPage() { m_pages.emplace_back(); }

void CPdfLayout::SetFont(const char* name, int size) {
    m_font = name;
    m_size = size;
}

void CPdfLayout::Text(int x, int row, const std::string& text, int underline) {
    PdfItem t;
    t.kind = PdfItem::Text;
    t.x = PageX(x);
    t.y = PageY(row);
    t.font = m_font;
    t.fontSize = m_size;
    t.text = text;
    Page().items.push_back(t);
    // The underline is 1 point thick, sits underline rows below the text's row, and is as wide as
    // TextWidth estimates.
    if (underline > 0) Line(x, row + underline, x + TextWidth(text), row + underline, 1);
}

void CPdfLayout::Line(double x1, double row1, double x2, double row2, double width) {
    PdfItem l;
    l.kind = PdfItem::Line;
    l.x = PageX(x1);
    l.y = PageY(row1);
    l.x2 = PageX(x2);
    l.y2 = PageY(row2);
    l.lineWidth = width;
    Page().items.push_back(l);
}

void CPdfLayout::Box(PdfItem::Kind kind, double x, double y, double w, double h, int rgb, const std::string& path) {
    PdfItem b;
    b.kind = kind;
    b.x = x;
    b.y = y;
    b.w = w;
    b.h = h;
    b.rgb = rgb;
    // The text field carries the image path for Image items and is empty for rectangles.
    b.text = path;
    Page().items.push_back(b);
}

void CPdfLayout::FilledRect(double x, double y, double w, double h, int rgb) {
    Box(PdfItem::FilledRect, x, y, w, h, rgb, std::string());
}

void CPdfLayout::Image(const std::string& path, double x, double y, double w, double h, const BYTE* pixels,
                       int pixelWidth, int pixelHeight) {
    Box(PdfItem::Image, x, y, w, h, 0, path);
    // Box has just appended the item, so back() is that image.
    PdfItem& image = Page().items.back();
    // Pixels are recorded only with a pointer and positive dimensions. Otherwise the item carries
    // only the path.
    if (pixels != nullptr && pixelWidth > 0 && pixelHeight > 0) {
        image.pixels = pixels;
        image.pixelWidth = pixelWidth;
        image.pixelHeight = pixelHeight;
    }
}

void CPdfLayout::RatingScale(int x, int row, int good, int bad, const char* unit, double value, bool labels) {
    // The scale runs 275 wide from 0 to twice the bad threshold: green up to good, yellow up to
    // bad, red beyond. Example: good 100 and bad 200 give full 400, xg = x+68 and xb = x+137. A
    // value of 150 marks at x + floor(275*150/400) = x+103.
    const int s = 275;
    // A bad threshold of 0 or less would put the whole scale in one point; it is drawn over 1.
    const int full = 2 * bad > 0 ? 2 * bad : 1;
    const int xg = x + good * s / full;
    const int xb = x + bad * s / full;
    const int xe = x + s;
    const double baseline = PageY(row);
    FilledRect(PageX(x), baseline, xg - x, 10, 0xB3FFB3);
    FilledRect(PageX(xg), baseline, xb - xg, 10, 0xFFFFB3);
    FilledRect(PageX(xb), baseline, xe - xb, 10, 0xFFB3B3);
    Line(x, row, xe, row, 1);
    for (int t : {x, xg, xb}) Line(t, row, t, row - 10, 1);
    // A value with no figure leaves the scale without a marker.
    if (CQosGraph::IsFigure(value)) {
        // A figure below 0 (a window that was never full) marks one point left of the scale,
        // whatever its thresholds, instead of far into the label column.
        const int xm = value > full ? xe : value < 0 ? x - 1 : x + static_cast<int>(std::floor(s * value / full));
        Line(xm, row, xm, row - 10, 2);
        // The two short strokes form an arrowhead at the baseline end of the 2-point marker.
        Line(xm, row - 1, xm - 3, row - 4, 2);
        Line(xm, row - 1, xm + 3, row - 4, 2);
    }
    if (labels) {
        char text[64];
        // Each label is the tick's threshold and unit, centred under the tick 11 rows down. The
        // first tick is always labelled 0.
        const int ticks[][2] = {{x, 0}, {xg, good}, {xb, bad}};
        for (const auto& t : ticks) {
            std::snprintf(text, sizeof text, "%d %s", t[1], unit);
            Text(static_cast<int>(t[0] - TextWidth(text) / 2), row + 11, text);
        }
    }
}

void CPdfLayout::EventRow(int row, int type, LONGLONG start, LONGLONG end, LONGLONG duration, double loss, double delay,
                          double jitter) {
    // Names are padded to 12 characters so the Courier columns stay under the table head.
    static const char* const kNames[] = {"Connectivity", "Packet Loss ", "Delay       ", "Jitter      "};
    static const int kColours[] = {0xB3B3B3, 0xFFB3B3, 0xFFCC66, 0xFFFFB3};
    // Types outside 1..4 draw nothing, not even the coloured band.
    if (type < 1 || type > 4) return;
    char durationText[48];
    // Hours are not wrapped at 24, so a 30-hour event shows "30:00:00".
    std::snprintf(durationText, sizeof durationText, "%02lld:%02lld:%02lld", static_cast<long long>(duration / 3600),
                  static_cast<long long>(duration % 3600 / 60), static_cast<long long>(duration % 60));
    char lossText[48], delayText[48], jitterText[48];
    // Loss is padded to a fixed width with two decimals, for example 5.5 gives "  5.50". Delay and
    // jitter get one decimal padded up to the thousands, for example 85.4 gives "   85.4".
    std::snprintf(lossText, sizeof lossText, "%s%3.2f", loss >= 100 ? "" : loss >= 10 ? " " : "  ", loss);
    auto padded = [](char* out, size_t size, double v) {
        std::snprintf(out, size, "%s%3.1f", v >= 1000 ? "" : v >= 100 ? " " : v >= 10 ? "  " : "   ", v);
    };
    padded(delayText, sizeof delayText, delay);
    padded(jitterText, sizeof jitterText, jitter);
    char line[256];
    // The times are formatted without the zone, so callers pass times already shifted to local.
    std::snprintf(line, sizeof line, "%s %s  %s  %s    %s     %s     %s", kNames[type - 1],
                  FormatReportTime(start, false).c_str(), FormatReportTime(end, false).c_str(), durationText, lossText,
                  delayText, jitterText);
    // The band is placed in page coordinates, while the text goes through the row conversion.
    FilledRect(31, 756 - row, 550, 15, kColours[type - 1]);
    Text(0, row, line);
}
