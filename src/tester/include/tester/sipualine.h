// A line of the tester's SIP user agent: a line of the line controller that also knows its user
// agent and keeps a call state of its own (idle, setting up, answered, cleared).
//
// The line controller's SIP event handling ends every handled event with OnEvent, on the SIP
// thread that raised it and under the SIP line's lock. The tester line does no work there: it
// queues the event for the user agent's event thread, which later calls HandleEvent without the
// SIP locks. HandleEvent logs the event, keeps the call state, attaches the music-on-hold prompt
// when a call is answered, completes calls cleared by the far end and hands the test server's
// answers to the record side.
//
// The call state is written by the event thread and by the user agent's line operations and read
// by the user-interface thread; it is an atomic.
#pragma once

#include <atomic>

#include "linectl/csline.h"
#include "platform/wintypes.h"
#include "toolkit/smartobject.h"

class SIPUAManager;
class CSManager;

class SIPUALine : public CSLine {
public:
    // The user agent's RTCP interval for every call: a sender report, and so a QoS record, every
    // 10 s of media (in 8 kHz samples).
    static constexpr DWORD kRTCPIntervalSamples = 80000;

    SIPUALine(CSmartPtr<SIPUAManager> userAgent, WORD line, CSmartPtr<CSManager> manager,
              CSmartPtr<CDataHandler> dataHandler, DWORD debugLevel);
    ~SIPUALine() override;

    // Queues the event for the event thread; 0.
    int OnEvent(int event, WORD dialog) override;

    // The event thread's handling of one event: 0 for an event the tester acts on (or ignores on
    // purpose), 1 for any other.
    int HandleEvent(int event, WORD dialog);

    // Call state idle; with release also the data channel off (ending the media session) and the
    // line released.
    void Reset(BOOL release);

    // The media settings of the line's next call: sender reports every rtcpInterval samples,
    // jitter control on, no minimum delay before packets are deleted, no NAT handling.
    void SetMediaDefaults(DWORD rtcpInterval);

    int GetCallState() const { return m_nCallState.load(); }
    void SetCallState(int state) { m_nCallState.store(state); }
    DWORD GetDebugLevel() const { return m_dwDebugLevel; }

private:
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CSmartPtr<SIPUAManager> m_pUserAgent;
    DWORD m_dwDebugLevel;
    std::atomic<int> m_nCallState{0};
};
