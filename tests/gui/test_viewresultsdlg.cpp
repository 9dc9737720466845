// The results window driven as a user drives it, on test logs written by the independent
// Python writer: the option line each control gives the generator, new images after every
// change, zooming by dragging, stepping back, reset, the events list and the PDF report.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <wx/utils.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../results/generator.h"
#include "gui/messagebox.h"
#include "gui/pdfreportdialog.h"
#include "gui/viewresultsdlg.h"
#include "resultsdrive.h"
#include "testsupport/childprocess.h"
#include "testsupport/waituntil.h"

using resultstest::R;
using resultstest::Rec;
using testlog::LogSpec;
using testlog::TempDir;
using namespace resultsdrive;

namespace {

constexpr long long kMonday5am = 1704690000;  // 2024-01-08 05:00 UTC

// Two lines, both directions, one hour of 10 s records. Line 1 downstream loses 4 % for a
// minute from 1000 s on and has a 300 ms delay for 200 s from 2000 s on; no line receives
// anything between 3000 s and 3100 s.
std::vector<Rec> HourOfRecords() {
    std::vector<Rec> recs;
    long long rpc[3][2] = {}, loss[3][2] = {};
    for (int p = 0; p < 360; ++p) {
        for (int line = 1; line <= 2; ++line)
            for (int remote = 0; remote < 2; ++remote) {
                const bool hit = line == 1 && remote == 0;
                if (p < 300 || p >= 310) rpc[line][remote] += 500;
                loss[line][remote] += hit && p >= 100 && p < 106 ? 20 : 0;
                const int rtd = hit && p >= 200 && p < 220 ? 300 : 40 + p % 7;
                recs.push_back(R(line, remote, kMonday5am + 10LL * p, rpc[line][remote], loss[line][remote], rtd,
                                 40 + 5 * (p % 3)));
            }
    }
    return recs;
}

void Mouse(wxWindow& dlg, wxEventType type, int x, int y) {
    wxMouseEvent event(type);
    event.SetPosition(wxPoint(x, y));
    event.SetEventObject(&dlg);
    dlg.ProcessWindowEvent(event);
}

void Drag(wxWindow& dlg, int x0, int y0, int x1, int y1) {
    Mouse(dlg, wxEVT_LEFT_DOWN, x0, y0);
    Mouse(dlg, wxEVT_MOTION, (x0 + x1) / 2, (y0 + y1) / 2);
    Mouse(dlg, wxEVT_MOTION, x1, y1);
    Mouse(dlg, wxEVT_LEFT_UP, x1, y1);
}

std::string RunBounded(const std::vector<std::string>& argv) {
    const testsupport::CommandResult r = testlog::RunChild(argv, 30000);
    EXPECT_TRUE(r.Ok()) << r.description << r.err;
    return r.out;
}

class ViewResults : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    // A window on log, set up as the modal run sets it up, at a client size that keeps the
    // images small.
    std::unique_ptr<CViewResultsDlg> Open(const std::string& log) {
        auto dlg = std::make_unique<CViewResultsDlg>(nullptr);
        dlg->SetLogPath(log.c_str());
        dlg->SetTempFolder((dir.Path() + "/").c_str());
        dlg->SetTestCode("ABC123");
        dlg->SetClientSize(800, 640);
        dlg->InitDialog();
        return dlg;
    }
    std::string HourLog() {
        LogSpec spec;
        spec.g729 = 2;
        spec.g711 = 0;
        spec.records = HourOfRecords();
        return testlog::WriteLog(dir, "hour.voip", spec);
    }

    resultstest::ScopedTz utc{"UTC"};
    TempDir dir{"viewresults"};
    MessageRecorder recorder;
    std::vector<std::string>& messages = recorder.texts;
};

wxSize BitmapSize(wxWindow& dlg, int id) {
    auto* image = wxDynamicCast(dlg.FindWindow(id), wxStaticBitmap);
    const wxBitmap bitmap = image->GetBitmap();
    return bitmap.IsOk() ? bitmap.GetSize() : wxSize(0, 0);
}

}  // namespace

// Set-up: the default option line for the window's size, both images shown at their sizes, the
// whole test as the view, one view in the history (so a right click does nothing).
TEST_F(ViewResults, SetUpShowsTheWholeTestWithTheDefaultOptions) {
    auto dlg = Open(HourLog());
    ASSERT_TRUE(messages.empty()) << messages[0];
    const wxSize client = dlg->GetClientSize();
    const int top = dlg->GraphsTop();
    const int g = (client.y - top) * 45 / 100;
    EXPECT_EQ(dlg->LastOptions(),
              "qosgraph -g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss -D d -L 1 -A 1 "
              "-T lossgood:1 -T lossbad:2 -T delaygood:100 -T delaybad:200 -d con:30:300 -d loss:10:1:300 "
              "-d delay:30:100:300:10 -d jitter:30:60:300:10 -W " +
                  std::to_string(client.x) + " -H " + std::to_string(g) + " -z 0");
    EXPECT_EQ(BitmapSize(*dlg, IDC_VR_DELAY_IMAGE), wxSize(client.x, g));
    EXPECT_EQ(BitmapSize(*dlg, IDC_VR_LOSS_IMAGE), wxSize(client.x, g * 3 / 5));
    EXPECT_EQ(dlg->FindWindow(IDC_VR_LOSS_IMAGE)->GetPosition(), wxPoint(0, top + g + 5));
    EXPECT_TRUE(std::filesystem::exists(dlg->DelayPng()));
    EXPECT_EQ(dlg->DelayPng().rfind(dir.Path() + "/delay-", 0), 0u) << dlg->DelayPng();
    EXPECT_EQ(dlg->View().tRangeStart, kMonday5am);
    EXPECT_EQ(dlg->View().tRangeEnd, kMonday5am + 3590);
    EXPECT_EQ(dlg->HistoryCount(), 1);

    const std::string shown = dlg->DelayPng();
    const auto& b = dlg->DataBounds();
    Mouse(*dlg, wxEVT_RIGHT_UP, (b.left + b.right) / 2, (b.delayTop + b.delayBottom) / 2);
    EXPECT_EQ(dlg->DelayPng(), shown);
    EXPECT_EQ(dlg->HistoryCount(), 1);
}

// Each list changes the option line as its entry says, and a new pair of images is shown.
TEST_F(ViewResults, ListsChangeTheOptionLine) {
    const std::string log = HourLog();
    struct Case {
        int id, entry;
        std::vector<std::string> has, hasNot;
    };
    const Case cases[] = {
        {IDC_VR_DELAY_SERIES, 2, {" -g maxj -g minj -g avgj -g maxjbs -g minjbs -g avgjbs -g conl"}, {" -g rtd"}},
        {IDC_VR_DELAY_SERIES, 3, {"qosgraph -g rtd -g conl"}, {"jbs", "avgj"}},
        {IDC_VR_LOSS_SERIES, 4, {"avgjbs -g ooo -D d"}, {" -g conl", " -g double", " -g loss"}},
        {IDC_VR_LOSS_SERIES, 2, {"avgjbs -g conl -D d"}, {" -g loss", " -g ooo"}},
        {IDC_VR_LOSS_SERIES, 3, {"avgjbs -g double -D d"}, {" -g loss", " -g conl"}},
        {IDC_VR_DIRECTION, 1, {" -D u -L 1 -A 1 "}, {}},
        {IDC_VR_LINE, 1, {" -D d -L 1 -A 2 "}, {}},
        {IDC_VR_LINE, 3, {" -D d -L 2 -A 0 "}, {}},
        {IDC_VR_DELAY_SCALE, 1, {"qosgraph -u -g rtd"}, {" -v"}},
        {IDC_VR_LOSS_SCALE, 1, {"qosgraph -v -g rtd"}, {" -u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " entry " << c.entry);
        auto dlg = Open(log);
        const std::string before = dlg->DelayPng();
        Select(*dlg, c.id, c.entry);
        for (const std::string& s : c.has)
            EXPECT_NE(dlg->LastOptions().find(s), std::string::npos) << dlg->LastOptions();
        for (const std::string& s : c.hasNot)
            EXPECT_EQ(dlg->LastOptions().find(s), std::string::npos) << dlg->LastOptions();
        EXPECT_NE(dlg->DelayPng(), before);
        EXPECT_TRUE(std::filesystem::exists(dlg->DelayPng()));
        EXPECT_TRUE(std::filesystem::exists(dlg->LossPng()));
        EXPECT_EQ(dlg->HistoryCount(), 2);
    }
    EXPECT_TRUE(messages.empty()) << messages[0];
}

// Dragging zooms into the time range (either way round) and, downwards, the value range of the
// graph it started in; right clicks step back through the views; Reset returns to the whole test.
TEST_F(ViewResults, DragZoomsRightClickStepsBackResetShowsAll) {
    auto dlg = Open(HourLog());
    const auto b = dlg->DataBounds();
    const ResultsView whole = dlg->View();
    const LONGLONG s = whole.tRangeStart, e = whole.tRangeEnd;
    const int xa = b.left + (b.right - b.left) / 4, xb = b.left + (b.right - b.left) * 3 / 4;
    const LONGLONG t1 = s + (e - s) * (xa - b.left) / (b.right - b.left);
    const LONGLONG t2 = s + (e - s) * (xb - b.left) / (b.right - b.left);

    // A drag of squared length 10 is a click: nothing changes.
    const std::string shown = dlg->DelayPng();
    Drag(*dlg, xa, b.delayTop + 10, xa + 3, b.delayTop + 11);
    EXPECT_EQ(dlg->DelayPng(), shown);
    EXPECT_EQ(dlg->HistoryCount(), 1);

    // Down and to the right over the delay graph: time and delay ranges, loss range automatic.
    Drag(*dlg, xa, b.delayTop + 10, xb, b.delayBottom - 10);
    ASSERT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(dlg->View().tRangeStart, t1);
    EXPECT_EQ(dlg->View().tRangeEnd, t2);
    const std::string& options = dlg->LastOptions();
    EXPECT_NE(options.find(" -s " + std::to_string(t1) + " -e " + std::to_string(t2)), std::string::npos) << options;
    EXPECT_NE(options.find(" -h "), std::string::npos) << options;
    EXPECT_EQ(options.find(" -m "), std::string::npos) << options;
    const ResultsView first = dlg->View();
    EXPECT_LT(first.nDelayHigh, whole.nDelayHigh);
    EXPECT_FALSE(dlg->FindWindow(IDC_VR_ZOOM_RECT)->IsShown());

    // Down over the loss graph: time and loss ranges; the delay range stays.
    Drag(*dlg, b.right, b.lossTop + 5, b.left + (b.right - b.left) / 2, b.lossBottom - 5);
    const ResultsView second = dlg->View();
    EXPECT_GT(second.tRangeStart, first.tRangeStart);
    EXPECT_EQ(second.tRangeEnd, first.tRangeEnd);
    EXPECT_EQ(second.nDelayHigh, first.nDelayHigh);
    EXPECT_EQ(second.nDelayLow, first.nDelayLow);
    EXPECT_NE(dlg->LastOptions().find(" -m "), std::string::npos) << dlg->LastOptions();
    EXPECT_EQ(dlg->HistoryCount(), 3);

    // Two steps back reach the whole test; a third does nothing.
    const int x = (b.left + b.right) / 2, y = (b.lossTop + b.lossBottom) / 2;
    Mouse(*dlg, wxEVT_RIGHT_UP, x, y);
    EXPECT_EQ(dlg->View().tRangeStart, first.tRangeStart);
    EXPECT_EQ(dlg->View().nDelayHigh, first.nDelayHigh);
    Mouse(*dlg, wxEVT_RIGHT_UP, x, y);
    EXPECT_EQ(dlg->View().tRangeStart, s);
    EXPECT_EQ(dlg->View().tRangeEnd, e);
    EXPECT_EQ(dlg->View().nDelayHigh, whole.nDelayHigh);
    EXPECT_EQ(dlg->HistoryCount(), 1);
    const std::string back = dlg->DelayPng();
    Mouse(*dlg, wxEVT_RIGHT_UP, x, y);
    EXPECT_EQ(dlg->DelayPng(), back);

    // From right to left and upwards: the same time range, the value ranges kept.
    Drag(*dlg, xb, b.delayBottom - 10, xa, b.delayTop + 10);
    EXPECT_EQ(dlg->View().tRangeStart, t1);
    EXPECT_EQ(dlg->View().tRangeEnd, t2);
    EXPECT_EQ(dlg->LastOptions().find(" -l "), std::string::npos);

    Press(*dlg, IDC_VR_RESET);
    EXPECT_EQ(dlg->View().tRangeStart, s);
    EXPECT_EQ(dlg->View().tRangeEnd, e);
    EXPECT_EQ(dlg->HistoryCount(), 1);
    EXPECT_EQ(dlg->LastOptions().find(" -s "), std::string::npos);
    EXPECT_TRUE(messages.empty()) << messages[0];
}

// A drag without width leaves no time to show: the generator refuses, the user is told, and the
// window goes on with the view it shows.
TEST_F(ViewResults, AZoomTheGeneratorRefusesKeepsTheView) {
    auto dlg = Open(HourLog());
    const auto b = dlg->DataBounds();
    const ResultsView before = dlg->View();
    const std::string shown = dlg->DelayPng();
    Drag(*dlg, (b.left + b.right) / 2, b.delayTop + 5, (b.left + b.right) / 2, b.delayBottom - 5);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Read VOIP log failed:\n1,", 0), 0u) << messages[0];
    EXPECT_EQ(dlg->DelayPng(), shown);
    EXPECT_EQ(dlg->View().tRangeStart, before.tRangeStart);
    EXPECT_EQ(dlg->View().tRangeEnd, before.tRangeEnd);
    EXPECT_EQ(dlg->View().nDelayHigh, before.nDelayHigh);
    EXPECT_EQ(dlg->HistoryCount(), 1);
    // And the next change works on it.
    Select(*dlg, IDC_VR_DIRECTION, 1);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(dlg->HistoryCount(), 2);
}

// Over a test of six weeks the span times a pixel offset passes 2^31: the zoom still lands on
// the times under the mouse.
TEST_F(ViewResults, ZoomOverWeeksOfRecords) {
    LogSpec spec;
    spec.g729 = 1;
    spec.g711 = 0;
    long long rpc = 0;
    for (int h = 0; h <= 42 * 24; ++h) {
        rpc += 180000;
        spec.records.push_back(R(1, 0, kMonday5am + 3600LL * h, rpc, 0, 40, 40));
        spec.records.push_back(R(1, 1, kMonday5am + 3600LL * h, rpc, 0, 40, 40));
    }
    auto dlg = Open(testlog::WriteLog(dir, "weeks.voip", spec));
    ASSERT_TRUE(messages.empty()) << messages[0];
    const auto b = dlg->DataBounds();
    const LONGLONG s = dlg->View().tRangeStart, e = dlg->View().tRangeEnd;
    ASSERT_GT((e - s) * (b.right - b.left), 1LL << 31);
    const int xa = b.left + (b.right - b.left) / 2, xb = b.right - 1;
    Drag(*dlg, xa, b.delayBottom - 5, xb, b.delayTop + 5);
    EXPECT_EQ(dlg->View().tRangeStart, s + (e - s) * (xa - b.left) / (b.right - b.left));
    EXPECT_EQ(dlg->View().tRangeEnd, s + (e - s) * (xb - b.left) / (b.right - b.left));
    EXPECT_TRUE(messages.empty()) << messages[0];
}

// The list shows the generator's events in start order with their texts and colours, under the
// headings with units.
TEST_F(ViewResults, EventsListRowsAndColours) {
    const std::string log = HourLog();
    auto dlg = Open(log);
    auto* list = wxDynamicCast(dlg->FindWindow(IDC_VR_EVENTS), wxListCtrl);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetColumnCount(), 7);
    const char* heads[] = {"Event", "Start", "End", "Duration", "Packet Loss [%]", "Delay [ms]", "Jitter [ms]"};
    for (int c = 0; c < 7; ++c) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(c, item);
        EXPECT_EQ(item.GetText(), heads[c]);
    }

    // The same generation outside the window gives the events to expect.
    auto g = resultstest::Generate(log, dlg->LastOptions().substr(std::string("qosgraph ").size()));
    ASSERT_NE(g, nullptr) << QosGraphError();
    g->DetectEvents();
    std::vector<QosEvent> expected;
    for (const QosEvent& e : g->Events())
        if (e.m_nType != QosEvent::Off) expected.push_back(e);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QosEvent& a, const QosEvent& b) { return a.m_tStart < b.m_tStart; });
    ASSERT_EQ(list->GetItemCount(), static_cast<int>(expected.size()));
    std::set<std::string> kinds;
    for (int row = 0; row < list->GetItemCount(); ++row) {
        const auto texts = CViewResultsDlg::EventRowTexts(expected[static_cast<size_t>(row)], 0);
        for (int c = 0; c < 7; ++c) EXPECT_EQ(list->GetItemText(row, c), texts[static_cast<size_t>(c)]) << row;
        kinds.insert(texts[0]);
        EXPECT_EQ(list->GetItemBackgroundColour(row), CViewResultsDlg::EventColour(texts[0]));
        EXPECT_EQ(static_cast<LONGLONG>(list->GetItemData(row)), expected[static_cast<size_t>(row)].m_tStart);
    }
    // The log has a connection loss, a loss burst and a delay.
    EXPECT_EQ(kinds, (std::set<std::string>{"Connectivity", "Packet Loss", "Delay"}));
    EXPECT_EQ(list->GetItemText(0, 1).rfind("2024/01/08  05:", 0), 0u) << list->GetItemText(0, 1);

    struct Colour {
        const char* text;
        wxColour colour;
    };
    const Colour colours[] = {{"Connectivity", wxColour(179, 179, 179)},
                              {"Packet Loss", wxColour(255, 179, 179)},
                              {"Delay", wxColour(255, 204, 102)},
                              {"Jitter", wxColour(255, 255, 179)},
                              {"Other", *wxWHITE}};
    for (const Colour& c : colours) EXPECT_EQ(CViewResultsDlg::EventColour(c.text), c.colour) << c.text;
}

// The texts of a row: dates with the offset, durations past 99 hours, numbers padded to line up.
TEST(ViewResultsRows, EventRowTexts) {
    struct Case {
        int type;
        LONGLONG start, end;
        double loss, delay, jitter;
        int offset;
        std::array<std::string, 7> texts;
    };
    const LONGLONG t = 1704690000;  // 2024-01-08 05:00:00 UTC
    const Case cases[] = {
        {QosEvent::Loss,
         t,
         t + 3725,
         3.5,
         45.2,
         150,
         0,
         {"Packet Loss", "2024/01/08  05:00:00", "2024/01/08  06:02:05", "01:02:05", "    3.50", "  45.2", "150.0"}},
        {QosEvent::Delay,
         t,
         t + 360000,
         10,
         9.95,
         99.99,
         -5 * 3600,
         {"Delay", "2024/01/08  00:00:00", "2024/01/12  04:00:00", "100:00:00", "  10.00", "    9.9", "  100.0"}},
        {QosEvent::Connect,
         t,
         t + 59,
         100,
         0,
         0,
         19800,
         {"Connectivity", "2024/01/08  10:30:00", "2024/01/08  10:30:59", "00:00:59", "100.00", "    0.0", "    0.0"}},
        {QosEvent::Jitter,
         t,
         t,
         0,
         0,
         1000,
         0,
         {"Jitter", "2024/01/08  05:00:00", "2024/01/08  05:00:00", "00:00:00", "    0.00", "    0.0", "1000.0"}},
        {QosEvent::Off, t, t + 10, 0, 0, 0, 0, {}},
        {7, t, t + 10, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        QosEvent e(c.type, c.start, c.end, 0);
        e.m_dMeanLoss = c.loss;
        e.m_dMeanDelay = c.delay;
        e.m_dMeanJitterBuffer = c.jitter;
        EXPECT_EQ(CViewResultsDlg::EventRowTexts(e, c.offset), c.texts) << c.type;
    }
}

TEST_F(ViewResults, ALogThatCannotBeReadIsReported) {
    auto dlg = Open(dir.File("missing.voip"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Read VOIP log failed:\n1,", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("missing.voip"), std::string::npos) << messages[0];
    EXPECT_EQ(BitmapSize(*dlg, IDC_VR_DELAY_IMAGE), wxSize(0, 0));
    EXPECT_EQ(dlg->HistoryCount(), 0);
    auto* list = wxDynamicCast(dlg->FindWindow(IDC_VR_EVENTS), wxListCtrl);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetColumnCount(), 7);
}

// "PDF Report": the options dialog's choices reach the written report; Cancel writes nothing.
TEST_F(ViewResults, PdfReportWritesWhatTheOptionsAskAndCancelWritesNothing) {
    auto dlg = Open(HourLog());
    const std::string pdf = dir.File("report.pdf");
    WhenModal([&](wxDialog& options) {
        EXPECT_NE(dynamic_cast<CPDFReportDialog*>(&options), nullptr);
        wxDynamicCast(options.FindWindow(IDC_PDF_OUTPUT), wxTextCtrl)->ChangeValue(pdf);
        Check(options, IDC_PDF_UPSTREAM, false);
        Press(options, IDC_PDF_GENERATE);
    });
    Press(*dlg, IDC_VR_PDF);
    ASSERT_TRUE(messages.empty()) << messages[0];
    ASSERT_TRUE(std::filesystem::exists(pdf));
    RunBounded({"qpdf", "--check", pdf});
    const std::string text = RunBounded({"pdftotext", "-layout", pdf, "-"});
    EXPECT_NE(text.find("VOIP Test Report"), std::string::npos);
    EXPECT_NE(text.find("ABC123"), std::string::npos);
    EXPECT_NE(text.find("Downstream Events"), std::string::npos);
    EXPECT_EQ(text.find("Upstream Events"), std::string::npos);
    // The window's own view is as it was.
    EXPECT_EQ(dlg->View().nDirection, 0);

    const std::string cancelled = dir.File("cancelled.pdf");
    WhenModal([&](wxDialog& options) {
        wxDynamicCast(options.FindWindow(IDC_PDF_OUTPUT), wxTextCtrl)->ChangeValue(cancelled);
        Press(options, IDC_PDF_CANCEL);
    });
    Press(*dlg, IDC_VR_PDF);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    EXPECT_TRUE(messages.empty()) << messages[0];
}

// The main window's use: set the texts, run modally, "Close" ends the run.
TEST_F(ViewResults, ModalRunEndsWithClose) {
    const std::string log = HourLog();
    CViewResultsDlg dlg(nullptr);
    dlg.SetLogPath(log.c_str());
    dlg.SetTempFolder((dir.Path() + "/").c_str());
    dlg.SetTestCode("ABC123");
    bool initialised = false;
    WhenModal([&](wxDialog& shown) {
        initialised = dlg.Initialised() && dlg.HistoryCount() >= 1;
        Press(shown, IDC_VR_CLOSE);
    });
    EXPECT_EQ(dlg.DoModal(), CViewResultsDlg::kClosed);
    EXPECT_TRUE(initialised);
    EXPECT_TRUE(messages.empty()) << messages[0];
}

// A new size draws the graphs again at that size and moves the list below them.
TEST_F(ViewResults, ResizingRedrawsAtTheNewSize) {
    auto dlg = Open(HourLog());
    dlg->Show();
    const wxSize target(720, 560);
    dlg->SetClientSize(target);
    // The toolkit reports the new size when the X server has applied it.
    testsupport::WaitUntil(
        [&] {
            wxYield();
            return dlg->GetClientSize() == target;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5));
    wxYield();
    ASSERT_EQ(dlg->GetClientSize(), target);
    const int g = (target.y - dlg->GraphsTop()) * 45 / 100;
    EXPECT_EQ(BitmapSize(*dlg, IDC_VR_DELAY_IMAGE), wxSize(target.x, g));
    EXPECT_EQ(BitmapSize(*dlg, IDC_VR_LOSS_IMAGE), wxSize(target.x, g * 3 / 5));
    // The events list takes 28 hundredths of the height, cut at the window's bottom.
    const int eventsTop = dlg->GraphsTop() + g + g * 3 / 5 + 10;
    EXPECT_EQ(dlg->FindWindow(IDC_VR_EVENTS)->GetRect(),
              wxRect(0, eventsTop, target.x, std::min(target.y * 28 / 100, target.y - eventsTop)));
    EXPECT_EQ(dlg->DataBounds().right, target.x - 20);
    EXPECT_GE(dlg->HistoryCount(), 2);
    dlg->Hide();
    EXPECT_TRUE(messages.empty()) << messages[0];
}

namespace {

// The pixels of the window's client rectangle r as the display shows them, read from the X
// server by an outside program (ImageMagick's import), so that what is seen is the display's
// own picture and no copy the toolkit keeps. Kept in a file of the test's folder.
wxImage Grab(wxWindow& window, const wxRect& r, const std::string& folder) {
    const wxPoint at = window.ClientToScreen(r.GetPosition());
    const std::string file = folder + "/grab.png";
    const std::string crop = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(at.x) +
                             "+" + std::to_string(at.y);
    std::remove(file.c_str());
    const testsupport::CommandResult run = testsupport::RunCommand(
        {"import", "-window", "root", "-crop", crop, "+repage", "png24:" + file}, std::chrono::seconds(30));
    wxImage image;
    if (run.exitCode == 0) {
        wxLogNull quiet;
        image.LoadFile(wxString(file.c_str(), *wxConvFileName), wxBITMAP_TYPE_PNG);
    }
    if (!image.IsOk() || image.GetSize() != r.GetSize()) {
        ADD_FAILURE() << "no picture of the screen: " << run.err;
        image.Create(r.GetSize(), true);
    }
    return image;
}

wxImage LoadPng(const std::string& path) {
    wxImage image;
    image.LoadFile(wxString(path.c_str(), *wxConvFileName), wxBITMAP_TYPE_PNG);
    return image;
}

bool Same(const wxImage& a, int ax, int ay, const wxImage& b, int bx, int by) {
    return a.GetRed(ax, ay) == b.GetRed(bx, by) && a.GetGreen(ax, ay) == b.GetGreen(bx, by) &&
           a.GetBlue(ax, ay) == b.GetBlue(bx, by);
}

// The pixels of the image control that differ on the screen from the PNG file shown in it.
int PixelsOffTheRender(wxWindow& dlg, int id, const std::string& png, const std::string& folder) {
    const wxImage rendered = LoadPng(png);
    const wxRect at = dlg.FindWindow(id)->GetRect();
    const wxImage shown = Grab(dlg, at, folder);
    if (!rendered.IsOk() || rendered.GetSize() != at.GetSize()) return -1;
    int off = 0;
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) off += Same(shown, x, y, rendered, x, y) ? 0 : 1;
    return off;
}

// The first row of the data area, from the top, whose middle pixel has the colour; -1 if none.
int RowOfColour(const wxImage& image, int x, int top, int bottom, unsigned colour) {
    for (int y = top; y <= bottom; ++y)
        if (image.GetRed(x, y) == (colour >> 16 & 0xFF) && image.GetGreen(x, y) == (colour >> 8 & 0xFF) &&
            image.GetBlue(x, y) == (colour & 0xFF))
            return y;
    return -1;
}

}  // namespace

// The zoom rectangle shows on every band of both graphs (its top edge laid on the band: every
// pixel along it differs on the screen from the graph under it), and once the drag is over the
// screen shows the graphs exactly as rendered, with nothing of the rectangle left behind, the
// first drag included.
TEST_F(ViewResults, TheZoomRectangleShowsOnEveryBandAndLeavesNothingBehind) {
    // One line for an hour: 3 % loss for five minutes and a 300 ms delay for 200 s, so that both
    // graphs' scales end a little above their red bands and each band is many rows high.
    LogSpec spec;
    spec.g729 = 1;
    spec.g711 = 0;
    long long rpc = 0, loss = 0;
    for (int p = 0; p < 360; ++p) {
        rpc += 500;
        loss += p >= 100 && p < 130 ? 15 : 0;
        for (int remote = 0; remote < 2; ++remote)
            spec.records.push_back(R(1, remote, kMonday5am + 10LL * p, rpc, loss, p >= 200 && p < 220 ? 300 : 40, 40));
    }
    auto dlg = Open(testlog::WriteLog(dir, "bands.voip", spec));
    dlg->Show();
    dlg->Raise();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            wxYield();
            return PixelsOffTheRender(*dlg, IDC_VR_DELAY_IMAGE, dlg->DelayPng(), dir.Path()) == 0 &&
                   PixelsOffTheRender(*dlg, IDC_VR_LOSS_IMAGE, dlg->LossPng(), dir.Path()) == 0;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20)))
        << "the graphs never showed as rendered";

    const auto b = dlg->DataBounds();
    struct Band {
        const char* name;
        unsigned colour;
    };
    const Band bands[] = {{"red", 0xFFB3B3}, {"yellow", 0xFFFFB3}, {"green", 0xB3FFB3}};
    for (const int id : {IDC_VR_DELAY_IMAGE, IDC_VR_LOSS_IMAGE}) {
        for (const Band& band : bands) {
            SCOPED_TRACE(std::string(id == IDC_VR_DELAY_IMAGE ? "delay " : "loss ") + band.name);
            const std::string png = id == IDC_VR_DELAY_IMAGE ? dlg->DelayPng() : dlg->LossPng();
            const wxImage rendered = LoadPng(png);
            const wxPoint image = dlg->FindWindow(id)->GetPosition();
            const int top = id == IDC_VR_DELAY_IMAGE ? b.delayTop : b.lossTop;
            const int bottom = id == IDC_VR_DELAY_IMAGE ? b.delayBottom : b.lossBottom;
            const int x0 = b.left + (b.right - b.left) / 4, x1 = b.left + (b.right - b.left) / 2;
            // Some rows into the band, so that the edge lies on it and not on its border.
            const int row = RowOfColour(rendered, x0 - image.x, top - image.y, bottom - image.y, band.colour);
            ASSERT_GE(row, 0) << "no such band in " << png;
            const int y = image.y + row + 2;
            Mouse(*dlg, wxEVT_LEFT_DOWN, x0, y);
            Mouse(*dlg, wxEVT_MOTION, x1, y + 12);

            const wxRect edge(x0, y, x1 - x0, 2);  // the outline's two lines along its top
            int unseen = 0;
            testsupport::WaitUntil(
                [&] {
                    wxYield();
                    const wxImage shown = Grab(*dlg, edge, dir.Path());
                    unseen = 0;
                    for (int x = 0; x < edge.width; ++x) {
                        const bool outer = !Same(shown, x, 0, rendered, edge.x + x - image.x, edge.y - image.y);
                        const bool inner = !Same(shown, x, 1, rendered, edge.x + x - image.x, edge.y + 1 - image.y);
                        unseen += outer && inner ? 0 : 1;
                    }
                    return unseen == 0;
                },
                std::chrono::seconds(10), std::chrono::milliseconds(20));
            EXPECT_EQ(unseen, 0) << "pixels of the edge that look like the band under them";

            // Ended where it began: no zoom, the same graphs, without the rectangle.
            Mouse(*dlg, wxEVT_MOTION, x0, y);
            Mouse(*dlg, wxEVT_LEFT_UP, x0, y);
            int off = -1;
            testsupport::WaitUntil(
                [&] {
                    wxYield();
                    off = PixelsOffTheRender(*dlg, IDC_VR_DELAY_IMAGE, dlg->DelayPng(), dir.Path()) +
                          PixelsOffTheRender(*dlg, IDC_VR_LOSS_IMAGE, dlg->LossPng(), dir.Path());
                    return off == 0;
                },
                std::chrono::seconds(10), std::chrono::milliseconds(20));
            EXPECT_EQ(off, 0) << "pixels left off the rendered graphs";
        }
    }
    // A drag that zooms: the new graphs show exactly as rendered.
    Drag(*dlg, b.left + 20, b.delayTop + 10, b.right - 20, b.delayBottom - 10);
    int off = -1;
    testsupport::WaitUntil(
        [&] {
            wxYield();
            off = PixelsOffTheRender(*dlg, IDC_VR_DELAY_IMAGE, dlg->DelayPng(), dir.Path()) +
                  PixelsOffTheRender(*dlg, IDC_VR_LOSS_IMAGE, dlg->LossPng(), dir.Path());
            return off == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    EXPECT_EQ(off, 0);
    EXPECT_EQ(dlg->HistoryCount(), 2);
    dlg->Hide();
    EXPECT_TRUE(messages.empty()) << messages[0];
}
