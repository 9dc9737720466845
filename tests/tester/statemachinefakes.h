// A scripted test manager and a recording view for the test state machine's tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tester/itestmanager.h"
#include "tester/itestwindowview.h"

namespace statemachinetest {

// Answers what the script says and records every operation called, in order.
class FakeTestManager : public ITestManager {
public:
    // ---- Script ----
    BOOL initResult = TRUE;
    // Each of these Result fields is returned unchanged by the operation of the same name, so a
    // test sets it before the state machine calls; all of them default to success.
    BOOL prepareResult = TRUE;
    // Queued PollConnection answers, taken one per call from the front.
    std::deque<int> polls;  // PollConnection results; POLL_WAITING when empty
    BOOL startSIPResult = TRUE;
    // Returned by GetMessage on every call, whatever operation ran last; the default holds a
    // source line and an interface line, each ended with CR LF.
    std::string message = "* Source: IP=127.0.0.1, port=5678\r\n* Interface: lo\r\n";
    bool line0Connected = false;
    std::string validationResult;  // "" while none has come
    // Handed out as the reason only once validationResult is non-empty; until then
    // GetValidationResult sets the reason to empty.
    std::string validationReason;
    BOOL startTestResult = TRUE;
    bool testLinesConnected = false;
    bool haveStats = false;
    // Copied in order into GetStats's twelve out-parameters, a to l, but only while haveStats is
    // set; otherwise they are left untouched and GetStats returns FALSE.
    int stats[12] = {};
    std::string testState = "running";
    BOOL autoStart = TRUE;
    int restartInterval = 0;
    // The list that GetNumberOfTests and GetTest read; AddTest appends to it with
    // TEST_STATE_ACTIVE, so a test can check both the recorded call and the new entry.
    std::vector<TestEntry> tests;

    // One text per recorded operation, in call order: the name, then its arguments separated by
    // spaces, e.g. "MakeValidationCall ABC 0". Pure queries such as GetMessage, IsLineConnected,
    // GetValidationResult and GetTestState are not recorded, but GetStats is.
    std::vector<std::string> calls;
    // Every AddLogBlock text, appended with nothing between.
    std::string log;

    // Counts exact matches only, so an operation with arguments must be counted with them, e.g.
    // "ClearLine 0" and not "ClearLine".
    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call ? 1 : 0;
        return n;
    }
    // Adds to the list without recording a call, so a test can build a list before the state
    // machine runs.
    void AddEntry(const char* code, const char* start, LONG startSeconds, int state) {
        TestEntry e;
        e.m_strTestCode = code;
        e.m_strStartTime = start;
        e.m_iStartTime = startSeconds;
        e.SetState(state);
        tests.push_back(e);
    }

    // ---- ITestManager ----
    BOOL Init() override {
        calls.push_back("Init");
        return initResult;
    }
    const char* GetMessage() const override { return message.c_str(); }
    BOOL PrepareTest(const char* code) override {
        calls.push_back(std::string("PrepareTest ") + code);
        return prepareResult;
    }
    int PollConnection() override {
        calls.push_back("PollConnection");
        // A script that has run out keeps answering POLL_WAITING, so polling past the queued
        // answers simply waits.
        if (polls.empty()) return POLL_WAITING;
        const int r = polls.front();
        polls.pop_front();
        return r;
    }
    BOOL StartSIP() override {
        calls.push_back("StartSIP");
        return startSIPResult;
    }
    BOOL StopSIP() override {
        calls.push_back("StopSIP");
        return TRUE;
    }
    BOOL MakeValidationCall(const char* code, int line) override {
        calls.push_back("MakeValidationCall " + std::string(code) + " " + std::to_string(line));
        return TRUE;
    }
    BOOL IsLineConnected(int line) override { return line == 0 && line0Connected; }
    BOOL SendValidation(const char* code) override {
        calls.push_back(std::string("SendValidation ") + code);
        return TRUE;
    }
    eString GetValidationResult(eString& reason) override {
        reason = validationResult.empty() ? "" : validationReason.c_str();
        return eString(validationResult.c_str());
    }
    BOOL ClearLine(int line) override {
        calls.push_back("ClearLine " + std::to_string(line));
        return TRUE;
    }
    BOOL StartTest() override {
        calls.push_back("StartTest");
        return startTestResult;
    }
    BOOL StopTest() override {
        calls.push_back("StopTest");
        return TRUE;
    }
    BOOL AreTestLinesConnected() override { return testLinesConnected; }
    BOOL GetStats(int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* h, int* i, int* j, int* k,
                  int* l) override {
        calls.push_back("GetStats");
        if (!haveStats) return FALSE;
        // Gathering the pointers lets one loop fill all twelve in the same order as stats.
        int* out[12] = {a, b, c, d, e, f, g, h, i, j, k, l};
        for (int n = 0; n < 12; ++n) *out[n] = stats[n];
        return TRUE;
    }
    void GetTestState(eString& state) override { state = testState.c_str(); }
    int GetNumberOfTests() const override { return static_cast<int>(tests.size()); }
    // at() throws std::out_of_range for an index outside the list, so a wrong index fails the test
    // instead of reading past the vector.
    TestEntry& GetTest(int index) override { return tests.at(static_cast<std::size_t>(index)); }
    BOOL AddTest(const char* code, const char* start, LONG seconds) override {
        // Recorded as e.g. "AddTest ABC start 60": code, start text, then seconds.
        calls.push_back(std::string("AddTest ") + code + " " + start + " " + std::to_string(seconds));
        AddEntry(code, start, seconds, TEST_STATE_ACTIVE);
        return TRUE;
    }
    BOOL SaveSettings() override {
        calls.push_back("SaveSettings");
        return TRUE;
    }
    BOOL GetAutoStart() const override { return autoStart; }
    int GetRestartTestInterval() const override { return restartInterval; }
    void AddLogBlock(const char* text) override { log += text; }
};

// Keeps what a window would show, and answers the modal questions from a script.
class RecordingView : public ITestWindowView {
public:
    // The last visibility and enablement set for each control; a control never touched has no
    // entry.
    std::map<TestControl, bool> shown, enabled;
    TestControl focused = TestControl::QualityList;
    std::string status, running, stopButton;
    int progress = 0, progressUpper = 100;
    // The quality grid's texts by row and then column, each index 0 to 4.
    std::string cells[5][5];
    std::vector<std::string> list;
    // Stays -1 until SetTestList gives a selection.
    int selection = -1;
    bool timer = false;
    std::vector<std::string> messages;
    std::deque<MessageAnswer> answers;  // ShowMessage answers; Ok when empty
    // Returned by every AskStopTest call unless a test changes it.
    int stopAnswer = STOP_PROMPT_STOP;
    bool continueAnswer = true;
    // How often AskContinueLastTest, AskStopTest and ContinueInBackground were called.
    int askedContinue = 0, askedStop = 0, backgrounded = 0;
    // Called inside ShowMessage and AskStopTest: a window's modal loop lets ticks arrive there.
    std::function<void()> duringMessage;
    std::function<void()> duringStopPrompt;

    void ShowControl(TestControl c, bool s) override { shown[c] = s; }
    void EnableControl(TestControl c, bool e) override { enabled[c] = e; }
    void FocusControl(TestControl c) override { focused = c; }
    void SetStatusText(const char* t) override { status = t; }
    void SetRunningText(const char* t) override { running = t; }
    void SetProgress(int p, int u) override {
        progress = p;
        progressUpper = u;
    }
    void SetQualityCell(int r, int c, const char* t) override { cells[r][c] = t; }
    // Replaces the whole list, so a test sees only the latest one, converted to std::string.
    void SetTestList(const std::vector<eString>& lines, int s) override {
        list.clear();
        for (const auto& l : lines) list.emplace_back(static_cast<const char*>(l));
        selection = s;
    }
    void SetStopButtonText(const char* t) override { stopButton = t; }
    void SetTimerRunning(bool r) override { timer = r; }
    MessageAnswer ShowMessage(const char* text, MessageIcon, MessageButtons) override {
        messages.emplace_back(text);
        // Runs after the text is kept and before an answer is taken, so a tick it drives sees the
        // message already shown and may still change the queued answers.
        if (duringMessage) duringMessage();
        if (answers.empty()) return MessageAnswer::Ok;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    int AskStopTest(const char*, const char*) override {
        ++askedStop;
        if (duringStopPrompt) duringStopPrompt();
        return stopAnswer;
    }
    bool AskContinueLastTest(const char*, const char*) override {
        ++askedContinue;
        return continueAnswer;
    }
    void ContinueInBackground() override { ++backgrounded; }
};

}  // namespace statemachinetest
