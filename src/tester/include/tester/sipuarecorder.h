// The record side of the tester's SIP user agent: QoS records from the media gateway and from the
// test server, the record thread that logs them and sends the local ones to the server, the
// test-server protocol ("type=VALIDATE" and "type=QOS" bodies of MORVEL requests), the test log
// and the running figures.
//
// The user agent (SIPUAManager) derives from this class and gives it the two things it needs of
// the SIP side: the line controller (GetLineController, a counted copy) and the sending of a
// MORVEL request in a line's current call (SendMorvelOnLine). It starts the record thread first
// in its start and stops it in its stop; its destructor stops it too, before its own members go.
//
// The path of a local record: the media gateway's RTCP record callback (OnRTCPRecord, on the
// media tick) builds a MorvelRecord and queues it; the record thread adds the server's clock
// offset to its time, appends it to the test log and sends it as a "type=QOS" request on its
// line. The server's answer reaches OnServerMessage on the user agent's event thread, which
// queues the server's record of the other direction; the record thread logs it unchanged.
// Records of line 0, the validation call, are neither logged nor sent.
//
// Threads and locks: the record queue has its own lock; the statistics lock guards only the
// running figures, and the test log has a lock of its own, so that GetStats never waits for a
// write to the disk. The validation answer and the server's test state are guarded by the state
// lock; the numbers of the answer are atomic.
#pragma once

#include <atomic>

#include "linectl/csmanager.h"
#include "media/rtcprecord.h"
#include "platform/criticalsection.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wintypes.h"
#include "tester/morvelrecord.h"
#include "tester/sipuastatistics.h"
#include "tester/testlogwriter.h"
#include "toolkit/ctklist.h"
#include "toolkit/estring.h"
#include "toolkit/estringarray.h"
#include "toolkit/smartobject.h"

class SIPUARecorder {
public:
    SIPUARecorder() = default;
    // Stops the record thread when it still runs. The derived class stops it in its own
    // destructor first: the thread calls the two virtual operations below.
    virtual ~SIPUARecorder();
    SIPUARecorder(const SIPUARecorder&) = delete;
    SIPUARecorder& operator=(const SIPUARecorder&) = delete;

    // ---- What the user agent provides ----------------------------------------------------------
    // The line controller, a counted copy; NULL outside a successful start. Any thread.
    virtual CSmartPtr<CSManager> GetLineController() = 0;
    // Sends body as a MORVEL request in the current call of the line (dialog 0): 0 when it went
    // out, non-zero otherwise (1 when the line controller does not know the line). Called on the
    // record thread for QoS records and on the caller's thread by SendValidate.
    virtual int SendMorvelOnLine(int line, const char* body) = 0;

    // ---- Records --------------------------------------------------------------------------------
    // The media gateway's RTCP record callback; user is the SIPUARecorder (not the derived
    // object: pass static_cast<SIPUARecorder*>(this)). Runs on the media tick with the line
    // session's lock held: it only looks the line up, allocates and queues. A record of line 0 or
    // of a line the line controller does not know is dropped.
    static void OnRTCPRecord(const RTCPRecord* record, int line, void* user);
    // Appends a record to the record queue and wakes the record thread. Any thread.
    void QueueRecord(CSmartPtr<MorvelRecord> record);

    // Starts the record thread: 0, or 1 when it cannot be started. A thread that already runs
    // is kept.
    int StartRecordThread();
    // Ends the record thread and waits for it. The records still queued are logged (not sent):
    // the log keeps everything that was measured or received. A thread not done within
    // kRecordThreadJoinReportMs is reported, then waited for further.
    void StopRecordThread();
    static constexpr DWORD kRecordThreadJoinReportMs = 10000;
    // The record thread's body; recorder is the SIPUARecorder.
    static void RecordThread(void* recorder);

    // ---- Test-server protocol -------------------------------------------------------------------
    // Clears the validation answer's texts, line counts and the server test state, and sends
    // "type=VALIDATE" with the Test Code on line 0 (the validation call).
    void SendValidate(const char* testCode);
    // Parses an answer of the test server (the body of a 200 to a MORVEL request). A
    // "type=VALIDATE" answer sets the validation answer and the clock offset; a "type=QOS" answer
    // becomes a record (remote when remote is TRUE) that is queued, and may set the server test
    // state. Every number is taken only when it fits the field it fills; a server name only when
    // it is a host name or a dotted IPv4 address. Other bodies are ignored. NULL is no body.
    void OnServerMessage(const char* body, BOOL remote);
    // Now as whole seconds since 1 January 1970 UTC and the microseconds left over as a 32-bit
    // binary fraction.
    static void GetClock(DWORD* seconds, DWORD* fraction);

    // The validation answer. Any thread.
    eString GetValidationResult();
    eString GetValidationReason();
    eString GetServerName();
    int GetG729Lines() const { return m_nG729Lines.load(); }
    int GetG711Lines() const { return m_nG711Lines.load(); }
    int GetResolution() const { return m_nResolution.load(); }
    int GetStartTime() const { return m_nStartTime.load(); }
    int GetEndTime() const { return m_nEndTime.load(); }
    // Server time minus local time, in seconds; 0 until an answer gives the server's clock.
    LONG GetClockOffset() const { return m_nClockOffset.load(); }
    // The server test state ("state" of the last QoS answer), copied under the state lock.
    void GetState(eString& out);

    // ---- Test log -------------------------------------------------------------------------------
    // The test log's path; empty switches logging off.
    void SetLogFile(const char* path);
    // The "Test=" value of the log's header, written when the log is created.
    void SetTestCode(const char* testCode);
    // Keeps a record of line 1 for the running figures and appends the record to the test log;
    // a record of line 0 is ignored. Called by the record thread.
    void LogRecord(CSmartPtr<MorvelRecord> record);

    // ---- Running figures (see SIPUAStatistics) --------------------------------------------------
    int GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs, int* upWindowLoss,
                 int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd, int* downAverageMaxJbs,
                 int* downWindowLoss);
    void ResetStats();

protected:
    // Takes the head of the record queue, NULL when it is empty; for a derived class that drives
    // the records itself (tests).
    CSmartPtr<MorvelRecord> TakeQueuedRecord() { return m_RecordQueue.RemoveHead(0); }
    CTestLogWriter& GetTestLog() { return m_TestLog; }

private:
    void RunRecordThread();
    // Handles what the queue holds: each record is logged and, when send is TRUE and it is
    // local, sent to the server.
    void HandleQueuedRecords(bool send);
    void HandleRTCPRecord(const RTCPRecord* record, int line);
    void OnValidateAnswer(const eStringArray& lines);
    void OnQosAnswer(const eStringArray& lines, BOOL remote);

    // Record queue and thread.
    CTKList<MorvelRecord> m_RecordQueue;   // its own lock is the record-queue lock
    CEvent m_hRecordThreadTerminateEvent;  // auto-reset
    CEvent m_hRecordThreadDone{true};      // manual-reset; set as the thread's last step
    CEvent m_hRecordEvent;                 // auto-reset
    CThread m_RecordThread;
    CRITICAL_SECTION m_csRecordThread;  // start and stop of the thread

    // Validation answer and server test state.
    std::atomic<LONG> m_nClockOffset{0};
    CRITICAL_SECTION m_csState;
    eString m_strState;
    eString m_strValidationResult;
    eString m_strValidationReason;
    eString m_strServerName;
    std::atomic<int> m_nStartTime{0};
    std::atomic<int> m_nEndTime{0};
    std::atomic<int> m_nG729Lines{0};
    std::atomic<int> m_nG711Lines{0};
    std::atomic<int> m_nResolution{0};

    CTestLogWriter m_TestLog;
    SIPUAStatistics m_Statistics;
};
