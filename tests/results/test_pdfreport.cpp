// The PDF report: the page layout checked on its list of primitives, and the written file with
// poppler-utils and qpdf; times and the time-zone line against Python's datetime.
#include <gtest/gtest.h>
#include <hpdf.h>

#include <cmath>
#include <filesystem>

#include "generator.h"
#include "results/pdflayout.h"
#include "results/pdfreport.h"
#include "results/resultsview.h"

using namespace resultstest;

namespace {

constexpr long long kMonday5am = 1704690000;  // 2024-01-08 05:00 UTC

std::vector<Rec> Records(long long start, int periods) {
    std::vector<Rec> recs;
    long long rpc[3][2] = {}, loss[3][2] = {};
    for (int p = 0; p < periods; ++p) {
        for (int line = 1; line <= 2; ++line) {
            for (int remote = 0; remote < 2; ++remote) {
                // In a down period neither counter advances, so the interval between this record
                // and the previous one shows zero packets received and zero lost.
                const bool down = p % 97 == 5;  // a connection loss now and then
                rpc[line][remote] += down ? 0 : 500;
                loss[line][remote] += down ? 0 : (p % 13 == 0 ? 20 : 1);
                // The last two values cycle independently of the counters: 40 + p % 200 spans 40
                // to 239, and 40 + 20 * (p % 5) steps through 40, 60, 80, 100 and 120.
                Rec r = R(line, remote, start + 10LL * p, rpc[line][remote], loss[line][remote], 40 + p % 200,
                          40 + 20 * (p % 5));
                recs.push_back(r);
            }
        }
    }
    return recs;
}

// The temporary folder gets a trailing slash because Report builds the PNG paths by appending bare
// file names to it. The test code set here is the one the layout tests later look for on page 0.
ResultsView View(const TempDir& dir, const std::string& log) {
    ResultsView v;
    v.strLogPath = log;
    v.strTempFolder = dir.Path() + "/";
    v.strTestCode = "ABC123";
    v.nOffsetSeconds = 0;
    return v;
}

// Returns the first text item on the page whose text matches exactly. It returns nullptr when the
// page index is past the end, so a test can probe a page that was never laid out without indexing
// out of range.
const PdfItem* FindText(const std::vector<PdfPage>& pages, size_t page, const std::string& text) {
    if (page >= pages.size()) return nullptr;
    for (const PdfItem& i : pages[page].items)
        if (i.kind == PdfItem::Text && i.text == text) return &i;
    return nullptr;
}

// Collects pointers into page.items in drawing order. They stay valid only while the page's vector
// is unchanged, and several checks rely on that order, such as rects[0] being the leftmost band.
std::vector<const PdfItem*> Items(const PdfPage& page, PdfItem::Kind kind) {
    std::vector<const PdfItem*> out;
    for (const PdfItem& i : page.items)
        if (i.kind == kind) out.push_back(&i);
    return out;
}

// The pages for a log through the real generations.
struct Report {
    // The graphs are members because in.up and in.down point at them. in.view points at the
    // caller's view, not the local copy, so that view must outlive the Report.
    CQosGraph up, down;
    PdfReportInput in;
    std::vector<PdfPage> pages;
    // Runs the generator twice on a copy of the view. Direction 1 fills up and direction 0 fills
    // down, each writing its delay and loss PNGs at 733 x 293. Both reports are computed before
    // LayoutPdfReport, because the layout reads the figures from the graphs.
    Report(const ResultsView& view, const PdfReportOptions& options, LONGLONG now) {
        std::string message;
        ResultsView v = view;
        in.view = &view;
        in.options = options;
        const std::string folder = view.strTempFolder;
        in.strDelayUpPng = folder + "du.png";
        in.strLossUpPng = folder + "lu.png";
        in.strDelayDownPng = folder + "dd.png";
        in.strLossDownPng = folder + "ld.png";
        // Only the copy's direction changes, so the view that in.view points at keeps the
        // direction the caller gave.
        v.nDirection = 1;
        EXPECT_TRUE(RunGraphGenerator(v, up, in.strDelayUpPng, in.strLossUpPng, 733, 293, &message)) << message;
        up.ComputeDelayReport();
        up.ComputeLossReport();
        v.nDirection = 0;
        EXPECT_TRUE(RunGraphGenerator(v, down, in.strDelayDownPng, in.strLossDownPng, 733, 293, &message)) << message;
        down.ComputeDelayReport();
        down.ComputeLossReport();
        in.up = &up;
        in.down = &down;
        in.tNow = now;
        // The layout runs last, after both graphs and all four image paths are set in the input.
        pages = LayoutPdfReport(in);
    }
};

}  // namespace

TEST(PdfLayout, TimeAndDurationTexts) {
    const long long midnight = 1704067200;  // 2024-01-01 00:00 UTC
    const std::pair<long long, const char*> times[] = {
        {midnight + 12 * 3600 + 5 * 60 + 9, "01/01  0:05:09 PM"},
        {midnight + 9 * 3600 + 30 * 60, "01/01  9:30:00 AM"},
        {midnight + 10 * 3600, "01/01 10:00:00 AM"},
        {midnight, "01/01  0:00:00 AM"},
        {midnight + 23 * 3600 + 59 * 60 + 59, "01/01 11:59:59 PM"},
    };
    // With false, the expected strings follow the UTC clock. The hour is hour % 12, padded to two
    // columns, so 12:05 reads " 0:05:09 PM" and midnight reads " 0:00:00 AM". 23:59:59 gives
    // "11:59:59 PM".
    for (auto [t, text] : times) EXPECT_EQ(FormatReportTime(t, false), text);
    // Durations list days, hours and minutes, each followed by a space and singular for one. Zero
    // units and seconds are dropped. For example, 86400 + 330 s gives "1 day 5 minutes ", and 45 s
    // gives an empty string.
    const std::pair<long long, const char*> durations[] = {{86400 + 5 * 60 + 30, "1 day 5 minutes "},
                                                           {45, ""},
                                                           {2 * 86400 + 3600 + 60, "2 days 1 hour 1 minute "},
                                                           {7200 + 120, "2 hours 2 minutes "}};
    for (auto [d, text] : durations) EXPECT_EQ(FormatDuration(d), text);

    // Local times and the zone line against Python under several zones.
    const char* zones[] = {
        "UTC", "America/New_York", "Asia/Kolkata", "America/St_Johns", "Australia/Adelaide", "Asia/Kathmandu"};
    const long long instants[] = {1704690000, 1720000000};  // January and July
    std::vector<std::string> commands;
    for (const char* z : zones)
        for (long long t : instants) {
            // For each zone and instant the commands alternate report then zone. So oracle[k] is
            // the expected report time and oracle[k + 1] the expected zone line, and k below
            // advances by 2 in the same loop order.
            commands.push_back(std::string("report ") + z + " " + std::to_string(t));
            commands.push_back(std::string("zone ") + z + " " + std::to_string(t));
        }
    const std::vector<std::string> oracle = TimeOracle(commands);
    // One answer per command is required before the loop indexes oracle[k + 1].
    ASSERT_EQ(oracle.size(), commands.size());
    TempDir dir;
    LogSpec spec;
    spec.records = Records(kMonday5am, 100);
    const std::string log = testlog::WriteLog(dir, "z.voip", spec);
    size_t k = 0;
    for (const char* z : zones) {
        for (long long t : instants) {
            // The zone is set only inside this iteration, so the FormatReportTime(t, true) call
            // and the Report layout both see zone z.
            ScopedTz tz(z);
            EXPECT_EQ(FormatReportTime(t, true), oracle[k]) << z << " " << t;
            ResultsView view = View(dir, log);
            PdfReportOptions options;
            options.bDelayGraph = options.bLossGraph = options.bEvents = false;
            // Passing t as the report's time makes the generated-on text equal the oracle's report
            // line. Graphs and events are off, so page 0 carries the header being checked.
            Report report(view, options, t);
            EXPECT_NE(FindText(report.pages, 0, oracle[k + 1]), nullptr) << z << " " << t << ": " << oracle[k + 1];
            EXPECT_NE(FindText(report.pages, 0, oracle[k]), nullptr) << "generated on, " << z;
            k += 2;
        }
    }
}

TEST(PdfLayout, RatingScalesAndEventRows) {
    CPdfLayout pdf;
    pdf.SetFont("Helvetica", 10);
    // Default thresholds: ticks at 275, 343 and 412, the end at 550, under the column heads.
    const struct {
        int good, bad;
        double value;
        int mark;  // layout x of the mark, or -1000 for none
    } cases[] = {{100, 200, 450, 550}, {100, 200, 100, 343}, {60, 120, 60, 343},     {1, 2, 1, 343},
                 {100, 200, -1, 274},  {1, 2, -1, 274},      {100, 200, NAN, -1000}, {1, 2, 0.5, 309}};
    for (const auto& c : cases) {
        CPdfLayout p;
        p.RatingScale(275, 100, c.good, c.bad, "ms", c.value, true);
        const PdfPage& page = p.Pages().back();
        std::vector<double> ticks, marks;
        // Lines are told apart by shape and width. Vertical with width 1 is a tick, vertical with
        // width 2 is the value mark, and horizontal with width 1 is the baseline. Each x has 31
        // subtracted to compare against the scale's own coordinates.
        for (const PdfItem* l : Items(page, PdfItem::Line)) {
            if (l->lineWidth == 1 && l->x == l->x2) ticks.push_back(l->x - 31);
            if (l->lineWidth == 2 && l->x == l->x2) marks.push_back(l->x - 31);
            if (l->lineWidth == 1 && l->y == l->y2) {
                EXPECT_EQ(l->x - 31, 275);
                EXPECT_EQ(l->x2 - 31, 550);
                // The scale's y argument of 100 appears on the page as 761 - 100, so layout y
                // counts down from the top.
                EXPECT_EQ(l->y, 761 - 100);
            }
        }
        EXPECT_EQ(ticks, (std::vector<double>{275, 343, 412})) << c.good << "/" << c.bad;
        if (c.mark == -1000)
            EXPECT_TRUE(marks.empty());
        else
            EXPECT_EQ(marks, (std::vector<double>{static_cast<double>(c.mark)})) << c.value;
        const auto rects = Items(page, PdfItem::FilledRect);
        // The scale draws exactly three filled bands. The first has height 10 and colour 0xB3FFB3,
        // and the last ends at 550.
        ASSERT_EQ(rects.size(), 3u);
        EXPECT_EQ(rects[0]->rgb, 0xB3FFB3);
        EXPECT_EQ(rects[2]->x + rects[2]->w - 31, 550);
        EXPECT_EQ(rects[0]->h, 10);
        // Labels centred under their ticks, 11 points below the baseline.
        const auto texts = Items(page, PdfItem::Text);
        // Three labels, one per tick. The middle one is the good threshold with its unit, centred
        // on tick 343 within 1 point using the same width function the writer relies on.
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[1]->text, std::to_string(c.good) + " ms");
        EXPECT_NEAR(texts[1]->x - 31 + PdfTextWidth("Helvetica", 10, texts[1]->text) / 2, 343, 1);
        EXPECT_EQ(texts[1]->y, 761 - 111);
    }

    CPdfLayout rows;
    rows.SetFont("Courier", 10);
    const long long noon = 1704067200 + 12 * 3600 + 5 * 60 + 9;
    // EventRow takes y, type, start, end, duration and three figures. Type 3 prints "Delay", 2
    // prints "Packet Loss" and 0 prints nothing. The duration is hh:mm:ss with hours uncapped, so
    // 360000 s gives "100:00:00" and 3725 s gives "01:02:05". The last figure is rounded to one
    // decimal, 9.96 to 10.0.
    rows.EventRow(100, 3, noon, noon + 3725, 3725, 3.5, 45.2, 150);
    rows.EventRow(115, 2, noon, noon + 360000, 360000, 100, 1000, 9.96);
    rows.EventRow(130, 0, noon, noon, 0, 0, 0, 0);  // switched off: nothing
    const PdfPage& page = rows.Pages().back();
    const auto texts = Items(page, PdfItem::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text,
              "Delay        01/01  0:05:09 PM  01/01  1:07:14 PM  01:02:05      3.50       45.2      150.0");
    EXPECT_EQ(texts[1]->text,
              "Packet Loss  01/01  0:05:09 PM  01/05  4:05:09 PM  100:00:00    100.00     1000.0        10.0");
    const auto rects = Items(page, PdfItem::FilledRect);
    // Only the two printed rows get a background, 550 by 15 at 756 - y, and their colours differ
    // by event type.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0]->x, 31);
    EXPECT_EQ(rects[0]->y, 756 - 100);
    EXPECT_EQ(rects[0]->w, 550);
    EXPECT_EQ(rects[0]->h, 15);
    EXPECT_EQ(rects[0]->rgb, 0xFFCC66);
    EXPECT_EQ(rects[1]->rgb, 0xFFB3B3);
}

// PdfTextWidth must agree with libharu's own width to 1e-3 for both base fonts. The strings
// include braces, pipes, tildes and underscores so less common glyph widths are covered too.
TEST(PdfLayout, TextWidthsAgreeWithLibharu) {
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    ASSERT_NE(pdf, nullptr);
    HPDF_Page page = HPDF_AddPage(pdf);
    for (const char* font : {"Helvetica", "Courier"}) {
        HPDF_Page_SetFontAndSize(page, HPDF_GetFont(pdf, font, nullptr), 10);
        for (const char* text : {"Quality of Service", "Good", "Average Round Trip Delay", "100 ms", "2 %",
                                 "Delay/Jitter Graph", "Test ID: {x|y} ~ @ W_q", "Downstream Events"})
            EXPECT_NEAR(PdfTextWidth(font, 10, text), HPDF_Page_TextWidth(page, text), 1e-3) << font << ": " << text;
    }
    HPDF_Free(pdf);
}

TEST(PdfLayout, PagesAndPositions) {
    TempDir dir;
    LogSpec spec;
    // 8650 records at 10 s cover a day plus 100 s, enough for the work-hours page and for event
    // tables that overflow one page.
    spec.records = Records(kMonday5am, 8640 + 10);  // a day and then some
    const std::string log = testlog::WriteLog(dir, "day.voip", spec);
    ResultsView view = View(dir, log);
    PdfReportOptions all;
    {
        Report r(view, all, kMonday5am);
        // Summary, work hours, delay graphs, loss graphs, then the event tables.
        ASSERT_GE(r.pages.size(), 6u);
        EXPECT_NE(FindText(r.pages, 0, "VOIP Test Report"), nullptr);
        const PdfItem* id = FindText(r.pages, 0, "Test ID");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->x, 31);
        EXPECT_EQ(id->y, 761 - 45);
        const PdfItem* code = FindText(r.pages, 0, "ABC123");
        ASSERT_NE(code, nullptr);
        // The value column of the header sits 183 points right of the labels.
        EXPECT_EQ(code->x, 31 + 183);
        EXPECT_EQ(FindText(r.pages, 0, "VOIP Test Report")->fontSize, 20);
        EXPECT_NE(FindText(r.pages, 0, "Test results for average of 3 calls"), nullptr);
        EXPECT_NE(FindText(r.pages, 0, "Downstream"), nullptr);
        EXPECT_NE(FindText(r.pages, 0, "Upstream"), nullptr);
        EXPECT_NE(FindText(r.pages, 1, "Quality of Service (work hours)"), nullptr);
        EXPECT_NE(FindText(r.pages, 2, "Delay/Jitter Graph"), nullptr);
        EXPECT_NE(FindText(r.pages, 3, "Packet Graph"), nullptr);
        EXPECT_NE(FindText(r.pages, 4, "Downstream Events"), nullptr);
        // Figures as the generations computed them.
        char text[64];
        // The page must print the graphs' own figures: mean delay with one decimal and mean loss
        // with three, as the generations computed them.
        std::snprintf(text, sizeof text, "%.1f ms", r.down.m_dMeanDelay);
        EXPECT_NE(FindText(r.pages, 0, text), nullptr) << text;
        std::snprintf(text, sizeof text, "%.3f %%", r.up.m_dMeanLoss);
        EXPECT_NE(FindText(r.pages, 0, text), nullptr) << text;
        EXPECT_NE(FindText(r.pages, 0, std::to_string(r.down.m_nDisconnections)), nullptr);
        // The graph images: downstream above upstream, 550 x 220 and 550 x 132 points.
        const auto delayImages = Items(r.pages[2], PdfItem::Image);
        ASSERT_EQ(delayImages.size(), 2u);
        EXPECT_EQ(delayImages[0]->text, r.in.strDelayDownPng);
        EXPECT_EQ(delayImages[0]->x, 31);
        // Images are placed with y at the top less their height, downstream at 761 - 262 and
        // upstream at 761 - 512 on the delay page.
        EXPECT_EQ(delayImages[0]->y, 761 - 262);
        EXPECT_EQ(delayImages[0]->w, 550);
        EXPECT_EQ(delayImages[0]->h, 220);
        EXPECT_EQ(delayImages[1]->y, 761 - 512);
        const auto lossImages = Items(r.pages[3], PdfItem::Image);
        ASSERT_EQ(lossImages.size(), 2u);
        EXPECT_EQ(lossImages[0]->h, 132);
        // Event tables continue on new pages, each beginning with the head at row 10.
        size_t eventRows = 0;
        for (size_t p = 4; p < r.pages.size(); ++p) {
            for (const PdfItem& i : r.pages[p].items) {
                if (i.kind != PdfItem::Text || i.font != "Courier") continue;
                // Table heads start with "Event " and sit at 761 - 42 on the first event page or
                // 761 - 10 on a continuation page. Every other Courier line counts as an event row
                // and must stay at or above 761 - 730.
                if (i.text.rfind("Event ", 0) == 0) {
                    EXPECT_TRUE(i.y == 761 - 42 || i.y == 761 - 10) << i.y;
                } else {
                    ++eventRows;
                    EXPECT_GE(i.y, 761 - 730);
                }
            }
        }
        size_t events = 0;
        for (const CQosGraph* g : {&r.down, &r.up})
            for (const QosEvent& e : g->Events()) events += e.m_nType != 0;
        EXPECT_EQ(eventRows, events);
        EXPECT_GT(r.pages.size(), 6u) << "more events than one page holds";
    }
    // Exactly 86399 seconds: no work-hours page; 86400: a work-hours page.
    PdfReportOptions summary;
    summary.bDelayGraph = summary.bLossGraph = summary.bEvents = false;
    // A range of 86399 s keeps the report to the summary page. 86400 s adds the work-hours page,
    // so one full day is the threshold.
    for (auto [span, pages] : {std::pair{86399, 1u}, {86400, 2u}}) {
        view.tRangeStart = kMonday5am;
        view.tRangeEnd = kMonday5am + span;
        Report r(view, summary, kMonday5am);
        EXPECT_EQ(r.pages.size(), pages) << span;
    }
    // Upstream only: no downstream block, the delay figures still from downstream.
    view.tRangeStart = view.tRangeEnd = 0;
    summary.bDownstream = false;
    Report r(view, summary, kMonday5am);
    EXPECT_EQ(FindText(r.pages, 0, "Downstream"), nullptr);
    EXPECT_NE(FindText(r.pages, 0, "Upstream"), nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms", r.down.m_dMeanDelay);
    // With downstream off, the heading disappears but the delay figure printed is still the
    // downstream graph's mean.
    EXPECT_NE(FindText(r.pages, 0, text), nullptr);
}

TEST(PdfReport, WrittenFileReadsBackInPopplerAndQpdf) {
    TempDir dir;
    LogSpec spec;
    spec.records = Records(kMonday5am, 8640 + 10);
    const std::string log = testlog::WriteLog(dir, "day.voip", spec);
    ResultsView view = View(dir, log);
    std::string message;
    const std::string pdf = dir.File("report.pdf");
    // Default options draw both graphs and events, so the file should match the layout test's six
    // or more pages.
    ASSERT_TRUE(WritePdfReport(view, pdf, PdfReportOptions(), &message)) << message;

    const testsupport::CommandResult check = testlog::RunChild({"qpdf", "--check", pdf});
    EXPECT_TRUE(check.Ok()) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

    const testsupport::CommandResult info = testlog::RunChild({"pdfinfo", pdf});
    ASSERT_TRUE(info.Ok()) << info.err;
    EXPECT_NE(info.out.find("612 x 792 pts (letter)"), std::string::npos) << info.out;
    const size_t pagesAt = info.out.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos);
    // atoi starts just past the six characters of "Pages:" and skips the spaces before the count.
    const int pages = std::atoi(info.out.c_str() + pagesAt + 6);
    EXPECT_GE(pages, 6);

    const testsupport::CommandResult text = testlog::RunChild({"pdftotext", "-layout", pdf, "-"});
    ASSERT_TRUE(text.Ok()) << text.err;
    for (const char* label :
         {"VOIP Test Report", "Test ID", "ABC123", "Quality of Service", "Worst 15min Round Trip Delay",
          "Average Round Trip Delay", "Number of disconnects/restarts", "Quality of Service (work hours)",
          "Delay/Jitter Graph", "Packet Graph", "Downstream Events", "Upstream Events", "Duration   Loss [%]",
          "G729 Calls", "1 day", "Connectivity"})
        EXPECT_NE(text.out.find(label), std::string::npos) << label;

    // The four graph images at their pixel sizes.
    const testsupport::CommandResult images = testlog::RunChild({"pdfimages", "-list", pdf});
    ASSERT_TRUE(images.Ok()) << images.err;
    std::istringstream lines(images.out);
    std::string line;
    std::vector<std::pair<int, int>> sizes;
    while (std::getline(lines, line)) {
        int page = 0, num = 0, w = 0, h = 0;
        char type[16];
        // Header and separator lines of the listing do not yield five fields and are skipped. Each
        // image row gives its width and height.
        if (std::sscanf(line.c_str(), "%d %d %15s %d %d", &page, &num, type, &w, &h) == 5) sizes.emplace_back(w, h);
    }
    // Sorting makes the check independent of page order: two loss images at 733 x 175 and two
    // delay images at 733 x 293.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{733, 175}, {733, 175}, {733, 293}, {733, 293}}));

    // Each image's pixels are those of its graph's PNG file in the temporary folder, in the
    // pages' order: delay downstream, delay upstream, loss downstream, loss upstream.
    const testsupport::CommandResult extracted = testlog::RunChild({"pdfimages", pdf, dir.File("img")});
    ASSERT_TRUE(extracted.Ok()) << extracted.err;
    const auto pixels = [](const std::string& path) {
        // Both sides are converted to raw 8-bit RGB so an extracted PPM and its source PNG can be
        // compared byte for byte.
        const testsupport::CommandResult px = testlog::RunChild({"convert", path, "-depth", "8", "rgb:-"});
        EXPECT_TRUE(px.Ok()) << px.description;
        return px.out;
    };
    const char* const graphs[] = {"delay_down-", "delay_up-", "loss_down-", "loss_up-"};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(graphs[n]);
        std::string png;
        for (const auto& f : std::filesystem::directory_iterator(dir.Path()))
            if (f.path().filename().string().rfind(graphs[n], 0) == 0) png = f.path().string();
        ASSERT_FALSE(png.empty());
        char name[32];
        std::snprintf(name, sizeof name, "img-%03d.ppm", n);
        const std::string fromPdf = pixels(dir.File(name)), fromPng = pixels(png);
        // The expected size is width x height x 3. The first two images are delay graphs at 293
        // rows, the rest loss graphs at 175.
        EXPECT_EQ(fromPdf.size(), 733u * (n < 2 ? 293 : 175) * 3);
        EXPECT_TRUE(fromPdf == fromPng) << "the document's image differs from " << png;
        // A PNG made only of 0xFF bytes would be blank white and could match a blank image
        // trivially.
        EXPECT_NE(fromPng.find_first_not_of('\xff'), std::string::npos) << "a graph was drawn";
    }

    // Without the graphs and events, and over less than a day: one page.
    view.tRangeStart = kMonday5am;
    // An hour's range with graphs and events off stays below the work-hours threshold, so only the
    // summary page remains.
    view.tRangeEnd = kMonday5am + 3600;
    PdfReportOptions summary;
    summary.bDelayGraph = summary.bLossGraph = summary.bEvents = false;
    ASSERT_TRUE(WritePdfReport(view, pdf, summary, &message)) << message;
    const testsupport::CommandResult one = testlog::RunChild({"pdfinfo", pdf});
    const size_t at = one.out.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::atoi(one.out.c_str() + at + 6), 1) << one.out;
}

TEST(PdfReport, AWorstWindowNeverFullPrintsNotApplicableWithNoMark) {
    // Half an hour of records: a full 15-minute window, no 60-minute or 6-hour one.
    TempDir dir;
    LogSpec spec;
    // 180 records at 10 s span 1800 s, which fills a 15-minute window but neither the 60-minute
    // nor the 6-hour one.
    spec.records = Records(kMonday5am, 180);
    const ResultsView view = View(dir, testlog::WriteLog(dir, "half.voip", spec));
    PdfReportOptions options;
    options.bDelayGraph = options.bLossGraph = options.bEvents = false;

    const Report r(view, options, kMonday5am + 3600);
    ASSERT_FALSE(r.pages.empty());
    const PdfPage& page = r.pages[0];
    struct Row {
        const char* label;
        bool figure;
        int count;  // rows of this label on the page: once, or once per direction
    } const rows[] = {
        {"Worst 15min Round Trip Delay", true, 1},  {"Worst 60min Round Trip Delay", false, 1},
        {"Worst 6 hours Round Trip Delay", false, 1}, {"Worst 15min Jitter Buffer", true, 2},
        {"Worst 60min Jitter Buffer", false, 2},    {"Worst 6 hours Jitter Buffer", false, 2},
        {"Worst 15min Packet Loss", true, 2},       {"Worst 60min Packet Loss", false, 2},
        {"Worst 6 hours Packet Loss", false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        int seen = 0;
        for (const PdfItem* label : Items(page, PdfItem::Text)) {
            if (label->text != row.label) continue;
            ++seen;
            std::string value;
            int marks = 0;
            for (const PdfItem& i : page.items) {
                // A row's value is the text on the label's baseline at x 183 past the offset. Its
                // mark is a vertical width-2 line on the same y.
                if (i.kind == PdfItem::Text && i.y == label->y && i.x - 31 == 183) value = i.text;
                if (i.kind == PdfItem::Line && i.lineWidth == 2 && i.x == i.x2 && i.y == label->y) ++marks;
            }
            if (row.figure) {
                EXPECT_NE(value, "n/a");
                EXPECT_EQ(value.find('-'), std::string::npos) << value;
                EXPECT_EQ(marks, 1);
            } else {
                // A window that never filled must print n/a with no mark instead of a figure such
                // as -1.0.
                EXPECT_EQ(value, "n/a");
                EXPECT_EQ(marks, 0);
            }
        }
        EXPECT_EQ(seen, row.count);
    }

    // The written file reads the same in poppler: no negative figure anywhere.
    std::string message;
    const std::string pdf = dir.File("half.pdf");
    ASSERT_TRUE(WritePdfReport(view, pdf, options, &message)) << message;
    const testsupport::CommandResult text = testlog::RunChild({"pdftotext", "-layout", pdf, "-"});
    ASSERT_TRUE(text.Ok()) << text.err;
    EXPECT_EQ(text.out.find("-1.0"), std::string::npos) << text.out;
    std::istringstream lines(text.out);
    int notApplicable = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Worst 60min") == std::string::npos && line.find("Worst 6 hours") == std::string::npos) continue;
        EXPECT_NE(line.find("n/a"), std::string::npos) << line;
        ++notApplicable;
    }
    // Ten rows: the 60-minute and 6-hour rows give 2 for delay, which appears once, plus 4 for
    // jitter and 4 for loss, which appear per direction.
    EXPECT_EQ(notApplicable, 10);
}

TEST(PdfReport, FailuresAreReportedNeverClaimedAsWritten) {
    TempDir dir;
    LogSpec spec;
    spec.records = Records(kMonday5am, 200);
    const std::string log = testlog::WriteLog(dir, "a.voip", spec);
    std::string message;
    const std::string missingFolder = dir.File("no/such/folder/report.pdf");
    // A folder that does not exist makes the write fail with that message prefix and leaves no
    // file behind.
    EXPECT_FALSE(WritePdfReport(View(dir, log), missingFolder, PdfReportOptions(), &message));
    EXPECT_EQ(message.rfind("Failed to create PDF document", 0), 0u) << message;
    EXPECT_FALSE(std::filesystem::exists(missingFolder));

    EXPECT_FALSE(WritePdfReport(View(dir, dir.File("none.voip")), dir.File("r.pdf"), PdfReportOptions(), &message));
    // A missing log fails with the reader's exact message, and no report file is created.
    EXPECT_EQ(message, "Read VOIP log failed:\n1,Can't open " + dir.File("none.voip") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("r.pdf")));

    // A graph image that cannot be loaded.
    CPdfLayout pdf;
    pdf.Image(dir.File("missing.png"), 31, 100, 550, 220);
    // WritePdfPages fails on an image it cannot load, and no partial PDF is left.
    EXPECT_FALSE(WritePdfPages(pdf.Pages(), dir.File("i.pdf"), &message));
    EXPECT_NE(message.find("could not be loaded"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.File("i.pdf")));
}

TEST(ResultsView, OptionLine) {
    ResultsView v;
    v.nOffsetSeconds = 3600;
    EXPECT_EQ(BuildGraphOptions(v, 1000, 400),
              "qosgraph -g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss -D d -L 1 -A 1 "
              "-T lossgood:1 -T lossbad:2 -T delaygood:100 -T delaybad:200 -d con:30:300 -d loss:10:1:300 "
              "-d delay:30:100:300:10 -d jitter:30:60:300:10 -W 1000 -H 400 -z 1");
    v.strDelaySeries = "Jitter + Buffer";
    v.strLossSeries = "Consecutive Packet Loss";
    v.nDirection = 1;
    v.nAverage = 0;
    v.nLine = 7;
    v.nLogDelay = 1;
    v.nOffsetSeconds = 19800;
    v.tRangeStart = 1700000000;
    v.dLossHigh = 2.5;
    const std::string o = BuildGraphOptions(v, 733, 293);
    EXPECT_EQ(o.rfind("qosgraph -u -g maxj -g minj -g avgj -g maxjbs -g minjbs -g avgjbs -g conl -D u -L 7 -A 0", 0),
              0u)
        << o;
    // 19800 s is printed as 5.5000 hours. A nonzero range start adds -s, and the loss ceiling adds
    // -m with six decimals.
    EXPECT_NE(o.find(" -z 5.5000 -s 1700000000 -m 2.500000"), std::string::npos) << o;
    EXPECT_EQ(o.find("-g rtd"), std::string::npos);
    EXPECT_EQ(o.find("-g loss"), std::string::npos);
    v.strLossSeries = "Out of Order Packets";
    // Choosing out-of-order packets leaves ooo as the last series before -D.
    EXPECT_NE(BuildGraphOptions(v, 1, 1).find("-g ooo -D"), std::string::npos);
}
