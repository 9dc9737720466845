// The media of one line: six terminations with fixed roles, the line's data handler, and the two
// halves of the media tick. The manager creates one session per line, initialises it at Start
// (which creates the terminations and, with them, the line's sockets) and deletes it at Stop.
//
// One lock (re-entrant) guards the session and its terminations, the remote-address accessors
// and the bit counts included. The data handler and the digit callback are called with it held.
// It is the outermost lock of the media gateway (the order is written in cmgmanager.h): a
// session's lock may be held when a manager lock is taken, never the other way round, and no
// thread holds two sessions' locks.
#pragma once

#include <atomic>
#include <memory>

#include "media/mgsessionstatistics.h"
#include "media/rtcprecord.h"
#include "media/snmpstatistics.h"
#include "platform/criticalsection.h"
#include "platform/threadsafety.h"
#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "toolkit/cdatahandler.h"
#include "toolkit/cmediagatewaysettings.h"
#include "toolkit/smartobject.h"

class CMGManager;
class CMGTermination;

// How a data session uses the line's terminations.
enum eTerminationType : DWORD {
    TERMINATION_SEND_ONLY = 0,         // T1 sends
    TERMINATION_RECEIVE_ONLY = 1,      // T1 receives
    TERMINATION_SEND_RECEIVE = 2,      // T1 sends and receives
    TERMINATION_SEND_RECEIVE_NAT = 3,  // T1 sends and receives, following the peer's source
    TERMINATION_SPLIT = 4,             // T1 receives, T2 sends
};

class CMGSession {
public:
    CMGSession();
    ~CMGSession();
    CMGSession(const CMGSession&) = delete;
    CMGSession& operator=(const CMGSession&) = delete;

    void SetLineNumber(WORD line) { m_wLine = line; }
    void SetFrameSamples(DWORD samples) { m_dwFrameSamples = samples; }
    void SetManager(const CSmartPtr<CMGManager>& manager);
    void SetEnableRTCP(BOOL on) { m_bEnableRTCP = on; }
    BOOL GetEnableRTCP() const { return m_bEnableRTCP; }

    // Creates the terminations: T1 owns the line's sockets when rtpPort is set. 0, or 1 after a
    // report; a termination that cannot open its sockets throws 0xC0000002 through Init.
    DWORD Init(WORD rtpPort, int addressCount, char** addressTexts, BOOL t38OnRTPPort, BOOL replication,
               SOCKET replicationSocket, int jitterBufferFrames);

    // Data channel.
    DWORD SetDataChannel(const CSmartPtr<CDataHandler>& handler);
    CSmartPtr<CDataHandler> GetDataChannel();
    DWORD EnableDataChannel(int channel);
    DWORD DisableDataChannel(BOOL clearSession);
    DWORD ModifyDataChannel(const CSmartPtr<CDataHandler>& handler, BOOL enable, int channel);
    DWORD DoEnableDataChannel(int channel) VQ_REQUIRES(m_lock);
    DWORD DoDisableDataChannel(BOOL clearSession) VQ_REQUIRES(m_lock);

    // Data session.
    DWORD StartDataSession(DWORD rtpType, DWORD termType, DWORD framesPerPacket, const char* sendToAddress,
                           WORD sendToPort, WORD sendToRemoteId, const char* recvFromAddress, WORD recvFromPort,
                           WORD recvFromRemoteId, BOOL reset, DWORD coder, WORD t38Port, DWORD tcf, DWORD rtpMode,
                           BYTE rfc2833RecvPayloadType, BYTE rfc2833SendPayloadType, BYTE silence, BYTE insertSilence,
                           BOOL cont, BOOL modem, BOOL g711DTMF, const CMediaGatewaySettings* settings,
                           DWORD localAddressIndex, const char* trustedIP, DWORD srtp, DWORD srtpValue,
                           const BYTE* keyMaterial1, const BYTE* keyMaterial2);
    DWORD StopDataSession();
    DWORD Stop(BOOL clearSource, BOOL cont) VQ_REQUIRES(m_lock);
    DWORD ClearDataSession();
    DWORD Clear() VQ_REQUIRES(m_lock);

    // Recording and replication copies.
    DWORD StartDataRecording(const char* t4Address, WORD t4Port, WORD t4RemoteId, const char* t3Address, WORD t3Port,
                             WORD t3RemoteId);
    DWORD StopDataRecording();
    DWORD StopRecording() VQ_REQUIRES(m_lock);
    DWORD StartReplicatingRTP(DWORD addressA, WORD portA, DWORD ssrcA, DWORD addressB, WORD portB, DWORD ssrcB,
                              DWORD request);
    DWORD StopReplicatingRTP();
    DWORD StopReplicating() VQ_REQUIRES(m_lock);

    // Receive entries of the shared receive paths: 0 taken, 1 refused, 2 source learned.
    DWORD RecvAggregatedRTP(const BYTE* record, DWORD length, DWORD address, WORD port, DWORD version,
                            DWORD datagramTimestamp, DWORD overheadBits);
    DWORD RecvDuderarIrarud(const BYTE* record, DWORD length, DWORD address, WORD port, DWORD overheadBits,
                            DWORD* activity);
    DWORD RecvDazuraVuvev(const BYTE* payload, DWORD payloadLength, BYTE marker, BYTE payloadType, BYTE flag,
                          WORD sequence, DWORD timestamp, DWORD address, WORD port, DWORD overheadBits,
                          DWORD* activity);
    DWORD RecvXRTP(const BYTE* packet, DWORD length, DWORD address, WORD port);
    DWORD RecvSinglePortRTP(const BYTE* datagram, DWORD length, DWORD address, WORD port, BOOL isT38,
                            DWORD overheadBits);

    // The two halves of the media tick.
    DWORD RecvData(DWORD clock, int threadIndex, DWORD* activity);
    DWORD SendData(DWORD clock, int threadIndex);
    // The same with the tick count of this tick, read once by the caller for every line.
    DWORD RecvData(DWORD clock, int threadIndex, DWORD* activity, DWORD now);
    DWORD SendData(DWORD clock, int threadIndex, DWORD now);
    // The first datagram of a started plain RTP line's ready RTP socket, read ahead of its
    // receive half (CMGTermination::ReadFirstDatagram).
    bool ReadFirstDatagram(DWORD slot, DWORD* activity, DWORD now);

    // Per-line accessors, each under the lock.
    DWORD GetRemoteAddress();
    WORD GetRemotePort();
    // Both halves of T1's send-to address as one (a learned source may change it between two
    // separate calls).
    void GetRemoteAddress(DWORD* address, WORD* port);
    void SetRemoteAddress(DWORD address, WORD port);
    WORD GetLocalRTPPort();
    DWORD InitSRTP(const BYTE* keyMaterial1, const BYTE* keyMaterial2, DWORD srtp, DWORD value1, DWORD value2,
                   BOOL cont, DWORD srtpValue);
    DWORD SetT38Bypass(BOOL on);
    DWORD SetFaxBypass(BOOL on);
    DWORD GetLastReceiveTime();
    DWORD SetLastReceiveTime();
    DWORD GetRTCPRecords(RTCPRecord* out, DWORD* count, DWORD* figures);
    DWORD GetSessionStatistics(MGSessionStatistics* out);
    DWORD GetSNMPStatistics(SNMPStatistics* out, BOOL reset);
    const char* GetT38Log();
    // The bit counts grow on the tick and the receive threads under the lock, and are read
    // under it as well; AddSentBits adds to the sent count under it.
    DWORD GetSentBits();
    DWORD GetReceivedBits();
    void AddSentBits(DWORD bits);
    int GetDataTypeState();

    // For the manager and tests.
    CMGTermination* GetTermination(int index) const;  // 1 to 6
    bool IsStarted() const { return m_bStarted != 0; }
    bool IsChannelEnabled() const { return m_bChannelEnabled != 0; }
    CRITICAL_SECTION* GetLock() VQ_RETURN_CAPABILITY(m_lock) { return &m_lock; }
    // The tick's passes visit every line, whose state is cold each time: the pass asks for the
    // next lines' ahead so that their misses overlap with the work on this one. Hints only:
    // the stream end's addresses are kept apart from m_pT, which line operations replace under
    // the lock the tick does not hold here, and nothing is read through them.
    void PrefetchSession() const {
        __builtin_prefetch(this);
        __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
    }
    void PrefetchStreamEnd() const {
        if (const char* p = static_cast<const char*>(m_pPrefetchT1.load(std::memory_order_relaxed))) {
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
            __builtin_prefetch(p + 128);
        }
        if (const void* p = m_pPrefetchJitterBuffer.load(std::memory_order_relaxed)) __builtin_prefetch(p);
    }

    // Deletes the terminations (and so closes the line's sockets); the session stays.
    void FreeTerminations();

private:
    DWORD TickClock(DWORD clock) VQ_REQUIRES(m_lock);
    // Whether stream end T<number> is started, from the session's own word: the tick asks on
    // every line, and reading the stream ends would cost it their cache lines.
    bool TerminationStarted(int number) const { return (m_dwStartedTerminations >> (number - 1)) & 1u; }
    static bool Serves(int threadIndex, DWORD kind);
    bool Receives() const;
    DWORD ReleaseConnection(CMGTermination* termination);
    void AttachConnection(CMGTermination* termination, const char* label, const char* address, WORD port, DWORD kind,
                          DWORD localAddressIndex);
    void FollowNewSource(DWORD localAddressIndex);
    void SendKeepAliveSilence(CMGTermination* t1, DWORD clock, BYTE* frame) VQ_REQUIRES(m_lock);
    // Sets the addresses PrefetchStreamEnd uses from m_pT[0], and clears them as the stream
    // ends go.
    void PublishPrefetchAddresses();
    void ResetTerminations();

    // What the media tick reads on every line comes first, with the lock it takes; the
    // settings block and what only calls use follow.
    CRITICAL_SECTION m_lock;
    std::unique_ptr<CMGTermination> m_pT[6];  // T1 to T6 at 0 to 5
    CSmartPtr<CDataHandler> m_pDataHandler;
    BOOL m_bStarted = 0;
    BOOL m_bChannelEnabled = 0;
    int m_nChannel = -1;
    DWORD m_dwFrameSamples = 0;
    DWORD m_dwRecvTickCount VQ_GUARDED_BY(m_lock) = 0;
    DWORD m_dwAnnouncedCoder = 0;
    DWORD m_dwBitsSent VQ_GUARDED_BY(m_lock) = 0;
    DWORD m_dwLastVoiceTick VQ_GUARDED_BY(m_lock) = 0;
    int m_nDataTypeState VQ_GUARDED_BY(m_lock) = 0;
    DWORD m_dwClockBase VQ_GUARDED_BY(m_lock) = 0;
    // Bit i set while m_pT[i] is started (each termination keeps its own bit).
    DWORD m_dwStartedTerminations = 0;
    DWORD m_dwRTPType = 0xFFFFFFFF;
    WORD m_wLine = 0;
    // The terminations' record positions of this half.
    BYTE* m_apLastRecord[6] = {};
    std::atomic<const void*> m_pPrefetchT1{nullptr};
    std::atomic<const void*> m_pPrefetchJitterBuffer{nullptr};

    CMediaGatewaySettings m_settings;
    BOOL m_bRecording VQ_GUARDED_BY(m_lock) = 0;
    BOOL m_bReplicating VQ_GUARDED_BY(m_lock) = 0;
    BOOL m_bDontAggregatePackets = 0;
    DWORD m_dwDebugLevel = 0;
    DWORD m_dwBitsReceived VQ_GUARDED_BY(m_lock) = 0;
    CSmartPtr<CMGManager> m_pManager;
    DWORD m_dwSocketTos = 184;
    DWORD m_dwSilence = 1;
    DWORD m_dwInsertSilence = 1;
    DWORD m_dwModem = 1;
    DWORD m_dwLastReplicationRequest VQ_GUARDED_BY(m_lock) = 0;
    BOOL m_bEnableRTCP = 0;
};
