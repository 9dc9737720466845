// The test manager's user agent: SIPUAManager behind ITestUserAgent, one for each run of the
// SIP side. The test manager gets it from CreateTestUserAgent, its factory in the program.
#pragma once

#include "tester/itestuseragent.h"
#include "tester/sipuamanager.h"

class CTestUserAgent : public ITestUserAgent {
public:
    // A user agent of the given number of lines, no log and no SIP message trace; userData is
    // the user data of both callbacks.
    CTestUserAgent(int lines, void* userData);
    // Stops what still runs of the user agent (the owner normally stopped it).
    ~CTestUserAgent() override;
    CTestUserAgent(const CTestUserAgent&) = delete;
    CTestUserAgent& operator=(const CTestUserAgent&) = delete;

    void SetNoPrompts(BOOL off) override { m_pAgent->SetNoPrompts(off); }
    int Start(WORD sipPort, WORD rtpBasePort, const char* user, const char* password, const char* localIP,
              const char* proxyList, DWORD registerInterval, DWORD optionsInterval, DWORD stunInterval,
              const char* ringG729, const char* ringG711, const char* musicG729, const char* musicG711) override {
        return m_pAgent->Start(sipPort, rtpBasePort, user, password, localIP, proxyList, registerInterval,
                               optionsInterval, stunInterval, ringG729, ringG711, musicG729, musicG711);
    }
    int Stop() override { return m_pAgent->Stop(); }
    int MakeCall(const char* callingNumber, const char* calledNumber, const char* coderList, int line) override {
        return m_pAgent->MakeCall(callingNumber, calledNumber, coderList, line);
    }
    int ClearCall(int status, int line) override { return m_pAgent->ClearCall(status, line); }
    BOOL IsLineConnected(int line) override { return m_pAgent->IsLineConnected(line); }
    int GetLineCallState(int line) override { return m_pAgent->GetLineCallState(line); }
    void SendValidate(const char* testCode) override { m_pAgent->SendValidate(testCode); }
    eString GetValidationResult() override { return m_pAgent->GetValidationResult(); }
    eString GetValidationReason() override { return m_pAgent->GetValidationReason(); }
    int GetG729Lines() override { return m_pAgent->GetG729Lines(); }
    int GetG711Lines() override { return m_pAgent->GetG711Lines(); }
    int GetResolution() override { return m_pAgent->GetResolution(); }
    eString GetServerName() override { return m_pAgent->GetServerName(); }
    void GetState(eString& out) override { m_pAgent->GetState(out); }
    void SetTestCode(const char* testCode) override { m_pAgent->SetTestCode(testCode); }
    void SetLogFile(const char* path) override { m_pAgent->SetLogFile(path); }
    void ResetStats() override { m_pAgent->ResetStats(); }
    BOOL GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs, int* upWindowLoss,
                  int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd, int* downAverageMaxJbs,
                  int* downWindowLoss) override {
        return m_pAgent->GetStats(upRtd, upMaxJbs, upLoss, upAverageRtd, upAverageMaxJbs, upWindowLoss, downRtd,
                                  downMaxJbs, downLoss, downAverageRtd, downAverageMaxJbs, downWindowLoss)
                   ? TRUE
                   : FALSE;
    }
    BOOL IsProxyActive() override { return m_pAgent->IsProxyActive(); }

    SIPUAManager& GetSIPUAManager() { return *m_pAgent; }

private:
    CSmartPtr<SIPUAManager> m_pAgent;
};

// The factory the program gives the test manager.
CSmartPtr<ITestUserAgent> CreateTestUserAgent(int lines, void* userData);
