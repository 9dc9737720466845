// Every window and dialog of the program opened on the test display as a user opens it: each
// control that shows a text of its own is at least its best size in the toolkit's real font,
// every list heading fits its column and every column lies within its list, every control lies
// inside its window's client area and overlaps no other, and opening the window prints nothing
// on stderr (the toolkit's criticals and warnings go there). The same on a desktop (openbox, the
// window manager, on the test's display): each window, frame included, lies inside the screen's
// work area as the window manager tells it (read from the X server), on a large screen at the
// size it is laid out for and on a laptop's small one, whose panel the work area leaves out.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/collpane.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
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
#include "testdesktop.h"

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
    wxSize client;             // the client area
    std::vector<int> rowGaps;  // RowGaps
    wxRect frame;              // on a desktop: where the window manager shows it, frame included
};

// A window of the program as a user opens it: open runs it modally; ready, when given, brings it
// into the state to look at first; check, when given, adds what else does not fit in it.
struct Opening {
    std::string name;
    std::function<void()> open;
    std::function<void(wxDialog&)> ready = {};
    std::function<void(wxDialog&, std::vector<std::string>&)> check = {};
};

// The window as the window manager shows it, frame included, once it has framed it, shows it in
// the normal state and neither the frame nor the window's own area has changed for half a
// second; an empty rectangle when that does not come.
wxRect SettledFrame(CXProbe& probe, wxTopLevelWindow& window) {
    constexpr long kNormalState = 1;
    const std::string title = window.GetTitle().ToStdString();
    wxRect frame, area;
    auto since = std::chrono::steady_clock::now();
    const bool settled = PumpUntil([&] {
        const Window client = probe.Client(title);
        const wxRect nowFrame = client != 0 && probe.WmState(client) == kNormalState ? probe.Frame(client) : wxRect();
        const wxRect nowArea = client != 0 ? probe.Area(client) : wxRect();
        const auto now = std::chrono::steady_clock::now();
        if (nowFrame.IsEmpty() || nowFrame == nowArea || nowFrame != frame || nowArea != area ||
            nowArea.GetSize() != window.GetClientSize()) {
            frame = nowFrame;
            area = nowArea;
            since = now;
            return false;
        }
        return now - since >= std::chrono::milliseconds(500);
    });
    return settled ? frame : wxRect();
}

// Opens a window as opening says, looks at it from inside its modal loop once the toolkit has
// laid it out (on a desktop: once the window manager shows it and it has settled), and closes
// it. What stderr got from the open on is returned.
Looked OpenAndLook(const Opening& opening, CTestDesktop* desktop = nullptr) {
    Looked looked;
    StderrCapture capture;
    wxTheApp->CallAfter([&looked, &opening, desktop] {
        wxDialog* modal = ModalDialog();
        if (modal == nullptr) return;
        if (opening.ready) opening.ready(*modal);
        wxYield();
        if (desktop != nullptr) looked.frame = SettledFrame(desktop->Probe(), *modal);
        looked.shown = true;
        looked.title = modal->GetTitle().ToStdString();
        looked.misfits = Misfits(*modal);
        if (opening.check) opening.check(*modal, looked.misfits);
        looked.client = modal->GetClientSize();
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
    return {"Results window",
            [&dir, events] {
                CViewResultsDlg dlg(nullptr);
                dlg.SetLogPath(WriteHourLog(dir).c_str());
                dlg.SetTempFolder((dir.Path() + "/").c_str());
                dlg.SetTestCode("ABC123");
                dlg.DoModal();
                if (events != nullptr)
                    *events = dynamic_cast<wxListCtrl*>(dlg.FindWindow(IDC_VR_EVENTS))->GetItemCount();
            },
            {},
            // The graphs and the events list take the size the window has: as wide as its client
            // area, none of them empty (Misfits: inside the client area, one under the other).
            [](wxDialog& dlg, std::vector<std::string>& misfits) {
                for (const int id : {IDC_VR_DELAY_IMAGE, IDC_VR_LOSS_IMAGE, IDC_VR_EVENTS}) {
                    const wxRect r = dlg.FindWindow(id)->GetRect();
                    if (r.width != dlg.GetClientSize().x || r.height <= 0)
                        misfits.push_back("control " + std::to_string(id) + " at " + Place(r) +
                                          " in a client area of " + Place(wxRect(dlg.GetClientSize())));
                }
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

// A message box, as the dialogs show a refused value.
Opening AMessageBox() {
    return {"Message box", [] {
                ShowMessageBox(nullptr, "Enter a whole number from 0 to 65534.", "Morvella", MessageIcon::Warning,
                               MessageButtons::Ok);
            }};
}

// Every window of the program, the results window on the log in dir: events gets the rows of
// the results window's events list. (The Continue prompt with its details opened is left out:
// under a window manager, GTK's expander warns now and then of a button allocated less than
// its height, for a moment while the prompt grows.)
std::vector<Opening> EveryWindow(const testlog::TempDir& dir, int& events) {
    bool opened = false;
    std::vector<Opening> windows = TheDialogs();
    for (Opening& prompt : ThePrompts(opened))
        if (!prompt.ready) windows.push_back(std::move(prompt));
    windows.push_back(TheResultsWindow(dir, &events));
    windows.push_back(TheMainWindow("as it opens"));
    windows.push_back(AMessageBox());
    return windows;
}

// Every window opened on a desktop (the window manager, and a panel where the screen has one):
// each fits as on a bare display, and lies whole, frame and title bar included, inside the
// screen's work area, whatever part of the screen it would have taken as laid out; also, when
// given, checks more of it. The sizes each window took are printed.
void ExpectEveryWindowInside(CTestDesktop& desktop, const wxRect& workArea,
                             const std::function<void(const Opening&, const Looked&)>& also = {}) {
    testlog::TempDir dir("windowsfit");
    ASSERT_TRUE(dir.Ok());
    int events = 0;
    for (const Opening& window : EveryWindow(dir, events)) {
        const Looked looked = OpenAndLook(window, &desktop);
        ExpectFits(looked, window.name);
        EXPECT_FALSE(looked.frame.IsEmpty()) << window.name << ": not shown by the window manager\n"
                                             << desktop.Describe();
        EXPECT_TRUE(workArea.Contains(looked.frame))
            << window.name << " at " << Place(looked.frame) << " reaches past the work area " << Place(workArea);
        std::printf("%-34s frame %s, client %dx%d\n", window.name.c_str(), Place(looked.frame).c_str(), looked.client.x,
                    looked.client.y);
        std::fflush(stdout);
        if (also) also(window, looked);
    }
    EXPECT_GT(events, 0);
}

// The work area once the window manager tells it and the toolkit sees the same.
wxRect WorkAreaOf(CTestDesktop& desktop, const std::function<bool(const wxRect&)>& ready) {
    wxRect area;
    PumpUntil([&] {
        area = desktop.Probe().WorkArea();
        return !area.IsEmpty() && ready(area) && wxDisplay().GetClientArea() == area;
    });
    return area;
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

// On the test's large screen under a window manager every window opens inside the screen, and
// as large as it is laid out: as on the bare display, where nothing frames it.
TEST(WindowsFit, OnALargeScreenEveryWindowKeepsItsSize) {
    std::map<std::string, wxSize> laidOut;
    {
        testlog::TempDir dir("windowsfit");
        ASSERT_TRUE(dir.Ok());
        int events = 0;
        for (const Opening& window : EveryWindow(dir, events)) laidOut[window.name] = OpenAndLook(window).client;
    }
    CTestDesktop desktop;
    ASSERT_TRUE(desktop.Probe().Open());
    const wxSize screen = desktop.Probe().Screen();
    const wxRect area = WorkAreaOf(desktop, [&](const wxRect& a) { return a.GetSize() == screen; });
    ASSERT_EQ(area.GetSize(), screen) << desktop.Describe();
    ExpectEveryWindowInside(desktop, area, [&](const Opening& window, const Looked& looked) {
        EXPECT_EQ(Place(wxRect(looked.client)), Place(wxRect(laidOut[window.name]))) << window.name;
    });
}

// A laptop's screen, 1366 by 768 pixels, with a panel along its bottom edge that the work area
// leaves out: the results window, laid out taller than the screen, opens as tall as the work area
// allows, its graphs and events list inside its client area; every window lies inside the work
// area. The screen is the test process's own (VQ_GUI_TEST_SCREEN, which ctest sets for it).
TEST(WindowsFitOnASmallScreen, EveryWindowLiesInsideTheWorkArea) {
    const wxSize screen(1366, 768);
    if (wxDisplay().GetGeometry().GetSize() != screen)
        GTEST_SKIP() << "needs a screen of 1366x768: VQ_GUI_TEST_SCREEN=1366x768x24";
    constexpr int kPanel = 32;
    CTestDesktop desktop({"--edge", "bottom", "--align", "left", "--SetDockType", "true", "--SetPartialStrut", "true",
                          "--widthtype", "percent", "--width", "100", "--heighttype", "pixel", "--height",
                          std::to_string(kPanel)});
    ASSERT_TRUE(desktop.Probe().Open());
    const wxRect area = WorkAreaOf(desktop, [&](const wxRect& a) { return a.height < screen.y; });
    ASSERT_EQ(area, wxRect(0, 0, screen.x, screen.y - kPanel)) << desktop.Describe();
    ExpectEveryWindowInside(desktop, area);
}
