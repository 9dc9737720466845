// The media tick and the per-line operations of the manager.
#include <exception>

#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "media/cmgtermination.h"
#include "mgreport.h"
#include "platform/thread.h"
#include "platform/tickcount.h"

namespace {
constexpr const char* kSourceFile = "cmgmanager";
}

// -----------------------------------------------------------------------------------------------
// The tick

// A half runs only while the manager is started and no other half runs. started is looked at
// again after busy is taken: Stop clears started and then waits for busy to be free, so a
// half either finishes before Stop goes on or sees the manager stopped.
CMGManager::Entry CMGManager::EnterHalf() {
    if (!m_bStarted.load()) return Entry::NotStarted;
    if (m_lBusy.exchange(1) != 0) {
        if (m_lReportReentry.exchange(0) != 0) MG_ERROR("SendRecvData reentered");
        return Entry::Busy;
    }
    if (!m_bStarted.load()) {
        m_lBusy.store(0);
        return Entry::NotStarted;
    }
    if (m_lRaisePriority.exchange(0) != 0) SetCurrentThreadTimeCritical();
    return Entry::Run;
}

void CMGManager::LeaveHalf() {
    m_lReportReentry.store(1);
    m_lBusy.store(0);
}

// One readiness call finds the line sockets that hold datagrams.
void CMGManager::MarkReadySockets() {
    if (!m_pReadySet) return;
    const int ready = m_pReadySet->Wait(m_pReadyTags.get(), m_dwReadyCapacity, 0);
    for (int i = 0; i < ready; ++i) {
        const std::uint64_t tag = m_pReadyTags[i];
        const DWORD line = static_cast<DWORD>(tag >> 8);
        if (line >= m_dwNumberOfLines || !m_ppSessions[line]) continue;
        if (CMGTermination* t1 = m_ppSessions[line]->GetTermination(1)) t1->MarkReady(static_cast<DWORD>(tag & 0xFF));
    }
}

// The receive half of every line. Most RTP sockets hold one datagram a tick, and a batch read
// that takes it costs the kernel a further look at the emptied queue: so the first datagram of
// each ready RTP socket is read on its own, a second readiness call finds the sockets that hold
// more, and the lines' receive halves read those in batches before they play out. The other
// ready sockets are marked for the receive halves as they were found.
void CMGManager::ReceiveLines(DWORD clock) {
    const DWORD now = GetTickCount();
    const int ready = m_pReadySet ? m_pReadySet->Wait(m_pReadyTags.get(), m_dwReadyCapacity, 0) : 0;
    auto sessionOfTag = [&](int i) -> CMGSession* {
        const DWORD line = static_cast<DWORD>(m_pReadyTags[i] >> 8);
        return line < m_dwNumberOfLines ? m_ppSessions[line] : nullptr;
    };
    for (int i = 0; i < ready; ++i) {
        if (i + 4 < ready)
            if (CMGSession* ahead = sessionOfTag(i + 4)) ahead->PrefetchSession();
        if (i + 2 < ready)
            if (CMGSession* ahead = sessionOfTag(i + 2)) ahead->PrefetchStreamEnd();
        const std::uint64_t tag = m_pReadyTags[i];
        const DWORD line = static_cast<DWORD>(tag >> 8);
        const DWORD slot = static_cast<DWORD>(tag & 0xFF);
        if (line >= m_dwNumberOfLines || !m_ppSessions[line]) continue;
        CMGSession* session = m_ppSessions[line];
        if (session->ReadFirstDatagram(slot, &m_pLineActivity[line], now)) continue;
        if (CMGTermination* t1 = session->GetTermination(1)) t1->MarkReady(slot);
    }
    if (ready > 0) MarkReadySockets();
    for (DWORD line = 0; line < m_dwNumberOfLines; ++line) {
        PrefetchAhead(line);
        m_ppSessions[line]->RecvData(clock, -1, &m_pLineActivity[line], now);
    }
}

// Sessions a few lines ahead, their stream ends two ahead: by the time a line's turn comes its
// session was asked for long enough before that the stream end's pointer is at hand.
void CMGManager::PrefetchAhead(DWORD line) const {
    if (line + 4 < m_dwNumberOfLines && m_ppSessions[line + 4]) m_ppSessions[line + 4]->PrefetchSession();
    if (line + 2 < m_dwNumberOfLines && m_ppSessions[line + 2]) m_ppSessions[line + 2]->PrefetchStreamEnd();
}

void CMGManager::FlushConnections(DWORD clock) {
    CLockUnlock lock(&m_connectionLock);
    for (CMGConnection* head : m_apConnections) {
        for (CMGConnection* c = head; c; c = c->m_pNext) {
            c->SendPacket(clock);
            c->SendControlPacket(clock);
            c->ResetRecordCount();
        }
    }
}

DWORD CMGManager::RecvData() {
    switch (EnterHalf()) {
    case Entry::NotStarted: return 0;
    case Entry::Busy: return 1;
    case Entry::Run: break;
    }
    const DWORD clock = m_dwClock.fetch_add(m_dwSamplesPerTick, std::memory_order_relaxed) + m_dwSamplesPerTick;
    if (m_dwWorkerCount > 0) {
        MarkReadySockets();
        RunWorkers(true);
    } else {
        ReceiveLines(clock);
    }
    LeaveHalf();
    return 0;
}

DWORD CMGManager::SendData() {
    switch (EnterHalf()) {
    case Entry::NotStarted: return 0;
    case Entry::Busy: return 1;
    case Entry::Run: break;
    }
    const DWORD clock = m_dwClock.load(std::memory_order_relaxed);
    if (m_dwWorkerCount > 0) {
        RunWorkers(false);
    } else {
        const DWORD now = GetTickCount();
        for (DWORD line = 0; line < m_dwNumberOfLines; ++line) {
            PrefetchAhead(line);
            m_ppSessions[line]->SendData(clock, -1, now);
        }
    }
    FlushConnections(clock);
    LeaveHalf();
    return 0;
}

DWORD CMGManager::SendRecvData() {
    switch (EnterHalf()) {
    case Entry::NotStarted: return 0;
    case Entry::Busy: return 1;
    case Entry::Run: break;
    }
    const DWORD clock = m_dwClock.fetch_add(m_dwSamplesPerTick, std::memory_order_relaxed) + m_dwSamplesPerTick;
    if (!m_bSendBeforeReceive) ReceiveLines(clock);
    // No receive lock is held around the send halves: a session's lock comes before every
    // manager lock, and a line's send half takes the aggregated receive lock itself for each
    // single-port send.
    const DWORD now = GetTickCount();
    for (DWORD line = 0; line < m_dwNumberOfLines; ++line) m_ppSessions[line]->SendData(clock, -1, now);
    FlushConnections(clock);
    if (m_bSendBeforeReceive) ReceiveLines(clock);
    LeaveHalf();
    return 0;
}

void CMGManager::PutDigit(WORD line, BYTE digit) {
    if (!m_pPutDigit) return;
    try {
        m_pPutDigit(line, digit, m_pPutDigitUserData);
    } catch (...) {
        MG_ERROR("Catch m_pPutDigit(wLine=%d, bDigit=%d, m_pPutDigitUserData=%x)", static_cast<int>(line),
                 static_cast<int>(digit), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(m_pPutDigitUserData)));
    }
}

// -----------------------------------------------------------------------------------------------
// Per-line operations

// The line's session, or NULL after reporting a line that is too large (or a manager whose
// sessions are gone).
CMGSession* CMGManager::Session(WORD line, const char* badLineFormat) const {
    CMGSession* session = GetSession(line);
    if (!session)
        ::mg::Report(::mg::kError, kSourceFile, __LINE__, badLineFormat, static_cast<int>(line),
                     static_cast<int>(m_dwNumberOfLines));
    return session;
}

DWORD CMGManager::SetDataChannel(WORD line, CSmartPtr<CDataHandler> handler) {
    CMGSession* s = Session(line, "SetDataChannel, line %d > %d");
    return s ? s->SetDataChannel(handler) : 1;
}

DWORD CMGManager::ModifyDataChannel(WORD line, CSmartPtr<CDataHandler> handler, BOOL enable, int channel) {
    CMGSession* s = Session(line, "ModifyDataChannel, line %d > %d");
    return s ? s->ModifyDataChannel(handler, enable, channel) : 1;
}

DWORD CMGManager::EnableDataChannel(WORD line, int channel) {
    CMGSession* s = Session(line, "EnableDataChannel, line %d > %d");
    return s ? s->EnableDataChannel(channel) : 1;
}

DWORD CMGManager::DisableDataChannel(WORD line, BOOL clearSession) {
    CMGSession* s = Session(line, "DisableDataChannel, line %d > %d");
    return s ? s->DisableDataChannel(clearSession) : 1;
}

DWORD CMGManager::StartDataSession(WORD line, DWORD rtpType, DWORD termType, DWORD framesPerPacket,
                                   const char* sendToAddress, WORD sendToPort, WORD sendToRemoteId,
                                   const char* recvFromAddress, WORD recvFromPort, WORD recvFromRemoteId, BOOL reset,
                                   DWORD coder, WORD t38Port, DWORD tcf, DWORD rtpMode, BYTE rfc2833RecvPayloadType,
                                   BYTE rfc2833SendPayloadType, BYTE silence, BYTE insertSilence, BOOL cont, BOOL modem,
                                   BOOL g711DTMF, const CMediaGatewaySettings* settings, const char* rtpSourceAddress,
                                   const char* trustedIP, DWORD srtp, DWORD srtpValue, const BYTE* keyMaterial1,
                                   const BYTE* keyMaterial2) {
    CMGSession* s = Session(line, "StartDataSession, line %d > %d");
    if (!s) return 1;
    const CMediaGatewaySettings& block = settings ? *settings : m_settings;
    if (!block.m_bEnableSilence) silence = 0;
    if (!block.m_bInsertSilence) insertSilence = 0;
    if (!block.m_bEnableModem) modem = 0;
    DWORD index = 0;
    if (rtpSourceAddress && *rtpSourceAddress && m_localAddresses.GetCount() > 1) {
        for (int i = 0; i < m_localAddresses.GetCount(); ++i) {
            CSmartPtr<CTKString> text;
            if (m_localAddresses.Get(i, text) == 0 && text != nullptr && *text == rtpSourceAddress) {
                index = static_cast<DWORD>(i);
                break;
            }
        }
    }
    return s->StartDataSession(rtpType, termType, framesPerPacket, sendToAddress, sendToPort, sendToRemoteId,
                               recvFromAddress, recvFromPort, recvFromRemoteId, reset, coder, t38Port, tcf, rtpMode,
                               rfc2833RecvPayloadType, rfc2833SendPayloadType, silence, insertSilence, cont, modem,
                               g711DTMF, settings, index, trustedIP, srtp, srtpValue, keyMaterial1, keyMaterial2);
}

DWORD CMGManager::StopDataSession(WORD line) {
    CMGSession* s = Session(line, "StopDataSession, line %d > %d");
    return s ? s->StopDataSession() : 1;
}

DWORD CMGManager::ClearDataSession(WORD line) {
    CMGSession* s = Session(line, "ClearDataSession, line %d > %d");
    return s ? s->ClearDataSession() : 1;
}

DWORD CMGManager::StartDataRecording(WORD line, const char* t4Address, WORD t4Port, WORD t4RemoteId,
                                     const char* t3Address, WORD t3Port, WORD t3RemoteId) {
    CMGSession* s = Session(line, "StartDataRecording, line %d > %d");
    return s ? s->StartDataRecording(t4Address, t4Port, t4RemoteId, t3Address, t3Port, t3RemoteId) : 1;
}

DWORD CMGManager::StopDataRecording(WORD line) {
    CMGSession* s = Session(line, "StopDataRecording, line %d > %d");
    return s ? s->StopDataRecording() : 1;
}

DWORD CMGManager::StartReplicatingRTP(WORD line, DWORD addressA, WORD portA, DWORD ssrcA, DWORD addressB, WORD portB,
                                      DWORD ssrcB, DWORD request) {
    CMGSession* s = Session(line, "StartReplicatingRTP, line %d > %d");
    if (!s) return 1;
    if (!m_bReplication) {
        MG_ERROR("StartReplicatingRTP not enabled, line %d", static_cast<int>(line));
        return 1;
    }
    return s->StartReplicatingRTP(addressA, portA, ssrcA, addressB, portB, ssrcB, request);
}

DWORD CMGManager::StopReplicatingRTP(WORD line) {
    CMGSession* s = Session(line, "StopReplicatingRTP, line %d > %d");
    return s ? s->StopReplicatingRTP() : 1;
}

DWORD CMGManager::GetRTCPRecords(WORD line, RTCPRecord* out, DWORD* count, DWORD* figures) {
    CMGSession* s = Session(line, "GetRTCPRecords, line %d > %d");
    return s ? s->GetRTCPRecords(out, count, figures) : 1;
}

DWORD CMGManager::GetSessionStatistics(WORD line, MGSessionStatistics* out) {
    CMGSession* s = Session(line, "GetSessionStatistics, line %d > %d");
    return s ? s->GetSessionStatistics(out) : 1;
}

DWORD CMGManager::GetSessionStatistics(WORD line, DWORD* bitsSent, DWORD* bitsReceived) {
    CMGSession* s = Session(line, "GetSessionStatistics, line %d > %d");
    if (!s) {
        if (bitsSent) *bitsSent = 0;
        if (bitsReceived) *bitsReceived = 0;
        return 1;
    }
    // Each count is read under the session's lock on its own: the pair is not one snapshot.
    if (bitsSent) *bitsSent = s->GetSentBits();
    if (bitsReceived) *bitsReceived = s->GetReceivedBits();
    return 0;
}

DWORD CMGManager::GetSNMPStatistics(WORD line, SNMPStatistics* out, BOOL reset) {
    CMGSession* s = Session(line, "GetSNMPStatistics, line %d > %d");
    return s ? s->GetSNMPStatistics(out, reset) : 1;
}

const char* CMGManager::GetT38Log(WORD line) {
    CMGSession* s = Session(line, "GetT38Log, line %d > %d");
    return s ? s->GetT38Log() : nullptr;
}

DWORD CMGManager::InitSRTP(WORD line, const BYTE* keyMaterial1, const BYTE* keyMaterial2, DWORD srtp, DWORD value1,
                           DWORD value2, BOOL cont, DWORD srtpValue) {
    CMGSession* s = Session(line, "InitSRTP, line %d > %d");
    return s ? s->InitSRTP(keyMaterial1, keyMaterial2, srtp, value1, value2, cont, srtpValue) : 1;
}

DWORD CMGManager::SetT38Bypass(WORD line, BOOL on) {
    CMGSession* s = Session(line, "SetT38Bypass, line %d > %d");
    return s ? s->SetT38Bypass(on) : 1;
}

DWORD CMGManager::SetFaxBypass(WORD line, BOOL on) {
    CMGSession* s = Session(line, "SetFaxBypass, line %d > %d");
    return s ? s->SetFaxBypass(on) : 1;
}

DWORD CMGManager::GetLastReceiveTime(WORD line) {
    CMGSession* s = Session(line, "GetLastReceiveTime, line %d > %d");
    return s ? s->GetLastReceiveTime() : 0;
}

// A bad line is a failure like any other operation's.
DWORD CMGManager::SetLastReceiveTime(WORD line) {
    CMGSession* s = Session(line, "SetLastReceiveTime, line %d > %d");
    return s ? s->SetLastReceiveTime() : 1;
}

DWORD CMGManager::GetRemoteAddress(WORD line) {
    CMGSession* s = GetSession(line);
    return s ? s->GetRemoteAddress() : 0;
}

WORD CMGManager::GetRemotePort(WORD line) {
    CMGSession* s = GetSession(line);
    return s ? s->GetRemotePort() : 0;
}

void CMGManager::GetRemoteAddress(WORD line, DWORD* address, WORD* port) {
    *address = 0;
    *port = 0;
    if (CMGSession* s = GetSession(line)) s->GetRemoteAddress(address, port);
}

void CMGManager::SetRemoteAddress(WORD line, DWORD address, WORD port) {
    if (CMGSession* s = GetSession(line)) s->SetRemoteAddress(address, port);
}

WORD CMGManager::GetLocalRTPPort(WORD line) {
    if (m_wAggregatedPort != 0) return m_wAggregatedPort;
    CMGSession* s = GetSession(line);
    return s ? s->GetLocalRTPPort() : 5102;
}

DWORD CMGManager::CountDataType2Sessions() {
    DWORD count = 0;
    for (DWORD line = 0; line < m_dwNumberOfLines; ++line) {
        CMGSession* s = GetSession(static_cast<WORD>(line));
        if (s && s->GetDataTypeState() == 2) ++count;
    }
    return count;
}
