// The send side of the aggregated packet kinds (aggregated RTP versions 1 and 2, DuderarIrarud,
// DazuraVuvev, XRTP): a line's frames become records in the aggregation buffer of its
// connection, which the manager sends once per media tick together with the records of every
// other line bound for the same address. The plain RTP packetiser is the reference: the same
// send queue and frame types; each kind differs from it as noted where it does.
//
// A connection may be shared by lines that different media workers serve at once: a record is
// written while the connection's guard is held, from the room check to the advance of its
// write index.
#include <cstring>

#include "media/cmgconnection.h"
#include "media/cmgtermination.h"
#include "media/mgaggregatedformat.h"
#include "media/mgaggregatedpacketiser.h"
#include "mgreport.h"
#include "platform/tickcount.h"

using namespace MGFormat;

namespace {

constexpr const char* kSourceFile = "cmgtermination";

// A termination flushes its connection before writing when less than this is free, so that
// any frame's record fits after the flush.
DWORD FlushBelow(DWORD kind) {
    switch (kind) {
    case kKindXRTP: return 528;
    case kKindDuderarIrarud: return 518;
    case kKindDazuraVuvev: return 523;
    default: return 524;
    }
}

// The kinds whose G.729 records take the tick's further frames.
bool GrowsG729Records(DWORD kind) {
    return kind == kKindAggregatedV2 || kind == kKindDuderarIrarud || kind == kKindDazuraVuvev;
}

// The room a kind's packetiser asks beyond the frame for a new record.
DWORD RecordRoom(DWORD kind) {
    switch (kind) {
    case kKindXRTP: return MGPacketiser::kRoomXRTP;
    case kKindDuderarIrarud: return MGPacketiser::kRoomDuderarIrarud;
    case kKindDazuraVuvev: return MGPacketiser::kRoomDazuraVuvev;
    default: return MGPacketiser::kRoomAggregatedRTP;
    }
}

// The event senders' records: DazuraVuvev [port][pt][4][sequence][timestamp] and the event,
// XRTP [16][port], an RTP header and the event.
constexpr DWORD kEventPayload = 4;
constexpr DWORD kDazuraVuvevEventRecord = 14;
constexpr DWORD kXRTPEventRecord = 20;
constexpr DWORD kDazuraVuvevEventFlushBelow = 523;
constexpr DWORD kXRTPEventFlushBelow = 512;

constexpr DWORD kG729Frame = 10;
constexpr BYTE kPayloadTypeG729 = 18;

DWORD Smaller(DWORD a, DWORD b) { return a < b ? a : b; }

// Whether a writer's last record ends exactly where the next record would start: only then
// can it grow.
bool EndsAt(const BYTE* last, DWORD lastLength, const BYTE* record) { return last + lastLength == record; }

}  // namespace

// What one record took from the send queue.
struct CMGTermination::RecordFrames {
    DWORD payloadLength = 0;
    BYTE firstByte0 = 0;
    BYTE firstType = 0;
    bool markerDue = false;  // a voice frame followed silence
    DWORD frames = 0;
};

// -----------------------------------------------------------------------------------------------
// Shared steps

// Queues the frame; 0 when a record is to be made now. As for plain RTP, the first frame after
// Start goes alone and in steady state a record waits for its frames; alwaysWait makes it wait
// for them every time.
DWORD CMGTermination::QueueForRecord(const BYTE* frame, DWORD length, bool alwaysWait) {
    if (!m_sendQueue.Push(frame, length)) {
        MG_ERROR("Line %d: send queue full, frame dropped", static_cast<int>(m_wLine));
        return 1;
    }
    const DWORD fpp = m_dwFramesPerPacket < 1 ? 1 : m_dwFramesPerPacket;
    if ((m_bPacketPending || alwaysWait) && m_sendQueue.GetCount() < fpp) {
        m_bPacketPending = 0;
        return 1;
    }
    m_bPacketPending = 1;
    return 0;
}

// Takes the frames of one record from the head of the send queue, their payloads into payload
// (at most room bytes): frames of the head's type, at most the frames per packet. 0 when bytes
// were taken, 1 when the frames taken make no record (all left out, or a type the kind does
// not carry). aggregatedRTP selects that kind's rules; the others follow plain RTP's.
DWORD CMGTermination::TakeRecordFrames(bool aggregatedRTP, BYTE* payload, DWORD room, RecordFrames* out) {
    *out = RecordFrames{};
    if (m_sendQueue.IsEmpty()) return 1;
    const DWORD fpp = m_dwFramesPerPacket < 1 ? 1 : m_dwFramesPerPacket;
    out->firstByte0 = m_sendQueue.Head()[0];
    out->firstType = m_sendQueue.Head()[1];
    for (; out->frames < fpp && !m_sendQueue.IsEmpty(); ++out->frames) {
        const BYTE* f = m_sendQueue.Head();
        const BYTE type = f[1];
        const BYTE subtype = f[0] & 0x0F;
        const DWORD n = f[2];
        if (type != out->firstType) break;
        if (out->frames > 0 && type == Dralux::kTypeG729) {
            // A G.729 run ends at a digit, and at voice after silence (aggregated RTP without
            // comfort noise insertion: at anything after silence).
            const bool afterSilence = m_bLastSentSubtype == Dralux::kSubtypeSilence &&
                                      (subtype == Dralux::kSubtypeVoice || (aggregatedRTP && !m_bInsertSilence));
            if (afterSilence || m_bLastSentSubtype == Dralux::kSubtypeDigit) break;
        }
        if (aggregatedRTP && out->frames > 0 && type == Dralux::kTypeG711 && subtype != m_bLastSentSubtype) break;
        const DWORD bytes = type == Dralux::kTypeDigit ? 1 : n;
        if (out->payloadLength + bytes > room) {
            if (out->frames > 0) break;
            MG_ERROR("Packet is too long %d >= %d", static_cast<int>(bytes), static_cast<int>(room));
            m_sendQueue.Pop();
            return 1;
        }
        BYTE* at = payload + out->payloadLength;
        switch (type) {
        case Dralux::kTypeDigit:
            // Aggregated RTP carries a digit frame as its byte 0.
            *at = f[0];
            out->payloadLength += 1;
            m_bLastSentSubtype = Dralux::kSubtypeDigit;
            break;
        case Dralux::kTypeData:
            if (m_bModem) {
                std::memcpy(at, f + 4, n);
                out->payloadLength += n;
                m_bLastSentSubtype = subtype;
            }
            break;
        case Dralux::kTypeCodec96:
            if (!aggregatedRTP) {
                m_sendQueue.Pop();
                return 1;
            }
            [[fallthrough]];
        case Dralux::kTypeG723:
        case Dralux::kTypeG729:
        case Dralux::kTypeG711: {
            if (subtype == Dralux::kSubtypeVoice && m_bLastSentSubtype == Dralux::kSubtypeSilence)
                out->markerDue = true;
            std::memcpy(at, f + 4, n);
            out->payloadLength += n;
            if (subtype == Dralux::kSubtypeSilence) {
                bool leaveOut;
                if (aggregatedRTP) {
                    // Every silence frame is kept with silence on; without it the codecs' SIDs
                    // and G.711 comfort noise of two bytes or less are left out.
                    leaveOut = !m_bSilence && (type != Dralux::kTypeG711 || n <= 2);
                } else if (type == Dralux::kTypeG723) {
                    leaveOut = false;
                } else {
                    leaveOut = LeavesOutSID(f);  // as plain RTP
                }
                if (leaveOut) out->payloadLength -= n;
            }
            m_bLastSentSubtype = subtype;
            break;
        }
        default:
            MG_ERROR("Unknown frame coder type %d", static_cast<int>(type));
            m_sendQueue.Pop();
            return 1;
        }
        m_sendQueue.Pop();
    }
    m_sendQueue.Rewind();
    return out->payloadLength > 0 ? 0 : 1;
}

// The fax path of DuderarIrarud, DazuraVuvev and XRTP: anything still queued is dropped, the
// termination stays in T.38 mode, and the fax relay's T.38 payload is written after a header
// of header bytes, which the caller writes. The record is never grown.
DWORD CMGTermination::PacketizeTrunkFax(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                                        DWORD header, DWORD maxPayload, BYTE** lastRecord, BOOL* retransmit) {
    m_sendQueue.Clear();
    m_dwT38Mode = 1;
    DWORD n = maxPayload;
    if (PacketizeFax(frame, length, record + header, &n, retransmit) != 0 || n == 0) return 1;
    *recordLength = header + n;
    if (lastRecord) *lastRecord = nullptr;
    ++m_dwPacketsSent;
    m_dwOctetsSent += n;
    return 0;
}

// -----------------------------------------------------------------------------------------------
// The four packetisers

DWORD CMGTermination::PacketizeAggregatedRTP(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                                             DWORD clock, BYTE** lastRecord) {
    const DWORD room = recordLength ? *recordLength : 0;
    if (recordLength) *recordLength = 0;
    m_dwClock = clock;
    if (m_dwState != Started || !recordLength) return 1;
    if (MGPacketiser::CheckFrame(frame, length, record, room, MGPacketiser::kRoomAggregatedRTP) != 0) return 1;
    const DWORD version = m_dwKind == KindAggregatedV1 ? 1 : 2;
    const DWORD header = AggregatedRecordHeader(version);
    // The record's length byte counts its header: at most 255 bytes in all.
    const DWORD maxPayload = Smaller(room, kAggregatedMaxRecord) - header;
    BYTE payload[Dralux::kMaxFrame];
    DWORD payloadLength = 0;
    BYTE payloadType = 0;
    const BYTE type = frame[1];

    if (type == Dralux::kTypeFax || type == Dralux::kTypeT38) {
        // No fax relay here: the fax frame goes in a record of its own, ahead of anything still
        // queued, which is dropped. Fax data carries the frame's byte 0 before its bytes.
        m_sendQueue.Clear();
        const DWORD n = frame[2];
        const DWORD lead = type == Dralux::kTypeFax ? 1 : 0;
        if (n + lead > maxPayload) {
            MG_ERROR("Packet is too long %d >= %d", static_cast<int>(header + n + lead),
                     static_cast<int>(maxPayload + header + 1));
            return 1;
        }
        if (lead) payload[0] = frame[0];
        std::memcpy(payload + lead, frame + 4, n);
        payloadLength = n + lead;
        payloadType = MGPacketiser::AggregatedPayloadType(frame);
    } else {
        if (QueueForRecord(frame, length, type == Dralux::kTypeData) != 0) return 1;
        RecordFrames taken;
        if (TakeRecordFrames(true, payload, maxPayload, &taken) != 0) return 1;
        payloadLength = taken.payloadLength;
        const BYTE head[2] = {taken.firstByte0, taken.firstType};
        payloadType = MGPacketiser::AggregatedPayloadType(head);

        // Version 2, one frame a record: G.729 frames of one tick grow the line's last record.
        BYTE* last = lastRecord ? *lastRecord : nullptr;
        if (version == 2 && taken.frames == 1 && m_dwFramesPerPacket <= 1 && taken.firstType == Dralux::kTypeG729 &&
            last && EndsAt(last, last[0], record) && (last[1] & 0x7F) == kPayloadTypeG729 &&
            MGPacketiser::CanExtendAggregatedV2(last, payloadLength)) {
            MGPacketiser::GrowAggregatedV2(last, payloadLength);
            return AppendToLastRecord(record, payload, payloadLength, recordLength);
        }
    }
    const DWORD total = header + payloadLength;
    WriteAggregatedRecordHeader(record, version, total, payloadType, m_wSequenceNumber, clock, m_wRemoteId, m_wLocalId);
    std::memcpy(record + header, payload, payloadLength);
    ++m_wSequenceNumber;
    ++m_dwPacketsSent;
    m_dwOctetsSent += total;
    *recordLength = total;
    if (lastRecord) *lastRecord = record;
    return 0;
}

DWORD CMGTermination::PacketizeDuderarIrarud(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                                             BYTE** lastRecord, BOOL* newRecord, BOOL* retransmit) {
    const DWORD room = recordLength ? *recordLength : 0;
    if (recordLength) *recordLength = 0;
    if (newRecord) *newRecord = 0;
    if (retransmit) *retransmit = 0;
    if (m_dwState != Started || !recordLength) return 1;
    if (MGPacketiser::CheckFrame(frame, length, record, room, MGPacketiser::kRoomDuderarIrarud) != 0) return 1;
    const DWORD header = kDuderarIrarudRecordHeader;
    // The payload length field is one byte.
    const DWORD maxPayload = Smaller(room - header, 0xFF);
    const WORD id = static_cast<WORD>(m_wRemoteId & kDuderarIrarudMaxId);
    const BYTE type = frame[1];
    const DWORD now = GetTickCount();

    // The sequence byte counts 20 ms steps of the sender's time: 1 for records less than 30 ms
    // apart (and for the first), else one per 20 ms since the last record.
    auto nextSequence = [&](bool timed) -> BYTE {
        const BYTE step = timed && m_bDuderarIrarudSent
                              ? MGPacketiser::DuderarIrarudSequenceStep(now - m_dwLastDuderarIrarudSendTick)
                              : 1;
        m_bDuderarIrarudSent = 1;
        m_dwLastDuderarIrarudSendTick = now;
        m_wSequenceNumber = static_cast<WORD>(m_wSequenceNumber + step);
        return static_cast<BYTE>(m_wSequenceNumber);
    };

    if (type == Dralux::kTypeFax || type == Dralux::kTypeT38 || m_dwT38Mode == 1) {
        if (PacketizeTrunkFax(frame, length, record, recordLength, header, maxPayload, lastRecord, retransmit) != 0)
            return 1;
        const DWORD n = *recordLength - header;
        WriteDuderarIrarudRecordHeader(record, *recordLength, kDuderarIrarudTypeFax,
                                       static_cast<BYTE>(m_dwDuderarIrarudCodec), id, nextSequence(false),
                                       static_cast<BYTE>(n));
        if (newRecord) *newRecord = 1;
        return 0;
    }
    if (type == Dralux::kTypeDigit) {
        // DuderarIrarud carries no digits: the frame only ends a G.729 run.
        m_bLastSentSubtype = Dralux::kSubtypeDigit;
        return 0;
    }
    if (QueueForRecord(frame, length, false) != 0) return 1;
    BYTE payload[Dralux::kMaxFrame];
    RecordFrames taken;
    if (TakeRecordFrames(false, payload, maxPayload, &taken) != 0) return 1;
    BYTE recordType = kDuderarIrarudTypeVoice;
    BYTE codec;
    if (taken.firstType == Dralux::kTypeData) {
        const bool dataCoder = m_dwCoderCode == Dralux::kCoderData;
        recordType = dataCoder ? kDuderarIrarudTypeVoice : m_bDuderarIrarudDataType;
        codec = dataCoder ? kDuderarIrarudCodecMuLaw : static_cast<BYTE>(m_dwDuderarIrarudCodec);
    } else {
        const BYTE head[2] = {taken.firstByte0, taken.firstType};
        codec = MGPacketiser::DuderarIrarudCodec(head);
    }

    // One frame a record: a 10-byte G.729 frame grows the line's last G.729 voice record.
    BYTE* last = lastRecord ? *lastRecord : nullptr;
    if (taken.frames == 1 && m_dwFramesPerPacket <= 1 && taken.firstType == Dralux::kTypeG729 &&
        taken.payloadLength == kG729Frame && last && EndsAt(last, DuderarIrarudRecordLength(last), record) &&
        ((last[1] >> 3) & 7) == kDuderarIrarudTypeVoice && (last[2] & 0x0F) == kDuderarIrarudCodecG729 &&
        MGPacketiser::CanExtendDuderarIrarud(last, kG729Frame) && GrowDuderarIrarudRecord(last, kG729Frame))
        return AppendToLastRecord(record, payload, kG729Frame, recordLength);
    const DWORD total = header + taken.payloadLength;
    WriteDuderarIrarudRecordHeader(record, total, recordType, codec, id, nextSequence(true),
                                   static_cast<BYTE>(taken.payloadLength));
    std::memcpy(record + header, payload, taken.payloadLength);
    ++m_dwPacketsSent;
    m_dwOctetsSent += taken.payloadLength;
    *recordLength = total;
    if (lastRecord) *lastRecord = record;
    if (newRecord) *newRecord = 1;
    return 0;
}

DWORD CMGTermination::PacketizeDazuraVuvev(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                                           BYTE** lastRecord, BOOL* retransmit) {
    return PacketizeEventKind(false, frame, length, record, recordLength, lastRecord, retransmit);
}

DWORD CMGTermination::PacketizeXRTP(const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                                    BYTE** lastRecord, BOOL* retransmit) {
    return PacketizeEventKind(true, frame, length, record, recordLength, lastRecord, retransmit);
}

// DazuraVuvev and XRTP: the kinds that carry a line's digits as RFC 2833 events. They differ
// in their record headers only: DazuraVuvev [port][marker | pt][length (1 or 2)][sequence]
// [timestamp], XRTP [RTP length][port] and an RTP header.
DWORD CMGTermination::PacketizeEventKind(bool xrtp, const BYTE* frame, DWORD length, BYTE* record, DWORD* recordLength,
                                         BYTE** lastRecord, BOOL* retransmit) {
    const DWORD room = recordLength ? *recordLength : 0;
    if (recordLength) *recordLength = 0;
    if (retransmit) *retransmit = 0;
    if (m_dwState != Started || !recordLength) return 1;
    const DWORD headerRoom = xrtp ? MGPacketiser::kRoomXRTP : MGPacketiser::kRoomDazuraVuvev;
    if (MGPacketiser::CheckFrame(frame, length, record, room, headerRoom) != 0) return 1;
    const BYTE type = frame[1];

    if (type == Dralux::kTypeFax || type == Dralux::kTypeT38 || m_dwT38Mode == 1) {
        const DWORD faxHeader = xrtp ? kXRTPRecordHeader : kDazuraVuvevFaxHeader;
        const DWORD maxPayload = Smaller(room - faxHeader, xrtp ? 0xFFFF : kDazuraVuvevMaxPayload);
        if (PacketizeTrunkFax(frame, length, record, recordLength, faxHeader, maxPayload, lastRecord, retransmit) != 0)
            return 1;
        const DWORD n = *recordLength - faxHeader;
        if (xrtp)
            WriteXRTPRecordHeader(record, static_cast<WORD>(n), m_wRemoteId);
        else
            WriteDazuraVuvevFaxHeader(record, m_wRemoteId, n);
        ++m_wSequenceNumber;
        return 0;
    }
    // Digits go as RFC 2833 events (the session's event sender) when the call has an event type;
    // a frame during an event ends it.
    if (type == Dralux::kTypeDigit) {
        if (IsEventPayloadType(m_bRFC2833SendPT)) TakeDigitFrame(frame, m_dwClock);
        return 1;
    }
    if (EventDropsFrame()) return 1;
    if (QueueForRecord(frame, length, false) != 0) return 1;
    BYTE payload[Dralux::kMaxFrame];
    RecordFrames taken;
    // Room for the longest header, whatever the payload turns out to be.
    if (TakeRecordFrames(false, payload, room - headerRoom, &taken) != 0) return 1;
    const BYTE head[2] = {taken.firstByte0, taken.firstType};
    const BYTE payloadType = taken.firstType == Dralux::kTypeData ? 0 : MGPacketiser::VoicePayloadType(head);

    // One frame a record: a 10-byte G.729 frame grows the line's last G.729 record while its
    // length allows (DazuraVuvev: the short form up to 50; XRTP counts the RTP header in the
    // length, as the peer's gateways do).
    BYTE* last = lastRecord ? *lastRecord : nullptr;
    if (taken.frames == 1 && m_dwFramesPerPacket <= 1 && taken.firstType == Dralux::kTypeG729 &&
        taken.payloadLength == kG729Frame && last) {
        bool grows;
        if (xrtp)
            grows = EndsAt(last, kXRTPRecordHeader + Read16(last), record) && Read16(last) >= kRTPHeader &&
                    (last[kXRTPRecordHeader + 1] & 0x7F) == kPayloadTypeG729 &&
                    MGPacketiser::CanExtendXRTP(last, kG729Frame);
        else
            grows = (last[3] & 0xC0) == 0 && EndsAt(last, DazuraVuvevHeaderLength(0) + (last[3] & 0x3F), record) &&
                    (last[2] & 0x7F) == kPayloadTypeG729 && MGPacketiser::CanExtendDazuraVuvev(last, kG729Frame);
        if (grows) {
            if (xrtp)
                MGPacketiser::GrowXRTP(last, kG729Frame);
            else
                MGPacketiser::GrowDazuraVuvev(last, kG729Frame);
            return AppendToLastRecord(record, payload, kG729Frame, recordLength);
        }
    }
    DWORD header;
    if (xrtp) {
        WriteXRTPRecordHeader(record, static_cast<WORD>(kRTPHeader + taken.payloadLength), m_wRemoteId);
        WriteXRTPRTPHeader(record + kXRTPRecordHeader, static_cast<BYTE>((taken.markerDue ? 0x80 : 0) | payloadType),
                           m_wSequenceNumber, m_dwClock, m_wRemoteId);
        header = MGPacketiser::kRoomXRTP;
    } else {
        header = WriteDazuraVuvevRecordHeader(record, m_wRemoteId, taken.markerDue ? 1 : 0, payloadType,
                                              taken.payloadLength, m_wSequenceNumber, m_dwClock);
    }
    std::memcpy(record + header, payload, taken.payloadLength);
    ++m_wSequenceNumber;
    ++m_dwPacketsSent;
    m_dwOctetsSent += taken.payloadLength;
    *recordLength = header + taken.payloadLength;
    if (lastRecord) *lastRecord = record;
    return 0;
}

// The bytes of a frame that grew the last record, whose length fields the caller has grown:
// they go right after it.
DWORD CMGTermination::AppendToLastRecord(BYTE* record, const BYTE* payload, DWORD bytes, DWORD* recordLength) {
    std::memcpy(record, payload, bytes);
    m_dwOctetsSent += bytes;
    *recordLength = bytes;
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Dispatch

// The bits of a record: its share of the datagram's overhead and its own bytes.
int CMGTermination::SendDataAggregated(BYTE* frame, int length, DWORD clock, BYTE** lastRecord) {
    const bool aggregatedRTP = m_dwKind == KindAggregatedV1 || m_dwKind == KindAggregatedV2;
    CMGConnection* connection = m_pConnection;
    if (!connection || (!aggregatedRTP && m_bHold)) return 0;
    m_dwClock = clock;
    BYTE* noRecord = nullptr;
    if (!lastRecord) lastRecord = &noRecord;
    const DWORD flushBelow = FlushBelow(m_dwKind);
    int bits = 0;
    for (int round = 0; round < 2; ++round) {
        BOOL retransmit = 0;
        bits = 0;
        {
            CMGConnection::Guard guard(*connection);
            // Only a record this termination wrote into the datagram now being filled may grow.
            // A line served by another worker may have written after it; the record then moves
            // behind those. The records of a datagram share its timestamp (aggregated RTP v2) or
            // the tick's clock, so a line's frames of one tick must stay one record: a second
            // one would reach the far end as an extra packet of the same instant, and its jitter
            // buffer, one packet deeper than the stream, would drop one.
            if (*lastRecord) *lastRecord = connection->ReopenLastRecordOf(this);
            // The flush limit keeps room for any new record. A G.729 frame that may grow the
            // line's record needs only its own: flushing before it would split the tick's frames
            // over two datagrams, again two records of one instant.
            const bool mayGrow = *lastRecord && GrowsG729Records(m_dwKind) && frame && length >= 4 &&
                                 frame[1] == Dralux::kTypeG729 && static_cast<DWORD>(length) <= 4 + kG729Frame &&
                                 connection->GetFreeSpace() >= static_cast<DWORD>(length) + RecordRoom(m_dwKind);
            if (connection->GetFreeSpace() < flushBelow && !mayGrow) {
                connection->SendPacket(clock);
                *lastRecord = nullptr;
            }
            if (aggregatedRTP) connection->AddRecord();
            BYTE* out = connection->GetWritePointer();
            DWORD written = connection->GetFreeSpace();
            BOOL newRecord = 0;
            DWORD result = 1;
            switch (m_dwKind) {
            case KindDuderarIrarud:
                result = PacketizeDuderarIrarud(frame, static_cast<DWORD>(length), out, &written, lastRecord,
                                                &newRecord, &retransmit);
                break;
            case KindDazuraVuvev:
                result =
                    PacketizeDazuraVuvev(frame, static_cast<DWORD>(length), out, &written, lastRecord, &retransmit);
                break;
            case KindXRTP:
                result = PacketizeXRTP(frame, static_cast<DWORD>(length), out, &written, lastRecord, &retransmit);
                break;
            default:
                result = PacketizeAggregatedRTP(frame, static_cast<DWORD>(length), out, &written, clock, lastRecord);
                break;
            }
            if (result == 0 && written > 0) {
                const bool extended = *lastRecord != nullptr && *lastRecord != out;
                if (connection->IncrementWriteIndex(written, newRecord, extended, this) == 0) {
                    if (!aggregatedRTP && !extended) connection->AddRecord();
                    bits = static_cast<int>(connection->GetOverheadBits() + written * 8);
                }
            } else if (aggregatedRTP) {
                bits = static_cast<int>(connection->GetOverheadBits());
            }
            // A fax indicator to be repeated goes out at once, ahead of its copy.
            if (m_bDontAggregatePackets || retransmit) {
                connection->SendPacket(clock);
                *lastRecord = nullptr;
            }
        }
        if (aggregatedRTP) break;
        switch (m_dwKind) {
        case KindXRTP: MaybeSendRTCP(clock, false); break;
        case KindDuderarIrarud:
            if (m_settings.m_bEnableDuderarIrarudRTCP) MaybeSendRTCP(clock, false);
            break;
        case KindDazuraVuvev:
            if (m_settings.m_bEnableDazuraVuvevRTCP) MaybeSendRTCP(clock, true);
            break;
        default: break;
        }
        if (!retransmit) break;
    }
    return bits;
}

// -----------------------------------------------------------------------------------------------
// RFC 2833 events as records

int CMGTermination::SendRFC2833DazuraVuvev(DWORD clock) { return SendRFC2833Records(clock, false); }

int CMGTermination::SendRFC2833XRTP(DWORD clock) { return SendRFC2833Records(clock, true); }

// The event state runs as for plain RTP (no in-band tones); each copy is a record of its own,
// and every copy but the last goes out in a datagram at once, so that the ending copies are not
// lost together.
int CMGTermination::SendRFC2833Records(DWORD clock, bool xrtp) {
    if (m_dwState != Started) return 0;
    CMGConnection* connection = m_pConnection;
    if (!connection || m_bHold) return 0;
    int copies = 1;
    BYTE endBit = 0;
    BYTE payloadTypeByte = 0;
    NextEventPacket(clock, &copies, &endBit, &payloadTypeByte);
    const DWORD recordBytes = xrtp ? kXRTPEventRecord : kDazuraVuvevEventRecord;
    const BYTE event[kEventPayload] = {m_bEventCode, static_cast<BYTE>(endBit | (m_dwRFC2833Volume & 0x3F)),
                                       static_cast<BYTE>(m_wDuration >> 8), static_cast<BYTE>(m_wDuration)};
    CMGConnection::Guard guard(*connection);
    if (connection->GetFreeSpace() < (xrtp ? kXRTPEventFlushBelow : kDazuraVuvevEventFlushBelow))
        connection->SendPacket(clock);
    connection->AddRecord();
    int bits = 0;
    for (int copy = 0; copy < copies; ++copy) {
        BYTE* p = connection->GetWritePointer();
        if (!p || connection->GetFreeSpace() < recordBytes) break;
        if (xrtp) {
            WriteXRTPRecordHeader(p, static_cast<WORD>(kRTPHeader + kEventPayload), m_wRemoteId);
            p[4] = 0x80;
            p[5] = payloadTypeByte;
            Write16(p + 6, m_wSequenceNumber);
            Write32(p + 8, m_dwEventTimestamp);
            std::memcpy(p + 12, m_abSSRC, 4);
        } else {
            WriteDazuraVuvevRecordHeader(p, m_wRemoteId, payloadTypeByte & 0x80, payloadTypeByte & 0x7F, kEventPayload,
                                         m_wSequenceNumber, m_dwEventTimestamp);
        }
        std::memcpy(p + recordBytes - kEventPayload, event, kEventPayload);
        if (connection->IncrementWriteIndex(recordBytes, FALSE, FALSE, this) != 0) break;
        ++m_wSequenceNumber;
        ++m_dwPacketsSent;
        m_dwOctetsSent += kEventPayload;
        bits += static_cast<int>(connection->GetOverheadBits() + (xrtp ? 160 : 112));
        if (copy < copies - 1 || m_bDontAggregatePackets) connection->SendPacket(clock);
    }
    return bits;
}
