// What the test manager needs of the SIP user agent: start and stop, the calls on its lines,
// the validation request and its answer, the server's test state and the running figures.
//
// The test manager makes one user agent per run of the SIP side through a factory and drops
// it when the test stops (the last reference deletes it). The real one wraps SIPUAManager;
// tests give a scripted one. Every operation is called on the test manager's thread.
#pragma once

#include <functional>

#include "platform/wintypes.h"
#include "toolkit/estring.h"
#include "toolkit/smartobject.h"

class ITestUserAgent : public CSmartObject {
public:
    // Results of Start besides 0 (started) and 1 (the user agent's own failure).
    static constexpr int START_RTP_PORTS_FAILED = 1001;
    static constexpr int START_SIP_PORT_FAILED = 1002;
    // GetLineCallState of a connected call.
    static constexpr int CALL_STATE_CONNECTED = 2;

    virtual void SetNoPrompts(BOOL off) = 0;
    // 0 when started; 1001 or 1002 when the RTP or the SIP sockets could not be opened; any
    // other value for another failure. May throw. After a failure the caller stops the user
    // agent and may start it again with other ports.
    virtual int Start(WORD sipPort, WORD rtpBasePort, const char* user, const char* password, const char* localIP,
                      const char* proxyList, DWORD registerInterval, DWORD optionsInterval, DWORD stunInterval,
                      const char* ringG729, const char* ringG711, const char* musicG729, const char* musicG711) = 0;
    virtual int Stop() = 0;

    // 0 when the INVITE went out.
    virtual int MakeCall(const char* callingNumber, const char* calledNumber, const char* coderList, int line) = 0;
    // 0 when cleared.
    virtual int ClearCall(int status, int line) = 0;
    virtual BOOL IsLineConnected(int line) = 0;
    virtual int GetLineCallState(int line) = 0;

    // The validation request on line 0; forgets the previous answer.
    virtual void SendValidate(const char* testCode) = 0;
    // The last validation answer: empty texts and zeros while none has come.
    virtual eString GetValidationResult() = 0;
    virtual eString GetValidationReason() = 0;
    virtual int GetG729Lines() = 0;
    virtual int GetG711Lines() = 0;
    virtual int GetResolution() = 0;
    virtual eString GetServerName() = 0;
    // The test state that the server last reported in its QoS answers ("running", "completed").
    virtual void GetState(eString& out) = 0;

    virtual void SetTestCode(const char* testCode) = 0;
    virtual void SetLogFile(const char* path) = 0;
    virtual void ResetStats() = 0;
    // Delay, jitter-buffer size and loss (tenths of a percent), current and over the recent
    // records, upstream then downstream. TRUE when both directions have records.
    virtual BOOL GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs,
                          int* upWindowLoss, int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd,
                          int* downAverageMaxJbs, int* downWindowLoss) = 0;
    virtual BOOL IsProxyActive() = 0;
};

// Makes a user agent of the given number of lines; userData is handed to it as the user data
// of its callbacks. NULL when no memory could be had; throws when the user agent cannot be
// built.
using TestUserAgentFactory = std::function<CSmartPtr<ITestUserAgent>(int lines, void* userData)>;
