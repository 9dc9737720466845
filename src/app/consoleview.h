// The main window's view as lines on standard output: what the status box gains, the running
// text when more than its clock changed, the running figures when they change, the test list,
// and the messages; the modal questions are answered as a user at the console would have
// them answered by the command line (continue the test, go on in the background unless a stop
// was asked for).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tester/itestwindowview.h"

class CConsoleView : public ITestWindowView {
public:
    explicit CConsoleView(std::FILE* out) : m_out(out) {}

    // Prints what changed since the last flush; called after every tick and command.
    void Flush();
    // The next stop question is answered "stop".
    void RequestStop() { m_bStopRequested = true; }

    void ShowControl(TestControl, bool) override {}
    void EnableControl(TestControl, bool) override {}
    void FocusControl(TestControl) override {}
    void SetStatusText(const char* text) override;
    void SetRunningText(const char* text) override;
    void SetProgress(int, int) override {}
    void SetQualityCell(int row, int column, const char* text) override;
    void SetTestList(const std::vector<eString>& lines, int selection) override;
    void SetStopButtonText(const char*) override {}
    void SetTimerRunning(bool) override {}
    MessageAnswer ShowMessage(const char* text, MessageIcon icon, MessageButtons buttons) override;
    int AskStopTest(const char* testCode, const char* startTimeText) override;
    bool AskContinueLastTest(const char* testCode, const char* startTimeText) override;
    void ContinueInBackground() override {}

    // Text from outside (a server's reason, a settings value) made safe for a terminal: line
    // breaks kept as '\n', every other control character shown as '?'.
    static std::string Printable(const char* text);

private:
    void Print(const std::string& text);
    void PrintStatus();

    std::FILE* m_out;
    std::string m_shownStatus;
    std::string m_printedStatus;
    std::string m_printedRunningHead;
    std::string m_cells[3][5];
    bool m_bCellsChanged = false;
    std::vector<std::string> m_list;
    bool m_bListChanged = false;
    bool m_bStopRequested = false;
};
