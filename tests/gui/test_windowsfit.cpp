// Every window and dialog of the program opened on the test display as a user opens it: each
// control that shows a text of its own is at least its best size in the toolkit's real font,
// every list heading fits its column and every column lies within its list, every control lies
// inside its window's client area and overlaps no other, and opening the window prints nothing
// on stderr (the toolkit's criticals and warnings go there).
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/collpane.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../results/generator.h"
#include "gui/advancedsettingsdlg.h"
#include "gui/caboutdlg.h"
#include "gui/cstartnewtest.h"
#include "gui/fittotext.h"
#include "gui/messagebox.h"
#include "gui/morvelladlg.h"
#include "gui/pdfreportdialog.h"
#include "gui/prompts.h"
#include "gui/traydialog.h"
#include "gui/viewresultsdlg.h"
#include "gui/viewstartlogdlg.h"
#include "modaldriver.h"
#include "resultsdrive.h"

namespace {

// What the process writes on stderr while the object lives; the stream is the old one again
// afterwards.
class StderrCapture {
public:
    StderrCapture() : m_file(std::tmpfile()) {
        std::fflush(stderr);
        m_saved = dup(2);
        if (m_file != nullptr) dup2(fileno(m_file), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, 2);
            close(m_saved);
        }
        if (m_file != nullptr) std::fclose(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() {
        std::fflush(stderr);
        if (m_file == nullptr) return "<no capture file>";
        std::string text;
        std::rewind(m_file);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    std::FILE* m_file;
    int m_saved = -1;
};

std::string Name(const wxWindow& control) {
    return wxString(control.GetClassInfo()->GetClassName()).ToStdString() + " \"" + control.GetLabel().ToStdString() +
           "\"";
}

std::string Sizes(const wxSize& best, const wxSize& has) {
    return "best " + std::to_string(best.x) + "x" + std::to_string(best.y) + ", has " + std::to_string(has.x) + "x" +
           std::to_string(has.y);
}

// A column heading is drawn with a margin each side of its text.
constexpr int kHeadingMargin = 6;

int TextWidth(wxWindow& window, const wxString& text) {
    wxClientDC dc(&window);
    dc.SetFont(window.GetFont());
    return dc.GetTextExtent(text).x;
}

// The report list's headings against its columns and its client width.
void CheckColumns(wxListCtrl& list, std::vector<std::string>& misfits) {
    int right = 0;
    for (int i = 0; i < list.GetColumnCount(); ++i) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(i, column);
        const int width = list.GetColumnWidth(i);
        const int needed = TextWidth(list, column.GetText()) + 2 * kHeadingMargin;
        right += width;
        if (needed > width)
            misfits.push_back("heading \"" + column.GetText().ToStdString() + "\" needs " + std::to_string(needed) +
                              ", column " + std::to_string(width));
        if (right > list.GetClientSize().x)
            misfits.push_back("heading \"" + column.GetText().ToStdString() + "\" ends at " + std::to_string(right) +
                              ", past the list's " + std::to_string(list.GetClientSize().x));
    }
}

void CheckColumns(wxGrid& grid, std::vector<std::string>& misfits) {
    int right = grid.GetRowLabelSize();
    for (int i = 0; i < grid.GetNumberCols(); ++i) {
        const wxString text = grid.GetColLabelValue(i);
        wxClientDC dc(&grid);
        dc.SetFont(grid.GetLabelFont());
        const int needed = dc.GetTextExtent(text).x + 2 * kHeadingMargin;
        const int width = grid.GetColSize(i);
        right += width;
        if (needed > width)
            misfits.push_back("heading \"" + text.ToStdString() + "\" needs " + std::to_string(needed) + ", column " +
                              std::to_string(width));
        if (right > grid.GetClientSize().x)
            misfits.push_back("heading \"" + text.ToStdString() + "\" ends at " + std::to_string(right) +
                              ", past the grid's " + std::to_string(grid.GetClientSize().x));
    }
}

// Every shown control of window and of its inner windows that does not fit.
void CollectMisfits(wxWindow& window, std::vector<std::string>& misfits) {
    for (wxWindow* child : window.GetChildren()) {
        // A control out of sight (in a collapsed pane, hidden) shows nothing that could be cut.
        if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
        if (auto* list = dynamic_cast<wxListCtrl*>(child); list != nullptr && list->InReportView()) {
            CheckColumns(*list, misfits);
        } else if (auto* grid = dynamic_cast<wxGrid*>(child)) {
            CheckColumns(*grid, misfits);
            continue;  // its inner windows are the grid's own
        } else if (ShowsTextOfItsOwn(*child)) {
            const wxSize best = child->GetBestSize(), has = child->GetSize();
            if (best.x > has.x || best.y > has.y) misfits.push_back(Name(*child) + " " + Sizes(best, has));
        }
        // What a collapsed pane holds is out of sight until the user opens it.
        if (auto* pane = dynamic_cast<wxCollapsiblePane*>(child); pane != nullptr && pane->IsCollapsed()) continue;
        CollectMisfits(*child, misfits);
    }
}

std::string Place(const wxRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// A group box frames the controls that lie wholly inside it; any other overlap with it, as between
// any two other controls, hides part of one under the other.
bool Frames(const wxWindow& box, const wxRect& boxRect, const wxRect& inner) {
    return dynamic_cast<const wxStaticBox*>(&box) != nullptr && boxRect.Contains(inner);
}

// Every shown control of window that runs past its client area or overlaps another shown control,
// and the same within the panels inside it (a grid's, a list's or a drop-down list's own parts are
// theirs, not the window's).
void CollectOverlaps(wxWindow& window, const std::string& where, std::vector<std::string>& faults) {
    std::vector<wxWindow*> shown;
    for (wxWindow* child : window.GetChildren())
        if (!child->IsTopLevel() && child->IsShownOnScreen()) shown.push_back(child);
    const wxRect client(window.GetClientSize());
    for (size_t i = 0; i < shown.size(); ++i) {
        wxWindow& a = *shown[i];
        const wxRect ra = a.GetRect();
        if (!client.Contains(ra))
            faults.push_back(where + Name(a) + " at " + Place(ra) + " runs past the client area " + Place(client));
        for (size_t j = i + 1; j < shown.size(); ++j) {
            wxWindow& b = *shown[j];
            const wxRect rb = b.GetRect();
            if (!ra.Intersects(rb) || Frames(a, ra, rb) || Frames(b, rb, ra)) continue;
            faults.push_back(where + Name(a) + " at " + Place(ra) + " overlaps " + Name(b) + " at " + Place(rb) +
                             " by " + Place(wxRect(ra).Intersect(rb)));
        }
        if (auto* pane = dynamic_cast<wxCollapsiblePane*>(&a); pane != nullptr && !pane->IsCollapsed())
            CollectOverlaps(*pane->GetPane(), where + Name(a) + ": ", faults);
        else if (dynamic_cast<wxPanel*>(&a) != nullptr)
            CollectOverlaps(a, where + Name(a) + ": ", faults);
    }
}

std::vector<std::string> Misfits(wxWindow& window) {
    std::vector<std::string> misfits;
    CollectMisfits(window, misfits);
    CollectOverlaps(window, "", misfits);
    return misfits;
}

// The gaps between the window's rows of controls, top to bottom: controls whose heights overlap
// stand in one row, and a row of labels only heads the row under it (no gap of its own).
std::vector<int> RowGaps(wxWindow& window) {
    std::vector<wxWindow*> shown;
    for (wxWindow* child : window.GetChildren())
        if (!child->IsTopLevel() && child->IsShownOnScreen()) shown.push_back(child);
    std::stable_sort(shown.begin(), shown.end(),
                     [](wxWindow* a, wxWindow* b) { return a->GetPosition().y < b->GetPosition().y; });
    struct Row {
        int top, bottom;
        bool labels;
    };
    std::vector<Row> rows;
    for (wxWindow* control : shown) {
        const wxRect r = control->GetRect();
        const bool label = dynamic_cast<wxStaticText*>(control) != nullptr;
        if (!rows.empty() && r.y <= rows.back().bottom) {
            rows.back().bottom = std::max(rows.back().bottom, r.GetBottom());
            rows.back().labels = rows.back().labels && label;
        } else {
            rows.push_back({r.y, r.GetBottom(), label});
        }
    }
    std::vector<int> gaps;
    for (size_t i = 1; i < rows.size(); ++i)
        if (!rows[i - 1].labels) gaps.push_back(rows[i].top - rows[i - 1].bottom - 1);
    return gaps;
}

// What OpenAndLook saw of a window.
struct Looked {
    bool shown = false;
    std::string title;
    std::vector<std::string> misfits;
    std::string stderrText;
    std::vector<int> rowGaps;  // RowGaps
};

// A window of the program as a user opens it: open runs it modally; ready, when given, brings it
// into the state to look at first.
struct Opening {
    std::string name;
    std::function<void()> open;
    std::function<void(wxDialog&)> ready = {};
};

// Opens a window as opening says, looks at it from inside its modal loop once the toolkit has
// laid it out, and closes it. What stderr got from the open on is returned.
Looked OpenAndLook(const Opening& opening) {
    Looked looked;
    StderrCapture capture;
    wxTheApp->CallAfter([&looked, &opening] {
        wxDialog* modal = ModalDialog();
        if (modal == nullptr) return;
        if (opening.ready) opening.ready(*modal);
        wxYield();
        looked.shown = true;
        looked.title = modal->GetTitle().ToStdString();
        looked.misfits = Misfits(*modal);
        looked.rowGaps = RowGaps(*modal);
        modal->EndModal(resultsdrive::kLeftOpen);
    });
    opening.open();
    wxYield();
    looked.stderrText = capture.Text();
    return looked;
}

void ExpectFits(const Looked& looked, const std::string& window) {
    EXPECT_TRUE(looked.shown) << window;
    for (const std::string& misfit : looked.misfits) ADD_FAILURE() << window << ": " << misfit;
    EXPECT_EQ(looked.stderrText, "") << window;
}

// A test manager with nothing to continue and nothing to save.
class CIdleTestManager : public CTestManager {
public:
    CIdleTestManager() { SetDisableSleep(FALSE); }
    BOOL Init() override { return TRUE; }
    BOOL SaveSettings() override { return TRUE; }
    int GetNumberOfTests() const override { return 0; }
};

// One hour of two lines, both directions, with a few events, so that the results window fills
// its events list.
std::string WriteHourLog(const testlog::TempDir& dir) {
    std::vector<testlog::Rec> recs;
    long long rpc = 0, loss = 0;
    for (int p = 0; p < 360; ++p) {
        rpc += 500;
        loss += p >= 100 && p < 106 ? 20 : 0;
        for (int line = 1; line <= 2; ++line)
            for (int remote = 0; remote < 2; ++remote)
                recs.push_back(resultstest::R(line, remote, 1704690000LL + 10LL * p, rpc, line == 1 ? loss : 0,
                                              p >= 200 && p < 220 ? 300 : 40, 40));
    }
    testlog::LogSpec spec;
    spec.g729 = 2;
    spec.g711 = 0;
    spec.records = recs;
    return testlog::WriteLog(dir, "hour.voip", spec);
}

const char* const kAdvancedSettings = "Advanced Settings";

std::vector<Opening> TheDialogs() {
    return {
        {kAdvancedSettings,
         [] {
             AdvancedSettingsDlg dlg;
             dlg.m_dwSipStartPort = 5060;
             dlg.m_dwSipEndPort = 5080;
             dlg.m_dwRtpStartPort = 10000;
             dlg.m_dwRtpEndPort = 20000;
             const eString interfaces[] = {"Automatic", "eth0 (192.0.2.7)"};
             dlg.SetInterfaces(interfaces, 2, 1);
             dlg.DoModal();
         }},
        {"Start New Test",
         [] {
             CStartNewTest dlg;
             dlg.DoModal();
         }},
        {"View Log",
         [] {
             ViewStartLogDlg dlg;
             dlg.SetText("Local time:  2024-01-08 05:00:00\r\nStartSIP\r\n");
             dlg.DoModal();
         }},
        {"PDF report options",
         [] {
             CPDFReportDialog dlg(nullptr);
             dlg.SetTestCode("ABC123");
             dlg.DoModal();
         }},
        {"About",
         [] {
             CAboutDlg dlg;
             dlg.DoModal();
         }},
    };
}

// The prompts as task dialogs with their command links; the Continue prompt also with its details
// opened, as a click on them opens them (opened tells that it did).
std::vector<Opening> ThePrompts(bool& opened) {
    SetTaskDialogLibraryPresent(true);
    return {
        {"Stop prompt", [] { AskStopTest("ABC123", "2024/03/05 14:07", 1709647620, 1709747620); }},
        {"Continue prompt", [] { AskContinueLastTest("ABC123", "2024/03/05 14:07"); }},
        {"Continue prompt with its details", [] { AskContinueLastTest("ABC123", "2024/03/05 14:07"); },
         [&opened](wxDialog& prompt) {
             for (wxWindow* child : prompt.GetChildren()) {
                 auto* pane = dynamic_cast<wxCollapsiblePane*>(child);
                 if (pane == nullptr) continue;
                 pane->Expand();
                 wxCollapsiblePaneEvent changed(pane, pane->GetId(), false);
                 pane->GetEventHandler()->ProcessEvent(changed);
                 opened = pane->IsExpanded();
             }
         }},
        {"Close prompt",
         [] {
             CTrayDialog tray(102, nullptr);
             tray.Create("Tray");
             tray.AskCloseTest();
         }},
    };
}

// The results window on the log in dir; events, when given, gets the number of rows of its events
// list.
Opening TheResultsWindow(const testlog::TempDir& dir, int* events = nullptr) {
    return {"Results window", [&dir, events] {
                CViewResultsDlg dlg(nullptr);
                dlg.SetLogPath(WriteHourLog(dir).c_str());
                dlg.SetTempFolder((dir.Path() + "/").c_str());
                dlg.SetTestCode("ABC123");
                dlg.DoModal();
                if (events != nullptr)
                    *events = dynamic_cast<wxListCtrl*>(dlg.FindWindow(IDC_VR_EVENTS))->GetItemCount();
            }};
}

// The main window with the controls that a state shows in place of the others (the state
// machine shows and hides them so).
Opening TheMainWindow(const std::string& state, const std::vector<TestControl>& shown = {},
                      const std::vector<TestControl>& hidden = {}) {
    auto dlg = std::make_shared<CMorvellaDlg*>(nullptr);
    return {"Main window, " + state,
            [dlg] {
                *dlg = new CMorvellaDlg(nullptr, [] { return std::unique_ptr<CTestManager>(new CIdleTestManager); });
                (*dlg)->DoModal();
                (*dlg)->Destroy();
                *dlg = nullptr;
                wxYield();
            },
            [dlg, shown, hidden](wxDialog&) {
                for (TestControl c : hidden) (*dlg)->ShowControl(c, false);
                for (TestControl c : shown) (*dlg)->ShowControl(c, true);
            }};
}

}  // namespace

TEST(WindowsFit, TheDialogs) {
    resultsdrive::MessageRecorder messages;
    for (const Opening& dialog : TheDialogs()) {
        const Looked looked = OpenAndLook(dialog);
        ExpectFits(looked, dialog.name);
        if (dialog.name != kAdvancedSettings) continue;
        // Its rows stand apart: the drop-down list, which the toolkit makes taller than the
        // template's row, keeps from the buttons under it the gap of the other rows.
        ASSERT_GE(looked.rowGaps.size(), 2U);
        const int buttons = looked.rowGaps.back();
        const int others = *std::min_element(looked.rowGaps.begin(), looked.rowGaps.end() - 1);
        EXPECT_GE(buttons, others) << "rows " << testing::PrintToString(looked.rowGaps);
    }
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

TEST(WindowsFit, ThePrompts) {
    bool opened = false;
    for (const Opening& prompt : ThePrompts(opened)) ExpectFits(OpenAndLook(prompt), prompt.name);
    EXPECT_TRUE(opened);
}

TEST(WindowsFit, TheResultsWindow) {
    testlog::TempDir dir("windowsfit");
    ASSERT_TRUE(dir.Ok());
    resultsdrive::MessageRecorder messages;
    int events = 0;
    ExpectFits(OpenAndLook(TheResultsWindow(dir, &events)), "Results window");
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
    EXPECT_GT(events, 0);
}

// As it opens, and with the controls that a test's start-up and a running test show in place of
// the others.
TEST(WindowsFit, TheMainWindow) {
    resultsdrive::MessageRecorder messages;
    for (const Opening& state : {TheMainWindow("as it opens"),
                                 TheMainWindow("starting a test", {TestControl::ProgressBar, TestControl::StatusBox},
                                               {TestControl::RunningText, TestControl::QualityList}),
                                 TheMainWindow("running a test", {TestControl::RunningText, TestControl::QualityList},
                                               {TestControl::ProgressBar, TestControl::StatusBox})})
        ExpectFits(OpenAndLook(state), state.name);
}
