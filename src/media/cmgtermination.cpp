/*
 * Runs one gateway line's media termination. The full constructor reads the registry settings,
 * creates the jitter buffer and both fax engines, and opens non-blocking UDP sockets for RTP, RTCP
 * and T.38 for each local address; each socket is watched by the manager's ready set under a
 * line/role/index tag. Start applies a call's terms: it resets per-call state, keeps the counters
 * and event state when continuing, fixes the SSRC, the remote and expected-source addresses, and
 * sets up the fax engines. Stop marks the line stopped. Both Start and Stop keep a bit in a shared
 * started word in step. The remaining methods serve RTCP records, statistics and the T.38 log.
 */
#include "media/cmgtermination.h"

#include <cstring>

#include "media/cmgconnection.h"
#include "media/cmgmanager.h"
#include "media/dynamicjitterbuffer.h"
#include "mgreport.h"
#include "platform/random.h"
#include "platform/socketreadyset.h"
#include "platform/systemtime.h"
#include "platform/tickcount.h"
#include "toolkit/registry.h"

namespace {

// This name is passed to FindLocalAddress along with __LINE__.
constexpr const char* kSourceFile = "cmgtermination";
// The constructor and OpenSocket throw this value on failure. Members already built are destroyed,
// so the Sockets destructor closes any socket already opened.
constexpr DWORD kThrowCode = 0xC0000002;

// Both 0 and 0xFFFF mean no port.
bool PortSet(WORD port) { return port != 0 && port != 0xFFFF; }

// Keeps at most 15 characters plus the terminator; a null text gives an empty string.
void CopyAddressText(char (&out)[16], const char* text) {
    out[0] = 0;
    if (!text) return;
    std::strncpy(out, text, sizeof(out) - 1);
    out[sizeof(out) - 1] = 0;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// The gateway clock

DWORD GetNTPTime(DWORD* seconds, DWORD* fraction) {
    // Microseconds since 1970 from the file time (100 ns units since 1601). The seconds are
    // counted from 1970, not from the NTP epoch of 1900: the peers of this system read them so.
    const ULONGLONG us = GetSystemTimeAsFileTime() / 10 - FILETIME_UNIX_EPOCH_US;
    const DWORD s = static_cast<DWORD>(us / 1000000);
    // The remainder times 2^32 / 10^6, truncated: exact integer arithmetic in place of the
    // floating factor 4294.967296.
    const DWORD f = static_cast<DWORD>(((us % 1000000) << 32) / 1000000);
    if (seconds) *seconds = s;
    if (fraction) *fraction = f;
    return f;
}

// The log callback handed to both fax engines. The termination is the user pointer that Start
// registers.
void AppendT38Log(const char* text, void* termination) {
    if (!text || !termination) return;
    static_cast<CMGTermination*>(termination)->AppendToT38Log(text);
}

// -----------------------------------------------------------------------------------------------
// Sockets

CMGTermination::Sockets::Sockets() {
    // INVALID_SOCKET marks a slot never opened, and the destructor skips those slots.
    for (DWORD i = 0; i < kMaxLocalAddresses; ++i) rtp[i] = rtcp[i] = t38[i] = INVALID_SOCKET;
}

CMGTermination::Sockets::~Sockets() {
    for (DWORD i = 0; i < kMaxLocalAddresses; ++i) {
        for (SOCKET* s : {&rtp[i], &rtcp[i], &t38[i]}) {
            if (*s == INVALID_SOCKET) continue;
            // Each socket leaves the ready set before it is closed.
            if (readySet) readySet->Remove(*s);
            SocketClose(*s);
        }
    }
}

// Opens, binds and sets up one UDP socket, then watches it. On any failure it throws kThrowCode,
// and a socket already stored in the slot is closed later by the Sockets destructor.
void CMGTermination::OpenSocket(SOCKET* slot, DWORD bindAddress, WORD port, DWORD role, DWORD index) {
    // The role value is the index into this table, both for the error messages and for the tag.
    static const char* const kNames[] = {"m_pRTPSocket[i]", "m_pRTCPSocket[i]", "m_pT38Socket[i]"};
    char text[IPV4_TEXT_SIZE];
    FormatIPv4Address(bindAddress, text);
    *slot = SocketOpenUdp();
    if (*slot == INVALID_SOCKET) {
        MG_ERROR("Can't %s = socket(%s), GetLastError=%d, port=%d", kNames[role], text, WSAGetLastError(),
                 static_cast<int>(port));
        throw kThrowCode;
    }
    if (SocketBind(*slot, CSocketAddress(bindAddress, port)) != 0) {
        MG_ERROR("Can't bind(%s, port=%d) status=%d.", kNames[role], static_cast<int>(port), WSAGetLastError());
        throw kThrowCode;
    }
    if (SocketSetNonBlocking(*slot, true) != 0) {
        MG_ERROR("Can't ioctlsocket(%s,...), status=%d.", kNames[role], WSAGetLastError());
        throw kThrowCode;
    }
    // A report's round trip is measured to the moment it arrived, not to the tick that reads
    // it; without the kernel's time the read time stands in.
    if (role == RoleRTCP && SocketEnableReceiveTime(*slot) != 0)
        MG_WARNING("Can't stamp the arrival of %s, status=%d.", kNames[role], WSAGetLastError());
    if (m_sockets.readySet) {
        // The line sits above the low 8 bits, which hold role * kMaxLocalAddresses + index; that
        // sum must fit in 8 bits to stay out of the line's bits.
        const std::uint64_t tag = (static_cast<std::uint64_t>(m_wLine) << 8) | (role * kMaxLocalAddresses + index);
        if (m_sockets.readySet->Add(*slot, tag) != 0) {
            MG_ERROR("Can't watch %s, status=%d.", kNames[role], WSAGetLastError());
            throw kThrowCode;
        }
    }
}

// -----------------------------------------------------------------------------------------------
// Construction

CMGTermination::CMGTermination(WORD line, BOOL full, BOOL dontAggregatePackets, DWORD debugLevel, WORD rtpPort,
                               DWORD localAddressCount, char** localAddressTexts, WORD t38Port, WORD rtcpPort,
                               DWORD socketTos, CMGManager* manager, DWORD jitterBufferFrames)
    : m_bFull(full),
      m_wRTPPort(rtpPort),
      m_wRTCPPort(rtcpPort),
      m_wT38Port(t38Port),
      m_wLine(line),
      m_bDontAggregatePackets(dontAggregatePackets),
      m_dwDebugLevel(debugLevel),
      m_pManager(manager),
      m_strRemoteAddress("0") {
    (void)socketTos;  // accepted for the record; no socket's type of service is set
    // Counts above kMaxLocalAddresses are clamped, because every socket array has that many slots.
    m_dwLocalAddressCount = localAddressCount > kMaxLocalAddresses ? kMaxLocalAddresses : localAddressCount;
    m_sendQueue.Clear();
    m_recvQueue.Clear();
    // A termination that is not full gets no settings, jitter buffer, fax engines or sockets.
    if (!full) return;

    m_settings.Read("MediaGateway", nullptr, TRUE);
    DWORD frames = jitterBufferFrames;
    // A frame count of 0 means the registry value is read, with a default of 10.
    if (frames == 0) GetDWORDFromRegistry("MediaGateway", "JitterBufferNumberFrames", &frames, 10, TRUE);
    GetDWORDFromRegistry("MediaGateway", "MaxRTCPRecords", &m_dwMaxRTCPRecords, 720, TRUE);
    GetDWORDFromRegistry("MediaGateway", "RFC2833Volume", &m_dwRFC2833Volume, 7, TRUE);
    GetDWORDFromRegistry("MediaGateway", "LastCallRTPTimeout", &m_dwLastCallRTPTimeout, 5000, TRUE);
    // Learning a line's stream from any sender lets one packet from anywhere take the stream
    // over; it is only for peers whose media address the signalling cannot tell.
    GetBOOLFromRegistry("MediaGateway", "LearnRTPSourceFromAnyAddress", &m_bLearnFromAnySender, FALSE, TRUE);

    // Zeroed: a slot of a received report keeps words 8 to 19 as they were.
    if (m_dwMaxRTCPRecords > 0) m_pRTCPRecords.reset(new (std::nothrow) RTCPRecord[m_dwMaxRTCPRecords]());
    // If the allocation fails, the count drops to 0, so GetRTCPRecords returns nothing.
    if (!m_pRTCPRecords) m_dwMaxRTCPRecords = 0;
    m_pJitterBuffer = std::make_unique<DynamicJitterBuffer>(Dralux::kMaxFrame, frames, debugLevel, m_settings);
    // A depth of 1 means each sent packet repeats the previous IFP as a secondary.
    m_pFaxSender = std::make_unique<CMGT38Sender>(1);
    m_pFaxReceiver = std::make_unique<CMGT38Receiver>();

    // Without both an RTP and a T.38 port, no socket is opened.
    if (!PortSet(rtpPort) || !PortSet(t38Port)) return;
    m_dwKind = KindRTP;
    // At least one local address is served even when none is given.
    if (m_dwLocalAddressCount == 0) m_dwLocalAddressCount = 1;
    m_sockets.readySet = manager ? manager->GetReadySet() : nullptr;

    // This computer's address, found once and only when a text does not give the address.
    DWORD hostAddress = 0;
    bool haveHost = false;
    for (DWORD i = 0; i < m_dwLocalAddressCount; ++i) {
        const char* text = localAddressTexts ? localAddressTexts[i] : nullptr;
        DWORD bindAddress = 0;
        if (text && *text) {
            if (!ParseIPv4Address(text, &bindAddress)) {
                MG_ERROR("inet_addr() failed");
                throw kThrowCode;
            }
        } else {
            if (!haveHost) {
                // The host address is looked up at most once, at the first entry with no text, and
                // reused for later ones.
                if (!mg::FindLocalAddress(&hostAddress, kSourceFile, __LINE__)) throw kThrowCode;
                haveHost = true;
            }
            bindAddress = hostAddress;
        }
        OpenSocket(&m_sockets.rtp[i], bindAddress, rtpPort, RoleRTP, i);
        if (PortSet(rtcpPort)) OpenSocket(&m_sockets.rtcp[i], bindAddress, rtcpPort, RoleRTCP, i);
        // When T.38 uses the RTP port, no separate T.38 socket is opened.
        if (t38Port != rtpPort) OpenSocket(&m_sockets.t38[i], bindAddress, t38Port, RoleT38, i);
    }
}

CMGTermination::~CMGTermination() = default;

// -----------------------------------------------------------------------------------------------
// Start and stop

DWORD CMGTermination::Start(DWORD rtpType, DWORD termType, DWORD framesPerPacket, const char* sendToAddress,
                            WORD sendToPort, const char* recvFromAddress, WORD recvFromPort, WORD localId,
                            WORD remoteId, DWORD frameSamples, DWORD coder, WORD t38Port, DWORD tcf, DWORD rtpMode,
                            BYTE rfc2833RecvPayloadType, BYTE rfc2833SendPayloadType, BOOL silence, BOOL insertSilence,
                            BOOL cont, BOOL modem, DWORD ssrc, BOOL g711DTMF, const CMediaGatewaySettings* settings,
                            DWORD localAddressIndex, const char* trustedIP) {
    if (m_dwState == Started) {
        MG_WARNING("CMGTermination is already in STARTED mode");
        return 1;
    }
    if (settings) m_settings = *settings;

    const bool learn = termType == SendReceiveLearn;
    m_dwT38Mode = rtpMode;
    m_dwKind = rtpType;
    m_dwDirection = termType;
    // A packet never holds more frames than the send queue.
    m_dwFramesPerPacket = framesPerPacket > CMGFrameQueue::kSlots ? CMGFrameQueue::kSlots : framesPerPacket;
    m_wLocalId = localId;
    m_wRemoteId = remoteId;
    m_dwFrameSamples = frameSamples;
    m_sendQueue.Clear();
    m_recvQueue.Clear();
    m_bLastSentSubtype = Dralux::kSubtypeSilence;
    m_dwPartialFill = 0;
    m_dwCoderCode = GetCoderCode(coder);
    // Values above 127 cannot be RTP payload types, so they are stored as 0xFF.
    m_bCoderPayloadType = coder < 128 ? static_cast<BYTE>(coder) : 0xFF;
    m_bPacketPending = 0;
    m_dwRecvEventState = EventIdle;
    m_dwForeignPackets = 0;
    m_wLastSequence = 0;
    m_bFirstPacket = 1;
    m_dwLastVoiceTimestamp = 0;
    m_bRFC2833RecvPT = rfc2833RecvPayloadType;
    m_bRFC2833SendPT = rfc2833SendPayloadType;
    m_bHold = 0;
    m_bFirstT38 = 1;
    m_dwExtendedSequence = 0;
    m_bLastSequenceByte = 0;
    m_bFirstDazuraVuvev = 1;
    m_bSilence = silence;
    m_bInsertSilence = insertSilence;
    m_dwShortEventFrames = 0;
    m_wLastDuration = 0;
    m_bDataPayloadType = 103;
    m_bDuderarIrarudDataType = 4;
    m_bModem = modem;
    m_bReportOnce = 1;
    m_bT38Bypass = 0;
    m_bFaxBypass = 0;
    m_dwLastReceiveTick = 0;
    m_dwFramesDelivered = 0;
    m_bG711DTMF = g711DTMF;
    // An index beyond the opened addresses falls back to 0; so does any index of
    // kMaxLocalAddresses or more.
    m_dwLocalAddressIndex =
        localAddressIndex < m_dwLocalAddressCount || m_dwLocalAddressCount == 0 ? localAddressIndex : 0;
    if (m_dwLocalAddressIndex >= kMaxLocalAddresses) m_dwLocalAddressIndex = 0;
    m_dwLastRTPReceiveTick = m_dwLastDuderarIrarudReceiveTick = m_dwLastDazuraVuvevReceiveTick = 0;
    m_dwPreRead = 0;
    m_dwPreTaken = 0;
    m_bPreReadStop = false;

    // A continued call keeps its counters and its event state.
    if (!cont) {
        m_dwPacketsNotSent = 0;
        m_dwPacketsNotAccepted = 0;
        m_dwPacketisationReceived = 2;
        m_bEndPending = 0;
        m_bEventActive = 0;
        m_bEventCode = 0;
        m_dwEventPackets = 0;
        m_bNewEvent = 1;
        m_bDuderarIrarudSent = 0;
    } else if (m_bEventActive && !g711DTMF && !IsEventPayloadType(rfc2833SendPayloadType)) {
        // The new terms have no event type: nothing more of the running event may leave.
        m_bEventActive = 0;
        m_bEndPending = 0;
        m_bNewEvent = 1;
    } else if (m_bEventActive) {
        // The call goes on under new terms: the running event is ended on the next tick.
        m_bEndPending = 1;
        m_bNewEvent = 1;
    }

    switch (coder) {
    // Only payload types 0, 8 and 18 change this codec value; the others keep the previous one.
    case 0: m_dwDuderarIrarudCodec = 5; break;
    case 8: m_dwDuderarIrarudCodec = 4; break;
    case 18: m_dwDuderarIrarudCodec = 3; break;
    default: break;
    }

    m_bCNLevel = 0;
    m_abReceivedSID[0] = m_abReceivedSID[1] = 0;
    m_bCNReceived = 0;
    m_bLastFrameType = Dralux::kTypeCodec96;
    m_bLastFrameByte0 = 0;
    m_bLastWasDigit = 0;
    if (!cont) m_pConnection = nullptr;

    if (sendToAddress && *sendToAddress && std::strcmp(sendToAddress, "0.0.0.0") == 0) m_bHold = 1;

    // A continued call that learns its peer keeps the send-to address it already has.
    if (!(cont && learn)) {
        m_wSendToPort = sendToPort;
        CopyAddressText(m_szSendTo, sendToAddress);
        m_dwSendToAddress = 0;
        if (m_szSendTo[0]) ParseIPv4Address(m_szSendTo, &m_dwSendToAddress);
    }

    // The previous expected source is saved before it is replaced.
    m_wPrevExpectedSourcePort = m_wExpectedSourcePort;
    m_dwPrevExpectedSource = m_dwExpectedSource;
    m_wSignalledRecvPort = recvFromPort;
    m_dwSignalledRecvAddress = 0;
    if (recvFromAddress && *recvFromAddress) ParseIPv4Address(recvFromAddress, &m_dwSignalledRecvAddress);
    m_dwSignalledSendToAddress = 0;
    if (sendToAddress && *sendToAddress) ParseIPv4Address(sendToAddress, &m_dwSignalledSendToAddress);
    m_dwTrustedAddress = 0;
    if (trustedIP && *trustedIP) ParseIPv4Address(trustedIP, &m_dwTrustedAddress);

    if (recvFromAddress && *recvFromAddress && !learn) {
        DWORD address = 0;
        if (!ParseIPv4Address(recvFromAddress, &address)) {
            MG_ERROR("pszRecvFromIPAddr(%s) is not valid", recvFromAddress);
            return 1;
        }
        CopyAddressText(m_szExpectedSource, recvFromAddress);
        m_wExpectedSourcePort = recvFromPort;
        m_dwExpectedSource = address;
    } else if (!(cont && learn)) {
        // 0xFFFFFFFF with port 0 marks a learning call, or one with no signalled source.
        m_dwExpectedSource = 0xFFFFFFFF;
        m_wExpectedSourcePort = 0;
        m_szExpectedSource[0] = 0;
    }

    // Jitter adaptation is on only when the settings enable it, unless it is disabled for G.711
    // and the coder type is G.711 or data.
    const bool jitterControl = m_settings.m_bEnableJitterControl &&
                               !(m_settings.m_bDisableJitterControlG711 && ((m_dwCoderCode >> 4) == Dralux::kTypeG711 ||
                                                                            (m_dwCoderCode >> 4) == Dralux::kTypeData));
    if (!cont) {
        if (m_dwKind == KindRTP) {
            // An SSRC of 0xFFFFFFFF asks for a random one.
            const DWORD value = ssrc == 0xFFFFFFFF ? Random32() : ssrc;
            m_abSSRC[0] = static_cast<BYTE>(value >> 24);
            m_abSSRC[1] = static_cast<BYTE>(value >> 16);
            m_abSSRC[2] = static_cast<BYTE>(value >> 8);
            m_abSSRC[3] = static_cast<BYTE>(value);
        } else if (m_dwKind == KindXRTP || m_dwKind == KindDuderarIrarud || m_dwKind == KindDazuraVuvev) {
            m_abSSRC[0] = static_cast<BYTE>(remoteId >> 8);
            m_abSSRC[1] = static_cast<BYTE>(remoteId);
            m_abSSRC[2] = m_abSSRC[3] = 0;
        } else {
            m_abSSRC[0] = static_cast<BYTE>(remoteId >> 8);
            m_abSSRC[1] = static_cast<BYTE>(remoteId);
            m_abSSRC[2] = static_cast<BYTE>(localId >> 8);
            m_abSSRC[3] = static_cast<BYTE>(localId);
        }
        m_dwPacketsSent = 0;
        m_dwOctetsSent = 0;
        std::memset(m_abReceivedSSRC, 0, sizeof(m_abReceivedSSRC));
        m_rtcpFigures = RTCPFigures{};
        std::memset(m_adwSentReports, 0, sizeof(m_adwSentReports));
        m_dwSentReportNext = 0;
        m_dwLastReportClock = 0;
        m_bReportSent = 0;
        m_dtmfPhases = DTMFPhases{};
    }
    if (m_pJitterBuffer) {
        m_pJitterBuffer->StartSession(&m_settings);
        m_pJitterBuffer->Restart(localId);
        m_pJitterBuffer->SetAdaptation(1, jitterControl ? 1 : 0);
        if (!cont) m_pJitterBuffer->StartRTCPStatistics();
    }

    // The address is compared with the last remote before it is overwritten. A learning call that
    // continues to the same peer skips the address parse below.
    const bool addressChanged = std::strcmp(m_szSendTo, m_strRemoteAddress) != 0 || m_wSendToPort != m_wRemotePort;
    m_strRemoteAddress = m_szSendTo;
    m_wRemotePort = m_wSendToPort;

    // A receive-only stream has nowhere to send: only a send-to text it was given must be an
    // address.
    const bool needSendTo = termType != ReceiveOnly || m_szSendTo[0] != 0;
    if ((m_dwKind == KindRTP || m_dwKind == KindSinglePort) && !(cont && learn && !addressChanged) && needSendTo) {
        DWORD address = 0;
        if (!m_szSendTo[0] || !ParseIPv4Address(m_szSendTo, &address)) {
            MG_ERROR("inet_addr(%s) returned INADDR_NONE", m_szSendTo);
            return 1;
        }
        m_remoteRTP = CSocketAddress(address, m_wSendToPort);
        // A declined stream (port 0) has no RTCP port either: nothing goes to port 1.
        m_remoteRTCP = CSocketAddress(address, m_wSendToPort == 0 ? WORD(0) : static_cast<WORD>(m_wSendToPort + 1));
        m_remoteT38 = CSocketAddress(address, t38Port);
    }

    if (m_pFaxSender && m_pFaxReceiver) {
        // In T.38 mode 1 the engines and the T.38 log keep their state; every other mode restarts
        // them.
        if (m_dwT38Mode != 1) {
            m_pFaxSender->Reset();
            m_pFaxReceiver->Restart();
            m_strT38Log = "";
        }
        m_pFaxSender->SetTCF(tcf);
        m_pFaxSender->SetEnableECM(m_settings.m_bEnableECM);
        m_pFaxSender->SetContinuousT38Indicator(m_settings.m_bContinuousT38Indicator);
        m_pFaxSender->SetT38NoSignal(m_settings.m_bT38NoSignal);
        m_pFaxSender->SetT38DelayHDLC(m_settings.m_bT38DelayHDLC);
        m_pFaxSender->SetT38CED(m_settings.m_bT38CED);
        m_pFaxSender->SetMaxFaxRate(m_settings.m_dwMaxFaxRate);
        m_pFaxSender->SetLogCallback(AppendT38Log, this);
        m_pFaxReceiver->SetTCF(tcf);
        m_pFaxReceiver->SetEnableECM(m_settings.m_bEnableECM);
        m_pFaxReceiver->SetDrainT38Buffer(m_settings.m_bDrainT38Buffer);
        m_pFaxReceiver->SetContinuousT38Indicator(m_settings.m_bContinuousT38Indicator);
        m_pFaxReceiver->SetMaxFaxRate(m_settings.m_dwMaxFaxRate);
        m_pFaxReceiver->SetLogCallback(AppendT38Log, this);
    }

    m_dwState = Started;
    // The shared started word gets this line's bit, and Stop clears it again.
    if (m_pStartedWord) *m_pStartedWord |= m_dwStartedBit;
    return 0;
}

DWORD CMGTermination::Stop(BOOL clearSource) {
    // Stop goes on even when the line was not started; only a warning is written.
    if (m_dwState != Started) MG_WARNING("CMGTermination is not in STARTED mode");
    m_dwLastReceiveTick = 0;
    m_dwState = Stopped;
    if (m_pStartedWord) *m_pStartedWord &= ~m_dwStartedBit;
    m_dwT38Mode = 0;
    if (clearSource) {
        m_wExpectedSourcePort = 0;
        m_szExpectedSource[0] = 0;
    }
    m_strRemoteAddress = "0";
    m_wRemotePort = 0;
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Small operations

void CMGTermination::InitReplication(SOCKET socket) {
    m_hAltSendSocket = socket;
    // The previous fax sender is replaced by a new one of depth 1.
    m_pFaxSender = std::make_unique<CMGT38Sender>(1);
}

void CMGTermination::SetRemoteAddress(DWORD address, WORD port) {
    m_dwSendToAddress = address;
    m_wSendToPort = port;
    // Only the RTP destination follows; the RTCP and T.38 destinations keep their values.
    FormatIPv4Address(address, m_szSendTo);
    m_remoteRTP = CSocketAddress(address, port);
}

DWORD CMGTermination::GetCoderCode(DWORD payloadType) {
    switch (payloadType) {
    case 0: return Dralux::kCoderG711MuLaw;
    case 8: return Dralux::kCoderG711ALaw;
    case 18: return Dralux::kCoderG729;
    case 4: return Dralux::kCoderG723;
    case 98: return Dralux::kCoderFax;
    case 99:
    case 102:
    case 103: return Dralux::kCoderData;
    case 104: return Dralux::kCoderNoMedia;
    case 105: return Dralux::kCoderT38;
    default: return Dralux::kCoderOther;
    }
}

DWORD CMGTermination::InitSRTP(const BYTE* keyMaterial1, const BYTE* keyMaterial2, DWORD srtp, DWORD value1,
                               DWORD value2, BOOL cont, DWORD srtpValue) {
    (void)keyMaterial1, (void)keyMaterial2, (void)value1, (void)value2, (void)cont, (void)srtpValue;
    // Suites 0 and 2 are accepted without setup; any other suite fails.
    if (srtp == 0 || srtp == 2) return 0;
    MG_ERROR("Line %d: SRTP suite %d asked for, this media gateway has no SRTP", static_cast<int>(m_wLine),
             static_cast<int>(srtp));
    return 1;
}

void CMGTermination::SetT38Bypass(BOOL on) {
    m_bT38Bypass = on;
    if (m_pFaxReceiver) m_pFaxReceiver->SetT38Bypass(on);
}

DWORD CMGTermination::GetLastReceiveTime() const {
    // Returns 0 while the line is stopped, on hold, silent, or in T.38.
    if (m_dwState != Started || m_bHold || m_bSilence || m_dwT38Mode) return 0;
    return m_dwLastReceiveTick;
}

const char* CMGTermination::GetT38Log() const {
    // An empty log is returned as null.
    return m_strT38Log.GetLength() == 0 ? nullptr : static_cast<const char*>(m_strT38Log);
}

void CMGTermination::AppendToT38Log(const char* text) { m_strT38Log += text; }

DWORD CMGTermination::GetRTCPRecords(RTCPRecord* out, DWORD* count, DWORD* figures) {
    const DWORD requested = count ? *count : 0;
    if (count) *count = 0;
    // The count stays 0 when the line is stopped, RTCP is off, or no records exist.
    if (m_dwState != Started || m_settings.m_dwRTCPInterval == 0 || !m_pRTCPRecords) return 0;
    if (figures) std::memcpy(figures, &m_rtcpFigures, sizeof(m_rtcpFigures));
    BYTE scratch[kMaxDatagram];
    BuildRTCPReport(scratch, false);
    if (!out || !count) return 0;
    // After a wrap the oldest record is at the next index. For example, with 720 slots and next
    // index 5, slots 5 to 719 are copied and then 0 to 4, up to the count asked for.
    if (m_dwRTCPWrapCount > 0) {
        const DWORD n = requested < m_dwMaxRTCPRecords ? requested : m_dwMaxRTCPRecords;
        for (DWORD i = 0; i < n; ++i) out[i] = m_pRTCPRecords[(m_dwRTCPNextIndex + i) % m_dwMaxRTCPRecords];
        *count = n;
    } else {
        const DWORD n = requested < m_dwRTCPNextIndex ? requested : m_dwRTCPNextIndex;
        for (DWORD i = 0; i < n; ++i) out[i] = m_pRTCPRecords[i];
        *count = n;
    }
    return 0;
}

DWORD CMGTermination::GetSessionStatistics(MGSessionStatistics* out, BOOL withRoundTrip, BOOL withJitter) {
    if (m_dwState != Started || !out) return 0;
    if (withRoundTrip && m_pConnection) {
        // The connection's values are divided by 8, and a value of 0 or below is reported as 0.
        const LONG mean = m_pConnection->GetMeanRoundTrip() / 8;
        const LONG peak = m_pConnection->GetPeakRoundTrip() / 8;
        out->dwRoundTripMean = mean > 0 ? static_cast<DWORD>(mean) : 0;
        out->dwRoundTripPeak = peak > 0 ? static_cast<DWORD>(peak) : 0;
    }
    if (withJitter && m_pJitterBuffer) m_pJitterBuffer->GetSessionStatistics(out);
    return 0;
}

DWORD CMGTermination::GetSNMPStatistics(SNMPStatistics* out, BOOL reset, BOOL withRoundTrip, BOOL withJitter) {
    // A reset clears only the jitter buffer's SNMP figures and leaves out untouched.
    if (reset) {
        if (m_pJitterBuffer) m_pJitterBuffer->GetSNMPStatistics(nullptr, TRUE);
        return 0;
    }
    if (!out) return 0;
    if (withRoundTrip && m_pConnection) {
        const LONG mean = m_pConnection->GetMeanRoundTrip() / 8;
        const LONG peak = m_pConnection->GetPeakRoundTrip() / 8;
        out->dwRoundTripMean = mean > 0 ? static_cast<DWORD>(mean) : 0;
        out->dwRoundTripPeak = peak > 0 ? static_cast<DWORD>(peak) : 0;
    }
    if (withJitter && m_pJitterBuffer) m_pJitterBuffer->GetSNMPStatistics(out, FALSE);
    return 0;
}
