// The receive direction of a stream end: reading the line's sockets and the checks every
// received packet or record passes before its media goes into the jitter buffer or the fax
// relay: source, format, the drop settings, and the receive side of RFC 2833 events.
#include <cstring>

#include "media/cmgtermination.h"
#include "media/dynamicjitterbuffer.h"
#include "media/lineactivity.h"
#include "mgreport.h"
#include "platform/tickcount.h"

namespace {

constexpr const char* kSourceFile = "cmgtermination";
constexpr DWORD kRTPHeader = 12;
constexpr BYTE kComfortNoisePT = 13;  // RFC 3389
constexpr BYTE kPCMU = 0;
constexpr BYTE kPCMA = 8;

// The two reports of a malformed RTP packet are made once per run of the program.
bool g_bFormatReported = false;

WORD Get16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD Get32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }

void Put16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
void Put32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Sources

bool CMGTermination::IsAcceptableNewSource(DWORD sourceAddress) const {
    if (m_bLearnFromAnySender) return true;
    // The address the stream already comes from may change its port (a NAT rebinding).
    if (sourceAddress == m_dwExpectedSource) return true;
    // The peer's address as the signalling gave it, from any port (the peer sits behind a NAT).
    if (m_dwSignalledRecvAddress != 0 && sourceAddress == m_dwSignalledRecvAddress) return true;
    if (m_dwSignalledSendToAddress != 0 && sourceAddress == m_dwSignalledSendToAddress) return true;
    const DWORD bits = m_settings.m_dwCompareSIPRTPBits > 32 ? 32 : m_settings.m_dwCompareSIPRTPBits;
    if (m_dwTrustedAddress != 0 && bits != 0) {
        const DWORD mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
        if ((NetToHost32(sourceAddress) & mask) == (NetToHost32(m_dwTrustedAddress) & mask)) return true;
    }
    return false;
}

// The T.38 port's sender must be the peer: its signalled (or learned) T.38 address and port.
// Where the answer signalled no T.38 port, the ports the peer's media description makes known
// stand for it: its RTP port (T.38 on the RTP port) and that port + 2 (T.38 on its own port, the
// plan this side follows), at the peer's media address; never any other port of its host, where
// another program's datagram would end the voice stream for good. While the peer is learned, an
// address RTP would learn from, from any port (a NAT gives the fax stream a mapping of its own).
bool CMGTermination::IsT38Peer(DWORD sourceAddress, WORD sourcePort) const {
    if (sourceAddress == m_remoteT38.Address() && sourcePort == m_remoteT38.Port()) return true;
    if (m_dwDirection == SendReceiveLearn) return IsAcceptableNewSource(sourceAddress);
    if (m_remoteT38.Port() != 0) return false;
    if (sourceAddress != m_dwExpectedSource && sourceAddress != m_remoteT38.Address()) return false;
    const WORD rtp = m_wExpectedSourcePort;
    return rtp != 0 && (sourcePort == rtp || sourcePort == static_cast<WORD>(rtp + 2));
}

// The payload types of a voice call as it was answered: its coder's (either law of G.711 on a
// G.711 call, as the frames this side sends may be in either), the received events', comfort
// noise, and the data types while a modem may switch to them. The calls whose coder is one of
// the system's own (data, fax, T.38, no media) or none it knows take every type.
bool CMGTermination::IsAnsweredPayloadType(BYTE payloadType) const {
    switch (m_dwCoderCode) {
    case Dralux::kCoderG711MuLaw:
    case Dralux::kCoderG711ALaw:
        if (payloadType == kPCMU || payloadType == kPCMA) return true;
        break;
    case Dralux::kCoderG729:
    case Dralux::kCoderG723: break;
    default: return true;
    }
    if (payloadType == m_bCoderPayloadType || payloadType == m_bRFC2833RecvPT || payloadType == kComfortNoisePT)
        return true;
    return m_bModem && (payloadType == 99 || payloadType == 102 || payloadType == 103);
}

void CMGTermination::LearnSource(DWORD sourceAddress, WORD sourcePort) {
    m_wSendToPort = sourcePort;
    m_wExpectedSourcePort = sourcePort;
    FormatIPv4Address(sourceAddress, m_szSendTo);
    std::memcpy(m_szExpectedSource, m_szSendTo, sizeof(m_szExpectedSource));
    m_dwSendToAddress = sourceAddress;
    m_dwExpectedSource = sourceAddress;
    if (m_dwKind == KindRTP || m_dwKind == KindSinglePort) m_remoteRTP = CSocketAddress(sourceAddress, sourcePort);
}

bool CMGTermination::SourceCheck(DWORD sourceAddress, WORD sourcePort, BOOL eventSetting, bool* learned) {
    *learned = false;
    const bool isExpected = sourceAddress == m_dwExpectedSource && sourcePort == m_wExpectedSourcePort;
    if (m_dwDirection == SendReceiveLearn) {
        // The addresses and their texts change only when the source does.
        if (isExpected && sourceAddress == m_dwSendToAddress && sourcePort == m_wSendToPort) return true;
        if (!IsAcceptableNewSource(sourceAddress)) {
            if (m_bReportOnce && eventSetting) {
                MG_WARNING(
                    "RTP source IP:port doesn't match received IP = %d, expected IP = %d, trusted IP = %d"
                    "received port = %d, expected port = %d, SDP = %d : %d ",
                    static_cast<int>(sourceAddress), static_cast<int>(m_dwExpectedSource),
                    static_cast<int>(m_dwTrustedAddress), static_cast<int>(sourcePort),
                    static_cast<int>(m_wExpectedSourcePort), static_cast<int>(m_dwSignalledRecvAddress),
                    static_cast<int>(m_wSignalledRecvPort));
            }
            m_bReportOnce = 0;
            return false;
        }
        LearnSource(sourceAddress, sourcePort);
        *learned = true;
        return true;
    }
    if (!isExpected) {
        if (m_bReportOnce && eventSetting) {
            MG_WARNING(
                "RTP source IP:port doesn't match received IP = %d, expected IP = %d, received port = %d, "
                "expected port = %d ",
                static_cast<int>(sourceAddress), static_cast<int>(m_dwExpectedSource), static_cast<int>(sourcePort),
                static_cast<int>(m_wExpectedSourcePort));
        }
        m_bReportOnce = 0;
        return false;
    }
    return true;
}

// The record kinds check their source only when it differs from the expected one.
DWORD CMGTermination::RecordSourceCheck(DWORD sourceAddress, WORD sourcePort, BOOL eventSetting) {
    if (sourceAddress == m_dwExpectedSource && sourcePort == m_wExpectedSourcePort) return 0;
    bool learned = false;
    if (!SourceCheck(sourceAddress, sourcePort, eventSetting, &learned)) return 1;
    return learned ? 2 : 0;
}

// -----------------------------------------------------------------------------------------------
// Sockets

// now: the tick count taken once by the socket read of this tick.
void CMGTermination::UpdateRTPActivity(bool received, DWORD* activity) {
    const DWORD now = m_dwNow;
    if (received) {
        m_dwLastRTPReceiveTick = now;
        if (activity) SetLineActivity(activity, 1);
    } else if (activity && TickElapsed(now, m_dwLastRTPReceiveTick) > m_dwLastCallRTPTimeout) {
        ClearLineActivity(activity, 1);
    }
}

// One datagram read from a socket: taken by the line (the peer's), refused (anyone else's, or
// nothing a line takes), or the end of this tick's reading (the fax bypass sees a fax packet on
// the RTP port). Without deliver nothing is looked at: every datagram counts as taken.
CMGTermination::DatagramOutcome CMGTermination::TakeDatagram(const SocketDatagram& d, DWORD role, BOOL deliver,
                                                             DWORD* activity) {
    if (d.bTruncated) return DatagramRefused;  // longer than any media packet: dropped whole
    const BYTE* packet = static_cast<const BYTE*>(d.pBuffer);
    const DWORD length = static_cast<DWORD>(d.nLength);
    const DWORD source = d.from.Address();
    const WORD port = d.from.Port();
    if (role == RoleT38 && deliver && length > 0) {
        // Only the peer switches the line to fax: a datagram from anyone else on the T.38 port
        // is dropped before it can end the voice stream, and changes nothing of the line.
        if (!IsT38Peer(source, port)) return DatagramRefused;
        UpdateRTPActivity(true, activity);
        m_dwT38Mode = 1;
        return RecvT38(packet, length, source, port) == 0 ? DatagramTaken : DatagramRefused;
    }
    UpdateRTPActivity(length > 0, activity);
    if (!deliver) return DatagramTaken;
    if (length == 0) return DatagramRefused;
    if (m_dwT38Mode == 0 && length >= 2 && packet[0] == 0 && packet[1] == 0 && m_bFaxBypass) return DatagramStops;
    const DWORD refused = m_dwT38Mode != 0 ? RecvT38(packet, length, source, port)
                                           : ReceiveRTP(packet, length, source, port, TRUE, m_dwNow);
    return refused == 0 ? DatagramTaken : DatagramRefused;
}

// A read that fails ends the socket's reading for this tick.
void CMGTermination::ReadFailed(DWORD* activity) {
    const int error = WSAGetLastError();
    if (activity) UpdateRTPActivity(false, activity);
    if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) MG_WARNING("recvfrom failed: WSAGetLastError()=%d", error);
}

// Reads what the socket holds, in batches: a batch that comes back short has emptied the
// socket. A tick takes at most kMaxDatagramsPerTick datagrams that the line takes (the peer's)
// and reads at most kMaxReadsPerTick in all: what the checks refuse (a stranger's flood) is read
// and dropped on the second bound only, so that it cannot keep the peer's packets waiting in the
// socket until they are late or the socket overflows. `taken` and `read` count what
// ReadFirstDatagram already took and read this tick. The batches keep to multiples of
// kReadBatch from the tick's first datagram, so that one read on its own changes none of them.
// A datagram that stops the reading drops the rest of its batch.
DWORD CMGTermination::ReadSocket(SOCKET socket, DWORD role, BOOL deliver, DWORD* activity, bool* stop, DWORD taken,
                                 DWORD read) {
    BYTE buffers[kReadBatch][kMaxDatagram];
    SocketDatagram datagrams[kReadBatch];
    for (DWORD i = 0; i < kReadBatch; ++i) {
        datagrams[i].pBuffer = buffers[i];
        datagrams[i].nCapacity = kMaxDatagram;
    }
    while (taken < kMaxDatagramsPerTick && read < kMaxReadsPerTick) {
        DWORD asked = kReadBatch - read % kReadBatch;
        if (asked > kMaxDatagramsPerTick - taken) asked = kMaxDatagramsPerTick - taken;
        if (asked > kMaxReadsPerTick - read) asked = kMaxReadsPerTick - read;
        const int got = SocketRecvFromMany(socket, datagrams, asked);
        if (got == SOCKET_ERROR) {
            ReadFailed(activity);
            return 0;
        }
        read += static_cast<DWORD>(got);
        for (int i = 0; i < got; ++i) {
            const DatagramOutcome outcome = TakeDatagram(datagrams[i], role, deliver, activity);
            if (outcome == DatagramStops) {
                *stop = true;
                return 1;
            }
            if (outcome == DatagramTaken) ++taken;
        }
        if (static_cast<DWORD>(got) < asked) break;
    }
    return 0;
}

bool CMGTermination::ReadFirstDatagram(DWORD slot, DWORD* activity, DWORD now) {
    const DWORD index = m_dwLocalAddressIndex;
    if (slot != RoleRTP * kMaxLocalAddresses + index) return false;
    if (!m_sockets.readySet || index >= m_dwLocalAddressCount || index >= kMaxLocalAddresses) return false;
    const SOCKET socket = m_sockets.rtp[index];
    const bool readRTP = m_dwT38Mode == 0 || m_wT38Port == m_wRTPPort;
    if (socket == INVALID_SOCKET || !readRTP) return false;
    TakeReady(RoleRTP, index);  // any mark the socket has is this read's
    m_dwNow = now;
    BYTE buffer[kMaxDatagram];
    SocketDatagram d;
    d.pBuffer = buffer;
    d.nCapacity = sizeof(buffer);
    d.nLength = SocketRecvFrom(socket, buffer, sizeof(buffer), &d.from);
    if (d.nLength == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEMSGSIZE) {
            ReadFailed(activity);
            m_dwPreRead = kMaxReadsPerTick;  // as a failed batch read: nothing more this tick
            return true;
        }
        d.bTruncated = true;  // taken off the queue, and dropped as a batch read drops it
    }
    m_dwPreRead = 1;
    const DatagramOutcome outcome = TakeDatagram(d, RoleRTP, TRUE, activity);
    m_dwPreTaken = outcome == DatagramTaken ? 1 : 0;
    if (outcome == DatagramStops) {
        // The datagrams a batch read would have taken with the stopping one go with it.
        m_bPreReadStop = true;
        SocketDatagram rest[kReadBatch - 1];
        for (SocketDatagram& r : rest) {
            r.pBuffer = buffer;  // the bytes are not looked at
            r.nCapacity = sizeof(buffer);
        }
        SocketRecvFromMany(socket, rest, kReadBatch - 1);
    }
    return true;
}

void CMGTermination::DropDatagrams(SOCKET socket) {
    BYTE buffer[kMaxDatagram];
    SocketDatagram datagrams[kReadBatch];
    for (DWORD i = 0; i < kReadBatch; ++i) {
        datagrams[i].pBuffer = buffer;  // the bytes are not looked at
        datagrams[i].nCapacity = sizeof(buffer);
    }
    for (DWORD taken = 0; taken < kMaxDatagramsPerTick;) {
        const int got = SocketRecvFromMany(socket, datagrams, kReadBatch);
        if (got == SOCKET_ERROR || static_cast<DWORD>(got) < kReadBatch) return;
        taken += static_cast<DWORD>(got);
    }
}

bool CMGTermination::TakeReady(DWORD role, DWORD index) {
    const DWORD bit = 1u << (role * kMaxLocalAddresses + index);
    if (!m_sockets.readySet) return true;  // no readiness set: every socket is worth a read
    if ((m_dwReadyMask.load(std::memory_order_relaxed) & bit) == 0) return false;
    m_dwReadyMask.fetch_and(~bit, std::memory_order_relaxed);
    return true;
}

void CMGTermination::DropReadySockets() {
    m_dwPreRead = 0;
    m_dwPreTaken = 0;
    m_bPreReadStop = false;
    if (!m_sockets.readySet || m_dwReadyMask.load(std::memory_order_relaxed) == 0) return;
    for (DWORD i = 0; i < m_dwLocalAddressCount && i < kMaxLocalAddresses; ++i) {
        if (m_sockets.rtp[i] != INVALID_SOCKET && TakeReady(RoleRTP, i)) DropDatagrams(m_sockets.rtp[i]);
        if (m_sockets.rtcp[i] != INVALID_SOCKET && TakeReady(RoleRTCP, i)) DropDatagrams(m_sockets.rtcp[i]);
        if (m_sockets.t38[i] != INVALID_SOCKET && TakeReady(RoleT38, i)) DropDatagrams(m_sockets.t38[i]);
    }
    m_dwReadyMask.store(0, std::memory_order_relaxed);
}

DWORD CMGTermination::RecvSockets(BOOL deliver, DWORD* activity) {
    return RecvSockets(deliver, activity, GetTickCount());
}

DWORD CMGTermination::RecvSockets(BOOL deliver, DWORD* activity, DWORD now) {
    m_dwNow = now;
    if (activity) {
        if (TickElapsed(m_dwNow, m_dwLastDuderarIrarudReceiveTick) > m_dwLastCallRTPTimeout)
            ClearLineActivity(activity, 2);
        if (TickElapsed(m_dwNow, m_dwLastDazuraVuvevReceiveTick) > m_dwLastCallRTPTimeout)
            ClearLineActivity(activity, 4);
    }
    const DWORD index = m_dwLocalAddressIndex;
    const bool readRTP = m_dwT38Mode == 0 || m_wT38Port == m_wRTPPort;
    const bool readT38 = m_wT38Port != m_wRTPPort && !m_bFaxBypass && m_dwT38Mode <= 1;
    // What ReadFirstDatagram read of the RTP socket in this tick; the socket is ready again
    // only when it holds more.
    const DWORD preRead = m_dwPreRead;
    const DWORD preTaken = m_dwPreTaken;
    bool stop = m_bPreReadStop;
    DWORD result = stop ? 1 : 0;
    bool rtpRead = preRead > 0;
    m_dwPreRead = 0;
    m_dwPreTaken = 0;
    m_bPreReadStop = false;
    for (DWORD i = 0; i < m_dwLocalAddressCount && i < kMaxLocalAddresses; ++i) {
        // Sockets of other local addresses, and sockets this tick does not read, are emptied so
        // that they do not stay ready; their datagrams would never be delivered.
        if (m_sockets.rtp[i] != INVALID_SOCKET && TakeReady(RoleRTP, i)) {
            if (i == index && readRTP && !stop) {
                rtpRead = true;
                result = ReadSocket(m_sockets.rtp[i], RoleRTP, deliver, activity, &stop, preTaken, preRead);
            } else if (i != index || !readRTP) {
                DropDatagrams(m_sockets.rtp[i]);
            }
        }
        if (m_sockets.t38[i] != INVALID_SOCKET && TakeReady(RoleT38, i)) {
            if (i == index && readT38 && !stop)
                ReadSocket(m_sockets.t38[i], RoleT38, deliver, activity, &stop, 0, 0);
            else if (i != index || !readT38)
                DropDatagrams(m_sockets.t38[i]);
        }
    }
    if (!rtpRead && readRTP) UpdateRTPActivity(false, activity);
    return result;
}

// Reads the RTCP socket in batches. Only the peer's reports count against the tick's budget:
// what others send is read and dropped, up to a bound of its own, so that a flood of strangers'
// datagrams cannot keep the peer's reports waiting in the socket.
DWORD CMGTermination::RecvRTCP(BOOL deliver) {
    DWORD result = 0;
    for (DWORD i = 0; i < m_dwLocalAddressCount && i < kMaxLocalAddresses; ++i) {
        if (m_sockets.rtcp[i] == INVALID_SOCKET || !TakeReady(RoleRTCP, i)) continue;
        const bool read =
            i == m_dwLocalAddressIndex && m_wRTCPPort != 0 && m_wRTCPPort != 0xFFFF && m_settings.m_dwRTCPInterval != 0;
        if (!read) {
            DropDatagrams(m_sockets.rtcp[i]);
            continue;
        }
        BYTE buffers[kReadBatch][kMaxDatagram];
        SocketDatagram datagrams[kReadBatch];
        for (DWORD k = 0; k < kReadBatch; ++k) {
            datagrams[k].pBuffer = buffers[k];
            datagrams[k].nCapacity = kMaxDatagram;
        }
        DWORD taken = 0;
        for (DWORD readCount = 0; taken < kMaxRTCPReportsPerTick && readCount < kMaxReadsPerTick;) {
            const int got = SocketRecvFromMany(m_sockets.rtcp[i], datagrams, kReadBatch);
            if (got == SOCKET_ERROR) break;
            readCount += static_cast<DWORD>(got);
            for (int k = 0; k < got; ++k) {
                const SocketDatagram& d = datagrams[k];
                if (!deliver || d.bTruncated || d.nLength <= 0) continue;
                const DWORD r = ProcessRTCPPacket(static_cast<const BYTE*>(d.pBuffer), static_cast<DWORD>(d.nLength),
                                                  d.from.Address(), d.from.Port(), d.qwReceivedNs);
                if (r == 0) ++taken;
                result = r;
            }
            if (static_cast<DWORD>(got) < kReadBatch) break;
        }
    }
    return result;
}

// -----------------------------------------------------------------------------------------------
// RTP

void CMGTermination::StartRFC2833Event(BYTE digit, WORD duration) {
    m_dwRecvEventState = EventActive;
    m_dwLastEventRecvClock = m_dwClock;
    m_dwForeignPackets = 0;
    m_wLastDuration = duration;
    m_dwShortEventFrames = 0;
    m_bEventDigit = digit;
    if (m_pJitterBuffer) m_pJitterBuffer->Restart(DynamicJitterBuffer::kKeepLine);
    EmptyReceiveQueue();
    m_bLastFrameByte0 = Dralux::kSubtypeSilence;
}

DWORD CMGTermination::ProcessMedia(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength,
                                   const BYTE* payload, DWORD payloadLength, BYTE payloadType, WORD sequence,
                                   DWORD timestamp, WORD active) {
    const WORD delta = m_bFirstPacket ? 0 : static_cast<WORD>(sequence - m_wLastSequence);
    const bool late = delta > 65436;  // 1 to 99 behind the last number

    // Comfort noise (RFC 3389) is numbered in the stream's sequence as voice is (RFC 3550) and
    // goes to the jitter buffer as voice does, whatever its number: there a silence after a loss,
    // noise that overtakes voice and a repeated noise packet count as the loss, the out-of-order
    // packet and the duplicate they are. The playout reads the noise level from it.
    if (payloadType == 0 && m_dwCoderCode == Dralux::kCoderNoMedia) return 1;
    const bool isEvent = payloadType == m_bRFC2833RecvPT;
    if (isEvent && payloadLength < 4) return 1;

    bool toJitterBuffer = false;
    BYTE digit = 0;
    bool endBit = false;
    WORD duration = 0;
    if (isEvent) {
        digit = Dralux::EventToDigit(payload[0]);
        endBit = (payload[1] & 0x80) != 0;
        duration = Get16(payload + 2);
    }
    switch (m_dwRecvEventState) {
    case EventIdle:
        if (!isEvent)
            toJitterBuffer = true;
        else if (!late && (!endBit || m_settings.m_bEnableEndPacketRFC2833))
            StartRFC2833Event(digit, duration);
        break;
    case EventActive:
        if (late) break;
        if (isEvent) {
            m_dwLastEventRecvClock = m_dwClock;
            m_dwForeignPackets = 0;
            if (digit != m_bEventDigit) {
                m_dwRecvEventState = EventEnding;
                m_dwEndFramesLeft = 2;
                m_dwShortEventFrames = 0;
            } else if (endBit) {
                if (m_settings.m_bEnableShortRFC2833 && m_wLastDuration == 0 && duration >= 320 &&
                    m_dwFrameSamples > 0) {
                    DWORD frames = duration / m_dwFrameSamples;
                    if (frames > 6) --frames;
                    m_dwShortEventFrames = frames;
                }
                m_dwRecvEventState = EventEnding;
                m_dwEndFramesLeft = 2;
            }
            m_wLastDuration = duration;
        } else if (++m_dwForeignPackets >= 3) {
            m_dwRecvEventState = EventEnding;
            m_dwEndFramesLeft = 2;
            m_dwShortEventFrames = 0;
            m_wLastDuration = 0;
        }
        break;
    case EventEnding: break;
    case EventAfterEnd:
        if (late) break;
        if (isEvent) {
            if (!endBit) StartRFC2833Event(digit, duration);
        } else {
            m_dwRecvEventState = EventIdle;
            toJitterBuffer = true;
        }
        break;
    default: break;
    }

    if (toJitterBuffer && m_pJitterBuffer) {
        if (m_pJitterBuffer->CopyInFrame(header, headerLength, data, dataLength, sequence, timestamp, active) ==
            DynamicJitterBuffer::kFull)
            m_pJitterBuffer->Restart(DynamicJitterBuffer::kKeepLine);
    }
    if (!late || m_bFirstPacket) m_wLastSequence = sequence;
    m_bFirstPacket = 0;
    return 0;
}

DWORD CMGTermination::RecvRTP(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort,
                              BOOL checkSource) {
    return ReceiveRTP(packet, length, sourceAddress, sourcePort, checkSource, GetTickCount());
}

DWORD CMGTermination::ReceiveRTP(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort,
                                 BOOL checkSource, DWORD now) {
    m_dwLastReceiveTick = now;
    if (!m_bFull || m_dwDirection == SendOnly || !packet) return 1;
    if (length < kRTPHeader) return 1;
    if (checkSource) {
        bool learned = false;
        if (!SourceCheck(sourceAddress, sourcePort, m_settings.m_bEnableRTPSourceIPEvent, &learned)) return 1;
    }
    // A type the answer did not include is no part of the call: neither played nor counted,
    // and its SSRC is not taken for the peer's.
    if ((packet[0] >> 6) == 2 && !IsAnsweredPayloadType(packet[1] & 0x7F)) return 1;
    if (m_dwPacketsNotAccepted < m_settings.m_dwDropFirstRTPPacketsFromXIP) {
        ++m_dwPacketsNotAccepted;
        return 1;
    }
    std::memcpy(m_abReceivedSSRC, packet + 8, 4);
    if ((packet[0] >> 6) != 2) {
        if (!g_bFormatReported) {
            g_bFormatReported = true;
            MG_WARNING("RTP packet was dropped. Version != 2. IP=%s, port=%d, length=%d, control=%d", m_szSendTo,
                       static_cast<int>(sourcePort), static_cast<int>(length), static_cast<int>(packet[0]));
        }
        return 1;
    }
    const bool padding = (packet[0] & 0x20) != 0;
    const bool extension = (packet[0] & 0x10) != 0;
    const DWORD csrcCount = packet[0] & 0x0F;
    if ((padding && m_settings.m_bDropRTPPadding) || (extension && m_settings.m_bDropRTPExtension) ||
        (csrcCount && m_settings.m_bDropRTPCSRC)) {
        if (!g_bFormatReported) {
            g_bFormatReported = true;
            MG_WARNING("RTP packet with padding/extension was dropped. IP=%s, port=%d, length=%d, control=%d",
                       m_szSendTo, static_cast<int>(sourcePort), static_cast<int>(length), static_cast<int>(packet[0]));
        }
        return 1;
    }
    DWORD packetLength = length;
    if (padding) {
        const DWORD pad = packet[length - 1];
        if (pad > length - kRTPHeader) return 1;
        packetLength -= pad;
    }
    DWORD headerLength = kRTPHeader + 4 * csrcCount;
    if (headerLength > packetLength) return 1;
    if (extension) {
        if (headerLength + 4 > packetLength) return 1;
        headerLength += 4 + 4 * DWORD(Get16(packet + headerLength + 2));
        if (headerLength > packetLength) return 1;
    }
    return ProcessMedia(nullptr, 0, packet, packetLength, packet + headerLength, packetLength - headerLength,
                        packet[1] & 0x7F, Get16(packet + 2), Get32(packet + 4), 1);
}

// -----------------------------------------------------------------------------------------------
// T.38 and single-port RTP

DWORD CMGTermination::RecvT38(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort) {
    m_dwLastReceiveTick = GetTickCount();
    if (!m_bFull || m_dwDirection == SendOnly || !packet || length == 0) return 1;
    if (m_bFirstT38) {
        if (packet[0] == 0x80) return 0;  // RTP still arriving from before the switch to fax
        if (packet[0] != 0) m_bFirstT38 = 0;
    }
    const bool learn = m_dwKind == KindRTP && m_dwDirection == SendReceiveLearn;
    if (learn && !(sourceAddress == m_dwExpectedSource && sourcePort == m_wExpectedSourcePort)) {
        // The fax stream follows its sender only as far as the RTP stream would.
        if (!IsAcceptableNewSource(sourceAddress)) return 1;
    }
    if (m_pFaxReceiver) {
        if (m_bT38Bypass || m_dwCoderCode == Dralux::kCoderT38)
            m_pFaxReceiver->ReceivePassThrough(packet, length);
        else
            m_pFaxReceiver->ReceivePacket(packet, length);
    }
    if (learn) {
        if (sourceAddress != m_dwSendToAddress || sourcePort != m_wSendToPort) LearnSource(sourceAddress, sourcePort);
        m_remoteT38 = CSocketAddress(sourceAddress, sourcePort);
    }
    return 0;
}

DWORD CMGTermination::RecvSinglePortRTP(const BYTE* packet, DWORD length, BOOL isT38, DWORD sourceAddress,
                                        WORD sourcePort, BOOL deliver) {
    if (!isT38) {
        if (m_dwT38Mode == 0 && deliver) RecvRTP(packet, length, sourceAddress, sourcePort, TRUE);
    } else {
        if (m_dwT38Mode == 0) m_dwT38Mode = 1;
        if (deliver) RecvT38(packet, length, sourceAddress, sourcePort);
    }
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Records of the aggregated kinds: each is rebuilt behind a 12-byte RTP header, so that the
// jitter buffer and the depacketiser see RTP packets only.

DWORD CMGTermination::RecvAggregatedRTP(const BYTE* record, DWORD length, DWORD sourceAddress, WORD sourcePort,
                                        DWORD version, DWORD datagramTimestamp) {
    m_dwLastReceiveTick = GetTickCount();
    if (!m_bFull || m_dwDirection == SendOnly || !record) return 1;
    if (m_dwKind == KindRTP || m_dwKind == KindDuderarIrarud) return 1;
    const bool isExpected = sourceAddress == m_dwExpectedSource && sourcePort == m_wExpectedSourcePort;
    if (m_dwDirection == SendReceiveLearn) {
        if (!isExpected) {
            if (!IsAcceptableNewSource(sourceAddress)) {
                if (m_bReportOnce && m_settings.m_bEnableARTPSourceIPEvent)
                    MG_WARNING(
                        "ARTP source IP or port doesn't match received IP = %d, expected IP = %d, "
                        "received port = %d, expected port = %d ",
                        static_cast<int>(sourceAddress), static_cast<int>(m_dwExpectedSource),
                        static_cast<int>(sourcePort), static_cast<int>(m_wExpectedSourcePort));
                m_bReportOnce = 0;
                return 1;
            }
            LearnSource(sourceAddress, sourcePort);
            return 2;
        }
    } else if (isExpected) {
        m_dwPrevExpectedSource = 0xFFFFFFFF;
        m_wPrevExpectedSourcePort = 0;
    } else if (!(sourceAddress == m_dwPrevExpectedSource && sourcePort == m_wPrevExpectedSourcePort)) {
        if (m_bReportOnce && m_settings.m_bEnableARTPSourceIPEvent)
            MG_WARNING(
                "ARTP source IP or port doesn't match received IP = %d, expected IP = %d, received port = %d, "
                "expected port = %d ",
                static_cast<int>(sourceAddress), static_cast<int>(m_dwExpectedSource), static_cast<int>(sourcePort),
                static_cast<int>(m_wExpectedSourcePort));
        m_bReportOnce = 0;
        return 1;
    }

    const DWORD headerLength = version == 1 ? 12 : 8;
    if (length < headerLength || length >= 256 || record[0] != length) {
        MG_ERROR("Aggregated RTP has invalid length. received length = %d, inband length = %d",
                 static_cast<int>(length), length ? static_cast<int>(record[0]) : 0);
        return 1;
    }
    const BYTE* ids = record + (version == 1 ? 8 : 4);
    if (Get16(ids) != m_wLocalId || Get16(ids + 2) != m_wRemoteId) {
        if (m_dwDebugLevel >= 2)
            MG_ERROR(
                "***debug*** Line ID doesn't match received remote = %d, local = %d, received local = %d, "
                "remote = %d ",
                static_cast<int>(m_wRemoteId), static_cast<int>(m_wLocalId), static_cast<int>(Get16(ids)),
                static_cast<int>(Get16(ids + 2)));
        return 1;
    }
    const WORD sequence = Get16(record + 2);
    const DWORD timestamp = version == 1 ? Get32(record + 4) : datagramTimestamp;
    BYTE header[kRTPHeader];
    header[0] = 0xC0;
    header[1] = record[1];
    Put16(header + 2, sequence);
    Put32(header + 4, timestamp);
    std::memcpy(header + 8, ids, 4);
    if (m_pJitterBuffer &&
        m_pJitterBuffer->CopyInFrame(header, kRTPHeader, record + headerLength, length - headerLength, sequence,
                                     timestamp, static_cast<WORD>(record[1] >> 7)) == DynamicJitterBuffer::kFull)
        m_pJitterBuffer->Restart(DynamicJitterBuffer::kKeepLine);
    return 0;
}

DWORD CMGTermination::RecvDuderarIrarud(const BYTE* record, DWORD length, DWORD sourceAddress, WORD sourcePort) {
    m_dwLastReceiveTick = GetTickCount();
    if (!m_bFull || m_dwDirection == SendOnly || !record) return 1;
    if (m_dwKind != KindDuderarIrarud) return 1;
    m_dwLastDuderarIrarudReceiveTick = m_dwLastReceiveTick;
    const DWORD source = RecordSourceCheck(sourceAddress, sourcePort, m_settings.m_bEnableTPSourceIPEvent);
    if (source == 1) return 1;
    if (length < 6) return source;

    const BYTE byte = record[4];
    const BYTE step = static_cast<BYTE>(byte - m_bLastSequenceByte);
    if (byte < 32 && m_bLastSequenceByte > 224 && step < 32)
        m_dwExtendedSequence += 256;
    else if (byte > 224 && m_bLastSequenceByte < 32 && step > 224)
        m_dwExtendedSequence -= 256;
    m_dwExtendedSequence = (m_dwExtendedSequence & ~0xFFu) | byte;
    m_bLastSequenceByte = byte;
    const DWORD timestamp = m_dwExtendedSequence * 160;

    const DWORD type = (record[1] >> 3) & 7;
    const DWORD codec = record[2] & 0x0F;
    const DWORD id = (DWORD(record[3]) << 4) | (record[2] >> 4);
    const DWORD payloadLength = record[5];
    if (type == 0 && payloadLength == (codec == 3 ? 2u : 1u) && m_pJitterBuffer) m_pJitterBuffer->ResetJitterEstimate();
    if (payloadLength != length - 6 || length >= 262) {
        MG_ERROR("DuderarIrarud has invalid length. received length = %d, inband length = %d + 6",
                 static_cast<int>(length), static_cast<int>(payloadLength));
        return source ? source : 1;
    }
    if (id != (m_wLocalId & 0x0FFFu)) {
        if (m_dwDebugLevel >= 2)
            MG_ERROR("***debug*** Line ID doesn't match received session id = %d, local = %d", static_cast<int>(id),
                     static_cast<int>(m_wLocalId));
        return source ? source : 1;
    }
    BYTE payloadType;
    switch (type) {
    case 6:
        if (m_bFaxBypass) return source ? source : 1;
        m_dwT38Mode = 1;
        RecvT38(record + 6, payloadLength, sourceAddress, sourcePort);
        return source;
    case 0:
        switch (codec) {
        case 1:
        case 2: payloadType = 4; break;
        case 3: payloadType = 18; break;
        case 4: payloadType = 8; break;
        case 5: payloadType = 0; break;
        default: MG_WARNING("Unknown DuderarIrarud codec %d", static_cast<int>(codec)); return source ? source : 1;
        }
        break;
    case 3:
    case 4:
        if (!m_bModem) return source ? source : 1;
        payloadType = 103;
        m_bDuderarIrarudDataType = static_cast<BYTE>(type);
        break;
    default: MG_WARNING("Unknown DuderarIrarud type %d", static_cast<int>(type)); return source ? source : 1;
    }
    BYTE header[kRTPHeader];
    header[0] = 0xC0;
    header[1] = payloadType;
    Put16(header + 2, static_cast<WORD>(m_dwExtendedSequence));
    Put32(header + 4, timestamp);
    Put16(header + 8, static_cast<WORD>(id));
    header[10] = header[11] = 0;
    if (m_pJitterBuffer && m_pJitterBuffer->CopyInFrame(header, kRTPHeader, record + 6, payloadLength,
                                                        static_cast<WORD>(m_dwExtendedSequence), timestamp,
                                                        1) == DynamicJitterBuffer::kFull)
        m_pJitterBuffer->Restart(DynamicJitterBuffer::kKeepLine);
    return source;
}

DWORD CMGTermination::RecvDazuraVuvev(const BYTE* payload, DWORD payloadLength, BYTE marker, BYTE payloadType,
                                      BYTE flag, WORD sequence, DWORD timestamp, DWORD sourceAddress, WORD sourcePort) {
    m_dwLastReceiveTick = GetTickCount();
    if (!m_bFull || m_dwDirection == SendOnly || !payload) return 1;
    if (m_dwKind != KindDazuraVuvev) return 1;
    m_dwLastDazuraVuvevReceiveTick = m_dwLastReceiveTick;
    const DWORD source = RecordSourceCheck(sourceAddress, sourcePort, m_settings.m_bEnablePSSourceIPEvent);
    if (source == 1) return 1;

    if (marker == 0 && payloadType == 0 && flag == 0 && sequence == 0xFFFF && timestamp == 0xFFFFFFFF) {
        if (m_bFaxBypass) return source ? source : 1;
        m_dwT38Mode = 1;
        RecvT38(payload, payloadLength, sourceAddress, sourcePort);
        return source;
    }
    // A peer whose bit 10 of the sequence and timestamp flips is followed back onto its stream.
    if (m_bFirstDazuraVuvev) {
        m_bFirstDazuraVuvev = 0;
    } else {
        const WORD seqStep = static_cast<WORD>(sequence - m_wLastDazuraVuvevSequence);
        if (seqStep >= 1025 && seqStep <= 1027)
            sequence = static_cast<WORD>(sequence - 1024);
        else if (seqStep >= 65536 - 1023 && seqStep <= 65536 - 1021)
            sequence = static_cast<WORD>(sequence + 1024);
        const DWORD tsStep = timestamp - m_dwLastDazuraVuvevTimestamp;
        if (tsStep == 1184)
            timestamp -= 1024;
        else if (tsStep == static_cast<DWORD>(-864))
            timestamp += 1024;
    }
    m_wLastDazuraVuvevSequence = sequence;
    m_dwLastDazuraVuvevTimestamp = timestamp;

    BYTE header[kRTPHeader];
    header[0] = 0xC0;
    header[1] = payloadType & 0x7F;
    Put16(header + 2, sequence);
    Put32(header + 4, timestamp);
    Put16(header + 8, m_wLocalId);
    header[10] = header[11] = 0;
    const DWORD result = ProcessMedia(header, kRTPHeader, payload, payloadLength, payload, payloadLength,
                                      payloadType & 0x7F, sequence, timestamp, 1);
    return source ? source : result;
}

DWORD CMGTermination::RecvXRTP(const BYTE* packet, DWORD length, DWORD sourceAddress, WORD sourcePort) {
    m_dwLastReceiveTick = GetTickCount();
    if (!m_bFull || m_dwDirection == SendOnly || !packet) return 1;
    if (m_dwKind != KindXRTP) return 1;
    const DWORD source = RecordSourceCheck(sourceAddress, sourcePort, m_settings.m_bEnablePSSourceIPEvent);
    if (source == 1) return 1;
    if (length > 1 && packet[0] == 0 && packet[1] == 0) {
        if (m_bFaxBypass) return source ? source : 1;
        m_dwT38Mode = 1;
    }
    DWORD result;
    if (m_dwT38Mode) {
        if (m_bFaxBypass) return source ? source : 1;
        result = RecvT38(packet, length, sourceAddress, sourcePort);
    } else {
        result = RecvRTP(packet, length, sourceAddress, sourcePort, FALSE);
    }
    return source ? source : result;
}

void CMGTermination::MarkDuderarIrarudActivity(DWORD* activity) {
    m_dwLastDuderarIrarudReceiveTick = GetTickCount();
    if (activity) SetLineActivity(activity, 2);
}

void CMGTermination::MarkDazuraVuvevActivity(DWORD* activity) {
    m_dwLastDazuraVuvevReceiveTick = GetTickCount();
    if (activity) SetLineActivity(activity, 4);
}
