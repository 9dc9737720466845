// The main window driven through its controls, over a scripted test manager: the start-up
// (an empty list, a test left stopped continued at once or after the prompt), a run carried by
// the window's timer up to the running figures, the Stop/Continue button's answers, the other
// commands, the quality list's texts and colours, and the end of the window.
#include "gui/morvelladlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/gauge.h>
#include <wx/grid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogdriver.h"
#include "gui/advancedsettingsdlg.h"
#include "gui/caboutdlg.h"
#include "gui/cstartnewtest.h"
#include "gui/fittotext.h"
#include "gui/messagebox.h"
#include "gui/resources.h"
#include "gui/trayshell.h"
#include "gui/viewresultsdlg.h"
#include "gui/viewstartlogdlg.h"
#include "gui/xtaskdialog.h"
#include "modaldriver.h"
#include "platform/keepawake.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

namespace {

// The test manager with its test operations scripted and recorded; the settings (ports,
// switches, interface) stay the real object's.
class ScriptedTestManager : public CTestManager {
public:
    explicit ScriptedTestManager(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {
        SetDisableSleep(FALSE);
    }

    BOOL initResult = TRUE;
    BOOL prepareResult = TRUE;
    std::deque<int> polls;
    bool line0Connected = false;
    std::string validation;
    bool testLinesConnected = false;
    bool haveStats = false;
    int stats[12] = {};
    std::string testState = "running";
    std::string message = "* Source: IP=127.0.0.1, port=5678\r\n";
    std::vector<TestEntry> tests;

    void AddEntry(const char* code, const char* start, int state) {
        TestEntry e;
        e.m_strTestCode = code;
        e.m_strStartTime = start;
        e.m_iStartTime = 1709647620;
        e.SetState(state);
        tests.push_back(e);
    }
    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& c : *m_calls) n += c == call ? 1 : 0;
        return n;
    }

    BOOL Init() override { return Call("Init", initResult); }
    const char* GetMessage() const override { return message.c_str(); }
    BOOL PrepareTest(const char* code) override { return Call(std::string("PrepareTest ") + code, prepareResult); }
    int PollConnection() override {
        if (polls.empty()) return POLL_WAITING;
        const int r = polls.front();
        polls.pop_front();
        return r;
    }
    BOOL StartSIP() override { return Call("StartSIP", TRUE); }
    BOOL StopSIP() override { return Call("StopSIP", TRUE); }
    BOOL MakeValidationCall(const char*, int) override { return TRUE; }
    BOOL IsLineConnected(int line) override { return line == 0 && line0Connected; }
    BOOL SendValidation(const char*) override { return TRUE; }
    eString GetValidationResult(eString& reason) override {
        reason = "";
        return eString(validation.c_str());
    }
    BOOL ClearLine(int) override { return TRUE; }
    BOOL StartTest() override { return Call("StartTest", TRUE); }
    BOOL StopTest() override { return Call("StopTest", TRUE); }
    BOOL AreTestLinesConnected() override { return testLinesConnected; }
    BOOL GetStats(int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* h, int* i, int* j, int* k,
                  int* l) override {
        if (!haveStats) return FALSE;
        int* out[12] = {a, b, c, d, e, f, g, h, i, j, k, l};
        for (int n = 0; n < 12; ++n) *out[n] = stats[n];
        return TRUE;
    }
    void GetTestState(eString& state) override { state = testState.c_str(); }
    int GetNumberOfTests() const override { return static_cast<int>(tests.size()); }
    TestEntry& GetTest(int index) override { return tests.at(static_cast<std::size_t>(index)); }
    BOOL AddTest(const char* code, const char* start, LONG) override {
        AddEntry(code, start, TEST_STATE_ACTIVE);
        return Call(std::string("AddTest ") + code, TRUE);
    }
    BOOL SaveSettings() override { return Call("SaveSettings", TRUE); }
    void AddLogBlock(const char* text) override { CTestManager::AddLogBlock(text); }

private:
    BOOL Call(const std::string& what, BOOL result) {
        m_calls->push_back(what);
        return result;
    }
    std::shared_ptr<std::vector<std::string>> m_calls;
};

// The notification area: adds and removes succeed unless told otherwise.
class FakeShell : public ITrayShell {
public:
    FakeShell() { m_previous = SetTrayShell(this); }
    ~FakeShell() override { SetTrayShell(m_previous); }
    bool NotifyIcon(DWORD message, const NOTIFYICONDATA&) override {
        (message == NIM_ADD ? adds : message == NIM_DELETE ? deletes : modifies)++;
        return works;
    }
    void TrackPopupMenu(wxMenu&, int, int, wxWindow&) override {}
    bool works = true;
    int adds = 0, deletes = 0, modifies = 0;

private:
    ITrayShell* m_previous = nullptr;
};

struct Message {
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
};

class MorvellaDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxHook([this](const std::string& text, const std::string&, MessageIcon icon, MessageButtons b) {
            messages.push_back({text, icon, b});
            if (duringMessage) duringMessage();
            if (answers.empty()) return MessageAnswer::Ok;
            const MessageAnswer a = answers.front();
            answers.pop_front();
            return a;
        });
        // The prompts come as message boxes, which the hook answers.
        SetTaskDialogLibraryPresent(false);
        // The manager is scripted before the window's start-up takes it.
        manager = new ScriptedTestManager(calls);
    }
    void TearDown() override {
        if (dlg) dlg->Destroy();
        if (manager && !dlg) delete manager;
        wxYield();
        SetMessageBoxHook(nullptr);
        SetTaskDialogLibraryPresent(true);
    }
    // Presses a button of the main window whose command runs a modal window, and acts in that
    // window from inside its modal loop; a window the steps leave open is ended, so that the
    // test fails instead of hanging. The modal window's class is checked by the steps.
    void ClickIntoModal(int id, const std::function<void(wxDialog*)>& steps) {
        bool ran = false;
        wxTheApp->CallAfter([&] {
            ran = true;
            wxDialog* modal = ModalDialog();
            ASSERT_NE(modal, nullptr);
            ASSERT_NE(modal, dlg);
            steps(modal);
            wxYield();
            if (modal->IsModal()) modal->EndModal(dialogtest::kLeftOpen);
        });
        Click(id);
        if (!ran) wxYield();
        EXPECT_TRUE(ran);
    }

    // Builds the window around the scripted manager and runs its start-up.
    void Open() {
        ScriptedTestManager* m = manager;
        dlg = new CMorvellaDlg(nullptr, [m] { return std::unique_ptr<CTestManager>(m); });
        dlg->OnInitDialog();
    }
    template <class T>
    T* Control(int id) {
        return dynamic_cast<T*>(dlg->FindWindow(id));
    }
    void Click(int id) {
        wxCommandEvent ev(wxEVT_BUTTON, id);
        ev.SetEventObject(dlg->FindWindow(id));
        dlg->FindWindow(id)->ProcessWindowEvent(ev);
    }
    void Select(int index) {
        auto* list = Control<wxChoice>(CMorvellaDlg::IDC_TESTS);
        list->SetSelection(index);
        wxCommandEvent ev(wxEVT_CHOICE, CMorvellaDlg::IDC_TESTS);
        ev.SetEventObject(list);
        ev.SetInt(index);
        list->ProcessWindowEvent(ev);
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            wxTimerEvent ev(dlg->GetTimer());
            dlg->ProcessWindowEvent(ev);
        }
    }
    bool Shown(int id) { return dlg->FindWindow(id)->IsShown(); }
    bool Enabled(int id) { return dlg->FindWindow(id)->IsEnabled(); }
    std::string Label(int id) { return dlg->FindWindow(id)->GetLabel().ToStdString(); }
    std::string Status() { return Control<wxTextCtrl>(CMorvellaDlg::IDC_STATUS)->GetValue().ToStdString(); }

    // A run of a stopped test continued at start-up, carried by the timer to the running state.
    void RunToRunningState() {
        manager->AddEntry("ABC", "2024/03/05 14:07", TEST_STATE_STOPPED);
        Open();
        ASSERT_TRUE(dlg->GetTimer().IsRunning());
        manager->polls.push_back(ITestManager::POLL_ANSWERED);
        Tick(2);  // connection, ports
        manager->line0Connected = true;
        Tick();  // SIP call
        manager->validation = "valid";
        Tick(22);  // validation, then the wait times out on its 21st tick
        manager->testLinesConnected = true;
        Tick();  // the test calls are up
        Tick(11);
        ASSERT_EQ(dlg->GetStateMachine()->GetState(), CTestStateMachine::STATE_RUNNING);
    }

    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    ScriptedTestManager* manager = nullptr;
    CMorvellaDlg* dlg = nullptr;
    std::vector<Message> messages;
    std::deque<MessageAnswer> answers;
    // Called inside every message box (and prompt) before its answer: the timer goes on there.
    std::function<void()> duringMessage;
};

TEST_F(MorvellaDlgTest, TheTemplateHasItsControlsTextsAndTheQualityListsRows) {
    Open();
    const struct {
        int id;
        const char* label;
    } buttons[] = {{CMorvellaDlg::IDC_START_NEW_TEST, "Start New Test"},
                   {CMorvellaDlg::IDC_STOP_TEST, "Stop Test"},
                   {CMorvellaDlg::IDC_ADVANCED_SETTINGS, "Advanced Settings"},
                   {CMorvellaDlg::IDC_VIEW_RESULTS, "View Results"},
                   {CMorvellaDlg::IDC_VIEW_LOG, "View Log"}};
    for (const auto& b : buttons) {
        ASSERT_NE(Control<wxButton>(b.id), nullptr) << b.label;
        EXPECT_EQ(Label(b.id), b.label);
    }
    EXPECT_EQ(dlg->GetTitle(), "Morvella");
    EXPECT_NE(Control<wxChoice>(CMorvellaDlg::IDC_TESTS), nullptr);
    EXPECT_NE(Control<wxGauge>(CMorvellaDlg::IDC_PROGRESS), nullptr);
    EXPECT_NE(Control<wxStaticText>(CMorvellaDlg::IDC_RUNNING), nullptr);
    // The lower part starts empty: no progress, status box or figures.
    EXPECT_FALSE(Shown(CMorvellaDlg::IDC_PROGRESS));
    EXPECT_FALSE(Shown(CMorvellaDlg::IDC_STATUS));
    EXPECT_FALSE(Shown(CMorvellaDlg::IDC_QUALITY));
    EXPECT_EQ(Label(CMorvellaDlg::IDC_RUNNING), "");

    auto* list = Control<wxGrid>(CMorvellaDlg::IDC_QUALITY);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetNumberCols(), 5);
    const char* headers[] = {"Measurement", "Down Stream", "Last 5 min", "Up Stream", "Last 5 min"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(list->GetColLabelValue(c), headers[c]);
    ASSERT_EQ(list->GetNumberRows(), 5);
    const char* rows[5][5] = {{"Delay", "0", "0", "0", "0"},
                              {"Jitter", "0", "0", "0", "0"},
                              {"Packet Loss", "0", "0", "0", "0"},
                              {"", "", "", "", ""},
                              {"Quality", "Good", "Marginal", "Bad", "Lost conn."}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(dlg->GetQualityText(r, c), rows[r][c]) << r << "," << c;
            EXPECT_EQ(list->GetCellValue(r, c), rows[r][c]) << r << "," << c;
        }
    // The legend is coloured from the start, the names stay white.
    const wxColour legend[] = {*wxWHITE, wxColour(179, 255, 179), wxColour(255, 255, 179), wxColour(255, 179, 179),
                               wxColour(179, 179, 179)};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(list->GetCellBackgroundColour(4, c), legend[c]) << c;
}

TEST_F(MorvellaDlgTest, AnEmptyTestListDisablesViewResultsAndAsksNothing) {
    Open();
    EXPECT_FALSE(Enabled(CMorvellaDlg::IDC_VIEW_RESULTS));
    EXPECT_FALSE(Enabled(CMorvellaDlg::IDC_STOP_TEST));
    EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_START_NEW_TEST));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(dlg->GetTimer().IsRunning());
    EXPECT_EQ(manager->Count("Init"), 1);
}

TEST_F(MorvellaDlgTest, AFailedInitIsShownWithAWarningAndTheWindowStaysUsable) {
    manager->initResult = FALSE;
    manager->message = "Cannot create the folder /x/Morvella/";
    Open();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cannot create the folder /x/Morvella/");
    EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_START_NEW_TEST));
}

// The newest test left stopped: continued at once with AutoStart, else after the prompt.
TEST_F(MorvellaDlgTest, ATestLeftStoppedIsContinuedAtStartUpAsTheSettingAndTheAnswerSay) {
    const struct {
        BOOL autoStart;
        MessageAnswer answer;
        bool asked;
        bool continued;
    } cases[] = {{TRUE, MessageAnswer::Cancel, false, true},
                 {FALSE, MessageAnswer::Yes, true, true},
                 {FALSE, MessageAnswer::No, true, false},
                 {FALSE, MessageAnswer::Cancel, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "AutoStart " << c.autoStart << " answer " << static_cast<int>(c.answer));
        calls->clear();
        messages.clear();
        answers = {c.answer};
        if (&c != cases) manager = new ScriptedTestManager(calls);
        manager->AddEntry("OLD", "2024/03/01 10:00", TEST_STATE_COMPLETED);
        manager->AddEntry("ABC", "2024/03/05 14:07", TEST_STATE_STOPPED);
        manager->SetAutoStart(c.autoStart);
        Open();
        EXPECT_EQ(!messages.empty(), c.asked);
        if (c.asked) {
            EXPECT_NE(messages[0].text.find("Continue Last Test?"), std::string::npos);
        }
        EXPECT_EQ(manager->Count("PrepareTest ABC"), c.continued ? 1 : 0);
        EXPECT_EQ(dlg->GetTimer().IsRunning(), c.continued);
        EXPECT_EQ(Shown(CMorvellaDlg::IDC_STATUS), c.continued);
        // The list shows the newest first, the newest selected.
        auto* list = Control<wxChoice>(CMorvellaDlg::IDC_TESTS);
        ASSERT_EQ(list->GetCount(), 2u);
        EXPECT_EQ(list->GetString(0).substr(0, 3), "ABC");
        EXPECT_EQ(list->GetSelection(), 0);
        if (c.continued) {
            EXPECT_EQ(Status(), "Checking connection to server ......... ");
            EXPECT_FALSE(Enabled(CMorvellaDlg::IDC_START_NEW_TEST));
            EXPECT_FALSE(Enabled(CMorvellaDlg::IDC_ADVANCED_SETTINGS));
        } else {
            EXPECT_EQ(Label(CMorvellaDlg::IDC_STOP_TEST), "Continue Test");
            EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_STOP_TEST));
        }
        dlg->Destroy();
        dlg = nullptr;
        wxYield();
    }
    manager = nullptr;
}

TEST_F(MorvellaDlgTest, TheTimerCarriesARunToTheRunningFiguresAndTheirColours) {
    RunToRunningState();
    Tick();  // the running state's first tick writes the running text
    EXPECT_FALSE(Shown(CMorvellaDlg::IDC_STATUS));
    EXPECT_FALSE(Shown(CMorvellaDlg::IDC_PROGRESS));
    EXPECT_TRUE(Shown(CMorvellaDlg::IDC_QUALITY));
    EXPECT_TRUE(Shown(CMorvellaDlg::IDC_RUNNING));
    EXPECT_NE(Label(CMorvellaDlg::IDC_RUNNING).find("Active Test:     ABC started on 2024/03/05 14:07"),
              std::string::npos);
    EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_VIEW_RESULTS));
    EXPECT_EQ(Label(CMorvellaDlg::IDC_STOP_TEST), "Stop Test");
    EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_STOP_TEST));
    EXPECT_NE(manager->tests[0].m_strLine.Find("Active"), -1);

    // up: delay, jitter, loss, then their 5 minutes; down the same.
    const int stats[12] = {150, 40, 25, 90, 62, 5, 201, 122, 10, 100, 61, 1000};
    std::copy(std::begin(stats), std::end(stats), manager->stats);
    manager->haveStats = true;
    // The down stream's last five minutes lost: that column is grey throughout.
    Tick(11);  // the figures come every 11th tick
    using Q = CMorvellaDlg::CellQuality;
    const struct {
        int row, column;
        const char* text;
        Q quality;
    } cells[] = {{0, 1, " 201 ms", Q::Bad},   {0, 2, " 100 ms", Q::Lost},     {0, 3, " 150 ms", Q::Marginal},
                 {0, 4, "  90 ms", Q::Good},  {1, 1, " 122 ms", Q::Bad},      {1, 2, "  61 ms", Q::Lost},
                 {1, 3, "  40 ms", Q::Good},  {1, 4, "  62 ms", Q::Marginal}, {2, 1, " 1.0 %", Q::Good},
                 {2, 2, " 100.0 %", Q::Lost}, {2, 3, " 2.5 %", Q::Bad},       {2, 4, " 0.5 %", Q::Good}};
    auto* list = Control<wxGrid>(CMorvellaDlg::IDC_QUALITY);
    for (const auto& c : cells) {
        EXPECT_EQ(dlg->GetQualityText(c.row, c.column), c.text) << c.row << "," << c.column;
        EXPECT_EQ(list->GetCellValue(c.row, c.column), c.text) << c.row << "," << c.column;
        EXPECT_EQ(dlg->GetCellQuality(c.row, c.column), c.quality) << c.row << "," << c.column;
        // The colour the cell is drawn with.
        EXPECT_EQ(list->GetCellBackgroundColour(c.row, c.column), CMorvellaDlg::ColourOf(c.quality))
            << c.row << "," << c.column;
    }
}

// The quality thresholds at their edges, the lost column and the fixed colours.
TEST_F(MorvellaDlgTest, CellColoursFollowTheThresholdsAndALostColumnIsGrey) {
    Open();
    using Q = CMorvellaDlg::CellQuality;
    const struct {
        const char* delay;
        const char* jitter;
        const char* loss;
        Q delayQ, jitterQ, lossQ;
    } cases[] = {
        {" 100 ms", "  61 ms", " 1.0 %", Q::Good, Q::Good, Q::Good},
        {" 101 ms", "  62 ms", " 1.1 %", Q::Marginal, Q::Marginal, Q::Marginal},
        {" 200 ms", " 121 ms", " 2.0 %", Q::Marginal, Q::Marginal, Q::Marginal},
        {" 201 ms", " 122 ms", " 2.1 %", Q::Bad, Q::Bad, Q::Bad},
        {"0", "0", "0", Q::Good, Q::Good, Q::Good},
        {" 999 ms", " 999 ms", "100.0 %", Q::Lost, Q::Lost, Q::Lost},
        {"  10 ms", "  10 ms", " 99.9 %", Q::Good, Q::Good, Q::Bad},
    };
    for (const auto& c : cases) {
        for (int column = 1; column <= 4; ++column) {
            dlg->SetQualityCell(0, column, c.delay);
            dlg->SetQualityCell(1, column, c.jitter);
            dlg->SetQualityCell(2, column, c.loss);
            EXPECT_EQ(dlg->GetCellQuality(0, column), c.delayQ) << c.delay << " column " << column;
            EXPECT_EQ(dlg->GetCellQuality(1, column), c.jitterQ) << c.jitter << " column " << column;
            EXPECT_EQ(dlg->GetCellQuality(2, column), c.lossQ) << c.loss << " column " << column;
        }
    }
    // Names, the empty row and the legend.
    for (int row = 0; row < 5; ++row) EXPECT_EQ(dlg->GetCellQuality(row, 0), Q::White);
    for (int column = 0; column < 5; ++column) EXPECT_EQ(dlg->GetCellQuality(3, column), Q::White);
    const Q legend[] = {Q::Good, Q::Marginal, Q::Bad, Q::Lost};
    for (int column = 1; column <= 4; ++column) EXPECT_EQ(dlg->GetCellQuality(4, column), legend[column - 1]);
    EXPECT_EQ(CMorvellaDlg::ColourOf(Q::Good), wxColour(179, 255, 179));
    EXPECT_EQ(CMorvellaDlg::ColourOf(Q::Marginal), wxColour(255, 255, 179));
    EXPECT_EQ(CMorvellaDlg::ColourOf(Q::Bad), wxColour(255, 179, 179));
    EXPECT_EQ(CMorvellaDlg::ColourOf(Q::Lost), wxColour(179, 179, 179));
    EXPECT_EQ(CMorvellaDlg::ColourOf(Q::White), wxColour(255, 255, 255));
}

// The Stop Test button while a test runs: stop, go on in the background, or neither.
TEST_F(MorvellaDlgTest, StopTestAnswersStopOrLeaveTheRunAsItWas) {
    RunToRunningState();
    answers = {MessageAnswer::Cancel};
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_TRUE(dlg->GetTimer().IsRunning());
    EXPECT_EQ(manager->Count("StopTest"), 0);
    EXPECT_TRUE(dlg->GetStateMachine()->IsTestRunning());

    answers = {MessageAnswer::No};  // stop
    const int stopSIP = manager->Count("StopSIP");
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_FALSE(dlg->GetTimer().IsRunning());
    EXPECT_EQ(manager->Count("StopTest"), 1);
    EXPECT_EQ(manager->Count("StopSIP"), stopSIP + 1);
    EXPECT_EQ(Label(CMorvellaDlg::IDC_RUNNING), "Test ABC stopped.");
    EXPECT_TRUE(Shown(CMorvellaDlg::IDC_QUALITY));
    EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_START_NEW_TEST));
    EXPECT_TRUE(Enabled(CMorvellaDlg::IDC_ADVANCED_SETTINGS));
    EXPECT_EQ(manager->tests[0].m_iState, TEST_STATE_STOPPED);
    // The stopped test can be continued with the same button.
    EXPECT_EQ(Label(CMorvellaDlg::IDC_STOP_TEST), "Continue Test");
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_EQ(manager->Count("PrepareTest ABC"), 2);
    EXPECT_TRUE(dlg->GetTimer().IsRunning());
    EXPECT_TRUE(Shown(CMorvellaDlg::IDC_STATUS));
}

TEST_F(MorvellaDlgTest, TheStopContinueButtonFollowsTheSelectedTest) {
    manager->AddEntry("DONE", "2024/03/01 10:00", TEST_STATE_COMPLETED);
    manager->AddEntry("HALT", "2024/03/02 10:00", TEST_STATE_STOPPED);
    manager->AddEntry("GONE", "2024/03/03 10:00", TEST_STATE_EXPIRED);
    Open();
    const struct {
        int index;
        bool enabled;
    } cases[] = {{0, false}, {1, true}, {2, false}};  // newest first: GONE, HALT, DONE
    for (const auto& c : cases) {
        Select(c.index);
        EXPECT_EQ(Enabled(CMorvellaDlg::IDC_STOP_TEST), c.enabled) << c.index;
    }
    Select(1);
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_EQ(manager->Count("PrepareTest HALT"), 1);
}

TEST_F(MorvellaDlgTest, APreparationThatFailsIsShownAndStartsNoRun) {
    manager->AddEntry("HALT", "2024/03/02 10:00", TEST_STATE_STOPPED);
    manager->SetAutoStart(FALSE);
    manager->prepareResult = FALSE;
    manager->message = "The test server localhost cannot be resolved";
    answers = {MessageAnswer::No};
    Open();
    messages.clear();
    Click(CMorvellaDlg::IDC_STOP_TEST);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The test server localhost cannot be resolved");
    EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(dlg->GetTimer().IsRunning());
}

TEST_F(MorvellaDlgTest, ViewResultsWithoutASelectionAsksForOne) {
    Open();
    Click(CMorvellaDlg::IDC_VIEW_RESULTS);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Select a test from the list to view results");
    EXPECT_EQ(messages[0].buttons, MessageButtons::Ok);
}

TEST_F(MorvellaDlgTest, TheInterfaceChoicesNameTheSelectedInterfaceWithoutRegardToCase) {
    Open();
    std::vector<eString> texts;
    int selected = -1;
    manager->SetSelectedInterface("LO");
    dlg->BuildInterfaceChoices(&texts, &selected);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(std::string(texts[0]), "Select Interface Automaticaly");
    ASSERT_EQ(static_cast<int>(texts.size()), 1 + manager->GetInterfaceCount());
    int lo = -1;
    for (int i = 0; i < manager->GetInterfaceCount(); ++i) {
        const InterfaceEntry& e = manager->GetInterfaces()[i];
        EXPECT_EQ(std::string(texts[i + 1]), std::string(e.m_strName) + " (" + std::string(e.m_strIPAddress) + ")");
        if (std::string(e.m_strName) == "lo") lo = i + 1;
    }
    EXPECT_EQ(selected, lo < 0 ? 0 : lo);
    manager->SetSelectedInterface("no-such-interface");
    dlg->BuildInterfaceChoices(&texts, &selected);
    EXPECT_EQ(selected, 0);
}

// Closing the window: at once while no test runs; while one runs the close prompt decides
// (continue in the background to the tray, terminate, or neither); the end of the window stops
// the SIP user agent.
TEST_F(MorvellaDlgTest, TheCloseBoxAsksWhileATestRunsAndTheEndStopsSIP) {
    FakeShell shell;
    const struct {
        MessageAnswer answer;
        bool ends;
        bool inTray;
    } cases[] = {
        {MessageAnswer::Cancel, false, false}, {MessageAnswer::Yes, false, true}, {MessageAnswer::No, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // A window of its own for each answer: the toolkit may report a window shown again
        // after a modal run as minimised, which would put it in the tray by itself.
        if (&c != cases) manager = new ScriptedTestManager(calls);
        calls->clear();
        RunToRunningState();
        messages.clear();
        answers = {c.answer};
        bool shownAfterClose = false;
        wxTheApp->CallAfter([&] {
            dlg->Close();
            shownAfterClose = dlg->IsShown();
            if (dlg->IsModal()) dlg->EndModal(dialogtest::kLeftOpen);  // the close did not end it
        });
        const int ended = dlg->ShowModal();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].text.find("Continue VOIP Test?"), std::string::npos);
        EXPECT_EQ(ended != dialogtest::kLeftOpen, c.ends);
        EXPECT_EQ(dlg->IsTrayIconAdded() != FALSE, c.inTray);
        if (!c.ends) {
            EXPECT_EQ(shownAfterClose, !c.inTray);
        }
        EXPECT_EQ(manager->Count("StopTest"), 0);  // closing stops no test by itself
        const int stopSIP = manager->Count("StopSIP");
        delete dlg;
        dlg = nullptr;
        manager = nullptr;
        int after = 0;
        for (const auto& call : *calls) after += call == "StopSIP" ? 1 : 0;
        EXPECT_EQ(after, stopSIP + 1);
    }
}

// The test goes on under the close prompt and may complete there: "continue in the background"
// then leaves the window where it is, with no icon, as nothing goes on in the background;
// Terminate still closes, as the close box does when no test runs.
TEST_F(MorvellaDlgTest, TheCloseAnswerFollowsATestThatCompletedUnderThePrompt) {
    const struct {
        MessageAnswer answer;
        bool ends;
    } cases[] = {{MessageAnswer::Yes, false}, {MessageAnswer::No, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        FakeShell shell;
        if (&c != cases) manager = new ScriptedTestManager(calls);
        RunToRunningState();
        messages.clear();
        answers = {c.answer};
        // The first figure tick of the running test hears the server's "completed".
        duringMessage = [this] {
            manager->testState = "completed";
            Tick();
        };
        bool shownAfterClose = false;
        wxTheApp->CallAfter([&] {
            dlg->Close();
            shownAfterClose = dlg->IsShown();
            if (dlg->IsModal()) dlg->EndModal(dialogtest::kLeftOpen);
        });
        const int ended = dlg->ShowModal();
        duringMessage = nullptr;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].text.find("Continue VOIP Test?"), std::string::npos);
        EXPECT_FALSE(dlg->GetStateMachine()->IsTestRunning());
        EXPECT_EQ(manager->tests[0].m_iState, TEST_STATE_COMPLETED);
        EXPECT_EQ(ended != dialogtest::kLeftOpen, c.ends);
        EXPECT_EQ(shell.adds, 0);
        EXPECT_FALSE(dlg->IsTrayIconAdded());
        if (!c.ends) {
            EXPECT_TRUE(shownAfterClose);
        }
        delete dlg;
        dlg = nullptr;
        manager = nullptr;
    }
}

// Escape, and Enter outside a button, end the window as its Cancel and OK do: no close prompt,
// even while a test runs.
TEST_F(MorvellaDlgTest, EscapeAndEnterEndTheWindowWithoutThePrompt) {
    const struct {
        int key;
        int ended;
    } cases[] = {{WXK_ESCAPE, wxID_CANCEL}, {WXK_RETURN, wxID_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (&c != cases) manager = new ScriptedTestManager(calls);
        RunToRunningState();
        messages.clear();
        wxTheApp->CallAfter([&] {
            dlg->FindWindow(CMorvellaDlg::IDC_STATUS)->SetFocus();
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = c.key;
            key.SetEventObject(dlg);
            dlg->ProcessWindowEvent(key);
            if (dlg->IsModal()) dlg->EndModal(dialogtest::kLeftOpen);
        });
        EXPECT_EQ(dlg->ShowModal(), c.ended);
        EXPECT_TRUE(messages.empty());
        delete dlg;
        dlg = nullptr;
        manager = nullptr;
    }
}

TEST_F(MorvellaDlgTest, WithNoTestRunningTheCloseBoxClosesAtOnce) {
    Open();
    wxTheApp->CallAfter([this] {
        dlg->Close();
        if (dlg->IsModal()) dlg->EndModal(dialogtest::kLeftOpen);
    });
    EXPECT_NE(dlg->ShowModal(), dialogtest::kLeftOpen);
    EXPECT_TRUE(messages.empty());
}

// "Continue in the background" hides the window in the tray; when the icon cannot be added (no
// tray, or it is there already) the window stays; the tray menu's Open brings it back.
TEST_F(MorvellaDlgTest, ContinuingInTheBackgroundHidesTheWindowOnlyWhenTheIconIsAdded) {
    FakeShell shell;
    RunToRunningState();
    dlg->Show();
    answers = {MessageAnswer::Yes};
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_TRUE(dlg->IsTrayIconAdded());
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_TRUE(dlg->GetTimer().IsRunning());
    EXPECT_EQ(manager->Count("StopTest"), 0);

    // The icon already shown: the window is not hidden.
    dlg->Show();
    answers = {MessageAnswer::Yes};
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_TRUE(dlg->IsShown());

    wxCommandEvent open(wxEVT_MENU, ID_TRAY_OPEN);
    dlg->Hide();
    dlg->ProcessWindowEvent(open);
    EXPECT_FALSE(dlg->IsTrayIconAdded());
    EXPECT_TRUE(dlg->IsShown());

    shell.works = false;
    answers = {MessageAnswer::Yes};
    Click(CMorvellaDlg::IDC_STOP_TEST);
    EXPECT_FALSE(dlg->IsTrayIconAdded());
    EXPECT_TRUE(dlg->IsShown());
}

// Start New Test: the code typed (trimmed), checked against the test list.
TEST_F(MorvellaDlgTest, StartNewTestChecksTheCodeAgainstTheTestList) {
    manager->AddEntry("DONE", "2024/03/01 10:00", TEST_STATE_COMPLETED);
    manager->AddEntry("HALT", "2024/03/02 10:00", TEST_STATE_STOPPED);
    manager->SetAutoStart(FALSE);
    answers = {MessageAnswer::No};  // the continue prompt at start-up
    Open();
    const struct {
        const char* typed;
        MessageAnswer answer;
        const char* message;   // nullptr: none
        const char* prepared;  // nullptr: no run
    } cases[] = {
        {"DONE", MessageAnswer::Ok,
         "Test Code DONE already exists and cannot be continued.\nTo start a new test you must enter a new Test Code.",
         nullptr},
        {"HALT", MessageAnswer::No,
         "Test Code HALT already exists.\n\nYes - continue the existing test\nNo  - start a new test (enter a new "
         "Test Code)\n",
         nullptr},
        {"HALT", MessageAnswer::Cancel, "Test Code HALT already exists.", nullptr},
        {"   ", MessageAnswer::Ok, "A Test Code is", nullptr},
        {"HALT", MessageAnswer::Yes, "Test Code HALT already exists.", "HALT"},
        {"  NEW1 ", MessageAnswer::Ok, nullptr, "NEW1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        answers = {c.answer};
        calls->clear();
        ClickIntoModal(CMorvellaDlg::IDC_START_NEW_TEST, [&](wxDialog* modal) {
            ASSERT_NE(dynamic_cast<CStartNewTest*>(modal), nullptr);
            dialogtest::Type(*modal, CStartNewTest::IDC_TEST_CODE, c.typed);
            dialogtest::Press(*modal, IDOK);
        });
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text.substr(0, std::string(c.message).size()), c.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        EXPECT_EQ(manager->Count(std::string("PrepareTest ") + (c.prepared ? c.prepared : "")), c.prepared ? 1 : 0);
        EXPECT_EQ(dlg->GetTimer().IsRunning(), c.prepared != nullptr);
        if (c.prepared) {
            EXPECT_EQ(std::string(dlg->GetStateMachine()->GetTestCode()), c.prepared);
            // The run is stopped by hand for the next case.
            dlg->GetTimer().Stop();
            delete dlg;
            dlg = nullptr;
            manager = new ScriptedTestManager(calls);
            manager->AddEntry("DONE", "2024/03/01 10:00", TEST_STATE_COMPLETED);
            manager->AddEntry("HALT", "2024/03/02 10:00", TEST_STATE_STOPPED);
            manager->SetAutoStart(FALSE);
            answers = {MessageAnswer::No};
            Open();
        }
    }
    // Cancelled: nothing.
    calls->clear();
    ClickIntoModal(CMorvellaDlg::IDC_START_NEW_TEST, [&](wxDialog* modal) {
        dialogtest::Type(*modal, CStartNewTest::IDC_TEST_CODE, "OTHER");
        dialogtest::Press(*modal, IDCANCEL);
    });
    EXPECT_EQ(manager->Count("PrepareTest OTHER"), 0);
}

// Advanced Settings: the test manager's values in, the accepted values back and saved; a
// cancelled dialog changes nothing.
TEST_F(MorvellaDlgTest, AdvancedSettingsRoundTripsTheSettingsAndSavesOnlyWhenAccepted) {
    Open();
    manager->SetSipStartPort(5000);
    manager->SetRtpEndPort(61000);
    manager->SetRestartTestInterval(3);
    manager->SetSelectedInterface("no-such-interface");
    ClickIntoModal(CMorvellaDlg::IDC_ADVANCED_SETTINGS, [&](wxDialog* modal) {
        ASSERT_NE(dynamic_cast<AdvancedSettingsDlg*>(modal), nullptr);
        EXPECT_EQ(dialogtest::TextOf(*modal, AdvancedSettingsDlg::IDC_SIP_START_PORT), "5000");
        EXPECT_EQ(dialogtest::TextOf(*modal, AdvancedSettingsDlg::IDC_RTP_END_PORT), "61000");
        EXPECT_EQ(dialogtest::TextOf(*modal, AdvancedSettingsDlg::IDC_RESTART_INTERVAL), "3");
        dialogtest::Type(*modal, AdvancedSettingsDlg::IDC_SIP_START_PORT, "7000");
        dialogtest::Press(*modal, IDCANCEL);
    });
    EXPECT_EQ(manager->GetSipStartPort(), 5000);
    EXPECT_EQ(manager->Count("SaveSettings"), 0);

    const bool haveInterface = manager->ListInterfaces() && manager->GetInterfaceCount() > 0;
    ClickIntoModal(CMorvellaDlg::IDC_ADVANCED_SETTINGS, [&](wxDialog* modal) {
        dialogtest::Type(*modal, AdvancedSettingsDlg::IDC_SIP_START_PORT, "7000");
        dialogtest::Type(*modal, AdvancedSettingsDlg::IDC_SIP_END_PORT, "7100");
        dialogtest::Type(*modal, AdvancedSettingsDlg::IDC_RESTART_INTERVAL, "0");
        resultsdrive::Check(*modal, AdvancedSettingsDlg::IDC_START_AUTOMATICALLY, false);
        if (haveInterface) dialogtest::Choose(*modal, AdvancedSettingsDlg::IDC_INTERFACE_LIST, 1);
        dialogtest::Press(*modal, IDOK);
    });
    EXPECT_EQ(manager->GetSipStartPort(), 7000);
    EXPECT_EQ(manager->GetSipEndPort(), 7100);
    EXPECT_EQ(manager->GetRtpEndPort(), 61000);
    EXPECT_EQ(manager->GetRestartTestInterval(), 0);
    EXPECT_FALSE(manager->GetAutoStart());
    EXPECT_EQ(std::string(manager->GetSelectedInterface()),
              haveInterface ? std::string(manager->GetInterfaces()[0].m_strName) : "Select Interface Automaticaly");
    EXPECT_EQ(manager->Count("SaveSettings"), 1);
}

TEST_F(MorvellaDlgTest, ViewLogShowsTheActivityLogAndViewResultsOpensTheSelectedTestsLog) {
    manager->AddEntry("ABC", "2024/03/05 14:07", TEST_STATE_STOPPED);
    Open();  // continued at once: its status goes to the activity log
    dlg->GetTimer().Stop();
    ClickIntoModal(CMorvellaDlg::IDC_VIEW_LOG, [&](wxDialog* modal) {
        ASSERT_NE(dynamic_cast<ViewStartLogDlg*>(modal), nullptr);
        EXPECT_NE(dialogtest::TextOf(*modal, ViewStartLogDlg::IDC_LOG).Find("Checking connection to server"),
                  wxNOT_FOUND);
        dialogtest::Press(*modal, IDOK);
    });
    messages.clear();
    ClickIntoModal(CMorvellaDlg::IDC_VIEW_RESULTS, [&](wxDialog* modal) {
        EXPECT_NE(dynamic_cast<CViewResultsDlg*>(modal), nullptr);
        modal->EndModal(CViewResultsDlg::kClosed);
    });
    // The log the results window read: the test's file in the data folder (none here).
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].text.find("ABC.voip"), std::string::npos) << messages[0].text;
}

// With DisableSleep the window keeps the computer awake from its start to its end.
TEST_F(MorvellaDlgTest, TheKeepAwakeRequestFollowsDisableSleepForTheWindowsLife) {
    testsupport::TempDir dir("keepawake");
    const std::string mark = dir.File("mark");
    CKeepAwake::SetHelperForTests({"sh", "-c", "echo held >> '" + mark + "'; cat; echo released >> '" + mark + "'"});
    for (const BOOL disableSleep : {FALSE, TRUE}) {
        SCOPED_TRACE(disableSleep);
        if (disableSleep) manager = new ScriptedTestManager(calls);
        manager->SetDisableSleep(disableSleep);
        Open();
        if (disableSleep) {
            testsupport::WaitUntil([&] { return !testsupport::ReadFile(mark).empty(); }, std::chrono::seconds(20),
                                   std::chrono::milliseconds(20));
        }
        delete dlg;
        dlg = nullptr;
        manager = nullptr;
        EXPECT_EQ(testsupport::ReadFile(mark), disableSleep ? "held\nreleased\n" : "");
    }
    CKeepAwake::SetHelperForTests({});
}

TEST_F(MorvellaDlgTest, TheAboutCommandShowsTheAboutBox) {
    Open();
    bool shown = false;
    wxTheApp->CallAfter([&] {
        wxDialog* modal = ModalDialog();
        shown = dynamic_cast<CAboutDlg*>(modal) != nullptr;
        if (modal) modal->EndModal(IDOK);
    });
    dlg->OnSysCommand(CMorvellaDlg::IDM_ABOUTBOX);
    EXPECT_TRUE(shown);
}

// GTK windows have no system menu: the About command is a button in sight on the window.
TEST_F(MorvellaDlgTest, TheAboutButtonIsInSightAndShowsTheAboutBox) {
    Open();
    auto* about = Control<wxButton>(CMorvellaDlg::IDC_ABOUT);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->IsShown());
    EXPECT_TRUE(dlg->GetClientRect().Contains(about->GetRect()));
    bool shown = false;
    ClickIntoModal(CMorvellaDlg::IDC_ABOUT, [&](wxDialog* modal) {
        shown = dynamic_cast<CAboutDlg*>(modal) != nullptr;
        modal->EndModal(IDOK);
    });
    EXPECT_TRUE(shown);
}

// The window's client area as the screen shows it.
wxImage ClientShot(wxWindow& window) {
    const wxSize size = window.GetClientSize();
    wxBitmap bitmap(size);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        const wxPoint origin = window.ClientToScreen(wxPoint(0, 0));
        memory.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y);
    }
    return bitmap.ConvertToImage();
}

// Where the texts in band begin: the left ends of the runs of dark pixels (text drawn on a light
// ground), runs less than gap columns apart counting as one.
std::vector<int> TextStarts(const wxImage& shot, const wxRect& band, int gap) {
    std::vector<int> starts;
    int last = -gap - 1;
    for (int x = band.x; x <= band.GetRight(); ++x) {
        bool ink = false;
        for (int y = band.y; y <= band.GetBottom() && !ink; ++y)
            ink = shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 3 * 110;
        if (!ink) continue;
        if (x - last > gap) starts.push_back(x);
        last = x;
    }
    return starts;
}

// Every control that shows a text of its own is at least its best size in the toolkit's real
// font, and the test list's headings stand over the columns of its lines, on the screen as
// drawn: each heading's text begins where the column's text begins in the list.
TEST_F(MorvellaDlgTest, ControlsFitTheirTextsAndTheHeadingsTheirColumns) {
    manager->AddEntry("DEMO-1", "2024/03/05 14:07", TEST_STATE_COMPLETED);
    Open();
    for (wxWindow* child : dlg->GetChildren()) {
        if (!ShowsTextOfItsOwn(*child)) continue;
        const wxSize best = child->GetBestSize(), size = child->GetSize();
        EXPECT_TRUE(best.x <= size.x && best.y <= size.y)
            << child->GetClassInfo()->GetClassName() << " \"" << child->GetLabel() << "\" best " << best.x << "x"
            << best.y << ", has " << size.x << "x" << size.y;
    }
    auto* list = Control<wxChoice>(CMorvellaDlg::IDC_TESTS);
    wxClientDC dc(list);
    dc.SetFont(list->GetFont());
    const wxString line = list->GetString(0);
    const int code = dlg->FindWindow(CMorvellaDlg::IDC_HEADING_CODE)->GetPosition().x;
    const int date = dlg->FindWindow(CMorvellaDlg::IDC_HEADING_DATE)->GetPosition().x;
    const int status = dlg->FindWindow(CMorvellaDlg::IDC_HEADING_STATUS)->GetPosition().x;
    EXPECT_NEAR(date - code, dc.GetTextExtent(line.substr(0, line.find("2024"))).x, 2);
    EXPECT_NEAR(status - code, dc.GetTextExtent(line.substr(0, line.find("Completed"))).x, 2);

    // Columns of the list are two characters apart at least; the words of a heading and of a
    // date less.
    const int character = dc.GetTextExtent("0000000000").x / 10;
    const wxRect listRect = list->GetRect();
    wxRect headingRow = dlg->FindWindow(CMorvellaDlg::IDC_HEADING_CODE)->GetRect();
    headingRow.x = listRect.x;
    headingRow.width = listRect.width;
    const wxRect listRow = wxRect(listRect).Deflate(3);
    std::vector<int> headings, columns;
    dlg->Show();
    testsupport::WaitUntil(
        [&] {
            wxYield();
            const wxImage shot = ClientShot(*dlg);
            headings = TextStarts(shot, headingRow, 2 * character - 2);
            columns = TextStarts(shot, listRow, 2 * character - 2);
            return headings.size() >= 3 && columns.size() >= 3;
        },
        std::chrono::seconds(10));
    ASSERT_GE(headings.size(), 3u);
    ASSERT_GE(columns.size(), 3u);
    // The letters' own margins differ by a pixel or two between the two fonts.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(headings[i], columns[i], 3) << "column " << i;
}

}  // namespace

namespace {

// A user agent whose ports are taken for its first tries; each try takes a while, as a start of
// the real one does, and asks the window to be drawn again.
class CTakenPortsUserAgent : public ITestUserAgent {
public:
    CTakenPortsUserAgent(wxWindow*& window, int refusals) : m_window(window), m_refusals(refusals) {}
    int tries = 0;
    int paintsDuringWalk = -1;
    std::function<int()> paints;

    void SetNoPrompts(BOOL) override {}
    int Start(WORD, WORD, const char*, const char*, const char*, const char*, DWORD, DWORD, DWORD, const char*,
              const char*, const char*, const char*) override {
        if (++tries == 1) m_paintsBefore = paints();
        if (m_window != nullptr) m_window->Refresh();
        wxMilliSleep(100);
        if (tries <= m_refusals) return START_SIP_PORT_FAILED;
        paintsDuringWalk = paints() - m_paintsBefore;
        return 0;
    }
    int Stop() override { return 0; }
    int MakeCall(const char*, const char*, const char*, int) override { return 0; }
    int ClearCall(int, int) override { return 0; }
    BOOL IsLineConnected(int) override { return FALSE; }
    int GetLineCallState(int) override { return 1; }
    void SendValidate(const char*) override {}
    eString GetValidationResult() override { return eString(""); }
    eString GetValidationReason() override { return eString(""); }
    int GetG729Lines() override { return 0; }
    int GetG711Lines() override { return 0; }
    int GetResolution() override { return 10; }
    eString GetServerName() override { return eString(""); }
    void GetState(eString& out) override { out = ""; }
    void SetTestCode(const char*) override {}
    void SetLogFile(const char*) override {}
    void ResetStats() override {}
    BOOL GetStats(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*) override { return FALSE; }
    BOOL IsProxyActive() override { return FALSE; }

private:
    wxWindow*& m_window;
    int m_refusals;
    int m_paintsBefore = 0;
};

class CWalkingTestManager : public CTestManager {
public:
    explicit CWalkingTestManager(TestUserAgentFactory factory) : CTestManager(std::move(factory)) {
        SetDisableSleep(FALSE);
    }
    BOOL Init() override { return TRUE; }
    BOOL SaveSettings() override { return TRUE; }
    int GetNumberOfTests() const override { return 0; }
};

}  // namespace

// The port walk runs inside a tick of the window's timer: while its tries go on (here 15 taken
// ports, a tenth of a second each), the window is still drawn.
TEST(MorvellaDlgPortWalk, TheWindowKeepsDrawingWhilePortsAreWalked) {
    wxWindow* shown = nullptr;
    int paints = 0;
    CTakenPortsUserAgent* agent = nullptr;
    auto factory = [&] {
        return std::make_unique<CWalkingTestManager>([&](int, void*) -> CSmartPtr<ITestUserAgent> {
            agent = new CTakenPortsUserAgent(shown, 15);
            agent->paints = [&] { return paints; };
            return CSmartPtr<ITestUserAgent>(agent);
        });
    };
    auto* dlg = new CMorvellaDlg(nullptr, factory);
    dlg->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    BOOL started = FALSE;
    wxTheApp->CallAfter([&] {
        // Inside the window's modal loop, as a tick runs.
        shown = dlg;
        started = dlg->GetTestManager()->StartSIP();
        dlg->EndModal(IDCANCEL);
    });
    dlg->DoModal();
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(started);
    EXPECT_EQ(agent->tries, 16);
    EXPECT_GE(agent->paintsDuringWalk, 5) << "the window was drawn " << agent->paintsDuringWalk << " times";
    dlg->Destroy();
    wxYield();
}
