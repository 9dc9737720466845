// One end of a line's media stream: its sockets, its send and receive state, its two frame
// queues, and, for the first termination of a session (a "full" one), the jitter buffer, the
// ring of RTCP records and the two fax engines. The other terminations of a session are light:
// they own no sockets and no attached objects and serve as a second send leg, recording copies
// and replication copies.
//
// A termination has no lock of its own: every operation runs under the lock of the media
// session that owns it, on the media tick, from the per-line operations or from the receive
// threads.
//
// Addresses are IPv4 numbers in network byte order; ports are in host order. Clocks and
// timestamps are 32-bit counts of 8 kHz samples of the manager's media clock.
#pragma once

#include <atomic>
#include <memory>

#include "media/cmgframequeue.h"
#include "media/cmgt38receiver.h"
#include "media/cmgt38sender.h"
#include "media/draluxframe.h"
#include "media/dtmftone.h"
#include "media/mgsessionstatistics.h"
#include "media/rtcppacket.h"
#include "media/rtcprecord.h"
#include "media/snmpstatistics.h"
#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "toolkit/cmediagatewaysettings.h"
#include "toolkit/ctkstring.h"

class CMGManager;
class CMGConnection;
class CSocketReadySet;
class DynamicJitterBuffer;

// The gateway clock: seconds since 1 January 1970 UTC and a 32-bit binary fraction of the
// second, from the system time. Returns the fraction as well.
DWORD GetNTPTime(DWORD* seconds, DWORD* fraction);

// The fax engines' log callback: appends text to the termination's T.38 log.
void AppendT38Log(const char* text, void* termination);

class CMGTermination {
public:
    static constexpr DWORD kMaxLocalAddresses = 10;
    // The most datagrams of the peer one RTP or T.38 socket gives up per tick: a flood on one
    // port cannot hold the tick, and what is left waits for the next one.
    static constexpr DWORD kMaxDatagramsPerTick = 16;
    // The most datagrams read from one socket per tick, the peer's and everyone else's: what a
    // stranger sends is read and dropped within this bound, never within the peer's share, and
    // a flood on one line cannot take the tick from the others.
    static constexpr DWORD kMaxReadsPerTick = 512;
    static constexpr DWORD kMaxDatagram = 1500;
    // Datagrams taken from a socket in one call.
    static constexpr DWORD kReadBatch = 8;
    // The RTCP socket: the peer's reports taken a tick (within kMaxReadsPerTick).
    static constexpr DWORD kMaxRTCPReportsPerTick = 4;
    // The sender reports sent that a report block may answer: a round trip is measured only
    // from a block whose LSR names one of the last kSentReportsKept.
    static constexpr DWORD kSentReportsKept = 4;
    // The packetiser's output buffer.
    static constexpr DWORD kPacketBuffer = 5164;

    enum State : DWORD { Created = 0, Started = 1, Stopped = 2 };
    // direction
    enum Direction : DWORD { SendOnly = 0, ReceiveOnly = 1, SendReceive = 2, SendReceiveLearn = 3 };
    // packet kinds
    enum Kind : DWORD {
        KindRTP = 0,
        KindAggregatedV1 = 1,
        KindAggregatedV2 = 2,
        KindXRTP = 4,
        KindDuderarIrarud = 5,
        KindDazuraVuvev = 7,
        KindSinglePort = 10,
    };
    // RFC 2833 receive states
    enum EventState : DWORD { EventIdle = 0, EventActive = 1, EventEnding = 2, EventAfterEnd = 3 };

    // Socket roles in a readiness tag: slot = role x 10 + local address index.
    enum SocketRole : DWORD { RoleRTP = 0, RoleRTCP = 1, RoleT38 = 2 };

    // Throws the DWORD 0xC0000002 when a socket cannot be opened, bound or made non-blocking,
    // or the local address cannot be found; whatever it had opened is closed again first.
    // Ports 0 and 0xFFFF mean none; the address texts are up to 10 dotted addresses or NULL
    // (an empty or missing text: this computer's address). manager is also the single-port
    // sender and the readiness set the sockets join; NULL for a termination on its own.
    CMGTermination(WORD line, BOOL full, BOOL dontAggregatePackets, DWORD debugLevel, WORD rtpPort,
                   DWORD localAddressCount, char** localAddressTexts, WORD t38Port, WORD rtcpPort, DWORD socketTos,
                   CMGManager* manager, DWORD jitterBufferFrames);
    ~CMGTermination();
    CMGTermination(const CMGTermination&) = delete;
    CMGTermination& operator=(const CMGTermination&) = delete;

    // --- start and stop ---------------------------------------------------------------------

    // 0, or 1 after a report (already started, a receive-from text that is not an address, a
    // plain RTP send-to text that is not one).
    DWORD Start(DWORD rtpType, DWORD termType, DWORD framesPerPacket, const char* sendToAddress, WORD sendToPort,
                const char* recvFromAddress, WORD recvFromPort, WORD localId, WORD remoteId, DWORD frameSamples,
                DWORD coder, WORD t38Port, DWORD tcf, DWORD rtpMode, BYTE rfc2833RecvPayloadType,
                BYTE rfc2833SendPayloadType, BOOL silence, BOOL insertSilence, BOOL cont, BOOL modem, DWORD ssrc,
                BOOL g711DTMF, const CMediaGatewaySettings* settings, DWORD localAddressIndex, const char* trustedIP);
    DWORD Stop(BOOL clearSource);

    void InitReplication(SOCKET socket);
    void SetRemoteAddress(DWORD address, WORD port);
    static DWORD GetCoderCode(DWORD payloadType);
    // The termination carries no SRTP: 0 for the suites that ask for no keys (0 and 2), 1 after
    // a report for any real crypto suite, so that no caller takes the stream for encrypted.
    DWORD InitSRTP(const BYTE* keyMaterial1, const BYTE* keyMaterial2, DWORD srtp, DWORD value1, DWORD value2,
                   BOOL cont, DWORD srtpValue);
    void SetT38Bypass(BOOL on);
    void SetFaxBypass(BOOL on) { m_bFaxBypass = on; }
    DWORD GetLastReceiveTime() const;
    void SetLastReceiveTime(DWORD tick) { m_dwLastReceiveTick = tick; }
    const char* GetT38Log() const;
    void AppendToT38Log(const char* text);
    DWORD GetRTCPRecords(RTCPRecord* out, DWORD* count, DWORD* figures);
    DWORD GetSessionStatistics(MGSessionStatistics* out, BOOL withRoundTrip, BOOL withJitter);
    DWORD GetSNMPStatistics(SNMPStatistics* out, BOOL reset, BOOL withRoundTrip, BOOL withJitter);

    // --- sending: frames, RTP packetiser, RFC 2833 events ------------------------------------

    // One frame of the data handler, packetised in the termination's kind and sent: the bits
    // sent (header and payload), 0 when nothing went out. lastRecord is the session's pointer
    // to the last record written into an aggregation buffer this half.
    int SendData(BYTE* frame, int length, DWORD clock, BYTE** lastRecord);
    // 0 with a packet in packet (*packetLength its length; on entry the buffer size), 1 without.
    DWORD PacketizeRTP(const BYTE* frame, DWORD length, BYTE* packet, DWORD* packetLength, DWORD clock,
                       BOOL* retransmit);
    DWORD PacketizeFax(const BYTE* frame, DWORD length, BYTE* output, DWORD* outputLength, BOOL* retransmit);
    // The packetisers of the aggregated kinds: one record for the frame (or the frames queued
    // with it) written at record. On entry *recordLength is the room left at record; on return
    // the bytes written, 0 for none. *lastRecord is the writer's last record in the current
    // datagram, or NULL: a record that ends at record and may grow is extended instead of a
    // new one being started (the bytes added are returned, *lastRecord stays); a new record
    // becomes *lastRecord. 0 with bytes written, 1 without. The DazuraVuvev and XRTP forms
    // take the clock of the termination's last SendData.
    DWORD PacketizeAggregatedRTP(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength, DWORD clock,
                                 BYTE** lastRecord);
    DWORD PacketizeDuderarIrarud(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength, BYTE** lastRecord,
                                 BOOL* newRecord, BOOL* retransmit);
    DWORD PacketizeDazuraVuvev(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength, BYTE** lastRecord,
                               BOOL* retransmit);
    DWORD PacketizeXRTP(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength, BYTE** lastRecord,
                        BOOL* retransmit);
    // One tick of a running RFC 2833 event: the bits sent.
    int SendRFC2833RTP(DWORD clock);
    int SendRFC2833DazuraVuvev(DWORD clock);
    int SendRFC2833XRTP(DWORD clock);
    // In-band DTMF: count mu-law samples of the tone pair of an RFC 2833 event (silence with
    // end flags).
    void GenerateDTMF(BYTE* out, DWORD count, BYTE eventCode, BYTE endFlags);

    // --- receiving: sockets and receive checks -------------------------------------------

    // Reads the line's RTP and T.38 sockets that hold data (each at most kMaxDatagramsPerTick
    // datagrams of the peer and kMaxReadsPerTick in all), delivering to the receive checks with
    // deliver set and dropping otherwise. 1 when a fax packet stopped the reading under fax
    // bypass, else 0.
    DWORD RecvSockets(BOOL deliver, DWORD* activity);
    // The same with the tick count of this tick.
    DWORD RecvSockets(BOOL deliver, DWORD* activity, DWORD now);
    // Reads and delivers the first datagram of the stream's RTP socket, which the readiness set
    // found ready (slot: the socket's slot in the readiness tag), ahead of RecvSockets in the
    // same tick: a read of one datagram costs the kernel less than a batch read that must find
    // the socket empty. RecvSockets reads the rest when the readiness set finds the socket
    // ready again, within the same limit per tick. False, with nothing read, when the slot is
    // not the RTP socket this stream reads.
    bool ReadFirstDatagram(DWORD slot, DWORD* activity, DWORD now);
    DWORD RecvRTCP(BOOL deliver);
    // 0 taken, 1 refused.
    DWORD RecvRTP(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort, BOOL checkSource);
    DWORD RecvT38(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort);
    DWORD RecvSinglePortRTP(const BYTE* packet, DWORD length, BOOL isT38, DWORD sourceAddress, WORD sourcePort,
                            BOOL deliver);
    // The aggregated kinds' record checks: 0 taken, 1 refused, 2 a new source was learned.
    DWORD RecvAggregatedRTP(const BYTE* record, DWORD length, DWORD sourceAddress, WORD sourcePort, DWORD version,
                            DWORD datagramTimestamp);
    DWORD RecvDuderarIrarud(const BYTE* record, DWORD length, DWORD sourceAddress, WORD sourcePort);
    DWORD RecvDazuraVuvev(const BYTE* payload, DWORD payloadLength, BYTE marker, BYTE payloadType, BYTE flag,
                          WORD sequence, DWORD timestamp, DWORD sourceAddress, WORD sourcePort);
    DWORD RecvXRTP(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort);
    void MarkDuderarIrarudActivity(DWORD* activity);
    void MarkDazuraVuvevActivity(DWORD* activity);

    // RTCP: the sender report and record of this side, and a received report. sent: the report
    // goes to the far end, whose report blocks may then answer it (false: built for its record
    // only).
    DWORD BuildRTCPReport(BYTE* buffer, bool sent = true);
    // receivedNs: when the report arrived (ns since 1970, the kernel's time stamp); 0 for now.
    // 0 taken; 1 refused (not the peer's, or malformed).
    DWORD ProcessRTCPPacket(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort,
                            uint64_t receivedNs = 0);

    // --- received frame output -------------------------------------------------------------

    // 0 with the next frame for the data handler (*frame points into the termination until the
    // next call; *length = payload + 4), 1 with none.
    DWORD GetFrame(BYTE** frame, int* length, DWORD clock);
    DWORD DepacketizeRTP(const BYTE* packet, DWORD length);

    // --- readiness ---------------------------------------------------------------------------

    // The manager marks the sockets that its readiness call found readable this tick.
    // The mark is atomic: with media workers the tick marks while a late worker may still read
    // the line.
    void MarkReady(DWORD slot) { m_dwReadyMask.fetch_or(1u << slot, std::memory_order_relaxed); }
    // Where the state that the tick reads first begins, and the jitter buffer (fixed for the
    // stream end's life): the session keeps them for the tick's prefetching.
    const void* TickStateAddress() const { return &m_dwState; }
    const void* JitterBufferAddress() const { return m_pJitterBuffer.get(); }
    // Empties the sockets found readable whose data this tick does not read (a line that is not
    // receiving): level-triggered readiness would report them on every tick otherwise.
    void DropReadySockets();

    // --- accessors ---------------------------------------------------------------------------

    WORD GetLine() const { return m_wLine; }
    DWORD GetState() const { return m_dwState; }
    bool IsStarted() const { return m_dwState == Started; }
    // A word of the owner's in which this stream end keeps `bit` set while it is started, so
    // that the owner's tick can tell without reading the stream end.
    void ReportStartedIn(DWORD* word, DWORD bit) {
        m_pStartedWord = word;
        m_dwStartedBit = bit;
    }
    BOOL IsFull() const { return m_bFull; }
    DWORD GetKind() const { return m_dwKind; }
    DWORD GetDirection() const { return m_dwDirection; }
    DWORD GetCurrentCoder() const { return m_dwCoderCode; }
    BYTE GetLastReceivedFrameType() const { return m_bLastFrameType; }
    DWORD GetRFC2833ReceiveState() const { return m_dwRecvEventState; }
    BOOL IsEventActive() const { return m_bEventActive; }
    DWORD GetT38Mode() const { return m_dwT38Mode; }
    WORD GetRTPPort() const { return m_wRTPPort; }
    WORD GetRTCPPort() const { return m_wRTCPPort; }
    WORD GetT38Port() const { return m_wT38Port; }
    DWORD GetRemoteAddress() const { return m_dwSendToAddress; }
    WORD GetRemotePort() const { return m_wSendToPort; }
    const char* GetSendToText() const { return m_szSendTo; }
    DWORD GetExpectedSourceAddress() const { return m_dwExpectedSource; }
    WORD GetExpectedSourcePort() const { return m_wExpectedSourcePort; }
    DWORD GetLocalAddressIndex() const { return m_dwLocalAddressIndex; }
    WORD GetSequenceNumber() const { return m_wSequenceNumber; }
    DWORD GetSSRC() const {
        return (DWORD(m_abSSRC[0]) << 24) | (DWORD(m_abSSRC[1]) << 16) | (DWORD(m_abSSRC[2]) << 8) | m_abSSRC[3];
    }
    DWORD GetPacketsSent() const { return m_dwPacketsSent; }
    DWORD GetOctetsSent() const { return m_dwOctetsSent; }
    DWORD GetFramesPerPacket() const { return m_dwFramesPerPacket; }
    CMGConnection* GetConnection() const { return m_pConnection; }
    void SetConnection(CMGConnection* connection) { m_pConnection = connection; }
    DynamicJitterBuffer* GetJitterBuffer() const { return m_pJitterBuffer.get(); }
    const CMediaGatewaySettings& GetSettings() const { return m_settings; }
    SOCKET GetRTPSocket(DWORD index) const {
        return index < kMaxLocalAddresses ? m_sockets.rtp[index] : INVALID_SOCKET;
    }
    SOCKET GetRTCPSocket(DWORD index) const {
        return index < kMaxLocalAddresses ? m_sockets.rtcp[index] : INVALID_SOCKET;
    }
    SOCKET GetT38Socket(DWORD index) const {
        return index < kMaxLocalAddresses ? m_sockets.t38[index] : INVALID_SOCKET;
    }
    DWORD GetLocalAddressCount() const { return m_dwLocalAddressCount; }

private:
    // The socket slots of a full termination. Every open socket is closed when the slots go,
    // also when the constructor throws halfway.
    struct Sockets {
        SOCKET rtp[kMaxLocalAddresses];
        SOCKET rtcp[kMaxLocalAddresses];
        SOCKET t38[kMaxLocalAddresses];
        CSocketReadySet* readySet = nullptr;
        Sockets();
        ~Sockets();
        Sockets(const Sockets&) = delete;
        Sockets& operator=(const Sockets&) = delete;
    };

    void OpenSocket(SOCKET* slot, DWORD bindAddress, WORD port, DWORD role, DWORD index);
    bool SourceCheck(DWORD sourceAddress, WORD sourcePort, BOOL eventSetting, bool* learned);
    DWORD RecordSourceCheck(DWORD sourceAddress, WORD sourcePort, BOOL eventSetting);
    void LearnSource(DWORD sourceAddress, WORD sourcePort);
    bool IsAcceptableNewSource(DWORD sourceAddress) const;
    bool IsT38Peer(DWORD sourceAddress, WORD sourcePort) const;
    bool IsAnsweredPayloadType(BYTE payloadType) const;
    DWORD ProcessMedia(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength, const BYTE* payload,
                       DWORD payloadLength, BYTE payloadType, WORD sequence, DWORD timestamp, WORD active);
    DWORD ReceiveRTP(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort, BOOL checkSource,
                     DWORD now);
    bool TakeReady(DWORD role, DWORD index);
    DWORD ReadSocket(SOCKET socket, DWORD role, BOOL deliver, DWORD* activity, bool* stop, DWORD taken, DWORD read);
    enum DatagramOutcome : DWORD { DatagramRefused, DatagramTaken, DatagramStops };
    DatagramOutcome TakeDatagram(const SocketDatagram& d, DWORD role, BOOL deliver, DWORD* activity);
    void ReadFailed(DWORD* activity);
    void DropDatagrams(SOCKET socket);
    void UpdateRTPActivity(bool received, DWORD* activity);
    int SendPacket(const BYTE* packet, DWORD length, const CSocketAddress& to, SOCKET socket);
    SOCKET SendSocket() const;
    void StartRFC2833Event(BYTE digit, WORD duration);
    void EmptyReceiveQueue();
    void MaybeSendRTCP(DWORD clock, bool send = true);
    bool LeavesOutSID(const BYTE* frame);
    // The RFC 2833 send state shared by the event senders. A call whose event payload type is
    // none (128 or more; the line controller gives 253 when the peer's description listed no
    // telephone-event) sends no events: its digit frames are dropped, unless they go in-band.
    static bool IsEventPayloadType(BYTE payloadType) { return payloadType < 128; }
    void TakeDigitFrame(const BYTE* frame, DWORD clock);
    bool EventDropsFrame();
    void NextEventPacket(DWORD clock, int* copies, BYTE* endBit, BYTE* payloadTypeByte);
    int SendRFC2833Records(DWORD clock, bool xrtp);
    // The aggregated packetisers' shared steps.
    struct RecordFrames;
    DWORD QueueForRecord(const BYTE* frame, DWORD length, bool alwaysWait);
    DWORD TakeRecordFrames(bool aggregatedRTP, BYTE* payload, DWORD room, RecordFrames* out);
    DWORD PacketizeEventKind(bool xrtp, const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                             BYTE** lastRecord, BOOL* retransmit);
    DWORD AppendToLastRecord(BYTE* record, const BYTE* payload, DWORD bytes, DWORD* recordLength);
    DWORD PacketizeTrunkFax(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength, DWORD header,
                            DWORD maxPayload, BYTE** lastRecord, BOOL* retransmit);
    bool IsRTCPPeer(DWORD sourceAddress, WORD sourcePort, const BYTE* senderSSRC) const;
    bool IsSentReport(DWORD lastSR) const;
    RTCPRecord* NextRTCPRecord();
    int SendDataAggregated(BYTE* frame, int length, DWORD clock, BYTE** lastRecord);
    BYTE* BeginReceivedFrame(DWORD* framesThisPacket);
    void FillInFrame();
    BYTE* DigitFrame(bool end);

    // The state the media tick reads or writes on every line comes first, in a few neighbouring
    // cache lines: each pass of the tick visits every line, and a field that shares no cache
    // line with the rest of what it reads costs a miss per line. The settings block, the texts
    // and what only calls, reports and the other stream kinds use follow.

    // what the stream end is and does
    DWORD m_dwState = Created;
    DWORD m_dwKind = KindAggregatedV2;
    DWORD m_dwDirection = SendOnly;
    BOOL m_bFull;
    BOOL m_bHold = 0;
    DWORD m_dwT38Mode = 0;
    BOOL m_bFaxBypass = 0;
    DWORD m_dwCoderCode = Dralux::kCoderOther;
    DWORD m_dwFramesPerPacket = 0;
    DWORD m_dwFrameSamples = 0;
    DWORD m_dwClock = 0;
    DWORD m_dwNow = 0;  // the tick count of this tick's socket read

    // sockets and addresses
    DWORD m_dwLocalAddressCount = 0;
    DWORD m_dwLocalAddressIndex = 0;
    std::atomic<DWORD> m_dwReadyMask{0};
    DWORD m_dwPreRead = 0;        // datagrams ReadFirstDatagram read this tick
    DWORD m_dwPreTaken = 0;       // and of those, the ones the line took
    bool m_bPreReadStop = false;  // and whether one of them ended the tick's reading
    WORD m_wRTPPort;
    WORD m_wRTCPPort;
    WORD m_wT38Port;
    SOCKET m_hAltSendSocket = INVALID_SOCKET;
    CSocketAddress m_remoteRTP;
    DWORD m_dwExpectedSource = 0xFFFFFFFF;
    WORD m_wExpectedSourcePort = 0;
    DWORD m_dwSendToAddress = 0;
    WORD m_wSendToPort = 0;

    // receiving: the receive checks, the RFC 2833 receive state and the last received frame
    std::unique_ptr<DynamicJitterBuffer> m_pJitterBuffer;
    DWORD m_dwPacketsNotAccepted = 0;
    BYTE m_abReceivedSSRC[4] = {};
    WORD m_wLastSequence = 0;
    BOOL m_bFirstPacket = 1;
    BYTE m_bRFC2833RecvPT = 0;        // 128 or more: the call takes no events (they count as strays)
    BYTE m_bCoderPayloadType = 0xFF;  // the payload type of the call's coder as answered
    DWORD m_dwRecvEventState = EventIdle;
    DWORD m_dwFramesDelivered = 0;
    BYTE m_bLastFrameType = 0;
    BYTE m_bLastFrameByte0 = 0;
    BOOL m_bLastWasDigit = 0;
    BYTE m_bLastDigitByte = 0;
    DWORD m_dwPartialFill = 0;
    BOOL m_bCNReceived = 0;
    BOOL m_bModem = 1;
    BOOL m_bInsertSilence = 1;
    DWORD m_dwPacketisationReceived = 2;

    // activity
    DWORD m_dwLastReceiveTick = 0;
    DWORD m_dwLastRTPReceiveTick = 0;
    DWORD m_dwLastDuderarIrarudReceiveTick = 0;
    DWORD m_dwLastDazuraVuvevReceiveTick = 0;
    DWORD m_dwLastCallRTPTimeout = 5000;

    // sending: the packetiser, the start drops and the RTCP schedule
    WORD m_wSequenceNumber = 0;
    BYTE m_abSSRC[4] = {};
    DWORD m_dwLastVoiceTimestamp = 0;
    DWORD m_dwPacketsSent = 0;
    DWORD m_dwOctetsSent = 0;
    DWORD m_dwPacketsNotSent = 0;
    BOOL m_bPacketPending = 0;
    BYTE m_bLastSentSubtype = Dralux::kSubtypeSilence;
    BYTE m_bRFC2833SendPT = 0;
    BOOL m_bSilence = 1;
    BYTE m_abLastSentSID[2] = {};
    BOOL m_bEventActive = 0;
    BOOL m_bNewEvent = 0;
    DWORD m_dwLastReportClock = 0;
    BOOL m_bReportSent = 0;

    Sockets m_sockets;

    // identity
    CMediaGatewaySettings m_settings;
    WORD m_wLine;
    BOOL m_bDontAggregatePackets;
    DWORD m_dwDebugLevel;
    CMGManager* m_pManager;
    DWORD* m_pStartedWord = nullptr;  // see ReportStartedIn
    DWORD m_dwStartedBit = 0;

    // addresses
    char m_szSendTo[16] = {};
    char m_szExpectedSource[16] = {};
    WORD m_wLocalId = 0;
    WORD m_wRemoteId = 0;
    DWORD m_dwTrustedAddress = 0;
    WORD m_wSignalledRecvPort = 0;
    DWORD m_dwSignalledRecvAddress = 0;
    DWORD m_dwSignalledSendToAddress = 0;  // the send-to address as the signalling gave it
    CTKString m_strRemoteAddress;
    WORD m_wRemotePort = 0;
    WORD m_wPrevExpectedSourcePort = 0;
    DWORD m_dwPrevExpectedSource = 0;
    BOOL m_bReportOnce = 1;
    BOOL m_bLearnFromAnySender = 0;
    CSocketAddress m_remoteRTCP;
    CSocketAddress m_remoteT38;

    // RTCP
    RTCPFigures m_rtcpFigures = {};
    // The middle 32 bits of the timestamps of the last sender reports sent, in a ring.
    DWORD m_adwSentReports[kSentReportsKept] = {};
    DWORD m_dwSentReportNext = 0;
    std::unique_ptr<RTCPRecord[]> m_pRTCPRecords;
    DWORD m_dwMaxRTCPRecords = 0;
    DWORD m_dwRTCPNextIndex = 0;
    DWORD m_dwRTCPWrapCount = 0;

    // attached objects
    CMGConnection* m_pConnection = nullptr;
    std::unique_ptr<CMGT38Sender> m_pFaxSender;
    std::unique_ptr<CMGT38Receiver> m_pFaxReceiver;

    // coder
    BYTE m_bDataPayloadType = 103;
    BYTE m_bDuderarIrarudDataType = 4;
    DWORD m_dwDuderarIrarudCodec = 3;

    // RFC 2833 send
    BYTE m_bEventCode = 0;
    WORD m_wDuration = 0;
    DWORD m_dwEventTimestamp = 0;
    DWORD m_dwLastEventPacketClock = 0;
    BOOL m_bEndPending = 0;
    DWORD m_dwLastDigitFrameClock = 0;
    DWORD m_dwEventPackets = 0;
    DWORD m_dwRFC2833Volume = 7;

    // RFC 2833 receive
    DWORD m_dwLastEventRecvClock = 0;
    DWORD m_dwForeignPackets = 0;
    DWORD m_dwEndFramesLeft = 0;
    BYTE m_bEventDigit = 0;
    BYTE m_abDigitFrame[4] = {};
    DWORD m_dwShortEventFrames = 0;
    WORD m_wLastDuration = 0;

    // options
    BOOL m_bG711DTMF = 0;

    // comfort noise and SIDs
    BYTE m_bCNLevel = 0;
    BYTE m_abReceivedSID[2] = {};

    // fax
    BOOL m_bFirstT38 = 1;
    BOOL m_bT38Bypass = 0;
    CTKString m_strT38Log;

    // aggregated kinds' receive state
    DWORD m_dwExtendedSequence = 0;
    BYTE m_bLastSequenceByte = 0;
    DWORD m_dwDuderarIrarudTimestamp = 0;
    WORD m_wLastDazuraVuvevSequence = 0;
    DWORD m_dwLastDazuraVuvevTimestamp = 0;
    BOOL m_bFirstDazuraVuvev = 1;
    // DuderarIrarud sending: the tick of the last record, for the sequence byte's step.
    DWORD m_dwLastDuderarIrarudSendTick = 0;
    BOOL m_bDuderarIrarudSent = 0;

    // in-band DTMF phases
    DTMFPhases m_dtmfPhases;

    // The frame queues come last: the state the tick reads on every line stays together in a
    // few cache lines ahead of their ten kilobytes.
    CMGFrameQueue m_sendQueue;
    CMGFrameQueue m_recvQueue;
};
