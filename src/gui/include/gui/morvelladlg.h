// The program's one window: the test list, the commands that start, continue and stop tests,
// the settings, log and results windows, and the running quality figures in a coloured list.
//
// The window is the drawn view of the test state machine (CTestStateMachine): the machine
// decides, the window shows what it is told and hands the user's clicks and its one-second
// timer on. The window owns the machine, which owns the test manager, from the start-up
// (OnInitDialog) to the window's end; the end stops the SIP user agent.
//
// The controls carry the ids of the window's template, so that code and tests find them with
// FindWindow(id). Texts from outside (Test Codes, server reasons, the log) are shown as text.
//
// Thread safety: user-interface thread only.
#pragma once

#include <wx/icon.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/traydialog.h"
#include "platform/keepawake.h"
#include "tester/ctestmanager.h"
#include "tester/cteststatemachine.h"
#include "tester/itestwindowview.h"
#include "toolkit/estring.h"

class wxButton;
class wxChoice;
class wxFont;
class wxGauge;
class wxStaticText;
class wxTextCtrl;
class CQualityListCtrl;

class CMorvellaDlg : public CTrayDialog, public ITestWindowView {
public:
    // Control ids of the template.
    enum : int {
        IDC_TESTS = 1011,
        IDC_VIEW_RESULTS = 1012,
        IDC_START_NEW_TEST = 1013,
        IDC_QUALITY = 1014,
        IDC_STOP_TEST = 1015,
        IDC_ADVANCED_SETTINGS = 1016,
        IDC_PROGRESS = 1029,
        IDC_RUNNING = 1031,
        IDC_STATUS = 1033,
        IDC_VIEW_LOG = 1047,
        // The About command as a button: GTK windows have no system menu to hold it.
        IDC_ABOUT = 1048,
        IDC_HEADING_CODE = 1049,
        IDC_HEADING_DATE = 1050,
        IDC_HEADING_STATUS = 1051,
    };
    static constexpr UINT IDD_MORVELLA_DIALOG = 102;
    // System-menu command of the About box.
    static constexpr int IDM_ABOUTBOX = 0x10;
    static constexpr int TIMER_ID = 0;

    // The background colour class of a quality list cell.
    enum class CellQuality { White, Good, Marginal, Bad, Lost };

    // Makes the test manager at the start-up; the program's makes the real one with the SIP
    // user agent, tests give a scripted one.
    using TestManagerFactory = std::function<std::unique_ptr<CTestManager>()>;

    explicit CMorvellaDlg(wxWindow* parent = nullptr, TestManagerFactory factory = {});
    // Ends the keep-awake request, stops the SIP user agent and deletes the test manager.
    ~CMorvellaDlg() override;

    // Runs the start-up once, then the window modally; the id it ended with.
    int DoModal();
    // Hiding the window (in the tray) does not end its modal run: the program, and the test,
    // go on in the background until the window is closed.
    bool Show(bool show = true) override;
    // The start-up: the template's remaining set-up, then the test manager (its Init, the test
    // list, a test left stopped continued at once or after the user's agreement). Once.
    bool OnInitDialog();

    // ---- Commands (each also reached through its control's event) ----
    void OnStartNewTest();
    void OnStopContinue();
    void OnViewResults();
    void OnViewLog();
    void OnAdvancedSettings();
    void OnTestSelChange();
    void OnTimer();
    // The About command, or the tray window's handling of minimise and close.
    void OnSysCommand(UINT nID, LPARAM lParam = 0) override;
    // The tray menu's "Open": the window back from the tray.
    void OnTrayOpen();

    // ---- The quality list ----
    // Rows 0 "Delay", 1 "Jitter", 2 "Packet Loss", 3 empty, 4 the colour legend; columns 0 the
    // name, 1 to 4 the figures.
    static constexpr int QUALITY_ROWS = 5;
    static constexpr int QUALITY_COLUMNS = 5;
    wxString GetQualityText(int row, int column) const;
    // The colour class of a cell, from its text and the Packet Loss cell of its column.
    CellQuality GetCellQuality(int row, int column) const;
    static wxColour ColourOf(CellQuality quality);

    // What the Advanced Settings dialog shows and gives back.
    struct AdvancedSettingsValues {
        DWORD sipStartPort = 0, sipEndPort = 0, rtpStartPort = 0, rtpEndPort = 0;
        bool disableSleep = false, autoStart = false;
        DWORD restartInterval = 0;
        std::vector<eString> interfaces;
        int selected = 0;
    };
    // Advanced Settings' interface choices: entry 0 the automatic choice, then one entry per
    // interface ("name (address)"), and the entry the SelectedInterface setting names.
    void BuildInterfaceChoices(std::vector<eString>* texts, int* selected);

    // Thresholds of the quality colours: above Marginal is Marginal, above Bad is Bad.
    int m_iDelayMarginal = 100;
    int m_iDelayBad = 200;
    int m_iJitterMarginal = 61;
    int m_iJitterBad = 121;
    double m_dLossMarginal = 1.0;
    double m_dLossBad = 2.0;

    CTestStateMachine* GetStateMachine() { return m_pStateMachine.get(); }
    CTestManager* GetTestManager() { return m_pTestManager; }
    const wxIcon& GetIcon() const { return m_hIcon; }
    wxTimer& GetTimer() { return m_timer; }

    // ---- ITestWindowView ----
    void ShowControl(TestControl control, bool shown) override;
    void EnableControl(TestControl control, bool enabled) override;
    void FocusControl(TestControl control) override;
    void SetStatusText(const char* text) override;
    void SetRunningText(const char* text) override;
    void SetProgress(int position, int upper) override;
    void SetQualityCell(int row, int column, const char* text) override;
    void SetTestList(const std::vector<eString>& lines, int selection) override;
    void SetStopButtonText(const char* text) override;
    void SetTimerRunning(bool running) override;
    MessageAnswer ShowMessage(const char* text, MessageIcon icon, MessageButtons buttons) override;
    int AskStopTest(const char* testCode, const char* startTimeText) override;
    bool AskContinueLastTest(const char* testCode, const char* startTimeText) override;
    void ContinueInBackground() override;

private:
    void CreateControls();
    // The test list's headings over the columns of its lines, in the list's own font.
    void PlaceHeadings();
    void InitQualityList();
    void InsertQualityRow(int row, const char* name, const char* c1, const char* c2, const char* c3, const char* c4);
    void InitTestManager();
    wxWindow* ControlOf(TestControl control) const;
    void OnCharHook(wxKeyEvent& event);
    // The tray window's running flag follows the state machine's, for the close prompt.
    void SyncTestRunning();
    // The other windows, each run modally. false: cancelled.
    bool RunStartNewTestDialog(eString* code);
    bool RunAdvancedSettingsDialog(AdvancedSettingsValues* values);
    void RunViewLogDialog(const char* log);
    void RunViewResultsDialog(const char* logPath, const char* tempFolder, const char* testCode);
    void RunAboutBox();
    // Keeps the computer and the display awake while the program runs, when DisableSleep is set.
    void StartKeepAwake();
    void EndKeepAwake();

    TestManagerFactory m_factory;
    std::unique_ptr<CTestStateMachine> m_pStateMachine;  // owns the test manager
    CTestManager* m_pTestManager = nullptr;
    wxIcon m_hIcon;
    std::unique_ptr<wxFont> m_pStatusFont;
    wxTimer m_timer;
    bool m_bInitialised = false;
    CKeepAwake m_keepAwake;

    wxChoice* m_cbTests = nullptr;
    CQualityListCtrl* m_lcQuality = nullptr;
    wxButton* m_btnViewResults = nullptr;
    wxButton* m_btnStartNewTest = nullptr;
    wxButton* m_btnStopTest = nullptr;
    wxButton* m_btnAdvancedSettings = nullptr;
    wxButton* m_btnViewLog = nullptr;
    wxStaticText* m_stHeadings[3] = {};
    wxGauge* m_pcProgress = nullptr;
    wxStaticText* m_stRunning = nullptr;
    wxTextCtrl* m_edStatus = nullptr;
};
