/*
 * The session of one line: it owns up to six stream ends (T1 and T2 for the call, T3 and T4 for
 * recording, T5 and T6 for replication), builds them in Init and starts and stops them under its
 * own lock. StartDataSession maps a termination type to a direction for T1 (and T2 when split),
 * takes connections from the manager for the aggregated kinds, and gives them back on Stop, on a
 * restart or on failure. The manager's shared receive paths hand records to the Recv entries,
 * which count the bits and pass them to T1 only while T1 receives. A session must be initialised
 * before it is started, and the data channel's handler must be set before the channel is enabled.
 */
#include "media/cmgsession.h"

#include <new>

#include "media/cmgmanager.h"
#include "media/cmgtermination.h"
#include "mgreport.h"
#include "platform/socketaddress.h"
#include "platform/tickcount.h"
#include "toolkit/registry.h"

namespace {

constexpr const char* kSourceFile = "cmgsession";
constexpr DWORD kNoType = 0xFFFFFFFF;

// Both 0 and 0xFFFF mean that no port is set: PortSet(6000) is true, PortSet(0xFFFF) is false.
bool PortSet(WORD port) { return port != 0 && port != 0xFFFF; }

// Only these RTP kinds send through a connection shared in the manager, so only they attach one
// when started.
bool IsAggregatedKind(DWORD kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 7; }

}  // namespace

// Settings come from the "MediaGateway" registry key; RTCP is off and the socket TOS is 184 unless
// the registry sets them.
CMGSession::CMGSession() {
    m_settings.Read("MediaGateway", nullptr, TRUE);
    GetBOOLFromRegistry("MediaGateway", "DontAggregatePackets", &m_bDontAggregatePackets, FALSE, TRUE);
    GetBOOLFromRegistry("MediaGateway", "EnableRTCP", &m_bEnableRTCP, FALSE, TRUE);
    GetDWORDFromRegistry("MediaGateway", "DebugLevel", &m_dwDebugLevel, 0, TRUE);
    GetDWORDFromRegistry("MediaGateway", "SocketTos", &m_dwSocketTos, 184, TRUE);
}

// Destroys every stream end, clearing the prefetch addresses first.
CMGSession::~CMGSession() { ResetTerminations(); }

void CMGSession::SetManager(const CSmartPtr<CMGManager>& manager) { m_pManager = manager; }

// The tick's prefetch addresses go first: they must never name a stream end that is gone.
void CMGSession::ResetTerminations() {
    m_pPrefetchT1.store(nullptr, std::memory_order_relaxed);
    m_pPrefetchJitterBuffer.store(nullptr, std::memory_order_relaxed);
    // Each reset destroys the termination it holds; slots that were never made stay null.
    for (auto& t : m_pT) t.reset();
}

// Publishes T1's tick state and jitter buffer for the manager's prefetch, or null when there is no
// T1; called only once every termination of Init exists.
void CMGSession::PublishPrefetchAddresses() {
    const CMGTermination* t1 = m_pT[0].get();
    m_pPrefetchT1.store(t1 ? t1->TickStateAddress() : nullptr, std::memory_order_relaxed);
    m_pPrefetchJitterBuffer.store(t1 ? t1->JitterBufferAddress() : nullptr, std::memory_order_relaxed);
}

CMGTermination* CMGSession::GetTermination(int index) const {
    // Indexes are 1-based: GetTermination(1) is T1 in m_pT[0]; 0 or 7 give null, as do 5 and 6
    // when Init ran without replication.
    return index >= 1 && index <= 6 ? m_pT[index - 1].get() : nullptr;
}

// Clearing m_bStarted with the terminations keeps Stop, which uses T1 and T2 without checking
// them, from running on a session that has none.
void CMGSession::FreeTerminations() {
    CLockUnlock lock(&m_lock);
    ResetTerminations();
    m_dwStartedTerminations = 0;
    m_bStarted = 0;
    m_bRecording = 0;
    m_bReplicating = 0;
}

// Rebuilds every termination; only T1 gets sockets, and only when rtpPort is set. Returns 1 when
// an allocation fails; any other exception is passed on after what was built is freed.
DWORD CMGSession::Init(WORD rtpPort, int addressCount, char** addressTexts, BOOL t38OnRTPPort, BOOL replication,
                       SOCKET replicationSocket, int jitterBufferFrames) {
    CLockUnlock lock(&m_lock);
    ResetTerminations();
    m_dwStartedTerminations = 0;
    CMGManager* manager = m_pManager.Get();
    // A zero or negative frame count becomes 0.
    const DWORD frames = jitterBufferFrames > 0 ? static_cast<DWORD>(jitterBufferFrames) : 0;
    try {
        if (PortSet(rtpPort)) {
            // With rtpPort 6000, T.38 uses 6002 (or 6000 when it shares the RTP port) and RTCP
            // 6001, or 0 when RTCP is off.
            const WORD t38Port = t38OnRTPPort ? rtpPort : static_cast<WORD>(rtpPort + 2);
            const WORD rtcpPort = m_bEnableRTCP ? static_cast<WORD>(rtpPort + 1) : 0;
            m_pT[0] = std::make_unique<CMGTermination>(m_wLine, TRUE, m_bDontAggregatePackets, m_dwDebugLevel, rtpPort,
                                                       addressCount > 0 ? static_cast<DWORD>(addressCount) : 0,
                                                       addressTexts, t38Port, rtcpPort, m_dwSocketTos, manager, frames);
        } else {
            m_pT[0] = std::make_unique<CMGTermination>(m_wLine, TRUE, m_bDontAggregatePackets, m_dwDebugLevel, 0, 0,
                                                       nullptr, 0, 0, m_dwSocketTos, manager, frames);
        }
        // T2 to T4 are always made; T5 and T6 only with replication, so the bound is 6 or 4.
        for (int i = 1; i < (replication ? 6 : 4); ++i)
            m_pT[i] = std::make_unique<CMGTermination>(m_wLine, FALSE, m_bDontAggregatePackets, m_dwDebugLevel, 0, 0,
                                                       nullptr, 0, 0, m_dwSocketTos, manager, frames);
    } catch (const std::bad_alloc&) {
        ResetTerminations();
        MG_ERROR("New failed %d", 0);
        return 1;
    } catch (...) {
        // A termination that could not open its sockets has closed what it opened; so do the
        // ones made before it.
        ResetTerminations();
        throw;
    }
    // Published only after every make succeeded; on failure the reset above has left the addresses
    // null.
    PublishPrefetchAddresses();
    if (replication) {
        // T5 and T6 exist here because the loop above made them whenever replication is set.
        m_pT[4]->InitReplication(replicationSocket);
        m_pT[5]->InitReplication(replicationSocket);
    }
    // Each termination is given its own bit in m_dwStartedTerminations: T1 gets 0x1, T6 gets 0x20.
    for (int i = 0; i < 6; ++i)
        if (m_pT[i]) m_pT[i]->ReportStartedIn(&m_dwStartedTerminations, 1u << i);
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Data channel

DWORD CMGSession::SetDataChannel(const CSmartPtr<CDataHandler>& handler) {
    CLockUnlock lock(&m_lock);
    // The handler can be set only while the channel is disabled; ModifyDataChannel swaps it while
    // enabled.
    if (m_bChannelEnabled) {
        MG_ERROR("SetDataChannel failed, data handler was alredy set");
        return 1;
    }
    m_pDataHandler = handler;
    return 0;
}

CSmartPtr<CDataHandler> CMGSession::GetDataChannel() {
    CLockUnlock lock(&m_lock);
    return m_pDataHandler;
}

// Takes the lock and delegates; the Do variants expect the lock held, so ModifyDataChannel and
// Clear can chain them.
DWORD CMGSession::EnableDataChannel(int channel) {
    CLockUnlock lock(&m_lock);
    return DoEnableDataChannel(channel);
}

// clearSession also stops the session, recording and replication once the channel is disabled.
DWORD CMGSession::DisableDataChannel(BOOL clearSession) {
    CLockUnlock lock(&m_lock);
    return DoDisableDataChannel(clearSession);
}

// Enables the handler's channel, tells it T1's current coder (0 without T1), then the RTP type if
// one was given. A nonzero handler result is returned as it is and leaves m_bChannelEnabled clear.
DWORD CMGSession::DoEnableDataChannel(int channel) {
    // Enabling twice returns 0 and ignores the new channel number.
    if (m_bChannelEnabled) return 0;
    if (m_pDataHandler == nullptr) {
        MG_ERROR("Data handler must be set before calling EnableDataChannel() or ModifyDataChannel()");
        return 1;
    }
    m_nChannel = channel;
    int result = m_pDataHandler->EnableChannel(static_cast<DWORD>(channel));
    if (result) return static_cast<DWORD>(result);
    const DWORD coder = m_pT[0] ? m_pT[0]->GetCurrentCoder() : 0;
    result = m_pDataHandler->SetCoder(static_cast<DWORD>(channel), coder);
    if (result) return static_cast<DWORD>(result);
    m_dwAnnouncedCoder = coder;
    if (m_dwRTPType != kNoType) {
        result = m_pDataHandler->SetRTPType(static_cast<DWORD>(channel), m_dwRTPType);
        if (result) return static_cast<DWORD>(result);
    }
    // The manager counts the sessions whose data type state is 2; enabling starts a line again at
    // 0.
    m_nDataTypeState = 0;
    m_bChannelEnabled = 1;
    return 0;
}

// Disabling a disabled channel returns 0; if the handler refuses, the channel stays recorded as
// enabled with its number.
DWORD CMGSession::DoDisableDataChannel(BOOL clearSession) {
    if (!m_bChannelEnabled) return 0;
    if (m_pDataHandler == nullptr) {
        MG_ERROR("Data handler must be set before calling DisableDataChannel() or ModifyDataChannel()");
        return 0;
    }
    const int result = m_pDataHandler->DisableChannel(static_cast<DWORD>(m_nChannel));
    if (result) return static_cast<DWORD>(result);
    m_nChannel = -1;
    m_bChannelEnabled = 0;
    // Clear stops the data session, recording and replication.
    return clearSession ? Clear() : 0;
}

// Disables on the old handler without clearing the session, then swaps in the new handler. If the
// old handler refuses, its error is returned and nothing is swapped.
DWORD CMGSession::ModifyDataChannel(const CSmartPtr<CDataHandler>& handler, BOOL enable, int channel) {
    CLockUnlock lock(&m_lock);
    const DWORD result = DoDisableDataChannel(FALSE);
    if (result) return result;
    m_pDataHandler = handler;
    return enable ? DoEnableDataChannel(channel) : 0;
}

// -----------------------------------------------------------------------------------------------
// Connections of the aggregated kinds

DWORD CMGSession::ReleaseConnection(CMGTermination* termination) {
    // The termination is detached before the manager deletes the connection, so it never holds a
    // deleted one. Returns the manager's result, or 0 when nothing was held or there is no
    // manager.
    if (!termination) return 0;
    CMGConnection* connection = termination->GetConnection();
    if (!connection) return 0;
    termination->SetConnection(nullptr);
    return m_pManager ? m_pManager->DeleteConnection(connection) : 0;
}

void CMGSession::AttachConnection(CMGTermination* termination, const char* label, const char* address, WORD port,
                                  DWORD kind, DWORD localAddressIndex) {
    // A connection replaced gives back its user.
    ReleaseConnection(termination);
    // On failure the termination is left with no connection; the failure is only reported, and the
    // caller's result does not change.
    CMGConnection* connection =
        m_pManager ? m_pManager->AddConnection(address, port, kind, localAddressIndex) : nullptr;
    if (!connection)
        MG_ERROR("%s Line %d: AddConnection(%s, %d) failed", label, static_cast<int>(m_wLine), address,
                 static_cast<int>(port));
    termination->SetConnection(connection);
}

// -----------------------------------------------------------------------------------------------
// Data session

DWORD CMGSession::StartDataSession(DWORD rtpType, DWORD termType, DWORD framesPerPacket, const char* sendToAddress,
                                   WORD sendToPort, WORD sendToRemoteId, const char* recvFromAddress, WORD recvFromPort,
                                   WORD recvFromRemoteId, BOOL reset, DWORD coder, WORD t38Port, DWORD tcf,
                                   DWORD rtpMode, BYTE rfc2833RecvPayloadType, BYTE rfc2833SendPayloadType,
                                   BYTE silence, BYTE insertSilence, BOOL cont, BOOL modem, BOOL g711DTMF,
                                   const CMediaGatewaySettings* settings, DWORD localAddressIndex,
                                   const char* trustedIP, DWORD srtp, DWORD srtpValue, const BYTE* keyMaterial1,
                                   const BYTE* keyMaterial2) {
    // Without T1 and T2 (no Init) the start is refused with 1.
    CLockUnlock lock(&m_lock);
    CMGTermination* t1 = m_pT[0].get();
    CMGTermination* t2 = m_pT[1].get();
    if (!t1 || !t2) {
        MG_ERROR("Session %d has no terminations", static_cast<int>(m_wLine));
        return 1;
    }
    // Settings passed in replace the session's own for later starts.
    if (settings) m_settings = *settings;
    m_dwRTPType = rtpType;
    // Without a handler there is no one to tell yet: EnableDataChannel tells the kind.
    if (rtpType != kNoType && m_pDataHandler != nullptr) {
        const int result = m_pDataHandler->SetRTPType(static_cast<DWORD>(m_nChannel), rtpType);
        if (result) return static_cast<DWORD>(result);
    }
    m_dwAnnouncedCoder = 0;
    m_dwSilence = silence;
    m_dwInsertSilence = insertSilence;
    m_dwModem = modem;
    m_dwLastReplicationRequest = 0;
    // reset zeroes both bit counts; cont keeps the clock base and the last voice tick.
    if (reset) m_dwBitsSent = m_dwBitsReceived = 0;
    if (!cont) m_dwClockBase = m_dwLastVoiceTick = 0;
    // A running session is stopped first; with cont, a session in direction 3 keeps T1's
    // connection.
    if (m_bStarted) Stop(FALSE, cont);

    const bool aggregated = IsAggregatedKind(rtpType);
    // An srtp of 0 or 2 starts without keys; any other value gives T1 its keys after the start.
    const bool keys = srtp != 0 && srtp != 2;
    // The direction passed is 0 to send, 1 to receive, 2 for both and 3 for both behind NAT; the
    // lambda's callers map the termination types onto these.
    auto start = [&](CMGTermination* t, DWORD direction, const char* to, WORD toPort, const char* from, WORD fromPort,
                     WORD remoteId, const char* trusted) -> DWORD {
        // A termination started afresh gives back the connection it held.
        if (!cont) ReleaseConnection(t);
        return t->Start(rtpType, direction, framesPerPacket, to, toPort, from, fromPort, m_wLine, remoteId,
                        m_dwFrameSamples, coder, t38Port, tcf, rtpMode, rfc2833RecvPayloadType, rfc2833SendPayloadType,
                        silence, insertSilence, cont, modem, 0xFFFFFFFF, g711DTMF, settings, localAddressIndex,
                        trusted);
    };
    auto initKeys = [&]() -> DWORD { return t1->InitSRTP(keyMaterial1, keyMaterial2, srtp, 0, 0, cont, srtpValue); };

    DWORD result = 0;
    // Connections: send-only attaches T1's, send-receive only after a full success, NAT only when
    // not continuing (a continued call kept its own in Stop), split attaches T2's.
    switch (termType) {
    case TERMINATION_SEND_ONLY:
        result = start(t1, 0, sendToAddress, sendToPort, nullptr, 0, sendToRemoteId, nullptr);
        if (aggregated) AttachConnection(t1, "T2", sendToAddress, sendToPort, rtpType, localAddressIndex);
        break;
    case TERMINATION_RECEIVE_ONLY:
        result = start(t1, 1, nullptr, 0, recvFromAddress, recvFromPort, recvFromRemoteId, nullptr);
        break;
    case TERMINATION_SEND_RECEIVE:
        result = start(t1, 2, sendToAddress, sendToPort, recvFromAddress, recvFromPort, sendToRemoteId, trustedIP);
        if (result == 0 && keys) result = initKeys();
        if (result == 0 && aggregated)
            AttachConnection(t1, "T1", sendToAddress, sendToPort, rtpType, localAddressIndex);
        break;
    case TERMINATION_SEND_RECEIVE_NAT: {
        result = start(t1, 3, sendToAddress, sendToPort, nullptr, 0, sendToRemoteId, trustedIP);
        // Keys are set even when the start failed, but then the start's error is the one returned.
        if (keys) {
            const DWORD keyResult = initKeys();
            if (result == 0) result = keyResult;
        }
        if (aggregated && !cont) AttachConnection(t1, "T1", sendToAddress, sendToPort, rtpType, localAddressIndex);
        break;
    }
    // Split receives on T1 and sends on T2; T2 starts only if T1 did.
    case TERMINATION_SPLIT:
        result = start(t1, 1, nullptr, 0, recvFromAddress, recvFromPort, recvFromRemoteId, nullptr);
        if (result == 0) {
            result = start(t2, 0, sendToAddress, sendToPort, nullptr, 0, sendToRemoteId, nullptr);
            if (aggregated) AttachConnection(t2, "T2", sendToAddress, sendToPort, rtpType, localAddressIndex);
        }
        break;
    default:
        MG_ERROR("Unknown TerminationType %d", static_cast<int>(termType));
        result = 1;
        break;
    }
    // Kind 10 also needs a single-port binding in the manager; having no manager counts as a
    // failure.
    if (result == 0 && rtpType == 10 &&
        (!m_pManager || m_pManager->AddSinglePortBinding(m_wLine, sendToAddress, sendToPort, t38Port) != 0)) {
        MG_ERROR("Session %d, eTerminationType=%d, Start failed to add single port RTP binding (%s:%d:%d)",
                 static_cast<int>(m_wLine), static_cast<int>(termType), sendToAddress, static_cast<int>(sendToPort),
                 static_cast<int>(t38Port));
        result = 1;
    }
    if (result != 0) {
        MG_ERROR("Session %d, eTerminationType=%d, Start failed %d", static_cast<int>(m_wLine),
                 static_cast<int>(termType), static_cast<int>(result));
        // A half-started session would refuse every later start ("already started"): what this
        // call started is stopped again, so the line can be started anew.
        for (CMGTermination* t : {t1, t2}) {
            // Only the ends that this call actually started are stopped and give back their
            // connections.
            if (t->IsStarted()) {
                t->Stop(FALSE);
                ReleaseConnection(t);
            }
        }
        return result;
    }
    // The session counts as started only after a full success.
    m_bStarted = 1;
    return 0;
}

DWORD CMGSession::StopDataSession() {
    CLockUnlock lock(&m_lock);
    return Stop(TRUE, FALSE);
}

// Expects the lock held. T1's direction decides what is undone: 2 gives back T1's connection, 3
// keeps it when cont, 1 also stops T2 if T2 sends (the split case), 0 gives back T1's. For kind 10
// both single-port bindings (RTP at 0, T.38 at 1) are removed. m_bStarted is cleared even when a
// step failed.
DWORD CMGSession::Stop(BOOL clearSource, BOOL cont) {
    if (!m_bStarted) return 0;
    CMGTermination* t1 = m_pT[0].get();
    CMGTermination* t2 = m_pT[1].get();
    DWORD result = 0;
    switch (t1->GetDirection()) {
    case 2:
        t1->Stop(clearSource);
        if (ReleaseConnection(t1)) {
            MG_WARNING("Session %d: full duplex delete T1 connection failed", static_cast<int>(m_wLine));
            result = 1;
        }
        break;
    case 3:
        t1->Stop(clearSource);
        if (!cont && ReleaseConnection(t1)) {
            MG_WARNING("Session %d: full duplex delete T1 connection failed", static_cast<int>(m_wLine));
            result = 1;
        }
        break;
    case 1:
        t1->Stop(clearSource);
        if (t2->IsStarted() && t2->GetDirection() == 0) {
            t2->Stop(TRUE);
            if (ReleaseConnection(t2)) {
                MG_WARNING("Session %d: half duplex delete T2 connection failed", static_cast<int>(m_wLine));
                result = 1;
            }
        }
        break;
    case 0:
        t1->Stop(clearSource);
        if (ReleaseConnection(t1)) {
            MG_WARNING("Session %d: half duplex delete T2 connection failed", static_cast<int>(m_wLine));
            result = 1;
        }
        break;
    default:
        MG_ERROR("Unknown TerminationType %d", static_cast<int>(t1->GetDirection()));
        result = 1;
        break;
    }
    if (m_dwRTPType == 10 && m_pManager) {
        if (m_pManager->RemoveSinglePortBinding(m_wLine, 0) != 0)
            MG_ERROR("Session %d, Stop failed to remove single port RTP binding", static_cast<int>(m_wLine));
        if (m_pManager->RemoveSinglePortBinding(m_wLine, 1) != 0)
            MG_ERROR("Session %d, Stop failed to remove single port T38 binding", static_cast<int>(m_wLine));
    }
    m_bStarted = 0;
    return result;
}

DWORD CMGSession::ClearDataSession() {
    CLockUnlock lock(&m_lock);
    return Clear();
}

// All three steps run even when one fails; any nonzero result makes the whole result 1.
DWORD CMGSession::Clear() {
    const DWORD stop = Stop(TRUE, FALSE);
    const DWORD recording = StopRecording();
    const DWORD replicating = StopReplicating();
    return stop || recording || replicating ? 1 : 0;
}

// -----------------------------------------------------------------------------------------------
// Recording and replication

DWORD CMGSession::StartDataRecording(const char* t4Address, WORD t4Port, WORD t4RemoteId, const char* t3Address,
                                     WORD t3Port, WORD t3RemoteId) {
    // Both recording ends must exist (Init made them).
    CLockUnlock lock(&m_lock);
    if (!m_pT[2] || !m_pT[3]) return 1;
    bool failed = false;
    auto record = [&](CMGTermination* t, const char* label, const char* address, WORD port, WORD remoteId) {
        // A port of 0xFFFF skips that end.
        if (port == 0xFFFF) return;
        // Each recording end sends only (direction 0), one frame a packet, with fixed payload
        // types; either a failed start or a missing connection makes the call return 1.
        if (t->Start(2, 0, 1, address, port, nullptr, 0, m_wLine, remoteId, m_dwFrameSamples, 96, 0, 0, 0, 126, 126,
                     m_dwSilence, m_dwInsertSilence, FALSE, m_dwModem, 0xFFFFFFFF, FALSE, nullptr, 0, nullptr) != 0)
            failed = true;
        ReleaseConnection(t);
        CMGConnection* connection = m_pManager ? m_pManager->AddConnection(address, port, 2, 0) : nullptr;
        if (!connection) {
            failed = true;
            MG_ERROR("%s Line %d: AddConnection(%s, %d) failed", label, static_cast<int>(m_wLine), address,
                     static_cast<int>(port));
        }
        t->SetConnection(connection);
    };
    // T4 is started before T3, and StopRecording undoes them in that order.
    record(m_pT[3].get(), "T4", t4Address, t4Port, t4RemoteId);
    record(m_pT[2].get(), "T3", t3Address, t3Port, t3RemoteId);
    // m_bRecording is set only when neither end failed.
    if (failed) return 1;
    m_bRecording = 1;
    return 0;
}

DWORD CMGSession::StopDataRecording() {
    CLockUnlock lock(&m_lock);
    return StopRecording();
}

// Only started ends are stopped; results[0] is T4's and results[1] is T3's, and failures are
// logged but not returned.
DWORD CMGSession::StopRecording() {
    if (!m_bRecording) return 0;
    DWORD results[2] = {0, 0};
    CMGTermination* order[2] = {m_pT[3].get(), m_pT[2].get()};
    for (int i = 0; i < 2; ++i) {
        CMGTermination* t = order[i];
        if (!t || !t->IsStarted()) continue;
        results[i] = t->Stop(TRUE);
        if (ReleaseConnection(t)) results[i] = 1;
    }
    if (results[0] || results[1])
        MG_ERROR("StopRecording failed on %d %d", static_cast<int>(results[0]), static_cast<int>(results[1]));
    m_bRecording = 0;
    return 0;
}

// Replication both needs T5 and T6 and needs an increasing request number.
DWORD CMGSession::StartReplicatingRTP(DWORD addressA, WORD portA, DWORD ssrcA, DWORD addressB, WORD portB, DWORD ssrcB,
                                      DWORD request) {
    CLockUnlock lock(&m_lock);
    CMGTermination* t5 = m_pT[4].get();
    CMGTermination* t6 = m_pT[5].get();
    if (!t5 || !t6) return 1;
    // After request 5, requests 5 and 4 are refused with 1 while 6 goes on; the number is kept
    // even if this start then fails, and StopReplicating resets it to 0.
    if (request <= m_dwLastReplicationRequest) return 1;
    m_dwLastReplicationRequest = request;
    // With 80 samples a frame, two frames go in a packet; with any other frame size, one.
    const DWORD framesPerPacket = m_dwFrameSamples == 80 ? 2 : 1;
    char textA[IPV4_TEXT_SIZE];
    char textB[IPV4_TEXT_SIZE];
    FormatIPv4Address(addressA, textA);
    FormatIPv4Address(addressB, textB);
    bool failed = false;
    auto replicate = [&](CMGTermination* t, const char* text, WORD port, DWORD ssrc) {
        // A port of 0 or 0xFFFF skips that end.
        if (port == 0 || port == 0xFFFF) return;
        if (t->Start(0, 0, framesPerPacket, text, port, nullptr, 0, m_wLine, 0xFFFF, m_dwFrameSamples, 96, port, 0, 0,
                     101, 101, m_dwSilence, m_dwInsertSilence, FALSE, 1, ssrc, FALSE, nullptr, 0, nullptr) != 0)
            failed = true;
    };
    // Address A is sent from T6 and address B from T5, each with the SSRC given for it.
    replicate(t6, textA, portA, ssrcA);
    replicate(t5, textB, portB, ssrcB);
    if (failed) return 1;
    m_bReplicating = 1;
    return 0;
}

DWORD CMGSession::StopReplicatingRTP() {
    CLockUnlock lock(&m_lock);
    return StopReplicating();
}

// Stops T6 then T5, logs failures, and lets request numbers start again from 1.
DWORD CMGSession::StopReplicating() {
    if (!m_bReplicating) return 0;
    DWORD results[2] = {0, 0};
    CMGTermination* order[2] = {m_pT[5].get(), m_pT[4].get()};
    for (int i = 0; i < 2; ++i)
        if (order[i] && order[i]->IsStarted()) results[i] = order[i]->Stop(TRUE);
    if (results[0] || results[1])
        MG_ERROR("StopReplicatingRTP failed on %d %d", static_cast<int>(results[0]), static_cast<int>(results[1]));
    m_bReplicating = 0;
    m_dwLastReplicationRequest = 0;
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Receive entries of the shared receive paths

bool CMGSession::Receives() const { return m_bStarted && m_pT[0] && m_pT[0]->GetDirection() != 0; }

// Called when a receive returns 2: T1's connection is replaced by one to T1's current send-to
// address and port.
void CMGSession::FollowNewSource(DWORD localAddressIndex) {
    CMGTermination* t1 = m_pT[0].get();
    AttachConnection(t1, "T1", t1->GetSendToText(), t1->GetRemotePort(), t1->GetKind(), localAddressIndex);
}

// Bits are counted (with the datagram overhead) before T1 sees the record, even if T1 then refuses
// it: 160 bytes with 224 overhead bits add 1504.
DWORD CMGSession::RecvAggregatedRTP(const BYTE* record, DWORD length, DWORD address, WORD port, DWORD version,
                                    DWORD datagramTimestamp, DWORD overheadBits) {
    CLockUnlock lock(&m_lock);
    if (!Receives()) return 0;
    m_dwBitsReceived += overheadBits + 8 * length;
    const DWORD result = m_pT[0]->RecvAggregatedRTP(record, length, address, port, version, datagramTimestamp);
    // Aggregated RTP and XRTP follow a new source on local address 0; the other paths use T1's own
    // local address index.
    if (result == 2) FollowNewSource(0);
    return result;
}

DWORD CMGSession::RecvDuderarIrarud(const BYTE* record, DWORD length, DWORD address, WORD port, DWORD overheadBits,
                                    DWORD* activity) {
    CLockUnlock lock(&m_lock);
    if (!Receives()) {
        // A line that does not receive still lets T1 note the activity.
        if (m_pT[0]) m_pT[0]->MarkDuderarIrarudActivity(activity);
        return 0;
    }
    m_dwBitsReceived += overheadBits + 8 * length;
    const DWORD result = m_pT[0]->RecvDuderarIrarud(record, length, address, port);
    if (result == 2) FollowNewSource(m_pT[0]->GetLocalAddressIndex());
    return result;
}

DWORD CMGSession::RecvDazuraVuvev(const BYTE* payload, DWORD payloadLength, BYTE marker, BYTE payloadType, BYTE flag,
                                  WORD sequence, DWORD timestamp, DWORD address, WORD port, DWORD overheadBits,
                                  DWORD* activity) {
    CLockUnlock lock(&m_lock);
    if (!Receives()) {
        if (m_pT[0]) m_pT[0]->MarkDazuraVuvevActivity(activity);
        return 0;
    }
    // Only the payload and the overhead are counted for this path, not a header.
    m_dwBitsReceived += overheadBits + 8 * payloadLength;
    const DWORD result =
        m_pT[0]->RecvDazuraVuvev(payload, payloadLength, marker, payloadType, flag, sequence, timestamp, address, port);
    if (result == 2) FollowNewSource(m_pT[0]->GetLocalAddressIndex());
    return result;
}

// No overhead is added on this path, only the packet's bytes.
DWORD CMGSession::RecvXRTP(const BYTE* packet, DWORD length, DWORD address, WORD port) {
    CLockUnlock lock(&m_lock);
    if (!Receives()) return 0;
    m_dwBitsReceived += 8 * length;
    const DWORD result = m_pT[0]->RecvXRTP(packet, length, address, port);
    if (result == 2) FollowNewSource(0);
    return result;
}

DWORD CMGSession::RecvSinglePortRTP(const BYTE* datagram, DWORD length, DWORD address, WORD port, BOOL isT38,
                                    DWORD overheadBits) {
    CLockUnlock lock(&m_lock);
    if (!Receives()) return 0;
    m_dwBitsReceived += overheadBits + 8 * length;
    // A single-port receive returns T1's result as it is and never follows a new source here.
    return m_pT[0]->RecvSinglePortRTP(datagram, length, isT38, address, port, TRUE);
}

// -----------------------------------------------------------------------------------------------
// Accessors

// T1's send-to address is several fields (the number, the port, the text and the socket
// address the tick sends to) that the tick reads and a learned source rewrites under the lock:
// the accessors take it too, so that neither side ever sees half of a change.
DWORD CMGSession::GetRemoteAddress() {
    CLockUnlock lock(&m_lock);
    return m_pT[0] ? m_pT[0]->GetRemoteAddress() : 0;
}

WORD CMGSession::GetRemotePort() {
    CLockUnlock lock(&m_lock);
    return m_pT[0] ? m_pT[0]->GetRemotePort() : 0;
}

void CMGSession::GetRemoteAddress(DWORD* address, WORD* port) {
    CLockUnlock lock(&m_lock);
    *address = m_pT[0] ? m_pT[0]->GetRemoteAddress() : 0;
    *port = m_pT[0] ? m_pT[0]->GetRemotePort() : 0;
}

void CMGSession::SetRemoteAddress(DWORD address, WORD port) {
    CLockUnlock lock(&m_lock);
    if (m_pT[0]) m_pT[0]->SetRemoteAddress(address, port);
}

WORD CMGSession::GetLocalRTPPort() {
    CLockUnlock lock(&m_lock);
    const WORD port = m_pT[0] ? m_pT[0]->GetRTPPort() : 0;
    // An unset port (0 or 0xFFFF) is reported as 5102.
    return PortSet(port) ? port : 5102;
}

DWORD CMGSession::InitSRTP(const BYTE* keyMaterial1, const BYTE* keyMaterial2, DWORD srtp, DWORD value1, DWORD value2,
                           BOOL cont, DWORD srtpValue) {
    CLockUnlock lock(&m_lock);
    return m_pT[0] ? m_pT[0]->InitSRTP(keyMaterial1, keyMaterial2, srtp, value1, value2, cont, srtpValue) : 1;
}

DWORD CMGSession::GetSentBits() {
    // Each count is a DWORD and wraps past 4294967295 bits.
    CLockUnlock lock(&m_lock);
    return m_dwBitsSent;
}

DWORD CMGSession::GetReceivedBits() {
    CLockUnlock lock(&m_lock);
    return m_dwBitsReceived;
}

void CMGSession::AddSentBits(DWORD bits) {
    CLockUnlock lock(&m_lock);
    m_dwBitsSent += bits;
}

DWORD CMGSession::SetT38Bypass(BOOL on) {
    CLockUnlock lock(&m_lock);
    if (m_pT[0]) m_pT[0]->SetT38Bypass(on);
    return 0;
}

DWORD CMGSession::SetFaxBypass(BOOL on) {
    CLockUnlock lock(&m_lock);
    if (m_pT[0]) m_pT[0]->SetFaxBypass(on);
    return 0;
}

DWORD CMGSession::GetLastReceiveTime() {
    CLockUnlock lock(&m_lock);
    // Only receiving directions (1, 2, 3) have a receive time; a send-only or stopped session
    // gives 0.
    if (!m_bStarted || !m_pT[0]) return 0;
    const DWORD direction = m_pT[0]->GetDirection();
    if (direction != 1 && direction != 2 && direction != 3) return 0;
    return m_pT[0]->GetLastReceiveTime();
}

DWORD CMGSession::SetLastReceiveTime() {
    CLockUnlock lock(&m_lock);
    // Stamps the current tick count as the last receive; 1 when the session is not started.
    if (!m_bStarted || !m_pT[0]) return 1;
    m_pT[0]->SetLastReceiveTime(GetTickCount());
    return 0;
}

DWORD CMGSession::GetRTCPRecords(RTCPRecord* out, DWORD* count, DWORD* figures) {
    CLockUnlock lock(&m_lock);
    // A stopped session reports no records and fails; a started one reports records only in
    // directions 2 and 3, and otherwise succeeds with a count of 0.
    if (!m_bStarted || !m_pT[0]) {
        if (count) *count = 0;
        return 1;
    }
    const DWORD direction = m_pT[0]->GetDirection();
    if (direction == 2 || direction == 3) return m_pT[0]->GetRTCPRecords(out, count, figures);
    if (count) *count = 0;
    return 0;
}

// Round trip from the sending termination, jitter from the receiving one.
template <class Record, class Fill>
static void FillByDirection(CMGTermination* t1, CMGTermination* t2, Fill fill) {
    // fill takes the termination, whether it gives the round trip and whether it gives jitter:
    // send-only gives the round trip, receive gives jitter from T1 and the round trip from T2 if
    // T2 sends, both directions give both from T1.
    switch (t1->GetDirection()) {
    case 0: fill(t1, TRUE, FALSE); break;
    case 1:
        fill(t1, FALSE, TRUE);
        if (t2 && t2->IsStarted() && t2->GetDirection() == 0) fill(t2, TRUE, FALSE);
        break;
    case 2:
    case 3: fill(t1, TRUE, TRUE); break;
    default: break;
    }
}

DWORD CMGSession::GetSessionStatistics(MGSessionStatistics* out) {
    CLockUnlock lock(&m_lock);
    if (!m_bStarted || !m_pT[0] || !out) return 1;
    *out = MGSessionStatistics{};
    FillByDirection<MGSessionStatistics>(m_pT[0].get(), m_pT[1].get(), [&](CMGTermination* t, BOOL rt, BOOL jitter) {
        t->GetSessionStatistics(out, rt, jitter);
    });
    return 0;
}

DWORD CMGSession::GetSNMPStatistics(SNMPStatistics* out, BOOL reset) {
    CLockUnlock lock(&m_lock);
    // With no T1 the call still returns 0.
    if (!m_pT[0]) return 0;
    // With reset, only T1's statistics are reset; the figures are not gathered.
    if (reset) {
        m_pT[0]->GetSNMPStatistics(out, TRUE, FALSE, FALSE);
        return 0;
    }
    if (!out) return 0;
    *out = SNMPStatistics{};
    FillByDirection<SNMPStatistics>(m_pT[0].get(), m_pT[1].get(), [&](CMGTermination* t, BOOL rt, BOOL jitter) {
        t->GetSNMPStatistics(out, FALSE, rt, jitter);
    });
    return 0;
}

const char* CMGSession::GetT38Log() {
    CLockUnlock lock(&m_lock);
    return m_bStarted && m_pT[0] ? m_pT[0]->GetT38Log() : nullptr;
}

int CMGSession::GetDataTypeState() {
    CLockUnlock lock(&m_lock);
    // -1 when the session is stopped or its data channel is disabled.
    return m_bStarted && m_bChannelEnabled ? m_nDataTypeState : -1;
}
