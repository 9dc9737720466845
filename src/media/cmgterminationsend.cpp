// The send direction of a stream end: the plain RTP packetiser, the RFC 2833 event sender, the
// fax frame path and the send dispatch by packet kind.
#include <cstring>

#include "media/cmgmanager.h"
#include "media/cmgtermination.h"
#include "media/dtmftone.h"
#include "mgreport.h"

namespace {

constexpr const char* kSourceFile = "cmgtermination";
constexpr DWORD kRTPHeader = 12;
// Three seconds of the data handler sending no digit frame end an event.
constexpr DWORD kDigitSilenceSamples = 24000;

void PutHeader(BYTE* packet, BYTE payloadTypeByte, WORD sequence, DWORD timestamp, const BYTE ssrc[4]) {
    packet[0] = 0x80;
    packet[1] = payloadTypeByte;
    packet[2] = static_cast<BYTE>(sequence >> 8);
    packet[3] = static_cast<BYTE>(sequence);
    packet[4] = static_cast<BYTE>(timestamp >> 24);
    packet[5] = static_cast<BYTE>(timestamp >> 16);
    packet[6] = static_cast<BYTE>(timestamp >> 8);
    packet[7] = static_cast<BYTE>(timestamp);
    std::memcpy(packet + 8, ssrc, 4);
}

}  // namespace

SOCKET CMGTermination::SendSocket() const {
    if (m_hAltSendSocket != INVALID_SOCKET) return m_hAltSendSocket;
    return m_sockets.rtp[m_dwLocalAddressIndex];
}

int CMGTermination::SendPacket(const BYTE* packet, DWORD length, const CSocketAddress& to, SOCKET socket) {
    if (to.Address() == 0 || to.Port() == 0 || socket == INVALID_SOCKET) return 0;
    const int sent = SocketSendTo(socket, packet, length, to);
    if (sent == static_cast<int>(length)) return static_cast<int>(length * 8);
    if (sent == SOCKET_ERROR) {
        MG_ERROR("Sendto failed, WSAGetLastError=%d, IPAddr=%s, port=%d", WSAGetLastError(), m_szSendTo,
                 static_cast<int>(to.Port()));
    } else {
        MG_ERROR("Sendto sent %d bytes expected %d bytes", sent, static_cast<int>(length));
    }
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Dispatch

int CMGTermination::SendData(BYTE* frame, int length, DWORD clock, BYTE** lastRecord) {
    if (length < 0 || !Dralux::IsWellFormed(frame, static_cast<DWORD>(length))) {
        MG_ERROR("Line %d: malformed frame of %d bytes refused", static_cast<int>(m_wLine), length);
        return 0;
    }
    switch (m_dwKind) {
    case KindRTP: {
        if (m_bHold) return 0;
        if (m_dwDirection == SendReceiveLearn && (m_wSendToPort == 0 || m_dwSendToAddress == 0)) return 0;
        BYTE packet[kPacketBuffer];
        int bits = 0;
        for (int round = 0; round < 2; ++round) {
            DWORD packetLength = sizeof(packet);
            BOOL retransmit = 0;
            if (PacketizeRTP(frame, static_cast<DWORD>(length), packet, &packetLength, clock, &retransmit) != 0)
                return bits;
            const bool toRTP = m_dwT38Mode == 0 || m_wT38Port == m_wRTPPort;
            const CSocketAddress& to = toRTP ? m_remoteRTP : m_remoteT38;
            const SOCKET socket = toRTP ? SendSocket() : m_sockets.t38[m_dwLocalAddressIndex];
            bits = 0;
            for (int copy = 0; copy < (retransmit ? 3 : 1); ++copy)
                bits += SendPacket(packet, packetLength, to, socket);
            if (!retransmit) break;
        }
        MaybeSendRTCP(clock);
        return bits;
    }
    case KindSinglePort: {
        if (m_bHold) return 0;
        if (m_dwDirection == SendReceiveLearn && m_dwSendToAddress == 0) return 0;
        BYTE packet[kPacketBuffer];
        DWORD packetLength = sizeof(packet);
        BOOL retransmit = 0;
        if (PacketizeRTP(frame, static_cast<DWORD>(length), packet, &packetLength, clock, &retransmit) != 0) return 0;
        const CSocketAddress& to = m_dwT38Mode ? m_remoteT38 : m_remoteRTP;
        if (to.Address() == 0 || to.Port() == 0 || !m_pManager) return 0;
        int bits = 0;
        for (int copy = 0; copy < (retransmit ? 3 : 1); ++copy) {
            if (m_pManager->SendSinglePortRTP(packet, static_cast<int>(packetLength), to) == 0)
                bits += static_cast<int>(packetLength * 8);
        }
        return bits;
    }
    case KindAggregatedV1:
    case KindAggregatedV2:
    case KindXRTP:
    case KindDuderarIrarud:
    case KindDazuraVuvev: return SendDataAggregated(frame, length, clock, lastRecord);
    default: MG_ERROR("Unknown RTP type %d", static_cast<int>(m_dwKind)); return 0;
    }
}

// The sender report when one is due: built (with its record) and, with send, sent to the
// remote RTCP address.
void CMGTermination::MaybeSendRTCP(DWORD clock, bool send) {
    const DWORD interval = m_settings.m_dwRTCPInterval;
    if (interval == 0) return;
    if (m_bReportSent && clock - m_dwLastReportClock < interval) return;
    m_dwLastReportClock = clock;
    m_bReportSent = 1;
    BYTE report[kMaxDatagram];
    send = send && m_wRTCPPort != 0 && m_wRTCPPort != 0xFFFF;
    const DWORD length = BuildRTCPReport(report, send);
    if (!send || length == 0) return;
    SendPacket(report, length, m_remoteRTCP, m_sockets.rtcp[m_dwLocalAddressIndex]);
}

// -----------------------------------------------------------------------------------------------
// The plain RTP packetiser

DWORD CMGTermination::PacketizeRTP(const BYTE* frame, DWORD length, BYTE* packet, DWORD* packetLength, DWORD clock,
                                   BOOL* retransmit) {
    const DWORD capacity = packetLength ? *packetLength : 0;
    if (packetLength) *packetLength = 0;
    if (retransmit) *retransmit = 0;
    m_dwClock = clock;
    if (m_dwState != Started) return 1;
    if (!frame || !packet || !packetLength) {
        MG_ERROR("pbFrameIn and/or pbPacketOut are NULL");
        return 1;
    }
    if (length < Dralux::kHeaderLength) {
        MG_ERROR("Input frame is too short %d < %d", static_cast<int>(length), 4);
        return 1;
    }
    if (!Dralux::IsWellFormed(frame, length)) {
        MG_ERROR("Frame length %d does not hold its payload of %d bytes", static_cast<int>(length),
                 static_cast<int>(frame[2]));
        return 1;
    }
    const BYTE type = frame[1];

    // Fax: once a fax frame was seen, every frame goes through the fax relay until Stop.
    if (type == Dralux::kTypeFax || type == Dralux::kTypeT38 || m_dwT38Mode == 1) {
        m_dwT38Mode = 1;
        DWORD outLength = capacity;
        if (PacketizeFax(frame, length, packet, &outLength, retransmit) != 0) return 1;
        *packetLength = outLength;
        return 0;
    }

    if (type == Dralux::kTypeDigit) {
        // In-band tones need no event type; events need the one the peer accepted.
        if (m_bG711DTMF || IsEventPayloadType(m_bRFC2833SendPT)) TakeDigitFrame(frame, clock);
        return 1;
    }
    if (EventDropsFrame()) return 1;

    if (m_dwCoderCode == Dralux::kCoderNoMedia) return 1;

    // Frames per packet.
    DWORD fpp = type == Dralux::kTypeG729 ? 2 : m_dwFramesPerPacket;
    DWORD followed = 0;
    bool follow = false;
    bool followsFrames = false;  // the packetisation followed is this frame type's
    if (m_settings.m_dwMaxRTPPacketTime) {
        followed = m_dwPacketisationReceived;
        follow = true;
    } else if (m_settings.m_dwDebugRTPPacketTime) {
        // Milliseconds (10 or more) to frames of 10 ms, converted each time from the setting:
        // a converted value stored back would be taken for milliseconds again on the next frame.
        const DWORD debug = m_settings.m_dwDebugRTPPacketTime;
        followed = debug >= 10 ? debug / 10 : debug;
        follow = true;
    }
    if (follow) {
        if (type == Dralux::kTypeG729) {
            fpp = followed;
            followsFrames = true;
        } else if (type == Dralux::kTypeG711 || type == Dralux::kTypeData) {
            fpp = m_dwFrameSamples == 160 ? followed / 2 : followed;
            followsFrames = true;
        }
    }
    const DWORD followedFrames = fpp;
    if (fpp < 1) fpp = 1;
    if (fpp > CMGFrameQueue::kSlots) fpp = CMGFrameQueue::kSlots;

    // A frame that goes out alone, with nothing queued before it, is packetised where it lies:
    // through the queue it would be copied in and straight out again.
    const bool alone =
        fpp == 1 && m_sendQueue.IsEmpty() && capacity >= kRTPHeader + Dralux::kMaxPayload + Dralux::kHeaderLength + 1;
    if (!alone && !m_sendQueue.Push(frame, length)) {
        MG_ERROR("Line %d: send queue full, frame dropped", static_cast<int>(m_wLine));
        return 1;
    }
    if (followsFrames) m_dwFramesPerPacket = followedFrames;

    // In steady state a packet waits for its frames; the first frame after Start goes alone.
    DWORD queued = alone ? 1 : m_sendQueue.GetCount();
    if (m_bPacketPending || follow) {
        if (queued < fpp) {
            m_bPacketPending = 0;
            return 1;
        }
    }
    m_bPacketPending = 1;

    BYTE* const payload = packet + kRTPHeader;
    DWORD payloadLength = 0;
    int payloadType = -1;
    bool markerDue = false;
    auto head = [&]() -> const BYTE* { return alone ? frame : m_sendQueue.Head(); };
    auto pop = [&] {
        --queued;
        if (!alone) m_sendQueue.Pop();
    };
    const BYTE firstType = head()[1];
    for (DWORD taken = 0; taken < fpp && queued > 0; ++taken) {
        const BYTE* f = head();
        const BYTE t = f[1];
        const BYTE subtype = f[0] & 0x0F;
        const DWORD n = f[2];
        if (t != firstType) break;
        if (taken > 0 && t == Dralux::kTypeG729 &&
            (m_bLastSentSubtype == Dralux::kSubtypeSilence || m_bLastSentSubtype == Dralux::kSubtypeDigit))
            break;
        if (taken > 0 && t == Dralux::kTypeG711 && subtype != m_bLastSentSubtype) break;
        if (kRTPHeader + payloadLength + n + Dralux::kHeaderLength + 1 > capacity) {
            MG_ERROR("Output buffer is too short %d < %d", static_cast<int>(capacity),
                     static_cast<int>(kRTPHeader + payloadLength + n + Dralux::kHeaderLength + 1));
            return 1;
        }
        switch (t) {
        case Dralux::kTypeData:
            if (m_bModem) {
                std::memcpy(payload + payloadLength, f + 4, n);
                payloadLength += n;
                payloadType = m_dwCoderCode == Dralux::kCoderData ? 0 : m_bDataPayloadType;
                m_bLastSentSubtype = subtype;
            }
            break;
        case Dralux::kTypeG723:
            if (subtype == Dralux::kSubtypeVoice && m_bLastSentSubtype == Dralux::kSubtypeSilence) markerDue = true;
            std::memcpy(payload + payloadLength, f + 4, n);
            payloadLength += n;
            payloadType = 4;
            m_bLastSentSubtype = subtype;
            break;
        case Dralux::kTypeG729:
        case Dralux::kTypeG711: {
            const bool g729 = t == Dralux::kTypeG729;
            payloadType = g729 ? 18 : (Dralux::IsALaw(f) ? 8 : 0);
            if (subtype == Dralux::kSubtypeVoice && m_bLastSentSubtype == Dralux::kSubtypeSilence) markerDue = true;
            std::memcpy(payload + payloadLength, f + 4, n);
            payloadLength += n;
            if (subtype == Dralux::kSubtypeSilence) {
                if (!g729 && m_settings.m_bEnableCNPayloadType) payloadType = 13;
                if (LeavesOutSID(f)) payloadLength -= n;
            }
            m_bLastSentSubtype = subtype;
            break;
        }
        case Dralux::kTypeFax:
        case Dralux::kTypeCodec96:
        case Dralux::kTypeT38: pop(); return 1;
        default:
            MG_ERROR("Unknown frame coder type %d", static_cast<int>(t));
            pop();
            return 1;
        }
        pop();
    }

    m_sendQueue.Rewind();
    if (payloadType < 0) return 1;
    if ((payloadType == 0 || payloadType == 8 || payloadType == 13 || payloadType == 18) && payloadLength == 0)
        return 1;

    DWORD timestamp;
    BYTE payloadTypeByte = static_cast<BYTE>(payloadType);
    if (payloadType == m_bRFC2833SendPT) {
        timestamp = m_dwEventTimestamp;
    } else {
        timestamp = clock;
        const bool gap = clock - m_dwLastVoiceTimestamp > m_dwFrameSamples * fpp;
        const bool marker = m_bSilence ? (markerDue || (m_bLastSentSubtype == Dralux::kSubtypeVoice && gap)) : gap;
        if (marker) payloadTypeByte |= 0x80;
        m_dwLastVoiceTimestamp = clock;
    }
    PutHeader(packet, payloadTypeByte, m_wSequenceNumber, timestamp, m_abSSRC);
    ++m_wSequenceNumber;
    *packetLength = kRTPHeader + payloadLength;

    // A packet held back keeps its number (the peer sees it lost) but is not counted as sent:
    // the sender report's counts are what left.
    if (m_dwPacketsNotSent < m_settings.m_dwDropFirstRTPPacketsToXIP) {
        ++m_dwPacketsNotSent;
        *packetLength = 0;
        return 1;
    }
    ++m_dwPacketsSent;
    m_dwOctetsSent += payloadLength;
    return 0;
}

// A silence frame of G.729 or G.711 is left out with silence off, and with silence on when it
// repeats the last one (G.729: its two bytes, G.711: its first), which adds nothing for the
// peer. The frame becomes the last one.
bool CMGTermination::LeavesOutSID(const BYTE* frame) {
    const DWORD n = frame[2];
    const bool g729 = frame[1] == Dralux::kTypeG729;
    const bool same = m_bLastSentSubtype == Dralux::kSubtypeSilence && n >= 1 && frame[4] == m_abLastSentSID[0] &&
                      (!g729 || (n >= 2 && frame[5] == m_abLastSentSID[1]));
    m_abLastSentSID[0] = n >= 1 ? frame[4] : 0;
    m_abLastSentSID[1] = n >= 2 ? frame[5] : 0;
    return !m_bSilence || same;
}

DWORD CMGTermination::PacketizeFax(const BYTE* frame, DWORD length, BYTE* output, DWORD* outputLength,
                                   BOOL* retransmit) {
    const DWORD capacity = *outputLength;
    *outputLength = 0;
    m_bLastSentSubtype = Dralux::kSubtypeSilence;
    if (!m_pFaxSender || length < Dralux::kHeaderLength) return 1;
    if (frame[1] == Dralux::kTypeT38) {
        const DWORD n = frame[2];
        if (n > capacity || Dralux::kHeaderLength + n > length) return 1;
        std::memcpy(output, frame + 4, n);
        m_pFaxSender->LogSentPacket(frame + 4, n);
        *outputLength = n;
        return 0;
    }
    BOOL newSignal = 0;
    const DWORD result = m_pFaxSender->BuildPacket(frame, length, &newSignal);
    if (m_pFaxReceiver) m_pFaxReceiver->SetTCFGood(m_pFaxSender->GetTCFGood());
    const DWORD n = m_pFaxSender->GetPacketLength();
    if (result != 0 || n == 0 || n > capacity) return 1;
    std::memcpy(output, m_pFaxSender->GetPacket(), n);
    *outputLength = n;
    if (retransmit) *retransmit = newSignal;
    return 0;
}

// -----------------------------------------------------------------------------------------------
// RFC 2833 events

// A digit frame drives the event send state; no packet is made of it. A digit code of 16 or
// more is ignored.
void CMGTermination::TakeDigitFrame(const BYTE* frame, DWORD clock) {
    const BYTE code = frame[0] & 0x7F;
    if (code >= 16) return;
    const DWORD minEventPackets = m_settings.m_dwMinSendRFC2833Packets;
    m_bEventCode = DTMFEventFromFrameDigit(code);
    if (frame[0] & Dralux::kDigitEnd) {
        if (minEventPackets == 0 || m_dwEventPackets > minEventPackets) {
            m_bEndPending = 1;
            m_bNewEvent = 1;
        }
    } else {
        m_bEventActive = 1;
        m_bEndPending = 0;
        m_dwLastDigitFrameClock = clock;
        if (m_bNewEvent) {
            m_bNewEvent = 0;
            m_wDuration = 0;
            m_dwEventTimestamp = clock;
            m_dwLastEventPacketClock = clock;
            m_dwEventPackets = 0;
        }
    }
    m_bLastSentSubtype = Dralux::kSubtypeDigit;
}

// Any other frame: while an event runs it is dropped (true) and ends the event on this tick,
// as far as MinSendRFC2833Packets allows.
bool CMGTermination::EventDropsFrame() {
    const DWORD minEventPackets = m_settings.m_dwMinSendRFC2833Packets;
    if (minEventPackets == 0) m_bNewEvent = 1;
    if (!m_bEventActive) return false;
    if (minEventPackets == 0 || m_dwEventPackets > minEventPackets) {
        m_bEndPending = 1;
        m_bNewEvent = 1;
    }
    return true;
}

// One tick of a running event: the copies to send (1, or 3 ending ones), their end bit and
// payload type byte (marker on the event's first packet), with the duration brought up to the
// clock.
void CMGTermination::NextEventPacket(DWORD clock, int* copies, BYTE* endBit, BYTE* payloadTypeByte) {
    m_dwClock = clock;
    ++m_dwEventPackets;
    *copies = 1;
    *endBit = 0;
    if (clock - m_dwLastDigitFrameClock > kDigitSilenceSamples) m_bEndPending = 1;
    if (m_bEndPending) {
        *copies = 3;
        *endBit = 0x80;
        m_bEndPending = 0;
        m_bEventActive = 0;
    } else if (m_bNewEvent) {
        m_bNewEvent = 0;
        m_wDuration = 0;
        m_dwEventTimestamp = m_dwLastEventPacketClock = m_dwLastDigitFrameClock = m_dwClock;
    }
    *payloadTypeByte = m_bRFC2833SendPT;
    if (m_wDuration == 0) {
        *payloadTypeByte |= 0x80;
        m_wDuration = 80;
    }
    if (!*endBit) {
        m_wDuration = static_cast<WORD>(m_wDuration + (clock - m_dwLastEventPacketClock));
        m_dwLastEventPacketClock = clock;
    }
}

int CMGTermination::SendRFC2833RTP(DWORD clock) {
    if (m_dwState != Started) return 0;
    int copies = 1;
    BYTE endBit = 0;
    BYTE payloadTypeByte = 0;
    NextEventPacket(clock, &copies, &endBit, &payloadTypeByte);
    if (m_bG711DTMF) {
        payloadTypeByte = 0;
        m_dwEventTimestamp = m_dwLastVoiceTimestamp = clock;
    }

    BYTE packet[kRTPHeader + Dralux::kMaxFrame];
    DWORD payloadLength = 4;
    int bits = 0;
    for (int copy = 0; copy < copies; ++copy) {
        BYTE* payload = packet + kRTPHeader;
        if (m_bG711DTMF) {
            // One tick's worth of tone per packet: the packets of an event follow the media clock.
            payloadLength = m_dwFrameSamples > Dralux::kMaxFrame ? Dralux::kMaxFrame : m_dwFrameSamples;
            GenerateDTMF(payload, payloadLength, m_bEventCode, endBit);
        } else {
            payload[0] = m_bEventCode;
            payload[1] = static_cast<BYTE>(endBit | (m_dwRFC2833Volume & 0x3F));
            payload[2] = static_cast<BYTE>(m_wDuration >> 8);
            payload[3] = static_cast<BYTE>(m_wDuration);
        }
        PutHeader(packet, payloadTypeByte, m_wSequenceNumber, m_dwEventTimestamp, m_abSSRC);
        ++m_wSequenceNumber;
        if (m_bHold) continue;  // held: nothing leaves, nothing is counted
        ++m_dwPacketsSent;
        m_dwOctetsSent += payloadLength;
        if (m_dwKind == KindSinglePort) {
            // A single-port line has no socket of its own: its events leave through the shared
            // socket, as its voice does.
            if (m_pManager && m_remoteRTP.Address() != 0 && m_remoteRTP.Port() != 0 &&
                m_pManager->SendSinglePortRTP(packet, static_cast<int>(kRTPHeader + payloadLength), m_remoteRTP) == 0)
                bits += static_cast<int>((kRTPHeader + payloadLength) * 8);
        } else {
            bits += SendPacket(packet, kRTPHeader + payloadLength, m_remoteRTP, SendSocket());
        }
    }
    return bits;
}
