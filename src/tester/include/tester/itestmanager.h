// What the main window's test state machine asks of the test manager. CTestManager is the
// real one; the state machine's tests drive a scripted one.
//
// Every operation runs on the user-interface thread. Results follow the test manager's rule:
// TRUE (1) for success, FALSE (0) with the failure text left in GetMessage.
#pragma once

#include "platform/wintypes.h"
#include "tester/testentry.h"
#include "toolkit/estring.h"

class ITestManager {
public:
    // PollConnection results.
    static constexpr int POLL_ANSWERED = 0;
    static constexpr int POLL_FAILED = 1;
    static constexpr int POLL_WAITING = 2;

    virtual ~ITestManager() = default;

    // Folders, settings file, test list and the server's address; once, at start-up.
    virtual BOOL Init() = 0;
    virtual const char* GetMessage() const = 0;

    // One test start: the activity log, the server and the connection probe.
    virtual BOOL PrepareTest(const char* testCode) = 0;
    virtual int PollConnection() = 0;
    virtual BOOL StartSIP() = 0;
    virtual BOOL StopSIP() = 0;
    virtual BOOL MakeValidationCall(const char* testCode, int line) = 0;
    virtual BOOL IsLineConnected(int line) = 0;
    virtual BOOL SendValidation(const char* testCode) = 0;
    // The server's validation answer ("valid", "invalid", "expired", "completed", "running",
    // "delay", ...), empty while none has come; reason gets its reason text.
    virtual eString GetValidationResult(eString& reason) = 0;
    virtual BOOL ClearLine(int line) = 0;

    // The test calls.
    virtual BOOL StartTest() = 0;
    virtual BOOL StopTest() = 0;
    virtual BOOL AreTestLinesConnected() = 0;
    virtual BOOL GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs,
                          int* upWindowLoss, int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd,
                          int* downAverageMaxJbs, int* downWindowLoss) = 0;
    virtual void GetTestState(eString& state) = 0;

    // The test list, oldest first, and the settings file.
    virtual int GetNumberOfTests() const = 0;
    virtual TestEntry& GetTest(int index) = 0;
    virtual BOOL AddTest(const char* testCode, const char* startTimeText, LONG startTime) = 0;
    virtual BOOL SaveSettings() = 0;
    virtual BOOL GetAutoStart() const = 0;
    virtual int GetRestartTestInterval() const = 0;

    // The activity log.
    virtual void AddLogBlock(const char* text) = 0;
};
