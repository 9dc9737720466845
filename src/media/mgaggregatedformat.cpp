/*
 * Reads and writes the byte layouts of the media gateway's multi-record datagrams: aggregated RTP
 * records in two versions, a fixed control packet, and the DuderarIrarud, DazuraVuvev and XRTP
 * record forms. The parsers check the bytes they read against the length given. The writers fill a
 * caller's buffer without a capacity check. DatagramHeaderLength gives the bytes before a
 * datagram's first record, so a caller skips that header, then calls the record parser repeatedly,
 * stepping by the record's length.
 */
#include "media/mgaggregatedformat.h"

namespace MGFormat {

DWORD DatagramHeaderLength(DWORD kind) {
    switch (kind) {
    case kKindAggregatedV1: return 1;
    case kKindAggregatedV2: return 5;
    case kKindDuderarIrarud: return kDuderarIrarudDatagramHeader;
    case kKindDazuraVuvev: return kDazuraVuvevDatagramHeader;
    case kKindXRTP: return kXRTPDatagramHeader;
    // Unknown kinds have no header: 0.
    default: return 0;
    }
}

// --- aggregated RTP ---------------------------------------------------------------------------

bool ParseAggregatedRecord(const BYTE* record, DWORD available, DWORD version, DWORD datagramTimestamp,
                           AggregatedRecord* out) {
    // Byte 0 of an aggregated record is its whole length, header included. A record therefore
    // spans at most 255 bytes, a length shorter than the header is refused, and the payload may be
    // empty.
    const DWORD header = AggregatedRecordHeader(version);
    if (available < header) return false;
    const DWORD length = record[0];
    if (length < header || length > available) return false;
    out->dwLength = length;
    out->bPayloadType = record[1];
    out->wSequence = Read16(record + 2);
    if (version == 1) {
        out->dwTimestamp = Read32(record + 4);
        out->wRemoteId = Read16(record + 8);
        out->wLocalId = Read16(record + 10);
    } else {
        out->dwTimestamp = datagramTimestamp;
        out->wRemoteId = Read16(record + 4);
        out->wLocalId = Read16(record + 6);
    }
    out->pPayload = record + header;
    out->dwPayloadLength = length - header;
    return true;
}

DWORD WriteAggregatedRecordHeader(BYTE* out, DWORD version, DWORD recordLength, BYTE payloadType, WORD sequence,
                                  DWORD timestamp, WORD remoteId, WORD localId) {
    // recordLength is stored in one byte. The version decides whether a 32-bit timestamp precedes
    // the two ids.
    out[0] = static_cast<BYTE>(recordLength);
    out[1] = payloadType;
    Write16(out + 2, sequence);
    if (version == 1) {
        Write32(out + 4, timestamp);
        Write16(out + 8, remoteId);
        Write16(out + 10, localId);
        return kAggregatedV1RecordHeader;
    }
    Write16(out + 4, remoteId);
    Write16(out + 6, localId);
    return kAggregatedV2RecordHeader;
}

// --- control packet ---------------------------------------------------------------------------

void WriteControlPacket(BYTE out[kControlPacketLength], const ControlPacket& packet) {
    out[0] = static_cast<BYTE>(kKindControl);
    Write32(out + 1, packet.dwSenderTime);
    Write32(out + 5, packet.dwEchoedTime);
    Write32(out + 9, packet.dwDelay);
}

bool ParseControlPacket(const BYTE* data, DWORD length, ControlPacket* out) {
    // A control packet must have exactly kControlPacketLength bytes and the control kind in byte
    // 0; the three 32-bit words follow at offsets 1, 5 and 9.
    if (length != kControlPacketLength || data[0] != kKindControl) return false;
    out->dwSenderTime = Read32(data + 1);
    out->dwEchoedTime = Read32(data + 5);
    out->dwDelay = Read32(data + 9);
    return true;
}

// --- DuderarIrarud ----------------------------------------------------------------------------

void WriteDuderarIrarudDatagramHeader(BYTE* out, WORD totalLength, WORD records) {
    // Both fields are written low byte first.
    out[0] = static_cast<BYTE>(totalLength);
    out[1] = static_cast<BYTE>(totalLength >> 8);
    out[2] = static_cast<BYTE>(records);
    out[3] = static_cast<BYTE>(records >> 8);
}

bool ParseDuderarIrarudDatagramHeader(const BYTE* data, DWORD length, WORD* totalLength, WORD* records) {
    if (length < kDuderarIrarudDatagramHeader) return false;
    *totalLength = static_cast<WORD>(data[0] | (data[1] << 8));
    *records = static_cast<WORD>(data[2] | (data[3] << 8));
    return true;
}

bool ParseDuderarIrarudRecord(const BYTE* record, DWORD available, DuderarIrarudRecord* out) {
    if (available < kDuderarIrarudRecordHeader) return false;
    const DWORD length = DuderarIrarudRecordLength(record);
    // A record must hold at least one payload byte beyond its header.
    if (length <= kDuderarIrarudRecordHeader || length > available) return false;
    out->dwLength = length;
    out->bType = static_cast<BYTE>((record[1] >> 3) & 7);
    out->bCodec = static_cast<BYTE>(record[2] & 0x0F);
    out->wRemoteId = DuderarIrarudRecordId(record);
    out->bSequence = record[4];
    out->bPayloadLength = record[5];
    out->pPayload = record + kDuderarIrarudRecordHeader;
    return true;
}

void WriteDuderarIrarudRecordHeader(BYTE* out, DWORD recordLength, BYTE type, BYTE codec, WORD remoteId, BYTE sequence,
                                    BYTE payloadLength) {
    // Byte 0 and the low 3 bits of byte 1 give an 11-bit record length. Byte 1 also holds 0xC0 and
    // the type in bits 3 to 5. Byte 2 has the codec in its low half and id bits 0 to 3 in its high
    // half, and byte 3 holds id bits 4 to 11. The sequence byte and payload length byte follow.
    out[0] = static_cast<BYTE>(recordLength);
    out[1] = static_cast<BYTE>(0xC0 | ((type & 7) << 3) | ((recordLength >> 8) & 7));
    out[2] = static_cast<BYTE>((codec & 0x0F) | ((remoteId & 0x0F) << 4));
    out[3] = static_cast<BYTE>(remoteId >> 4);
    out[4] = sequence;
    out[5] = payloadLength;
}

bool GrowDuderarIrarudRecord(BYTE* record, DWORD bytes) {
    // Adds bytes to both the record length and the payload length byte. When either would pass its
    // limit (kDuderarIrarudMaxRecord, 255), the record is left untouched. Example: a 0x1FE-byte
    // record grown by 4 becomes 0x202, so byte 0 is 0x02 and the length bits of byte 1 are 2.
    const DWORD length = DuderarIrarudRecordLength(record) + bytes;
    const DWORD payload = record[5] + bytes;
    if (length > kDuderarIrarudMaxRecord || payload > 0xFF) return false;
    record[0] = static_cast<BYTE>(length);
    // Only the length bits of byte 1 change; the 0xC0 and type bits are kept.
    record[1] = static_cast<BYTE>((record[1] & ~7u) | ((length >> 8) & 7));
    record[5] = static_cast<BYTE>(payload);
    return true;
}

DWORD ExtendDuderarIrarudSequence(DWORD extended, BYTE sequenceByte) {
    // The new byte replaces the low byte of the previous extended value, and a step across the
    // 224/32 border adds or takes 256. Example: 0x1F0 and byte 0x05 give 0x105 + 256 = 0x205;
    // 0x205 and byte 0xF0 give 0x2F0 - 256 = 0x1F0.
    const BYTE last = static_cast<BYTE>(extended);
    const BYTE step = static_cast<BYTE>(sequenceByte - last);
    DWORD next = (extended & ~0xFFu) | sequenceByte;
    if (sequenceByte < 32 && last > 224 && step < 32)
        next += 256;
    else if (sequenceByte > 224 && last < 32 && step > 224)
        next -= 256;
    return next;
}

// --- DazuraVuvev ------------------------------------------------------------------------------

bool ParseDazuraVuvevForm(const BYTE* data, DWORD length, DazuraVuvevForm* out) {
    if (length < kDazuraVuvevDatagramHeader || data[1] != kDazuraVuvevMagic2) return false;
    // Byte 0 picks the form: a two-byte port, or a one-byte port added to the base 0x2700 or
    // 0x2800.
    switch (data[0]) {
    case kDazuraVuvevMagic: *out = {2, 0}; return true;
    case kDazuraVuvevShortR: *out = {1, 0x2700}; return true;
    case kDazuraVuvevShortS: *out = {1, 0x2800}; return true;
    default: return false;
    }
}

bool ParseDazuraVuvevRecord(const BYTE* record, DWORD available, const DazuraVuvevForm& form, DazuraVuvevRecord* out) {
    // A failed parse leaves dwRecordLength at 0.
    out->dwRecordLength = 0;
    DWORD pos = form.dwPortBytes;
    if (available < pos + 2) return false;
    out->wPort = form.dwPortBytes == 2 ? Read16(record) : static_cast<WORD>(form.wPortBase + record[0]);
    out->bMarker = record[pos] >> 7;
    out->bPayloadType = record[pos] & 0x7F;
    const BYTE lengthByte = record[pos + 1];
    out->bFlag = lengthByte >> 7;
    // In the length byte, bit 7 is a flag, bit 6 the long form and bits 0 to 5 the low payload
    // length bits. The long form adds a byte with bits 6 to 13, so 0x48 then 0x03 give 8 + 3 × 64
    // = 200.
    out->bLong = (lengthByte >> 6) & 1;
    out->dwPayloadLength = lengthByte & 0x3F;
    pos += 2;
    if (out->bLong) {
        if (available < pos + 1) return false;
        out->dwPayloadLength |= static_cast<DWORD>(record[pos]) << 6;
        ++pos;
    }
    if (available < pos + 6) return false;
    out->wSequence = Read16(record + pos);
    out->dwTimestamp = Read32(record + pos + 2);
    pos += 6;
    out->pPayload = record + pos;
    // dwRecordLength counts the payload too; it is the step to the next record.
    out->dwRecordLength = pos + out->dwPayloadLength;
    return true;
}

DWORD WriteDazuraVuvevRecordHeader(BYTE* out, WORD port, BYTE marker, BYTE payloadType, DWORD payloadLength,
                                   WORD sequence, DWORD timestamp) {
    // The writer always uses the two-byte port form.
    Write16(out, port);
    out[2] = static_cast<BYTE>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    DWORD pos = 3;
    if (payloadLength >= kDazuraVuvevLongFrom) {
        out[pos++] = static_cast<BYTE>(0x40 | (payloadLength & 0x3F));
        out[pos++] = static_cast<BYTE>(payloadLength >> 6);
    } else {
        out[pos++] = static_cast<BYTE>(payloadLength);
    }
    Write16(out + pos, sequence);
    Write32(out + pos + 2, timestamp);
    return pos + 6;
}

DWORD WriteDazuraVuvevFaxHeader(BYTE* out, WORD port, DWORD payloadLength) {
    // A fax record has marker and payload type 0, always the long length form, and a sequence and
    // timestamp of all ones, eleven bytes in all.
    Write16(out, port);
    out[2] = 0;
    out[3] = static_cast<BYTE>(0x40 | (payloadLength & 0x3F));
    out[4] = static_cast<BYTE>(payloadLength >> 6);
    Write16(out + 5, 0xFFFF);
    Write32(out + 7, 0xFFFFFFFF);
    return kDazuraVuvevFaxHeader;
}

// --- XRTP -------------------------------------------------------------------------------------

bool ParseXRTPRecordHeader(const BYTE* record, DWORD available, XRTPRecord* out) {
    // Only the record header is checked against available; the RTP packet begins right after it.
    if (available < kXRTPRecordHeader) return false;
    out->wRTPLength = Read16(record);
    out->wPort = Read16(record + 2);
    out->pPacket = record + kXRTPRecordHeader;
    return true;
}

void WriteXRTPRecordHeader(BYTE* out, WORD rtpLength, WORD port) {
    Write16(out, rtpLength);
    Write16(out + 2, port);
}

void WriteXRTPRTPHeader(BYTE* out, BYTE markerAndPayloadType, WORD sequence, DWORD timestamp, WORD remoteId) {
    // 0x80 is RTP version 2 without padding, extension or CSRC entries. remoteId fills bytes 8 and
    // 9 of the SSRC field, and bytes 10 and 11 are zero.
    out[0] = 0x80;
    out[1] = markerAndPayloadType;
    Write16(out + 2, sequence);
    Write32(out + 4, timestamp);
    Write16(out + 8, remoteId);
    out[10] = 0;
    out[11] = 0;
}

}  // namespace MGFormat
