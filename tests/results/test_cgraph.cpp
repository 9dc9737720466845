// The graph canvas: PNG files decoded by ImageMagick, geometry checked on pixels, axis texts
// checked against Python's datetime under several time zones.
#include "results/cgraph.h"

#include <gtest/gtest.h>

#include <cstring>

#include "generator.h"

using namespace resultstest;

namespace {

struct Image {
    int width = 0, height = 0;
    std::string rgb;  // 3 bytes a pixel, rows top down
    int At(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return (static_cast<unsigned char>(rgb[i]) << 16) | (static_cast<unsigned char>(rgb[i + 1]) << 8) |
               static_cast<unsigned char>(rgb[i + 2]);
    }
};

// Decodes the PNG with ImageMagick: identify for the format and size, convert for the pixels.
Image Decode(const std::string& path) {
    Image img;
    const testsupport::CommandResult id = testlog::RunChild({"identify", "-format", "%m %w %h", path});
    EXPECT_TRUE(id.Ok()) << id.description;
    char format[16] = {};
    EXPECT_EQ(std::sscanf(id.out.c_str(), "%15s %d %d", format, &img.width, &img.height), 3) << id.out;
    EXPECT_STREQ(format, "PNG");
    const testsupport::CommandResult px = testlog::RunChild({"convert", path, "-depth", "8", "rgb:-"});
    EXPECT_TRUE(px.Ok()) << px.description;
    img.rgb = px.out;
    EXPECT_EQ(img.rgb.size(), static_cast<size_t>(img.width) * img.height * 3);
    return img;
}

Image Render(CGraph& g, const TempDir& dir, const char* name = "g.png") {
    const std::string path = dir.File(name);
    EXPECT_TRUE(g.WritePng(path.c_str()));
    return Decode(path);
}

std::vector<std::string> TextsAt(const CGraph& g, int y) {
    std::vector<std::string> out;
    for (const CGraph::Text& t : g.GetTexts())
        if (t.y == y) out.push_back(t.text);
    return out;
}

std::vector<std::string> ValueLabels(const CGraph& g) {
    std::vector<std::string> out;
    for (const CGraph::Text& t : g.GetTexts()) out.push_back(t.text);
    return out;
}

constexpr int kWhite = 0xFFFFFF, kBlack = 0, kLightGrey = 0xE0E0E0, kMajorGrid = 0xA0A0A0;

}  // namespace

TEST(CGraph, GeometryOnPixels) {
    TempDir dir;
    CGraph g(1000, 400, 60);
    ASSERT_TRUE(g.IsValid());
    EXPECT_EQ(g.PlotWidth(), 930);
    EXPECT_EQ(g.PlotHeight(), 260);
    EXPECT_EQ(g.DataBottom(), 290);
    EXPECT_EQ(g.FrameBottom(), 350);
    const char* names[] = {"CONNECT", "LOSS", "DELAY", "JITTER"};
    const int colours[] = {0, 0xFF0000, 0xFFA500, 0xFFFF00};
    g.DrawEventRows(names, colours, 4);
    // An all-zero series on a zero range: the range widens to one unit, the line lies on the
    // bottom of the data area.
    const LONGLONG times[] = {1000, 1010, 1020};
    const double values[] = {0, 0, 0};
    g.DrawSeries(1000, 1020, times, 0, 0, values, 3, 0x0000FF, 25, 0, 0);
    for (int row = 1; row <= 4; ++row) g.DrawEvent(1000, 2000, 1200, 1500, row, 0xFF0000);
    const Image img = Render(g, dir);
    ASSERT_EQ(img.width, 1000);
    ASSERT_EQ(img.height, 400);
    EXPECT_EQ(img.At(0, 0), kBlack);  // image border
    EXPECT_EQ(img.At(999, 399), kBlack);
    EXPECT_EQ(img.At(5, 5), kLightGrey);  // outside the plot
    EXPECT_EQ(img.At(20, 200), kLightGrey);
    EXPECT_EQ(img.At(600, 100), kWhite);  // data area
    EXPECT_EQ(img.At(50, 100), kBlack);   // frame: left, right, top, bottom
    EXPECT_EQ(img.At(980, 100), kBlack);
    EXPECT_EQ(img.At(600, 30), kBlack);
    EXPECT_EQ(img.At(600, 350), kBlack);
    EXPECT_EQ(img.At(600, 291), kBlack);  // the events band's frame
    EXPECT_EQ(img.At(981, 100), kLightGrey);
    EXPECT_EQ(img.At(500, 290), 0x0000FF);  // the zero series on the data area's bottom line
    EXPECT_EQ(img.At(500, 289), kWhite);
    // Event bars: rows of 15 pixels from y 291, one-pixel gaps; the bar of 1200..1500 on a
    // 1000..2000 scale runs from x 236 to 515.
    const int x = 280;
    for (int row = 1; row <= 4; ++row) {
        const int top = 290 + (row - 1) * 15;
        EXPECT_NE(img.At(x, top + 1), kWhite) << row;
        EXPECT_NE(img.At(x, top + 14), kWhite) << row;
        EXPECT_EQ(img.At(x, top + 15) == kWhite || top + 15 == 350, true) << row;
    }
    EXPECT_EQ(img.At(235, 300), kWhite);
    EXPECT_NE(img.At(236, 300), kWhite);
    EXPECT_NE(img.At(515, 300), kWhite);
    EXPECT_EQ(img.At(516, 300), kWhite);
    // Red at alpha 64 over white.
    const int bar = img.At(x, 300);
    EXPECT_EQ(bar >> 16, 255);
    EXPECT_NEAR((bar >> 8) & 0xFF, 128, 2);

    CGraph loss(1000, 240, 0);
    EXPECT_EQ(loss.PlotWidth(), 930);
    EXPECT_EQ(loss.PlotHeight(), 160);
    EXPECT_EQ(loss.TimeToX(1000, 1000, 2000), 50);
    EXPECT_EQ(loss.TimeToX(2000, 1000, 2000), 980);
    EXPECT_EQ(loss.TimeToX(1500, 1000, 2000), 515);
    EXPECT_EQ(loss.TimeToX(1500, 1500, 1500), 50);  // a zero span widens to one second
}

TEST(CGraph, InvalidSizesDrawNothing) {
    TempDir dir;
    for (auto [w, h, e] : {std::tuple{60, 400, 0}, {1000, 80, 0}, {1000, 140, 60}, {0, 0, 0}, {20000, 100, 0}}) {
        CGraph g(w, h, e);
        EXPECT_FALSE(g.IsValid()) << w << "x" << h;
        g.DrawTimeAxis(0, 100, 0);
        g.DrawValueAxis(0, 10, 0);
        EXPECT_FALSE(g.WritePng(dir.File("x.png").c_str()));
    }
    CGraph g(200, 200, 0);
    EXPECT_FALSE(g.WritePng((dir.Path() + "/no/such/folder/x.png").c_str()));
}

TEST(CGraph, ValueAxisLabels) {
    struct Case {
        double min, max;
        int log;
        std::vector<std::string> labels;
    } const cases[] = {
        {0, 8, 0, {"0.0", "2.0", "4.0", "6.0"}},
        {0, 300, 0, {"0", "50", "100", "150", "200", "250"}},
        {37, 300, 0, {"37", "87", "137", "187", "237", "287"}},
        {0, 0, 0, {"0.0", "0.5"}},  // a zero range widens to one unit
        {10, 5000, 1, {"10", "20", "50", "100", "200", "500", "1000", "2000"}},
        {10, 200000, 1, {"10", "100", "1000", "10000", "100000"}},
        {0, 5, 1, {"0.1", "0.2", "0.5", "1.0", "2"}},
    };
    for (const Case& c : cases) {
        CGraph g(1000, 400, 60);
        g.DrawValueAxis(c.min, c.max, c.log);
        EXPECT_EQ(ValueLabels(g), c.labels) << c.min << ".." << c.max << (c.log ? " log" : "");
    }
    // Labels are right-aligned 13 pixels left of the frame and centred on their line.
    CGraph g(1000, 400, 60);
    g.DrawValueAxis(0, 300, 0);
    const CGraph::Text& top = g.GetTexts().back();  // "250"
    EXPECT_EQ(top.x, 50 - 13 - 18);
    EXPECT_EQ(top.y, 290 - static_cast<int>(250.0 / 300 * 260) - 6);
}

TEST(CGraph, TheBottomValueLabelStaysClearOfTheEventsBand) {
    const char* rows[] = {"CONNECT", "LOSS", "DELAY", "JITTER"};
    const int colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
    struct Case {
        double min, max;
        int log;
        const char* bottom;
    } const cases[] = {{0, 300, 0, "0"}, {0, 8, 0, "0.0"}, {10, 5000, 1, "10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bottom);
        CGraph g(1000, 400, 60);
        g.DrawEventRows(rows, colours, 4);
        g.DrawValueAxis(c.min, c.max, c.log);
        const CGraph::Text& connect = g.GetTexts().at(0);
        ASSERT_EQ(connect.text, "CONNECT");
        const CGraph::Text* bottom = nullptr;
        for (const CGraph::Text& t : g.GetTexts())
            if (t.text == c.bottom) bottom = &t;
        ASSERT_NE(bottom, nullptr);
        // Wholly above the band, and so clear of the row label's box.
        EXPECT_LE(bottom->y + CGraph::kCharHeight, g.DataBottom());
        EXPECT_LE(bottom->y + CGraph::kCharHeight, connect.y);
    }
    // Without an events band the label stays centred on its line.
    CGraph plain(1000, 400, 0);
    plain.DrawValueAxis(0, 300, 0);
    EXPECT_EQ(plain.GetTexts().at(0).text, "0");
    EXPECT_EQ(plain.GetTexts().at(0).y, plain.DataBottom() - CGraph::kCharHeight / 2);
}

TEST(CGraph, TimeAxisStepsAndLabels) {
    const int labelRow = 350 + 8;
    struct Case {
        LONGLONG start, end;
        int row;
        size_t count;
        const char* first;
    } const cases[] = {
        {1704067200, 1704067200 + 1140, labelRow, 19, "00:00"},  // 19 min: every minute
        {1704067200, 1704067200 + 1200, labelRow, 4, "00:00"},   // 20 min: every 5 minutes
        {1704067200, 1704067200 + 30 * 86400, 355, 30, "1/1"},   // 30 days: mid-day, each day
        {1704067200, 1704067200 + 40 * 86400, 361, 5, "1/7"},    // 40 days: Sundays
        {1704067200, 1704067200 + 200 * 86400, 361, 0, ""},      // 200 days: no labels
    };
    for (const Case& c : cases) {
        CGraph g(1000, 400, 60);
        g.DrawTimeAxis(c.start, c.end, 0);
        const std::vector<std::string> labels = TextsAt(g, c.row);
        EXPECT_EQ(labels.size(), c.count) << c.end - c.start;
        if (!labels.empty()) {
            EXPECT_EQ(labels.front(), c.first) << c.end - c.start;
        }
    }
    // The range line, right-aligned to the frame's right edge.
    CGraph g(1000, 400, 60);
    g.DrawTimeAxis(1704067200, 1704067200 + 3723, 0);
    const CGraph::Text& range = g.GetTexts().back();
    EXPECT_EQ(range.text, "From 2024/01/01 00:00:00   To 2024/01/01 01:02:03");
    EXPECT_EQ(range.x, 980 - static_cast<int>(range.text.size()) * 6);
    EXPECT_EQ(range.y, 380);
}

TEST(CGraph, LabelPastTheRightEdgeIsLeftOutButItsTickStays) {
    TempDir dir;
    const LONGLONG sunday = 1702771200;  // 2023-12-17 00:00 UTC, a Sunday
    const LONGLONG end = sunday + 2000, start = end - 40 * 86400;
    CGraph g(1000, 400, 60);
    const int x = g.TimeToX(sunday, start, end);
    ASSERT_EQ(x, 979);
    g.DrawTimeAxis(start, end, 0);
    for (const CGraph::Text& t : g.GetTexts()) EXPECT_NE(t.text, "12/17");
    EXPECT_EQ(TextsAt(g, 361).back(), "12/10");
    const Image img = Render(g, dir);
    EXPECT_EQ(img.At(979, 100), kMajorGrid);
    EXPECT_EQ(img.At(979, 359), kBlack);  // the long tick
}

TEST(CGraph, TimeLabelsFollowTheLocalZone) {
    struct Case {
        const char* tz;
        LONGLONG start;
    } const cases[] = {
        {"UTC", 1704067200},
        {"America/New_York", 1705000000},    // January, standard time
        {"Asia/Kolkata", 1710000000},        // +5:30
        {"Australia/Adelaide", 1705500000},  // January, +10:30 daylight time
        {"America/St_Johns", 1720000000},    // July, -2:30 daylight time
        {"Asia/Kathmandu", 1700000000},      // +5:45
    };
    const LONGLONG span = 20 * 3600 + 1234;
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        commands.push_back("hours " + std::string(c.tz) + " " + std::to_string(c.start) + " " +
                           std::to_string(c.start + span) + " 3600");
        commands.push_back("local " + std::string(c.tz) + " " + std::to_string(c.start));
        commands.push_back("local " + std::string(c.tz) + " " + std::to_string(c.start + span));
    }
    const std::vector<std::string> oracle = TimeOracle(commands);
    ASSERT_EQ(oracle.size(), commands.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ScopedTz tz(c.tz);
        platform::LocalZone zone;
        ASSERT_TRUE(platform::LocalZoneAt(c.start, &zone));
        CGraph g(1000, 400, 60);
        g.DrawTimeAxis(c.start, c.start + span, zone.offsetSeconds);
        std::string labels;
        for (const std::string& l : TextsAt(g, 358)) labels += (labels.empty() ? "" : " ") + l;
        EXPECT_EQ(labels, oracle[3 * i]) << c.tz;
        EXPECT_EQ(g.GetTexts().back().text, "From " + oracle[3 * i + 1] + "   To " + oracle[3 * i + 2]) << c.tz;
    }
}

TEST(CGraph, SeriesMarkersGapsAndNegativeValues) {
    TempDir dir;
    auto draw = [&](int count, const std::vector<LONGLONG>& times, const std::vector<double>& values) {
        CGraph g(1000, 400, 0);
        g.DrawSeries(times.front(), times.back(), times.data(), 100, 0, values.data(), count, 0x0000FF, 25, 0, 0);
        return Render(g, dir);
    };
    // 99 points get square markers, 100 none: the marker's top edge lies 3 pixels above.
    for (int count : {99, 100}) {
        std::vector<LONGLONG> times;
        std::vector<double> values;
        for (int i = 0; i < count; ++i) {
            times.push_back(1000 + i);
            values.push_back(50);
        }
        const Image img = draw(count, times, values);
        const int y = 350 - 50 * 320 / 100;  // the line of value 50 on a 320-pixel plot
        EXPECT_EQ(img.At(500, y), 0x0000FF) << count;
        EXPECT_EQ(img.At(50 + 3, y - 3) == 0x0000FF, count < 100) << count;
    }
    // Samples 14 s apart are joined, 15 s apart are not; a negative value leaves no mark and
    // the line goes on from the last point.
    const Image joined = draw(2, {1000, 1014}, {50, 50});
    EXPECT_EQ(joined.At(515, 190), 0x0000FF);
    const Image broken = draw(2, {1000, 1015}, {50, 50});
    EXPECT_EQ(broken.At(515, 190), kWhite);
    const Image skipped = draw(3, {1000, 1005, 1010}, {50, -1, 50});
    EXPECT_EQ(skipped.At(515, 190), 0x0000FF);  // the line from the first to the third point
    EXPECT_EQ(skipped.At(515, 300), kWhite);    // no line down to the -1
}

TEST(CGraph, EventBarsAndQualityBands) {
    TempDir dir;
    CGraph g(1000, 400, 60);
    // A zero-length event becomes four pixels wide; black is drawn at alpha 32.
    g.DrawEvent(1000, 2000, 1500, 1500, 1, 0);
    g.DrawEvent(1000, 2000, 1990, 2000, 2, 0xFF0000);  // at the right edge: cut to the frame
    g.DrawQualityBands(100, 200, 0x00FF00, 0xFFFF00, 0xFF0000, 0, 150, 0);
    const Image img = Render(g, dir);
    EXPECT_EQ(img.At(513, 300), kWhite);
    for (int x = 514; x <= 517; ++x) EXPECT_NEAR(img.At(x, 300) & 0xFF, 64, 2) << x;
    EXPECT_EQ(img.At(518, 300), kWhite);
    EXPECT_NE(img.At(980, 310), kWhite);
    EXPECT_EQ(img.At(981, 310), kLightGrey);
    // Good 100, bad 200 on 0..150: no bad zone, the average zone down to the line of 100
    // (y 290 - 173 = 117), the good zone from there down.
    EXPECT_EQ(img.At(500, 31), 0xFFFF00);
    EXPECT_EQ(img.At(500, 116), 0xFFFF00);
    EXPECT_EQ(img.At(500, 117), 0x00FF00);
    EXPECT_EQ(img.At(500, 290), 0x00FF00);
    EXPECT_EQ(img.At(500, 20), kLightGrey);  // nothing above the data area

    CGraph b(1000, 400, 60);
    b.DrawQualityBands(100, 200, 0x00FF00, 0xFFFF00, 0xFF0000, 0, 300, 0);
    const Image bands = Render(b, dir, "b.png");
    EXPECT_EQ(bands.At(500, 31), 0xFF0000);
    EXPECT_EQ(bands.At(500, 290 - 173 - 1), 0xFF0000);  // y(200) = 290 - 173
    EXPECT_EQ(bands.At(500, 290 - 173 + 1), 0xFFFF00);
    EXPECT_EQ(bands.At(500, 289), 0x00FF00);
}

TEST(CGraph, GmTimeAndLegend) {
    std::tm tm;
    GmTime(&tm, 1704067200 + 86399);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_wday, 1);  // a Monday
    GmTime(&tm, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(tm.tm_mday, 0);

    CGraph g(1000, 400, 60);
    const char* names[] = {"Delay  ", "Jitter  "};
    int colours[] = {0x0000FF, 0xC71585};
    EXPECT_EQ(g.DrawLegend(names, colours, 2), 2);
    ASSERT_EQ(g.GetTexts().size(), 2u);
    EXPECT_EQ(g.GetTexts()[0].x, 50);
    EXPECT_EQ(g.GetTexts()[1].x, 50 + 7 * 6);  // names edge to edge
    g.DrawTitle("T (UP STREAM)");
    EXPECT_EQ(g.GetTexts().back().x, 980 - 13 * 6);
    EXPECT_EQ(g.GetTexts().back().y, 7);
    g.DrawFooter("Average");
    EXPECT_EQ(g.GetTexts().back().y, 380);
}
