// The tester's SIP user agent: it builds and owns the line controller with its tester lines and
// one data handler for all of them, loads the four prompt files, drives every line's media with
// the periodic media tick, and runs two threads of its own: the event thread, which hands the
// SIP events of the lines to them one at a time, and the record thread of its record side
// (SIPUARecorder: QoS records, the test server's answers, the test log, the running figures).
//
// Life: constructed (nothing runs) -> Start (record thread, prompts, line controller with its
// SIP and media threads, lines, media tick, event thread) -> Stop (tick, event thread, record
// thread, line controller, queued events) -> released. After a failed Start the owner calls
// Stop and may Start again on the same object (with other ports); every Start builds a new line
// controller, data handler and lines. The owner stops the user agent before it drops its last
// reference; the destructor stops whatever still runs.
//
// A user agent is always held through a CSmartPtr: its lines take references to it.
//
// Ownership without cycles: the data handler points back at the user agent without owning it.
// The lines hold the user agent, and the line controller holds the lines until it stops, so the
// owner's Stop (which stops the line controller) is what lets the user agent go. The media tick
// and the two threads use the user agent without a counted reference: Stop and the destructor
// end them first and wait for them.
//
// Threads: Start, Stop, MakeCall and the line operations run on the owner's thread (the test
// manager's). The media tick runs on the media timer's thread; it reads the line controller
// through GetLineController, which hands out a counted copy under a lock, and it runs only
// between a successful start of the line controller and Stop. SIP events arrive on the SIP
// threads (OnEvent of the lines) and are queued under the event-queue lock for the event thread.
//
// Secrets: the service password is handed to the line controller and appears in no report and
// no log text.
//
// The source is split by concern: sipuamanager.cpp (construction, start, stop, media tick,
// calls, coder lists) and sipuamanagerevents.cpp (event queue and thread, line operations,
// prompts).
#pragma once

#include <atomic>

#include "linectl/csmanager.h"
#include "platform/criticalsection.h"
#include "platform/event.h"
#include "platform/mediatimer.h"
#include "platform/thread.h"
#include "platform/wintypes.h"
#include "sipctl/sipcontrollerexports.h"
#include "tester/caudiofile.h"
#include "tester/sipuarecorder.h"
#include "toolkit/ccoderlist.h"
#include "toolkit/estring.h"
#include "toolkit/smartobject.h"

class SIPUADataHandler;
class SIPUALine;

// Receives every log text of the user agent.
using SIPUALogCallback = void (*)(const char* text, void* user);

// One queued SIP event of a line.
struct SIPUAEvent {
    int m_nEvent = 0;
    WORD m_wDialog = 0;
    CSmartPtr<SIPUALine> m_pLine;
    SIPUAEvent* m_pNext = nullptr;
};

class SIPUAManager : public CSmartObject, public CSNotificationHandler, public SIPUARecorder {
public:
    // Component of the user agent's registry settings.
    static constexpr const char* kComponent = "SIPUA";
    // The service account the user agent registers and calls with: registry values
    // "ServiceUserName" and "ServicePassword" of kComponent, these when absent.
    static constexpr const char* kDefaultServiceUserName = "morvel";
    static constexpr const char* kDefaultServicePassword = "dummypw";
    // Longest wait for a thread before it is reported (and then waited for further).
    static constexpr DWORD kThreadJoinReportMs = 10000;
    // How long the event thread sleeps when nothing wakes it.
    static constexpr DWORD kEventWaitMs = 5000;
    // Longest wait at Stop for the calls to end at the peer. The SIP transaction time-outs end
    // every exchange sooner (32 s each; a CANCELled INVITE 64*T1 after its CANCEL; a 200 that
    // comes at the end of an INVITE's gets a BYE of its own): this only bounds a wait whose end
    // was missed. The wait runs once, while the line controller runs.
    static constexpr DWORD kCallEndWaitMs = 70000;
    static constexpr DWORD kCallEndPollMs = 10;
    // Call states of a tester line.
    enum : int { CALL_IDLE = 0, CALL_SETTING_UP = 1, CALL_ANSWERED = 2, CALL_CLEARED = 3 };

    // Nothing starts here. The test manager passes (250, NULL, itself, NULL, itself).
    SIPUAManager(int lines, SIPUALogCallback logCallback, void* logUser, SIPMessageTraceCallback traceCallback,
                 void* traceUser);
    ~SIPUAManager() override;
    SIPUAManager(const SIPUAManager&) = delete;
    SIPUAManager& operator=(const SIPUAManager&) = delete;

    // ---- Start, stop and the media tick --------------------------------------------------------
    // 0 started; the line controller's own start result when that fails (1001: RTP sockets,
    // 1002: SIP socket, 0x80000001, 1), after it was stopped; 1 for the user agent's own failures
    // (a thread, event or the media tick that cannot be made, "InterruptRate" neither 10 nor 20,
    // a prompt file that is missing or invalid, a line controller that cannot be built, or a
    // Start while the previous one was not stopped). Prompt names without a '/' are files of the
    // program's data folder; NULL or "" loads nothing. The password is not kept.
    int Start(WORD sipPort, WORD rtpBasePort, const char* user, const char* password, const char* localIP,
              const char* proxyList, DWORD registerInterval, DWORD optionsInterval, DWORD stunInterval,
              const char* ringG729, const char* ringG711, const char* musicG729, const char* musicG711);
    // Ends every call of the lines at the peer first: clears each line with a call, then waits
    // (bounded by kCallEndWaitMs) until no INVITE, CANCEL or BYE of a call is open (a CANCEL
    // waits for the INVITE's final answer; a 2xx that crosses it is acknowledged and ended with
    // a BYE). Then the media tick, event thread, record thread and line controller (whose stop
    // de-registers), queued events; waits for every thread. Returns 0; may be called again.
    int Stop();

    // The media timer's callback (user: the user agent) and one tick: the receive half and then
    // the send half of the media gateway for every line.
    static void MediaTimerProc(void* userAgent);
    void OnMediaTick();

    // The service account from the registry (kComponent), with the built-in defaults.
    static void GetServiceCredentials(eString& userName, eString& password);

    // ---- Calls ---------------------------------------------------------------------------------
    // 0 when the INVITE went out; 1 when there is no such line; else the line controller's error.
    int MakeCall(const char* callingNumber, const char* calledNumber, const char* coderList, int line);
    // Codes separated by ',' read as C's atoi reads them; an empty piece is 0 ("" gives one 0,
    // "18," gives 18, 0). At most CCoderList::kMaxCoders codes are kept; later pieces are dropped.
    static void ParseCoderList(CCoderList& list, const char* text);

    // A counted copy of the line controller; NULL before a start and after a failed one. Any thread.
    CSmartPtr<CSManager> GetLineController() override;
    // The record side's MORVEL request in the line's current call: 0 sent, 1 no such line, else
    // the line's error.
    int SendMorvelOnLine(int line, const char* body) override;
    BOOL IsProxyActive();
    // The log callback with the text, when one is set.
    void Log(const char* text);
    // Trunk events are of no interest to the tester.
    void OnNotification(CSNotificationEvent*) override {}

    // ---- Line operations -----------------------------------------------------------------------
    // Each returns 1 for a line the line controller does not have.
    // Clears the call with cause 0 (the SIP status comes from the cause table); status is not used.
    int ClearCall(int status, int line);
    // Answers on an offered call. AcceptCall sends the 100 with the local SDP and returns the
    // line's result. AlertCall and ProgressCall make the coders of coderList (as ParseCoderList
    // reads it) the line's local ones, send the 180 or 183 and attach the ringing prompt of the
    // chosen coder; ConnectCall does the same with the 200 and the music-on-hold prompt. Those
    // three return 0 whatever the line's answer gave.
    int AcceptCall(int line);
    int AlertCall(const char* coderList, int line);
    int ProgressCall(const char* coderList, int line);
    int ConnectCall(const char* coderList, int line);
    // Offers the coders of coderList to the peer: an UPDATE when update is set, else a re-INVITE;
    // the running session switches to the first of them at once. The line's result.
    int SendReinvite(BOOL update, const char* coderList, int line);
    // Attaches the ringing (ringing TRUE) or music-on-hold prompt of the coder (18 G.729, 0 G.711
    // mu-law; others: none) to the line, unless prompts are off; the kind is remembered.
    void PlayPrompt(int line, BOOL ringing, int coder);
    void StopPrompt(int line);
    void ReplayPrompt(int line);
    void SetNoPrompts(BOOL off) { m_bNoPrompts.store(off); }
    // The line's call state (CALL_...); 0 for a line the line controller does not have.
    int GetLineCallState(int line);
    // Whether the line's call is connected; TRUE for a line the line controller does not have.
    BOOL IsLineConnected(int line);

    // ---- Event queue and event thread ------------------------------------------------------------
    void QueueEvent(int event, WORD dialog, CSmartPtr<SIPUALine> line);
    // 0 with the oldest event, 1 when the queue is empty.
    int DequeueEvent(int* event, WORD* dialog, CSmartPtr<SIPUALine>& line);
    // Drops every queued event.
    void DrainEvents();
    static void EventThread(void* userAgent);

    SIPUADataHandler* GetDataHandler() const { return m_pDataHandler.Get(); }
    DWORD GetInterruptRate() const { return m_dwInterruptRate; }
    const CAudioFile& GetPromptFile(BOOL ringing, BOOL g729) const;
    const CMediaTimer& GetMediaTimer() const { return m_MediaTimer; }
    int GetNumberOfLines() const { return m_nLines; }

private:
    friend class SIPUALine;
    friend class SIPUATestAccess;  // tests give a user agent a line controller of their own

    void SetLineController(CSmartPtr<CSManager> controller);
    int LoadPrompts(const char* ringG729, const char* ringG711, const char* musicG729, const char* musicG711);
    // Line n of the line controller as a tester line, or NULL.
    CSmartPtr<SIPUALine> FindLine(int line);
    // The line, with the coders of coderList (as ParseCoderList reads them) as its local ones.
    CSmartPtr<SIPUALine> FindLineWithCoders(const char* coderList, int line);
    void RunEventThread();
    void StopEventThread();
    // The first step of Stop: every call ended at the peer (bounded).
    void EndCalls();
    // Waits for a thread that sets done as its last step: up to kThreadJoinReportMs, then a
    // report, then for as long as it takes; then joins it.
    static void JoinThread(CThread& thread, CEvent& done, const char* name);

    int m_nLines;
    DWORD m_dwDebugLevel = 0;
    SIPUALogCallback m_pLogCallback;
    void* m_pLogUser;
    SIPMessageTraceCallback m_pTraceCallback;
    void* m_pTraceUser;

    CRITICAL_SECTION m_csLineController;  // guards the line controller pointer
    CSmartPtr<CSManager> m_pLineController;
    CSmartPtr<SIPUADataHandler> m_pDataHandler;
    CMediaTimer m_MediaTimer;
    BOOL m_bEnableNewTimer = FALSE;
    DWORD m_dwInterruptRate = 20;
    DWORD m_dwInterruptRateOffset = 0;
    std::atomic<BOOL> m_bNoPrompts{FALSE};
    std::atomic<BOOL> m_bLastPromptRinging{TRUE};
    CAudioFile m_oRingG711;
    CAudioFile m_oRingG729;
    CAudioFile m_oMusicG711;
    CAudioFile m_oMusicG729;
    DWORD m_dwPrimaryCoderToSIP = 0xFFFFFFFF;

    // Event queue and event thread.
    SIPUAEvent* m_pEventQueueHead = nullptr;
    SIPUAEvent* m_pEventQueueTail = nullptr;
    CRITICAL_SECTION m_csEventQueue;
    BOOL m_bEventThreadRunning = FALSE;
    std::atomic<bool> m_bEventThreadStopping{false};
    CThread m_EventThread;
    CEvent m_hEventThreadTerminateEvent{false, false};
    CEvent m_hEventThreadDone{true, false};  // manual reset: set when the thread ends
    CEvent m_hNewEventEvent{false, false};
};
