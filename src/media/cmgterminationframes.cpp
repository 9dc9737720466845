// Received frame output: the depacketiser that splits the packets the jitter buffer releases
// into media frames, and GetFrame, which hands the data handler the next frame: from the fax
// relay in fax mode, from a running RFC 2833 event, or from the receive queue, with comfort
// noise and silence filled in where the stream is silent.
#include <cstring>

#include "media/cmgtermination.h"
#include "media/dynamicjitterbuffer.h"
#include "mgreport.h"

namespace {

constexpr const char* kSourceFile = "cmgtermination";
constexpr DWORD kRTPHeader = 12;
// An event is ended when no event packet came for three seconds.
constexpr DWORD kEventSilenceSamples = 24000;

bool g_bPaddingReported = false;
bool g_bTooManyFramesReported = false;

}  // namespace

// Clears the partial-fill count as well as the queue. A half-filled sample frame in the write slot
// is dropped, not finished by the next packet's bytes.
void CMGTermination::EmptyReceiveQueue() {
    m_recvQueue.Clear();
    m_dwPartialFill = 0;
}

// Builds a 4-byte digit frame with no payload in the termination's own buffer. It carries the
// current event digit, with the end flag ORed in when end is set. Each call rewrites the same
// buffer.
BYTE* CMGTermination::DigitFrame(bool end) {
    Dralux::SetHeader(m_abDigitFrame, static_cast<BYTE>(m_bEventDigit | (end ? Dralux::kDigitEnd : 0)),
                      Dralux::kTypeDigit, 0);
    return m_abDigitFrame;
}

// The slot of the next frame of a packet being depacketised; NULL when the packet would give
// more frames than the receive queue holds.
BYTE* CMGTermination::BeginReceivedFrame(DWORD* framesThisPacket) {
    // The pre-increment counts this frame against the packet before the test. One packet can
    // therefore never queue more than kSlots frames, even into an emptier queue.
    if (++*framesThisPacket > CMGFrameQueue::kSlots || m_recvQueue.IsFull()) return nullptr;
    return m_recvQueue.WriteSlot();
}

DWORD CMGTermination::DepacketizeRTP(const BYTE* packet, DWORD length) {
    // Returns 1 when the packet is refused and 0 when it is accepted, including accepted packets
    // that queue nothing (comfort noise, ignored types, truncated tails).
    if (!packet || length < kRTPHeader) {
        MG_ERROR("RTP has invalid length (%d)", static_cast<int>(length));
        return 1;
    }
    // In the first header byte, bit 5 marks padding, bit 4 marks an extension, and the low four
    // bits count the CSRCs.
    const bool padding = (packet[0] & 0x20) != 0;
    const bool extension = (packet[0] & 0x10) != 0;
    const DWORD csrcCount = packet[0] & 0x0F;
    if ((padding && m_settings.m_bDropRTPPadding) || (extension && m_settings.m_bDropRTPExtension) ||
        (csrcCount && m_settings.m_bDropRTPCSRC)) {
        if (!g_bPaddingReported) {
            g_bPaddingReported = true;
            MG_WARNING("RTP/ARTP packet with padding/extension. IP=%s, port=%d, length=%d, control=%d", m_szSendTo,
                       static_cast<int>(m_wSendToPort), static_cast<int>(length), static_cast<int>(packet[0]));
        }
        return 1;
    }
    // Example: two CSRCs give 12 + 8 = 20 bytes. An extension then adds its own 4-byte header plus
    // 4 bytes for each word in its length field (bytes 2 and 3).
    DWORD headerLength = kRTPHeader + 4 * csrcCount;
    if (extension && headerLength + 4 <= length)
        headerLength += 4 + 4 * ((DWORD(packet[headerLength + 2]) << 8) | packet[headerLength + 3]);
    else if (extension)
        headerLength = length + 1;
    if (length >= Dralux::kMaxFrame || length < headerLength) {
        MG_ERROR("Aggregated RTP has invalid length. received length = %d, RTP header length = %d",
                 static_cast<int>(length), static_cast<int>(headerLength));
        return 1;
    }
    BYTE payloadType = packet[1] & 0x7F;
    const bool marker = (packet[1] & 0x80) != 0;
    // On a data call, payload type 0 is taken as data type 103, so it is cut into data frames
    // rather than voice.
    if (payloadType == 0 && m_dwCoderCode == Dralux::kCoderData) payloadType = 103;
    const BYTE* payload = packet + headerLength;
    const DWORD size = length - headerLength;

    // Comfort noise: the level is kept and played out by GetFrame.
    if ((payloadType == 0 || payloadType == 8 || payloadType == 13) && (size == 1 || size == 2)) {
        m_bCNReceived = 1;
        m_bLastFrameType = Dralux::kTypeG711;
        m_bLastFrameByte0 = Dralux::kSubtypeSilence;
        m_bCNLevel = payload[0];
        EmptyReceiveQueue();
        return 0;
    }
    m_bCNReceived = 0;
    const bool isData = payloadType == 99 || payloadType == 102 || payloadType == 103;
    if (isData && !m_bModem) {
        EmptyReceiveQueue();
        return 0;
    }

    // Derives the peer's packetisation in frames from the payload size: 10 bytes each for G.729,
    // 80 bytes each for G.711. Example: a 240-byte G.711 payload gives 3. An 80-byte payload gives
    // 1, which is raised to 2. Finally the value is capped at m_dwMaxRTPPacketTime / 10.
    if (m_dwT38Mode == 0 && m_settings.m_dwMaxRTPPacketTime) {
        DWORD frames = 0;
        bool known = true;
        if (payloadType == 18)
            frames = size == 20 ? 2 : size / 10;
        else if (payloadType == 0 || payloadType == 8)
            frames = size == 160 ? 2 : size / 80;
        else
            known = false;
        if (known) {
            if (frames < 2) frames = 2;
            if (frames > m_settings.m_dwMaxRTPPacketTime / 10) frames = m_settings.m_dwMaxRTPPacketTime / 10;
            m_dwPacketisationReceived = frames;
        }
    }

    // Counts the frames taken from this packet. It is shared by both lambdas and
    // BeginReceivedFrame, and SIDs that are not queued are added to it.
    DWORD frames = 0;
    DWORD pos = 0;
    // On overflow, the whole queue is emptied, including frames queued from earlier packets. The
    // report is made once per run, and the packet is refused.
    auto overflow = [&]() -> DWORD {
        EmptyReceiveQueue();
        if (!g_bTooManyFramesReported) {
            g_bTooManyFramesReported = true;
            MG_ERROR(
                "TP/RTP/ARTP packet with more then 10 frames was dropped. Corrupted packet? IP=%s, port=%d, "
                "length=%d, control=0x%x",
                m_szSendTo, static_cast<int>(m_wSendToPort), static_cast<int>(length), static_cast<int>(packet[0]));
        }
        return 1;
    };
    // Queues a whole frame of the given header and payload bytes.
    auto queueFrame = [&](BYTE byte0, BYTE type, const BYTE* bytes, DWORD n) -> bool {
        BYTE* slot = BeginReceivedFrame(&frames);
        if (!slot) return false;
        // A sample frame still being filled cannot be completed by a frame of another kind:
        // its slot now holds this one.
        m_dwPartialFill = 0;
        Dralux::SetHeader(slot, byte0, type, static_cast<BYTE>(n));
        if (n) std::memcpy(slot + 4, bytes, n);
        m_recvQueue.Commit();
        // Digits are tracked apart from the last voice type and header byte, so an event does not
        // change what FillInFrame and GetFrame choose for the voice stream.
        if (type == Dralux::kTypeDigit) {
            m_bLastWasDigit = 1;
            m_bLastDigitByte = byte0;
        } else {
            m_bLastWasDigit = 0;
            m_bLastFrameType = type;
            m_bLastFrameByte0 = byte0;
        }
        return true;
    };

    // Each case either consumes its bytes and continues, or ends the packet with a return. Only a
    // short event tail leaves the loop by break.
    while (pos < size) {
        const DWORD left = size - pos;
        // The negotiated event type is tested before the switch, so it takes priority even when it
        // equals one of the fixed types below. Each 4-byte record becomes one digit frame, with
        // its end bit kept in bit 7.
        if (payloadType == m_bRFC2833RecvPT) {
            if (left < 4) break;  // a short tail carries no event
            const BYTE byte0 = static_cast<BYTE>(Dralux::EventToDigit(payload[pos]) | (payload[pos + 1] & 0x80));
            if (!queueFrame(byte0, Dralux::kTypeDigit, nullptr, 0)) return overflow();
            pos += 4;
            continue;
        }
        switch (payloadType) {
        case 0:
        case 8:
        case 99:
        case 102:
        case 103: {
            // Samples are cut into frames of the frame length; a remainder waits in the write
            // slot for the next packet's first bytes.
            const DWORD frameBytes = m_dwFrameSamples;
            // One byte per sample, so the frame length in samples is also the frame's byte count.
            if (frameBytes == 0 || frameBytes > Dralux::kMaxPayload) return 1;
            const BYTE type = isData ? Dralux::kTypeData : Dralux::kTypeG711;
            if (isData) m_bDataPayloadType = payloadType;
            // A partial slot holding the other kind (voice versus data) is restarted rather than
            // mixed.
            if (m_dwPartialFill != 0 && m_recvQueue.WriteSlot()[1] != type) m_dwPartialFill = 0;
            if (m_dwPartialFill == 0) {
                BYTE* slot = BeginReceivedFrame(&frames);
                if (!slot) return overflow();
                Dralux::SetHeader(slot, 0, type, static_cast<BYTE>(frameBytes));
                m_bLastWasDigit = 0;
                m_bLastFrameType = type;
                m_bLastFrameByte0 = 0;
            }
            BYTE* slot = m_recvQueue.WriteSlot();
            // Example: with 80-byte frames, 50 bytes already in the slot and 100 left in the
            // packet, 30 bytes complete the frame. The next pass opens a new slot and leaves 70
            // bytes waiting in it.
            const DWORD take = frameBytes - m_dwPartialFill < left ? frameBytes - m_dwPartialFill : left;
            std::memcpy(slot + 4 + m_dwPartialFill, payload + pos, take);
            m_dwPartialFill += take;
            pos += take;
            if (m_dwPartialFill == frameBytes) {
                m_dwPartialFill = 0;
                m_recvQueue.Commit();
            }
            continue;
        }
        case 4: {
            // The low two bits of the first byte select the frame's size and its header byte.
            static constexpr DWORD kSizes[4] = {24, 20, 4, 4};
            static constexpr BYTE kSubtypes[4] = {0, 16, 2, 2};
            const DWORD kind = payload[pos] & 3;
            // A truncated tail ends the packet without error; frames already queued from it stay.
            if (left < kSizes[kind]) return 0;
            if (!queueFrame(kSubtypes[kind], Dralux::kTypeG723, payload + pos, kSizes[kind])) return overflow();
            pos += kSizes[kind];
            continue;
        }
        case 18: {
            // More than 9 bytes left means a 10-byte voice frame; a 2- to 9-byte remainder is
            // taken as a 2-byte SID.
            if (left > 9) {
                if (!queueFrame(Dralux::kSubtypeVoice, Dralux::kTypeG729, payload + pos, 10)) return overflow();
                pos += 10;
            } else if (left >= 2) {
                // A SID counts among the packet's frames also when it is not queued.
                if (m_bSilence ? !queueFrame(Dralux::kSubtypeSilence, Dralux::kTypeG729, payload + pos, 2)
                               : ++frames > CMGFrameQueue::kSlots)
                    return overflow();
                pos += 2;
            } else {
                return 0;
            }
            continue;
        }
        case 96: {
            // The marker selects an 18-byte voice frame; without it, a 2-byte silence frame.
            const DWORD n = marker ? 18 : 2;
            if (left < n) return 0;
            if (!queueFrame(marker ? Dralux::kSubtypeVoice : Dralux::kSubtypeSilence, Dralux::kTypeCodec96,
                            payload + pos, n))
                return overflow();
            pos += n;
            continue;
        }
        // The first byte becomes the frame's header byte and the rest its payload. One frame is
        // queued per packet.
        case 98:
            if (left - 1 > Dralux::kMaxPayload) return 1;
            if (!queueFrame(payload[pos], Dralux::kTypeFax, payload + pos + 1, left - 1)) return overflow();
            return 0;
        // Each payload byte is queued as one digit frame.
        case 100:
            if (!queueFrame(payload[pos], Dralux::kTypeDigit, nullptr, 0)) return overflow();
            pos += 1;
            continue;
        case 105:
            if (left > Dralux::kMaxPayload) return 1;
            if (!queueFrame(0, Dralux::kTypeT38, payload + pos, left)) return overflow();
            return 0;
        // Takes 8-byte records. A zero third byte ends the packet without a frame; otherwise the
        // low nibble of the fourth byte is the event.
        case 121:
            if (left < 8 || payload[pos + 2] == 0) return 0;
            if (!queueFrame(Dralux::EventToDigit(payload[pos + 3] & 0x0F), Dralux::kTypeDigit, nullptr, 0))
                return overflow();
            pos += 8;
            continue;
        // Comfort noise of other sizes, and type 19, are accepted and dropped.
        case 13:
        case 19: return 0;
        default: MG_WARNING("Unknown RTP payload type %d", static_cast<int>(payloadType)); return 1;
        }
    }
    return 0;
}

// Queues at most one frame per call, in the first case that applies: G.711 silence in place of
// received comfort noise, the received noise level on a G.711 stream, or a repeat of the last
// silence frame when the queue is empty.
void CMGTermination::FillInFrame() {
    // A fill-in frame never lands on a frame that is still being assembled.
    if (m_recvQueue.IsFull() || m_dwPartialFill != 0) return;
    BYTE* slot = m_recvQueue.WriteSlot();
    // Capped so the count fits the slot's payload.
    const DWORD samples = m_dwFrameSamples > Dralux::kMaxPayload ? Dralux::kMaxPayload : m_dwFrameSamples;
    if (m_settings.m_bReplaceCNWithG711 && m_bCNReceived) {
        // Silence in the law of the call.
        const bool aLaw = m_dwCoderCode == Dralux::kCoderG711ALaw;
        Dralux::SetHeader(slot, aLaw ? 0x10 : 0, Dralux::kTypeG711, static_cast<BYTE>(samples));
        std::memset(slot + 4, aLaw ? Dralux::kALawSilence : Dralux::kMuLawSilence, samples);
        m_recvQueue.Commit();
        return;
    }
    // On a G.711 stream this case always returns. Without received comfort noise nothing is
    // queued, and the repeat case below is never reached.
    if (m_bInsertSilence && m_bLastFrameType == Dralux::kTypeG711) {
        if (m_bCNReceived) {
            Dralux::SetHeader(slot, Dralux::kSubtypeSilence, Dralux::kTypeG711, 1);
            slot[4] = m_bCNLevel;
            m_recvQueue.Commit();
        }
        return;
    }
    if (m_bInsertSilence && (m_dwKind == KindRTP || m_dwKind == KindDuderarIrarud) && m_recvQueue.IsEmpty() &&
        m_bLastFrameByte0 == Dralux::kSubtypeSilence) {
        DWORD n;
        // G.723 silence gets 4 zero bytes and G.711 gets a frame of zero samples. Other types get
        // 2 bytes, which for G.729 are the last SID that GetFrame cached.
        switch (m_bLastFrameType) {
        case Dralux::kTypeG723: n = 4; break;
        case Dralux::kTypeG711: n = samples; break;
        default: n = 2; break;
        }
        Dralux::SetHeader(slot, Dralux::kSubtypeSilence, m_bLastFrameType, static_cast<BYTE>(n));
        std::memset(slot + 4, 0, n);
        if (m_bLastFrameType == Dralux::kTypeG729) std::memcpy(slot + 4, m_abReceivedSID, 2);
        m_recvQueue.Commit();
    }
}

// Returns 0 with a frame whose length is its payload plus the 4-byte header. Returns 1 with
// *length left at 0 when there is nothing to play.
DWORD CMGTermination::GetFrame(BYTE** frame, int* length, DWORD clock) {
    if (length) *length = 0;
    if (!m_bFull || !frame || !length) return 1;
    m_dwClock = clock;

    // In fax mode the frame comes from the fax receiver, and the receive queue is not touched.
    if (m_dwT38Mode &&
        (m_dwKind == KindRTP || m_dwKind == KindXRTP || m_dwKind == KindDuderarIrarud || m_dwKind == KindDazuraVuvev)) {
        m_bLastFrameType = Dralux::kTypeFax;
        if (!m_pFaxReceiver || m_pFaxReceiver->GetNextFrame(m_dwFrameSamples) != 0) return 1;
        BYTE* f = m_pFaxReceiver->GetFrame();
        // Byte 3 is set to the complement of the length byte: a 20-byte payload gives 235.
        f[3] = static_cast<BYTE>(255 - f[2]);
        *frame = f;
        *length = f[2] + 4;
        return 0;
    }

    // While an event is running, each call returns a digit frame, whatever the queue holds.
    switch (m_dwRecvEventState) {
    case EventActive: {
        ++m_dwFramesDelivered;
        bool end = false;
        // Unsigned subtraction keeps this right across clock wrap. Example: last event packet at
        // 1000 and clock 25001 gives 24001, which ends the event.
        if (clock - m_dwLastEventRecvClock > kEventSilenceSamples) {
            m_dwRecvEventState = EventEnding;
            // This call's end frame plus one more from EventEnding makes two end frames after a
            // timeout. ProcessMedia sets 2, which makes two as well.
            m_dwEndFramesLeft = 1;
            end = true;
        }
        *frame = DigitFrame(end);
        *length = 4;
        return 0;
    }
    case EventEnding: {
        const DWORD minimum = m_settings.m_dwMinRecvRFC2833Packets;
        // Pads a short event to the minimum, once. Example: minimum 5 with 2 frames delivered adds
        // 3 non-end frames before the end frames.
        if (minimum && m_dwFramesDelivered < minimum && m_dwShortEventFrames < minimum) {
            m_dwShortEventFrames = minimum - m_dwFramesDelivered;
            m_dwFramesDelivered = minimum;
        }
        if ((m_settings.m_bEnableShortRFC2833 || m_settings.m_bEnableEndPacketRFC2833 || minimum) &&
            m_dwShortEventFrames > 0) {
            --m_dwShortEventFrames;
            *frame = DigitFrame(false);
            *length = 4;
            return 0;
        }
        // Guards against underflow, so a count of 0 still leads to EventAfterEnd.
        if (m_dwEndFramesLeft > 0) --m_dwEndFramesLeft;
        if (m_dwEndFramesLeft == 0) {
            // ProcessMedia leaves this state on the next non-event packet, or starts a new event
            // on a non-end event packet.
            m_dwRecvEventState = EventAfterEnd;
            m_dwFramesDelivered = 0;
        }
        *frame = DigitFrame(true);
        *length = 4;
        return 0;
    }
    default: break;
    }

    m_dwFramesDelivered = 0;
    if (m_recvQueue.IsEmpty() && m_pJitterBuffer) {
        // At most two packets are taken per call. The second is fetched only for a G.711 or data
        // stream whose queue is still empty, for instance after a comfort-noise packet or one that
        // only part-filled a frame.
        for (int fetch = 0; fetch < 2; ++fetch) {
            BYTE* packet = nullptr;
            DWORD packetLength = 0;
            if (m_pJitterBuffer->CopyOutFrame(&packet, &packetLength, clock) == 0 && packetLength > 0)
                DepacketizeRTP(packet, packetLength);
            const bool sampleStream = m_bLastFrameType == Dralux::kTypeG711 || m_bLastFrameType == Dralux::kTypeData;
            if (!sampleStream || !m_recvQueue.IsEmpty()) break;
        }
    }
    // Fax and data frames are played as they come, without adapting the depth.
    if (m_pJitterBuffer && (m_bLastFrameType == Dralux::kTypeFax || m_bLastFrameType == Dralux::kTypeData ||
                            m_bLastFrameType == Dralux::kTypeT38))
        m_pJitterBuffer->SetAdaptation(0, 0);
    if (!m_recvQueue.IsEmpty()) {
        const BYTE* head = m_recvQueue.Head();
        // Keeps the 2-byte G.729 SID at the head, which FillInFrame repeats while the stream is
        // silent.
        if (head[1] == Dralux::kTypeG729 && (head[0] & 0x0F) == Dralux::kSubtypeSilence && head[2] == 2) {
            m_abReceivedSID[0] = head[4];
            m_abReceivedSID[1] = head[5];
        }
    }
    // Runs on every call, so the first two cases of FillInFrame can add a frame behind frames
    // already queued.
    FillInFrame();
    if (m_recvQueue.IsEmpty()) return 1;
    BYTE* head = m_recvQueue.Head();
    m_recvQueue.Pop();
    // The frame stays valid until the next call: nothing is written into the queue before it.
    if (m_dwPartialFill == 0) m_recvQueue.Rewind();
    *frame = head;
    *length = head[2] + 4;
    return 0;
}
