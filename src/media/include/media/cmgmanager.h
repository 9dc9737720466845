// The media gateway: one media session per line, the media clock and the two halves of the
// media tick, the shared sockets of the aggregated packet kinds, the connection table, the
// digit and RTCP-record callbacks, and the process-wide sine table of the DTMF tone generator.
//
// The line controller creates the manager with its number of lines (through a CSmartPtr: the
// sessions hold the manager too), starts it once, drives every line through the per-line
// operations and every tick through RecvData then SendData, and stops it. Per-line operations
// are used between Start and Stop. Reports go to WriteEventLogStub under "MediaGateway".
//
// Locks of the media gateway, outermost first. A thread takes them only in this order and
// never takes a lock of a level above one it holds:
//
//   1. A line's session lock (CMGSession::GetLock, recursive). One line's at a time: no thread
//      holds two sessions' locks. Per-line operations, the receive entries and each line's tick
//      halves take it; the data handler, the digit callback and the RTCP record callback run
//      under it.
//   2. The manager's locks declared below (m_connectionLock, m_aggregatedLock,
//      m_duderarIrarudLock, m_dazuraVuvevLock, m_xrtpLock, m_workerLock, m_singlePortLock,
//      m_recordCallbackLock). Each is taken alone, with or without a session lock held: no
//      thread holds two of them at once, nor takes a session lock or calls out while holding
//      one. The tick therefore visits the lines holding none of them (the connection flush
//      takes the connection-table lock after the lines' send halves), and a receive thread
//      lets go of its receive lock before it hands a datagram to a session.
//   3. A connection's own lock (CMGConnection::Guard), innermost: taken under a session lock
//      (the packetisers) or the connection-table lock (the flush, control packets), or alone.
//
// The process-wide sine table has a lock of its own, taken at construction and Start only,
// with nothing else held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/cmgconnection.h"
#include "media/mgsessionstatistics.h"
#include "media/rtcprecord.h"
#include "media/snmpstatistics.h"
#include "platform/criticalsection.h"
#include "platform/event.h"
#include "platform/socketreadyset.h"
#include "platform/thread.h"
#include "platform/threadsafety.h"
#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "toolkit/cdatahandler.h"
#include "toolkit/cmediagatewaysettings.h"
#include "toolkit/ctkarray.h"
#include "toolkit/ctkstring.h"
#include "toolkit/smartobject.h"

class CMGSession;
class CMGManager;
struct MGDemuxSettings;

using PutDigitCallback = void (*)(WORD line, BYTE digit, void* user);
using RTCPRecordCallback = void (*)(const RTCPRecord* record, int line, void* user);

// The argument of CMGManager::Start, passed by value.
struct CMGStartParameters {
    DWORD m_dwFrameMs = 20;                  // length of one media tick, ms
    WORD m_wAggregatedPort = 0;              // local port of the aggregated RTP socket (0: any)
    PutDigitCallback m_pPutDigit = nullptr;  // NULL allowed
    void* m_pPutDigitUserData = nullptr;
    const char* m_pszLocalAddress = nullptr;  // NULL or "": this computer's address
    BOOL m_bSendBeforeReceive = 0;            // order of the halves in SendRecvData
    WORD m_wBasePort = 30000;                 // RTP port of line 0
    DWORD m_dwRTPType = 0;
    BOOL m_bT38OnRTPPort = 0;  // T.38 on each line's RTP port, else RTP port + 2
    DWORD m_dwWorkerThreads = 0;
    WORD m_wDazuraVuvevPort = 0;      // 0 or 0xFFFF: none
    WORD m_wReplicationPort = 0;      // 0 or 0xFFFF: none
    WORD m_wXRTPPort = 0;             // 0 or 0xFFFF: none
    DWORD m_dwLocalAddressCount = 0;  // at most 10 are used
    char** m_ppszLocalAddresses = nullptr;
    WORD m_wDuderarIrarudPort = 0;  // 0 or 0xFFFF: none
};

// The argument of the DuderarIrarud and DazuraVuvev receive threads and of the workers.
struct CMGThreadArgument {
    DWORD m_dwIndex = 0;
    CMGManager* m_pManager = nullptr;
};

// The single-port RTP table entry.
struct CSinglePortBinding {
    WORD m_wLine = 0;
    DWORD m_dwAddress = 0;
    WORD m_wPort = 0;
    DWORD m_dwKind = 0;  // 0 the RTP port, 1 the T.38 port
    CSinglePortBinding* m_pPrev = nullptr;
    CSinglePortBinding* m_pNext = nullptr;
};

// GetTickCount() x 1000, 32 bits.
DWORD GetMicroseconds();

class CMGManager : public CSmartObject {
public:
    static constexpr DWORD kMaxLocalAddresses = 10;

    // Throws the DWORD 0xC0000002 when the sessions cannot be made.
    explicit CMGManager(DWORD numberOfLines);
    ~CMGManager() override;

    // 0, or 1 after a report. A failed Start leaves nothing open and stays not started.
    DWORD Start(CMGStartParameters p);
    // 0, or 1 when a thread was late to end (it was reported, and waited for all the same).
    DWORD Stop();

    DWORD OpenAggregatedRTPSocket(WORD port, const char* localAddress);
    DWORD OpenUDPSocket(SOCKET* slot, WORD port, const char* localAddress);
    DWORD AllocateSocketBuffers(SOCKET socket, DWORD target, DWORD minimum);
    void BuildSineTable();
    void SetJitterBufferNumberFrames(int frames) { m_nJitterBufferNumberFrames = frames; }
    void SetEnableRTCP(BOOL on);
    void SetRTCPRecordCallback(RTCPRecordCallback callback, void* user);
    void CallRTCPRecordCallback(const RTCPRecord* record, int line);
    // The activity words, for the sessions that change them (under their lock, through
    // media/lineactivity.h). Other threads read a line's word through ReadLineActivity.
    DWORD* GetLineActivity() { return m_pLineActivity.get(); }
    // A line's activity word (0 for a line past the count).
    DWORD ReadLineActivity(WORD line) const;
    const char* GetAggregatedRTPAddress() const { return m_strAggregatedAddress; }
    const char* GetLocalIPAddress() const { return m_strAggregatedAddress; }

    // --- the media tick -----------------------------------------------------------------------
    DWORD RecvData();
    DWORD SendData();
    DWORD SendRecvData();
    void PutDigit(WORD line, BYTE digit);

    // --- per-line operations -----------------------------------------------------------------
    DWORD SetDataChannel(WORD line, CSmartPtr<CDataHandler> handler);
    DWORD ModifyDataChannel(WORD line, CSmartPtr<CDataHandler> handler, BOOL enable, int channel);
    DWORD EnableDataChannel(WORD line, int channel);
    DWORD DisableDataChannel(WORD line, BOOL clearSession);
    DWORD StartDataSession(WORD line, DWORD rtpType, DWORD termType, DWORD framesPerPacket, const char* sendToAddress,
                           WORD sendToPort, WORD sendToRemoteId, const char* recvFromAddress, WORD recvFromPort,
                           WORD recvFromRemoteId, BOOL reset, DWORD coder, WORD t38Port, DWORD tcf, DWORD rtpMode,
                           BYTE rfc2833RecvPayloadType, BYTE rfc2833SendPayloadType, BYTE silence, BYTE insertSilence,
                           BOOL cont, BOOL modem, BOOL g711DTMF, const CMediaGatewaySettings* settings,
                           const char* rtpSourceAddress, const char* trustedIP, DWORD srtp, DWORD srtpValue,
                           const BYTE* keyMaterial1, const BYTE* keyMaterial2);
    DWORD StopDataSession(WORD line);
    DWORD ClearDataSession(WORD line);
    DWORD StartDataRecording(WORD line, const char* t4Address, WORD t4Port, WORD t4RemoteId, const char* t3Address,
                             WORD t3Port, WORD t3RemoteId);
    DWORD StopDataRecording(WORD line);
    DWORD StartReplicatingRTP(WORD line, DWORD addressA, WORD portA, DWORD ssrcA, DWORD addressB, WORD portB,
                              DWORD ssrcB, DWORD request);
    DWORD StopReplicatingRTP(WORD line);
    DWORD GetRTCPRecords(WORD line, RTCPRecord* out, DWORD* count, DWORD* figures);
    DWORD GetSessionStatistics(WORD line, MGSessionStatistics* out);
    DWORD GetSessionStatistics(WORD line, DWORD* bitsSent, DWORD* bitsReceived);
    DWORD GetSNMPStatistics(WORD line, SNMPStatistics* out, BOOL reset);
    const char* GetT38Log(WORD line);
    DWORD InitSRTP(WORD line, const BYTE* keyMaterial1, const BYTE* keyMaterial2, DWORD srtp, DWORD value1,
                   DWORD value2, BOOL cont, DWORD srtpValue);
    DWORD SetT38Bypass(WORD line, BOOL on);
    DWORD SetFaxBypass(WORD line, BOOL on);
    DWORD GetLastReceiveTime(WORD line);
    DWORD SetLastReceiveTime(WORD line);

    // Per-line accessors without a line check: the caller passes a line below the count.
    DWORD GetRemoteAddress(WORD line);
    WORD GetRemotePort(WORD line);
    // Address and port as one pair: 0 and 0 for a line without a session.
    void GetRemoteAddress(WORD line, DWORD* address, WORD* port);
    void SetRemoteAddress(WORD line, DWORD address, WORD port);
    WORD GetLocalRTPPort(WORD line);

    DWORD CountDataType2Sessions();

    // --- connections, single-port bindings and the shared receive paths --------------------------
    CMGConnection* AddConnection(const char* address, WORD port, DWORD kind, DWORD localAddressIndex);
    CMGConnection* FindConnection(DWORD address, WORD port) VQ_REQUIRES(m_connectionLock);
    DWORD DeleteConnection(CMGConnection* connection);
    DWORD AddSinglePortBinding(WORD line, const char* address, WORD rtpPort, WORD t38Port);
    DWORD RemoveSinglePortBinding(WORD line, DWORD bindingKind);
    DWORD FindSinglePortBinding(DWORD address, WORD port, DWORD* bindingKind, WORD* line);
    DWORD SendSinglePortRTP(const BYTE* data, int length, const CSocketAddress& to);
    DWORD ProcessAggregatedPacket(const BYTE* data, DWORD length, DWORD address, WORD port);
    DWORD ProcessDazuraVuvevPacket(const BYTE* data, DWORD length, DWORD address, WORD port);
    DWORD ProcessXRTPPacket(const BYTE* data, DWORD length, DWORD address, WORD port);
    DWORD ProcessAggregatedRTPControlPacket(const BYTE* data, DWORD length, DWORD address, WORD port);
    DWORD DrainAggregatedRTPSocket();

    // --- for sessions, terminations and tests ----------------------------------------------
    DWORD GetNumberOfLines() const { return m_dwNumberOfLines; }
    DWORD GetClock() const { return m_dwClock.load(std::memory_order_relaxed); }
    DWORD GetSamplesPerTick() const { return m_dwSamplesPerTick; }
    bool IsStarted() const { return m_bStarted.load(); }
    CMGSession* GetSession(WORD line) const;
    CSocketReadySet* GetReadySet() const { return m_pReadySet.get(); }
    WORD GetBasePort() const { return m_wBasePort; }
    DWORD GetPortOffset() const { return m_dwPortOffset; }
    SOCKET GetAggregatedRTPSocket() const { return m_hAggregatedRTPSocket; }
    SOCKET GetDuderarIrarudSocket(DWORD index) const {
        return index < kMaxLocalAddresses ? m_ahDuderarIrarudSockets[index] : INVALID_SOCKET;
    }
    SOCKET GetDazuraVuvevSocket(DWORD index) const {
        return index < kMaxLocalAddresses ? m_ahDazuraVuvevSockets[index] : INVALID_SOCKET;
    }
    SOCKET GetXRTPSocket() const { return m_hXRTPSocket; }
    DWORD GetWorkerCount() const { return m_dwWorkerCount; }
    const CMediaGatewaySettings& GetSettings() const { return m_settings; }

    // The process-wide sine table of the tone generator: one period of kSineTableSize samples
    // at the DTMFAmplitude of the managers (capped at 16383).
    static const SHORT* GetSineTable();

private:
    enum class Entry { Run, NotStarted, Busy };
    Entry EnterHalf();
    void LeaveHalf();
    CMGSession* Session(WORD line, const char* badLineFormat) const;
    DWORD StartThreads(const CMGStartParameters& p);
    void StopThreads(DWORD* result);
    DWORD StartThread(ThreadEntry entry, void* argument, const char* failure);
    DWORD OpenSharedSockets();
    // The receive threads and the workers.
    enum class Family { Aggregated, DuderarIrarud, DazuraVuvev, XRTP };
    struct ReceiveArgument {
        CMGManager* pManager;
        Family family;
        DWORD dwIndex;
    };
    static void RecvThread(void* argument);
    static void RTPThread(void* argument);
    void ReceiveLoop(Family family, DWORD index);
    void WorkerLoop(DWORD index);
    void WorkerPass(DWORD index, bool aggregatedMode, bool receive);
    void RunWorkers(bool receive);
    void ReleaseEverything();
    void CloseSharedSockets();
    void FreeSessions();
    void FreeConnections();
    void FreeSinglePortBindings();
    void MarkReadySockets();
    void ReceiveLines(DWORD clock);
    void PrefetchAhead(DWORD line) const;
    void FlushConnections(DWORD clock);
    MGDemuxSettings DemuxSettings() const;
    DWORD OpenSocket(SOCKET* slot, WORD port, const char* localAddress, bool aggregated);

    CMediaGatewaySettings m_settings;
    std::atomic<bool> m_bStarted{false};
    DWORD m_dwNumberOfLines;
    DWORD m_dwSamplesPerTick = 160;
    std::atomic<DWORD> m_dwClock{0};
    int m_nJitterBufferNumberFrames = 10;
    CTKArray<CTKString> m_localAddresses;
    CTKString m_strLocalAddress;  // the resolved address of the start parameters
    std::unique_ptr<DWORD[]> m_pLineActivity;
    std::unique_ptr<CMGSession*[]> m_ppSessions;

    // connections
    // Guards the 256 connection chains and each connection's user count: lookup, creation,
    // deletion and the flush at the end of a send half.
    CRITICAL_SECTION m_connectionLock;
    CMGConnection* m_apConnections[256] VQ_GUARDED_BY(m_connectionLock) = {};

    // aggregated RTP
    SOCKET m_hAggregatedRTPSocket = INVALID_SOCKET;
    WORD m_wAggregatedPort = 0;
    CTKString m_strAggregatedAddress;
    // Guards the aggregated socket: its receive thread's readiness test and read, and every
    // single-port send (which leaves from it).
    CRITICAL_SECTION m_aggregatedLock;

    // DuderarIrarud, DazuraVuvev, XRTP, replication
    SOCKET m_ahDuderarIrarudSockets[kMaxLocalAddresses];
    WORD m_wDuderarIrarudPort = 0;
    BOOL m_bDuderarIrarud = 0;
    // The three receive locks below guard their family's sockets around the readiness test and
    // the read of its receive threads, and nothing else.
    CRITICAL_SECTION m_duderarIrarudLock;
    SOCKET m_ahDazuraVuvevSockets[kMaxLocalAddresses];
    WORD m_wDazuraVuvevPort = 0;
    BOOL m_bDazuraVuvev = 0;
    CRITICAL_SECTION m_dazuraVuvevLock;
    SOCKET m_hXRTPSocket = INVALID_SOCKET;
    WORD m_wXRTPPort = 0;
    BOOL m_bXRTP = 0;
    CRITICAL_SECTION m_xrtpLock;
    SOCKET m_hReplicationSocket = INVALID_SOCKET;
    WORD m_wReplicationPort = 0;
    BOOL m_bReplication = 0;

    // Threads the manager started (receive families and workers), joined by Stop. The families'
    // started flags say which were asked for (DuderarIrarud and DazuraVuvev also without a local
    // address, and so without a thread).
    // Each thread sets its ended event as its last step: Stop waits for that with a report
    // every ten seconds, then joins.
    struct ManagedThread {
        CThread thread;
        CEvent ended{true};
        ThreadEntry entry = nullptr;
        void* argument = nullptr;
    };
    static void RunManagedThread(void* managed);
    std::atomic<bool> m_bStopThreads{false};
    std::vector<std::unique_ptr<ManagedThread>> m_threads;
    std::vector<ReceiveArgument> m_receiveArguments;
    BOOL m_bAggregatedStarted = 0;
    BOOL m_bDuderarIrarudStarted = 0;
    BOOL m_bDazuraVuvevStarted = 0;
    BOOL m_bXRTPStarted = 0;

    // workers
    DWORD m_dwWorkerCount = 0;
    // Guards the three counts below and the reset of the pass-done events.
    CRITICAL_SECTION m_workerLock;
    LONG m_lLiveWorkers VQ_GUARDED_BY(m_workerLock) = 0;
    LONG m_lPendingReceive VQ_GUARDED_BY(m_workerLock) = 0;
    LONG m_lPendingSend VQ_GUARDED_BY(m_workerLock) = 0;
    std::unique_ptr<CEvent> m_pWorkerStop;
    std::unique_ptr<CEvent> m_pWorkersEnded;
    std::unique_ptr<CEvent> m_pReceiveDone;
    std::unique_ptr<CEvent> m_pSendDone;
    std::vector<std::unique_ptr<CEvent>> m_receiveEvents;
    std::vector<std::unique_ptr<CEvent>> m_sendEvents;
    std::vector<CMGThreadArgument> m_workerArguments;

    // tick
    std::atomic<LONG> m_lBusy{0};
    std::atomic<LONG> m_lReportReentry{1};
    std::atomic<LONG> m_lRaisePriority{1};
    std::unique_ptr<CSocketReadySet> m_pReadySet;
    std::unique_ptr<std::uint64_t[]> m_pReadyTags;
    DWORD m_dwReadyCapacity = 0;

    // digits and records
    PutDigitCallback m_pPutDigit = nullptr;
    void* m_pPutDigitUserData = nullptr;
    // Guards the callback and its user data as one pair; the callback is called outside it.
    CRITICAL_SECTION m_recordCallbackLock;
    RTCPRecordCallback m_pRTCPRecordCallback VQ_GUARDED_BY(m_recordCallbackLock) = nullptr;
    void* m_pRTCPRecordUserData VQ_GUARDED_BY(m_recordCallbackLock) = nullptr;

    DWORD m_dwControlPacketInterval = 80000;
    BOOL m_bSendBeforeReceive = 0;
    WORD m_wBasePort = 0;
    DWORD m_dwPortOffset = 2;
    DWORD m_dwRTPType = 0;
    DWORD m_dwSocketTos = 184;
    DWORD m_dwDTMFAmplitude = 4096;

    // single-port table: the lock guards the 256 chains.
    CRITICAL_SECTION m_singlePortLock;
    CSinglePortBinding* m_apSinglePort[256] VQ_GUARDED_BY(m_singlePortLock) = {};
};
