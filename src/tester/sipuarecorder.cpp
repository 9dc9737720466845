// The record path: the RTCP record callback, the record queue and thread, the test log and the
// running figures. The server protocol's parser is in sipuarecorderserver.cpp.
#include "tester/sipuarecorder.h"

#include "platform/systemtime.h"
#include "platform/waitresult.h"
#include "sipuareport.h"

SIPUARecorder::~SIPUARecorder() { StopRecordThread(); }

void SIPUARecorder::OnRTCPRecord(const RTCPRecord* record, int line, void* user) {
    if (record == nullptr || user == nullptr) return;
    static_cast<SIPUARecorder*>(user)->HandleRTCPRecord(record, line);
}

void SIPUARecorder::HandleRTCPRecord(const RTCPRecord* r, int line) {
    if (line <= 0 || line > 0xFFFF) return;  // line 0 is the validation call: nothing to measure
    const CSmartPtr<CSManager> manager = GetLineController();
    if (manager == nullptr) return;
    CSmartPtr<CSLine> csLine;
    if (manager->GetLine(static_cast<WORD>(line), csLine) != 0 || csLine == nullptr) return;
    CSmartPtr<MorvelRecord> record = new MorvelRecord(
        line, FALSE, csLine->GetSelectedCoder(), r->dwNTPHigh, static_cast<LONG>(r->dwCumulativeReceivedPackets),
        r->dwRoundTripDelay, r->dwMinJitter, r->dwMaxJitter, r->dwMeanJitter, r->dwMinJitterBufferSize,
        r->dwMaxJitterBufferSize, r->dwAvgJitterBufferSize, static_cast<LONG>(r->dwCumulativeNumberOfPacketsLost),
        r->dwMaxConsecutivePacketLost, r->dwDuplicatePackets, r->dwOutOfOrderPackets);
    QueueRecord(record);
}

void SIPUARecorder::QueueRecord(CSmartPtr<MorvelRecord> record) {
    if (record == nullptr) return;
    m_RecordQueue.AddTail(record);
    m_hRecordEvent.Set();
}

int SIPUARecorder::StartRecordThread() {
    CLockUnlock lock(&m_csRecordThread);
    if (m_RecordThread.IsJoinable()) return 0;
    m_hRecordThreadTerminateEvent.Reset();
    m_hRecordThreadDone.Reset();
    return m_RecordThread.Start(&SIPUARecorder::RecordThread, this) == 0 ? 0 : 1;
}

void SIPUARecorder::StopRecordThread() {
    CLockUnlock lock(&m_csRecordThread);
    if (!m_RecordThread.IsJoinable()) return;
    m_hRecordThreadTerminateEvent.Set();
    // The thread's work per record is a file append and a datagram, none of which waits on a
    // peer: it ends promptly. A thread that does not is reported, then waited for, as it uses
    // this object to its last step.
    const DWORD waited = WaitForSingleObject(&m_hRecordThreadDone, kRecordThreadJoinReportMs);
    if (waited != WAIT_OBJECT_0)
        SIPUA_REPORT("WaitForSingleObject(m_hRecordThread, %u) returned %d, GetLastError()=%d; waiting for it",
                     static_cast<unsigned>(kRecordThreadJoinReportMs), static_cast<int>(waited), 0);
    m_RecordThread.Join();
}

void SIPUARecorder::RecordThread(void* recorder) { static_cast<SIPUARecorder*>(recorder)->RunRecordThread(); }

void SIPUARecorder::RunRecordThread() {
    CEvent* events[2] = {&m_hRecordThreadTerminateEvent, &m_hRecordEvent};
    for (;;) {
        // While records wait to be made durable, wake up within a second to do it.
        const DWORD timeout = m_TestLog.HasUnsyncedRecords() ? 1000 : INFINITE;
        const DWORD result = WaitForMultipleObjects(2, events, timeout);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_OBJECT_0 + 1) HandleQueuedRecords(true);
        if (result == WAIT_TIMEOUT || m_TestLog.IsSyncDue()) m_TestLog.Sync();
    }
    HandleQueuedRecords(false);
    m_TestLog.Sync();
    m_hRecordThreadDone.Set();
}

void SIPUARecorder::HandleQueuedRecords(bool send) {
    for (;;) {
        CSmartPtr<MorvelRecord> record = m_RecordQueue.RemoveHead(0);
        if (record == nullptr) return;
        if (record->GetLine() == 0) continue;
        const bool local = !record->IsRemote();
        if (local) record->ShiftTime(m_nClockOffset.load());
        LogRecord(record);
        if (local && send) {
            char body[QOS_BODY_SIZE];
            if (FormatQosBody(*record, body, sizeof body) > 0) SendMorvelOnLine(record->GetLine(), body);
        }
    }
}

void SIPUARecorder::SetLogFile(const char* path) { m_TestLog.SetLogFile(path); }

void SIPUARecorder::SetTestCode(const char* testCode) { m_TestLog.SetTestCode(testCode); }

void SIPUARecorder::LogRecord(CSmartPtr<MorvelRecord> record) {
    if (record == nullptr || record->GetLine() == 0) return;
    m_Statistics.AddRecord(record);
    CTestLogWriter::HeaderValues header;
    header.nG729Lines = m_nG729Lines.load();
    header.nG711Lines = m_nG711Lines.load();
    header.nResolution = m_nResolution.load();
    m_TestLog.Append(record->ToTestLogRecord(), header);
}

int SIPUARecorder::GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs,
                            int* upWindowLoss, int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd,
                            int* downAverageMaxJbs, int* downWindowLoss) {
    return m_Statistics.GetStats(upRtd, upMaxJbs, upLoss, upAverageRtd, upAverageMaxJbs, upWindowLoss, downRtd,
                                 downMaxJbs, downLoss, downAverageRtd, downAverageMaxJbs, downWindowLoss);
}

void SIPUARecorder::ResetStats() { m_Statistics.ResetStats(); }

void SIPUARecorder::GetClock(DWORD* seconds, DWORD* fraction) {
    const ULONGLONG us = GetSystemTimeAsFileTime() / 10 - FILETIME_UNIX_EPOCH_US;
    if (seconds) *seconds = static_cast<DWORD>(us / 1000000);
    // The microseconds left over in units of 2^-32 s: times 4294.967296, truncated.
    if (fraction) *fraction = static_cast<DWORD>((us % 1000000) * 4294967296ull / 1000000);
}
