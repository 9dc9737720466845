// The main window's calls into the other windows: each is made on the stack, filled, run
// modally on the main window and read back.
#include "gui/advancedsettingsdlg.h"
#include "gui/caboutdlg.h"
#include "gui/cstartnewtest.h"
#include "gui/morvelladlg.h"
#include "gui/prompts.h"
#include "gui/viewresultsdlg.h"
#include "gui/viewstartlogdlg.h"

#include <ctime>

#include "tester/localtimenow.h"

// Returns false and leaves *code untouched unless the dialog ends with IDOK; only then is the
// entered test code copied out.
bool CMorvellaDlg::RunStartNewTestDialog(eString* code) {
    CStartNewTest dlg(this);
    if (dlg.DoModal() != IDOK) return false;
    *code = dlg.m_strTestCode;
    return true;
}

// The caller's values are copied into the dialog, and back into *values only if the user accepts,
// so on cancel *values keeps what it held; booleans cross as TRUE/FALSE on the dialog side.
bool CMorvellaDlg::RunAdvancedSettingsDialog(AdvancedSettingsValues* values) {
    AdvancedSettingsDlg dlg(this);
    dlg.m_dwSipStartPort = values->sipStartPort;
    dlg.m_dwSipEndPort = values->sipEndPort;
    dlg.m_dwRtpStartPort = values->rtpStartPort;
    dlg.m_dwRtpEndPort = values->rtpEndPort;
    dlg.m_bDisableSleep = values->disableSleep ? TRUE : FALSE;
    dlg.m_bStartAutomatically = values->autoStart ? TRUE : FALSE;
    dlg.m_dwRestartInterval = values->restartInterval;
    dlg.SetInterfaces(values->interfaces.data(), static_cast<int>(values->interfaces.size()), values->selected);
    // The value DoModal returns is not used; whether the changes were accepted is read from
    // m_bAccepted instead.
    dlg.DoModal();
    if (!dlg.m_bAccepted) return false;
    values->sipStartPort = dlg.m_dwSipStartPort;
    values->sipEndPort = dlg.m_dwSipEndPort;
    values->rtpStartPort = dlg.m_dwRtpStartPort;
    values->rtpEndPort = dlg.m_dwRtpEndPort;
    values->disableSleep = dlg.m_bDisableSleep != FALSE;
    values->autoStart = dlg.m_bStartAutomatically != FALSE;
    values->restartInterval = dlg.m_dwRestartInterval;
    values->selected = dlg.m_iSelectedInterface;
    return true;
}

void CMorvellaDlg::RunViewLogDialog(const char* log) {
    ViewStartLogDlg dlg(this);
    dlg.SetText(log);
    dlg.DoModal();
}

void CMorvellaDlg::RunViewResultsDialog(const char* logPath, const char* tempFolder, const char* testCode) {
    CViewResultsDlg dlg(this);
    dlg.SetLogPath(logPath);
    dlg.SetTempFolder(tempFolder);
    dlg.SetTestCode(testCode);
    dlg.DoModal();
}

void CMorvellaDlg::RunAboutBox() {
    CAboutDlg dlg(this);
    dlg.DoModal();
}

int CMorvellaDlg::AskStopTest(const char* testCode, const char* startTimeText) {
    std::tm local;
    LONG now = 0;
    LocalTimeNow(&local, &now);
    // With no state machine the start is taken as the current time, so started equals now.
    const LONG started = m_pStateMachine ? m_pStateMachine->GetStartSeconds() : now;
    return ::AskStopTest(testCode, startTimeText, started, now);
}

bool CMorvellaDlg::AskContinueLastTest(const char* testCode, const char* startTimeText) {
    return ::AskContinueLastTest(testCode, startTimeText);
}

// Continuing in the background hides the main window in the tray.
void CMorvellaDlg::ContinueInBackground() { HideInTray(); }
