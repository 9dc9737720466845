#include "gui/morvelladlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <string>

#include "gui/fittotext.h"
#include "gui/messagebox.h"
#include "gui/popupmenu.h"
#include "gui/resources.h"
#include "gui/workarea.h"
#include "tester/ctestuseragent.h"

namespace {

constexpr const char* CAPTION = "Morvella";

// The engine's texts are Latin-1 (settings file, server answers) with CR LF line ends; the
// toolkit's text controls take '\n' alone.
wxString ToDisplay(const char* text) {
    std::string s;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r' && p[1] == '\n') continue;
        s += *p;
    }
    return wxString(s.c_str(), wxConvISO8859_1);
}

// A number at the start of a cell's text, as the cells are written ("% 4d ms", "% 3.1f %%",
// "100.0 %", "0"): leading blanks skipped, reading stops at the first character that cannot
// continue the number.
long CellInteger(const wxString& text) { return std::strtol(text.utf8_str(), nullptr, 10); }
double CellNumber(const wxString& text) { return std::strtod(text.utf8_str(), nullptr); }

}  // namespace

// The quality list: a report of five columns under their headers, whose cell colours the window
// computes from the cells' texts each time a text changes (a figure colours the other cells of
// its column: a lost connection greys them). The toolkit's report list colours whole rows only;
// its grid colours each cell.
class CQualityListCtrl : public wxGrid {
public:
    CQualityListCtrl(CMorvellaDlg* owner, const wxPoint& at, const wxSize& size)
        : wxGrid(owner, CMorvellaDlg::IDC_QUALITY, at, size, wxBORDER_SUNKEN), m_owner(owner) {
        CreateGrid(CMorvellaDlg::QUALITY_ROWS, CMorvellaDlg::QUALITY_COLUMNS);
        SetRowLabelSize(0);
        EnableEditing(false);
        EnableGridLines(false);
        EnableDragGridSize(false);
        DisableDragRowSize();
        SetCellHighlightPenWidth(0);
        SetCellHighlightROPenWidth(0);
        SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
        SetDefaultCellBackgroundColour(*wxWHITE);
        SetDefaultCellTextColour(*wxBLACK);
    }

    wxString m_cells[CMorvellaDlg::QUALITY_ROWS][CMorvellaDlg::QUALITY_COLUMNS];

    // The text of a cell, shown; then every cell coloured again.
    void SetCell(int row, int column, const wxString& text) {
        if (row < 0 || row >= CMorvellaDlg::QUALITY_ROWS || column < 0 || column >= CMorvellaDlg::QUALITY_COLUMNS)
            return;
        m_cells[row][column] = text;
        SetCellValue(row, column, text);
        Recolour();
    }
    void Recolour() {
        for (int r = 0; r < CMorvellaDlg::QUALITY_ROWS; ++r)
            for (int c = 0; c < CMorvellaDlg::QUALITY_COLUMNS; ++c)
                SetCellBackgroundColour(r, c, CMorvellaDlg::ColourOf(m_owner->GetCellQuality(r, c)));
        ForceRefresh();
    }

private:
    CMorvellaDlg* m_owner;
};

CMorvellaDlg::CMorvellaDlg(wxWindow* parent, TestManagerFactory factory)
    : CTrayDialog(IDD_MORVELLA_DIALOG, parent), m_factory(std::move(factory)) {
    if (!m_factory) m_factory = [] { return std::make_unique<CTestManager>(CreateTestUserAgent); };
    m_hIcon = LoadIconResource(IDR_MAINFRAME);
    Create(CAPTION, wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
    m_timer.SetOwner(this, TIMER_ID);
    CreateControls();

    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); }, TIMER_ID);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnTestSelChange(); }, IDC_TESTS);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnViewResults(); }, IDC_VIEW_RESULTS);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartNewTest(); }, IDC_START_NEW_TEST);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnStopContinue(); }, IDC_STOP_TEST);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnViewLog(); }, IDC_VIEW_LOG);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdvancedSettings(); }, IDC_ADVANCED_SETTINGS);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnTrayOpen(); }, ID_TRAY_OPEN);
    // The window's own menu, in place of the system menu that GTK windows do not offer to the
    // program: a right click on the window.
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        wxMenu menu;
        menu.Append(IDM_ABOUTBOX, "&About Morvella...");
        RunPopupMenu(*this, menu);
    });
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnSysCommand(IDM_ABOUTBOX); }, IDM_ABOUTBOX);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnSysCommand(IDM_ABOUTBOX); }, IDC_ABOUT);
    Bind(wxEVT_CHAR_HOOK, &CMorvellaDlg::OnCharHook, this);
}

void CMorvellaDlg::OnCharHook(wxKeyEvent& event) {
    // The dialog's own OK and Cancel: Escape, and Enter outside a button (a focused button takes
    // Enter as its click), end the window as its OK and Cancel commands do, without the close
    // prompt.
    const int key = event.GetKeyCode();
    const bool enter = key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
    const bool onButton = dynamic_cast<wxButton*>(wxWindow::FindFocus()) != nullptr;
    if (IsModal() && (key == WXK_ESCAPE || (enter && !onButton))) {
        EndModal(key == WXK_ESCAPE ? wxID_CANCEL : wxID_OK);
        return;
    }
    event.Skip();
}

CMorvellaDlg::~CMorvellaDlg() {
    m_timer.Stop();
    if (m_pStateMachine) {
        EndKeepAwake();
        // The machine's end stops the SIP user agent and deletes the test manager, which
        // empties its temporary folder.
        m_pStateMachine.reset();
        m_pTestManager = nullptr;
    }
    // The controls go with the window; the font they were given goes after them.
    DestroyChildren();
    m_pStatusFont.reset();
}

void CMorvellaDlg::CreateControls() {
    // The template's font: dialog units are measured in it.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(9);
    SetFont(font);
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    m_stHeadings[0] = new wxStaticText(this, IDC_HEADING_CODE, "Test Code", at(8, 13), size(40, 10));
    m_stHeadings[1] = new wxStaticText(this, IDC_HEADING_DATE, "Start Date", at(84, 13), size(40, 10));
    m_stHeadings[2] = new wxStaticText(this, IDC_HEADING_STATUS, "Status", at(165, 13), size(40, 10));
    m_cbTests = new wxChoice(this, IDC_TESTS, at(7, 24), wxSize(size(222, 12).x, -1));
    m_btnStartNewTest = new wxButton(this, IDC_START_NEW_TEST, "Start New Test", at(247, 7), size(69, 14));
    m_btnStopTest = new wxButton(this, IDC_STOP_TEST, "Stop Test", at(247, 24), size(69, 14));
    m_btnAdvancedSettings = new wxButton(this, IDC_ADVANCED_SETTINGS, "Advanced Settings", at(247, 41), size(69, 14));
    m_btnViewResults = new wxButton(this, IDC_VIEW_RESULTS, "View Results", at(247, 58), size(69, 14));
    m_btnViewLog = new wxButton(this, IDC_VIEW_LOG, "View Log", at(247, 75), size(69, 14));
    m_pcProgress = new wxGauge(this, IDC_PROGRESS, 100, at(7, 89), size(222, 6), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_stRunning = new wxStaticText(this, IDC_RUNNING, "Static", at(7, 95), size(309, 42), wxST_NO_AUTORESIZE);
    m_edStatus =
        new wxTextCtrl(this, IDC_STATUS, wxEmptyString, at(7, 100), size(309, 113), wxTE_MULTILINE | wxTE_READONLY);
    m_lcQuality = new CQualityListCtrl(this, at(7, 153), size(309, 60));
    // Under the test list's right end, level with View Results: in sight from the start. (The
    // drop-down list is as tall as the toolkit makes it, which reaches past the row of Advanced
    // Settings.)
    new wxButton(this, IDC_ABOUT, "About", at(179, 58), size(50, 14));
    SetClientSize(size(323, 220));
    FitControlsToText(*this);
    // Placed before anything is shown, so that the prompts of the start-up open over it.
    Centre();
    FitIntoWorkArea(*this);
}

void CMorvellaDlg::PlaceHeadings() {
    // A line of the list: the Test Code padded to 16 characters, the start date to 18, the
    // status. The first heading stands where the list's text starts: inside the drop-down
    // button's frame and padding and the margin of the cell that shows the line, which in GTK's
    // theme come to 11 pixels from the list's left edge.
    constexpr int kListTextInset = 11;
    wxClientDC dc(m_cbTests);
    dc.SetFont(m_cbTests->GetFont());
    const int character = dc.GetTextExtent("0000000000").x / 10;
    const int columns[3] = {0, 16, 34};
    const int left = m_cbTests->GetPosition().x + kListTextInset;
    for (int i = 0; i < 3; ++i) m_stHeadings[i]->Move(left + columns[i] * character, m_stHeadings[i]->GetPosition().y);
}

int CMorvellaDlg::DoModal() {
    if (!m_bInitialised) OnInitDialog();
    return ShowModal();
}

bool CMorvellaDlg::Show(bool show) {
    // The toolkit's dialog ends its modal run when it is hidden; the window's own hiding goes
    // around the dialog's Show to the top-level window's, which only hides it.
    if (!show && IsModal()) return wxTopLevelWindow::Show(false);  // NOLINT(bugprone-parent-virtual-call)
    return CTrayDialog::Show(show);
}

bool CMorvellaDlg::OnInitDialog() {
    if (m_bInitialised) return false;
    m_bInitialised = true;
    if (m_hIcon.IsOk()) SetIcon(m_hIcon);
    SetTrayIcon(IDR_MAINFRAME);
    SetTrayTexts(CAPTION, "Running in background", CAPTION);
    LoadTrayMenu(IDR_TRAY_MENU);

    m_pcProgress->Hide();
    m_edStatus->Hide();
    m_lcQuality->Hide();
    InitQualityList();

    // A fixed-pitch font for the figures and texts, so that their columns line up.
    m_pStatusFont = std::make_unique<wxFont>(wxFontInfo(wxSize(0, 13)).Family(wxFONTFAMILY_TELETYPE));
    if (m_pStatusFont->IsOk()) {
        m_cbTests->SetFont(*m_pStatusFont);
        m_edStatus->SetFont(*m_pStatusFont);
        m_lcQuality->SetDefaultCellFont(*m_pStatusFont);
        m_lcQuality->SetLabelFont(*m_pStatusFont);
        m_stRunning->SetFont(*m_pStatusFont);
    }
    PlaceHeadings();
    m_edStatus->SetValue(wxEmptyString);
    m_stRunning->SetLabelText(wxEmptyString);

    InitTestManager();
    return false;
}

void CMorvellaDlg::InitTestManager() {
    std::unique_ptr<CTestManager> manager = m_factory();
    m_pTestManager = manager.get();
    // The port walk runs inside a tick and can take many seconds when the ports are taken: the
    // window goes on drawing between its tries. Only drawing and sizing are handled there; the
    // user's input and the timer wait until the tick is over, so that nothing reaches the state
    // machine while it is inside the walk.
    m_pTestManager->SetPortWalkStepHook([] {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
    });
    m_pStateMachine = std::make_unique<CTestStateMachine>(std::move(manager), this);
    m_pStateMachine->InitTestManager();
    SyncTestRunning();
    StartKeepAwake();
}

// ---- The quality list ------------------------------------------------------------------------

void CMorvellaDlg::InitQualityList() {
    const int w = m_lcQuality->GetClientSize().GetWidth() / 100;
    const struct {
        const char* header;
        int factor;
    } columns[QUALITY_COLUMNS] = {
        {"Measurement", 25}, {"Down Stream", 20}, {"Last 5 min", 20}, {"Up Stream", 20}, {"Last 5 min", 22}};
    // The header and the five rows share the list's height, as the report list's lines do.
    const int line = m_lcQuality->GetClientSize().GetHeight() / (QUALITY_ROWS + 1);
    m_lcQuality->SetColLabelSize(line);
    m_lcQuality->SetDefaultRowSize(line, true);
    for (int c = 0; c < QUALITY_COLUMNS; ++c) {
        m_lcQuality->SetColLabelValue(c, columns[c].header);
        m_lcQuality->SetColSize(c, w * columns[c].factor);
    }
    InsertQualityRow(0, "Delay", "0", "0", "0", "0");
    InsertQualityRow(1, "Jitter", "0", "0", "0", "0");
    InsertQualityRow(2, "Packet Loss", "0", "0", "0", "0");
    InsertQualityRow(3, "", "", "", "", "");
    InsertQualityRow(4, "Quality", "Good", "Marginal", "Bad", "Lost conn.");
    m_lcQuality->Recolour();
}

void CMorvellaDlg::InsertQualityRow(int row, const char* name, const char* c1, const char* c2, const char* c3,
                                    const char* c4) {
    const char* texts[QUALITY_COLUMNS] = {name, c1, c2, c3, c4};
    for (int c = 0; c < QUALITY_COLUMNS; ++c) {
        m_lcQuality->m_cells[row][c] = texts[c];
        m_lcQuality->SetCellValue(row, c, texts[c]);
    }
}

wxString CMorvellaDlg::GetQualityText(int row, int column) const {
    if (row < 0 || row >= QUALITY_ROWS || column < 0 || column >= QUALITY_COLUMNS) return wxString();
    return m_lcQuality->m_cells[row][column];
}

CMorvellaDlg::CellQuality CMorvellaDlg::GetCellQuality(int row, int column) const {
    if (column <= 0 || column >= QUALITY_COLUMNS) return CellQuality::White;
    if (row == 4) {
        const CellQuality legend[] = {CellQuality::Good, CellQuality::Marginal, CellQuality::Bad, CellQuality::Lost};
        return legend[column - 1];
    }
    if (row < 0 || row > 2) return CellQuality::White;
    const double loss = CellNumber(GetQualityText(2, column));
    if (loss == 100.0) return CellQuality::Lost;
    if (row == 2) {
        if (loss > m_dLossBad) return CellQuality::Bad;
        if (loss > m_dLossMarginal) return CellQuality::Marginal;
        return CellQuality::Good;
    }
    const long v = CellInteger(GetQualityText(row, column));
    const int bad = row == 0 ? m_iDelayBad : m_iJitterBad;
    const int marginal = row == 0 ? m_iDelayMarginal : m_iJitterMarginal;
    if (v > bad) return CellQuality::Bad;
    if (v > marginal) return CellQuality::Marginal;
    return CellQuality::Good;
}

wxColour CMorvellaDlg::ColourOf(CellQuality quality) {
    switch (quality) {
    case CellQuality::Good: return wxColour(179, 255, 179);
    case CellQuality::Marginal: return wxColour(255, 255, 179);
    case CellQuality::Bad: return wxColour(255, 179, 179);
    case CellQuality::Lost: return wxColour(179, 179, 179);
    case CellQuality::White: break;
    }
    return wxColour(255, 255, 255);
}

// ---- Commands --------------------------------------------------------------------------------

void CMorvellaDlg::OnTestSelChange() {
    if (m_pStateMachine) m_pStateMachine->SelectTest(m_cbTests->GetSelection());
}

void CMorvellaDlg::OnTimer() {
    if (m_pStateMachine) m_pStateMachine->Tick();
    SyncTestRunning();
}

void CMorvellaDlg::OnStopContinue() {
    if (m_pStateMachine) m_pStateMachine->OnStopContinue();
    SyncTestRunning();
}

void CMorvellaDlg::OnStartNewTest() {
    if (!m_pStateMachine) return;
    eString code;
    if (!RunStartNewTestDialog(&code) || code.GetLength() == 0) return;
    // The machine trims the code and checks it against the test list.
    m_pStateMachine->StartNewTest(code);
    SyncTestRunning();
}

void CMorvellaDlg::OnViewResults() {
    if (!m_pTestManager) return;
    const int s = m_cbTests->GetSelection();
    const int tests = m_pTestManager->GetNumberOfTests();
    if (s < 0 || s >= tests) {
        ShowMessage("Select a test from the list to view results", MessageIcon::None, MessageButtons::Ok);
        return;
    }
    const TestEntry& entry = m_pTestManager->GetTest(tests - 1 - s);
    const eString logPath = m_pTestManager->GetFolder() + entry.m_strTestCode + ".voip";
    RunViewResultsDialog(logPath, m_pTestManager->GetTempFolder(), entry.m_strTestCode);
    m_pTestManager->EmptyTempFolder();
}

void CMorvellaDlg::OnViewLog() {
    if (m_pTestManager) RunViewLogDialog(m_pTestManager->GetLog());
}

void CMorvellaDlg::BuildInterfaceChoices(std::vector<eString>* texts, int* selected) {
    texts->clear();
    texts->push_back(CTestManager::AUTOMATIC_INTERFACE);
    *selected = 0;
    if (!m_pTestManager->ListInterfaces()) return;
    const InterfaceEntry* interfaces = m_pTestManager->GetInterfaces();
    const eString& chosen = m_pTestManager->GetSelectedInterface();
    for (int i = 0; i < m_pTestManager->GetInterfaceCount(); ++i) {
        texts->push_back(interfaces[i].m_strName + " (" + interfaces[i].m_strIPAddress + ")");
        if (interfaces[i].m_strName.CompareNoCase(chosen) == 0) *selected = i + 1;
    }
}

void CMorvellaDlg::OnAdvancedSettings() {
    if (!m_pTestManager) return;
    AdvancedSettingsValues v;
    v.sipStartPort = m_pTestManager->GetSipStartPort();
    v.sipEndPort = m_pTestManager->GetSipEndPort();
    v.rtpStartPort = m_pTestManager->GetRtpStartPort();
    v.rtpEndPort = m_pTestManager->GetRtpEndPort();
    v.disableSleep = m_pTestManager->GetDisableSleep() != FALSE;
    v.autoStart = m_pTestManager->GetAutoStart() != FALSE;
    v.restartInterval = static_cast<DWORD>(m_pTestManager->GetRestartTestInterval());
    BuildInterfaceChoices(&v.interfaces, &v.selected);
    if (!RunAdvancedSettingsDialog(&v)) return;
    m_pTestManager->SetSipStartPort(static_cast<WORD>(v.sipStartPort));
    m_pTestManager->SetSipEndPort(static_cast<WORD>(v.sipEndPort));
    m_pTestManager->SetRtpStartPort(static_cast<WORD>(v.rtpStartPort));
    m_pTestManager->SetRtpEndPort(static_cast<WORD>(v.rtpEndPort));
    m_pTestManager->SetDisableSleep(v.disableSleep ? TRUE : FALSE);
    m_pTestManager->SetAutoStart(v.autoStart ? TRUE : FALSE);
    m_pTestManager->SetRestartTestInterval(static_cast<int>(v.restartInterval));
    // Entry 0, or an entry the list does not have, is the automatic choice.
    const bool named = v.selected > 0 && v.selected < static_cast<int>(v.interfaces.size()) &&
                       v.selected - 1 < m_pTestManager->GetInterfaceCount();
    m_pTestManager->SetSelectedInterface(
        named ? static_cast<const char*>(m_pTestManager->GetInterfaces()[v.selected - 1].m_strName)
              : CTestManager::AUTOMATIC_INTERFACE);
    m_pTestManager->SaveSettings();
}

void CMorvellaDlg::SyncTestRunning() { m_bTestRunning = m_pStateMachine && m_pStateMachine->IsTestRunning(); }

void CMorvellaDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        RunAboutBox();
        return;
    }
    SyncTestRunning();
    CTrayDialog::OnSysCommand(nID, lParam);
}

void CMorvellaDlg::OnTrayOpen() {
    if (RemoveTrayIcon()) ShowFromTray();
}

// ---- Keep awake ------------------------------------------------------------------------------

void CMorvellaDlg::StartKeepAwake() {
    // Follows the setting as the program starts; a changed setting serves from the next start.
    if (m_pTestManager && m_pTestManager->GetDisableSleep()) m_keepAwake.Acquire(CAPTION, "A line test is running");
}

void CMorvellaDlg::EndKeepAwake() { m_keepAwake.Release(); }

// ---- ITestWindowView -------------------------------------------------------------------------

wxWindow* CMorvellaDlg::ControlOf(TestControl control) const {
    switch (control) {
    case TestControl::StartNewTest: return m_btnStartNewTest;
    case TestControl::StopTest: return m_btnStopTest;
    case TestControl::AdvancedSettings: return m_btnAdvancedSettings;
    case TestControl::ViewResults: return m_btnViewResults;
    case TestControl::ProgressBar: return m_pcProgress;
    case TestControl::RunningText: return m_stRunning;
    case TestControl::StatusBox: return m_edStatus;
    case TestControl::QualityList: return m_lcQuality;
    }
    return nullptr;
}

void CMorvellaDlg::ShowControl(TestControl control, bool shown) {
    if (wxWindow* w = ControlOf(control)) w->Show(shown);
}

void CMorvellaDlg::EnableControl(TestControl control, bool enabled) {
    if (wxWindow* w = ControlOf(control)) w->Enable(enabled);
}

void CMorvellaDlg::FocusControl(TestControl control) {
    if (wxWindow* w = ControlOf(control)) w->SetFocus();
}

void CMorvellaDlg::SetStatusText(const char* text) { m_edStatus->SetValue(ToDisplay(text)); }

void CMorvellaDlg::SetRunningText(const char* text) { m_stRunning->SetLabelText(ToDisplay(text)); }

void CMorvellaDlg::SetProgress(int position, int upper) {
    if (upper != m_pcProgress->GetRange()) m_pcProgress->SetRange(upper);
    m_pcProgress->SetValue(position < 0 ? 0 : (position > upper ? upper : position));
}

void CMorvellaDlg::SetQualityCell(int row, int column, const char* text) {
    m_lcQuality->SetCell(row, column, ToDisplay(text));
}

void CMorvellaDlg::SetTestList(const std::vector<eString>& lines, int selection) {
    m_cbTests->Clear();
    for (const eString& line : lines) m_cbTests->Append(ToDisplay(line));
    m_cbTests->SetSelection(selection >= 0 && selection < static_cast<int>(lines.size()) ? selection : wxNOT_FOUND);
}

void CMorvellaDlg::SetStopButtonText(const char* text) { m_btnStopTest->SetLabel(ToDisplay(text)); }

void CMorvellaDlg::SetTimerRunning(bool running) {
    if (running) {
        m_timer.Start(1000);
    } else {
        m_timer.Stop();
    }
}

MessageAnswer CMorvellaDlg::ShowMessage(const char* text, MessageIcon icon, MessageButtons buttons) {
    return ShowMessageBox(this, text ? text : "", CAPTION, icon, buttons);
}
