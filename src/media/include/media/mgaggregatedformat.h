// The wire formats of the gateway's own packet kinds, built for trunks between two gateways
// that carry many lines between the same two addresses: aggregated RTP versions 1 and 2 with
// their 13-byte control packet, DuderarIrarud, DazuraVuvev and XRTP. Builders write into a
// caller's buffer; parsers read one datagram header or one record and refuse, before any field
// is read, a header that does not fit in the bytes left or a record that claims more bytes than
// the datagram holds. Nothing here allocates or reports.
//
// Multi-byte fields are big-endian except the DuderarIrarud datagram header (little-endian).
// An "id" is a line identity: the sender writes the peer's id for its line (remote id) and, in
// aggregated RTP, its own (local id). DuderarIrarud carries the receiver's line number itself;
// DazuraVuvev and XRTP carry the receiver's RTP port.
#pragma once

#include "platform/wintypes.h"

namespace MGFormat {

// Packet kinds (the RTP types of a line) and the first byte of a version 1, 2 or 3 datagram.
inline constexpr DWORD kKindRTP = 0;
inline constexpr DWORD kKindAggregatedV1 = 1;
inline constexpr DWORD kKindAggregatedV2 = 2;
inline constexpr DWORD kKindControl = 3;
inline constexpr DWORD kKindXRTP = 4;
inline constexpr DWORD kKindDuderarIrarud = 5;
inline constexpr DWORD kKindRTPWithDuderarIrarud = 6;  // plain RTP per line, DuderarIrarud on the shared sockets
inline constexpr DWORD kKindDazuraVuvev = 7;
inline constexpr DWORD kKindSinglePort = 10;

inline constexpr DWORD kMaxDatagram = 1500;
inline constexpr DWORD kIPUDPHeaderBytes = 28;
inline constexpr DWORD kRTPHeader = 12;

// The datagram header a connection of this kind writes before its records: 1 (v1), 5 (v2),
// 4 (DuderarIrarud), 2 (DazuraVuvev, XRTP), 0 for any other kind.
DWORD DatagramHeaderLength(DWORD kind);

inline WORD Read16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
inline DWORD Read32(const BYTE* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}
inline void Write16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
inline void Write32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}

// --- aggregated RTP, versions 1 and 2 ---------------------------------------------------------
//
// v1 datagram: 0x01, then records [length][pt byte][seq 2][timestamp 4][remote id 2][local id 2]
// payload. v2 datagram: 0x02, the sender's clock (4), then records [length][pt byte][seq 2]
// [remote id 2][local id 2] payload, every record taking the datagram's timestamp. The length
// byte counts the record's header; bit 7 of the payload type byte is a flag of the frame.

inline constexpr DWORD kAggregatedV1RecordHeader = 12;
inline constexpr DWORD kAggregatedV2RecordHeader = 8;
inline constexpr DWORD kAggregatedMaxRecord = 255;
inline constexpr BYTE kAggregatedFlag = 0x80;

inline DWORD AggregatedRecordHeader(DWORD version) {
    return version == 1 ? kAggregatedV1RecordHeader : kAggregatedV2RecordHeader;
}

struct AggregatedRecord {
    DWORD dwLength;     // the length byte: the whole record
    BYTE bPayloadType;  // the payload type byte, flag included
    WORD wSequence;
    DWORD dwTimestamp;  // v1: the record's; v2: the datagram's
    WORD wRemoteId;     // the receiver's line
    WORD wLocalId;      // the sender's line
    const BYTE* pPayload;
    DWORD dwPayloadLength;
};

// One record of version 1 or 2 at record, with available bytes left in the datagram; v2
// records take datagramTimestamp. FALSE when the length byte is below the record header or
// the record runs past available (*out then untouched).
bool ParseAggregatedRecord(const BYTE* record, DWORD available, DWORD version, DWORD datagramTimestamp,
                           AggregatedRecord* out);
// Writes a record's header (12 or 8 bytes) with recordLength (header included, at most 255) in
// its length byte; returns the header length. The caller has checked the room.
DWORD WriteAggregatedRecordHeader(BYTE* out, DWORD version, DWORD recordLength, BYTE payloadType, WORD sequence,
                                  DWORD timestamp, WORD remoteId, WORD localId);

// --- the control packet (kind 3) ----------------------------------------------------------------
//
// [0x03][sender time 4][echoed time 4][delay 4]: the sender's media clock, the sender time of the
// peer's last control packet (0 when none) and how long the sender held it (0 when none). The
// format carries no authentication: anyone who can send from the peer's address can set it.

inline constexpr DWORD kControlPacketLength = 13;

struct ControlPacket {
    DWORD dwSenderTime;
    DWORD dwEchoedTime;
    DWORD dwDelay;
};

void WriteControlPacket(BYTE out[kControlPacketLength], const ControlPacket& packet);
// FALSE unless length is exactly 13 and the first byte is 3.
bool ParseControlPacket(const BYTE* data, DWORD length, ControlPacket* out);

// --- DuderarIrarud (kind 5) -------------------------------------------------------------------
//
// Datagram: [total length 2 LE][number of records 2 LE] records. Record (6-byte header):
// byte 0 = length bits 0-7; byte 1 = length bits 8-10 (bits 0-2), type (bits 3-5), 1 1 (bits 6-7);
// byte 2 = codec (bits 0-3), remote id bits 0-3 (bits 4-7); byte 3 = remote id bits 4-11;
// byte 4 = sequence (20 ms steps); byte 5 = payload length, low 8 bits; then the payload.

inline constexpr DWORD kDuderarIrarudDatagramHeader = 4;
inline constexpr DWORD kDuderarIrarudRecordHeader = 6;
inline constexpr DWORD kDuderarIrarudMaxRecord = 0x7FF;  // 11 length bits
inline constexpr WORD kDuderarIrarudMaxId = 0xFFF;       // 12 id bits

inline constexpr BYTE kDuderarIrarudTypeVoice = 0;
inline constexpr BYTE kDuderarIrarudTypeData3 = 3;
inline constexpr BYTE kDuderarIrarudTypeData4 = 4;
inline constexpr BYTE kDuderarIrarudTypeFax = 6;

inline constexpr BYTE kDuderarIrarudCodecG723a = 1;
inline constexpr BYTE kDuderarIrarudCodecG723 = 2;
inline constexpr BYTE kDuderarIrarudCodecG729 = 3;
inline constexpr BYTE kDuderarIrarudCodecALaw = 4;
inline constexpr BYTE kDuderarIrarudCodecMuLaw = 5;

struct DuderarIrarudRecord {
    DWORD dwLength;  // 11 bits, header included
    BYTE bType;
    BYTE bCodec;
    WORD wRemoteId;  // 12 bits
    BYTE bSequence;
    BYTE bPayloadLength;  // the length field as sent: low 8 bits only
    const BYTE* pPayload;
};

void WriteDuderarIrarudDatagramHeader(BYTE* out, WORD totalLength, WORD records);
// FALSE when fewer than 4 bytes are given.
bool ParseDuderarIrarudDatagramHeader(const BYTE* data, DWORD length, WORD* totalLength, WORD* records);
// The record's length and remote id, from its first four bytes (the caller has checked them).
inline DWORD DuderarIrarudRecordLength(const BYTE* record) { return ((record[1] & 7u) << 8) | record[0]; }
inline WORD DuderarIrarudRecordId(const BYTE* record) { return static_cast<WORD>((record[3] << 4) | (record[2] >> 4)); }
// FALSE when the 6-byte header does not fit in available, the record's length is not above
// the header, or the record runs past available.
bool ParseDuderarIrarudRecord(const BYTE* record, DWORD available, DuderarIrarudRecord* out);
void WriteDuderarIrarudRecordHeader(BYTE* out, DWORD recordLength, BYTE type, BYTE codec, WORD remoteId, BYTE sequence,
                                    BYTE payloadLength);
// Grows the length of a record by bytes, the 11-bit record length (carrying into byte 1) and
// the payload length byte; FALSE (nothing changed) when either would overflow.
bool GrowDuderarIrarudRecord(BYTE* record, DWORD bytes);
// The receiver's 32-bit sequence from the 8-bit sequence byte of each record: the low byte is
// replaced, and a wrap in either direction (a byte below 32 after one above 224 with a forward
// step below 32, or the reverse) carries into the upper bits.
DWORD ExtendDuderarIrarudSequence(DWORD extended, BYTE sequenceByte);

// --- DazuraVuvev (kind 7) -------------------------------------------------------------------
//
// Datagram: 0xB3 0xD2 then records with a two-byte port; or 'r' / 's' then 0xD2 and records
// whose port is one byte, the low byte of a port whose high byte is 0x27 / 0x28.
// Record: [port 2 or 1][marker | payload type][0 | long | length bits 0-5][long: length bits
// 6-13][sequence 2][timestamp 4] payload. A fax record has payload type byte 0, the long form
// with bit 7 clear, and sequence and timestamp all ones.

inline constexpr BYTE kDazuraVuvevMagic = 0xB3;
inline constexpr BYTE kDazuraVuvevMagic2 = 0xD2;
inline constexpr BYTE kDazuraVuvevShortR = 'r';
inline constexpr BYTE kDazuraVuvevShortS = 's';
inline constexpr DWORD kDazuraVuvevDatagramHeader = 2;
inline constexpr DWORD kDazuraVuvevLongFrom = 64;  // payloads this long use the long form
inline constexpr DWORD kDazuraVuvevMaxPayload = 0x3FFF;
inline constexpr DWORD kDazuraVuvevFaxHeader = 11;  // two-byte port, long form

struct DazuraVuvevForm {
    DWORD dwPortBytes;  // 2, or 1 in the 'r' and 's' forms
    WORD wPortBase;     // added to a one-byte port
};

struct DazuraVuvevRecord {
    WORD wPort;  // the receiver's RTP port
    BYTE bMarker;
    BYTE bPayloadType;
    BYTE bFlag;  // bit 7 of the length byte
    BYTE bLong;
    DWORD dwPayloadLength;
    WORD wSequence;
    DWORD dwTimestamp;
    const BYTE* pPayload;
    DWORD dwRecordLength;  // header and payload
};

// The datagram's form from its first two bytes; FALSE for anything else.
bool ParseDazuraVuvevForm(const BYTE* data, DWORD length, DazuraVuvevForm* out);
// FALSE when the header (port, length byte or bytes, sequence, timestamp) does not fit in
// available; *out then holds what was read, with dwRecordLength 0. TRUE when the header fits:
// the record may still claim a payload past available, which the caller checks through
// dwRecordLength.
bool ParseDazuraVuvevRecord(const BYTE* record, DWORD available, const DazuraVuvevForm& form, DazuraVuvevRecord* out);
// Header length with a two-byte port: 10, or 11 for a payload of 64 bytes or more.
inline DWORD DazuraVuvevHeaderLength(DWORD payloadLength) { return payloadLength >= kDazuraVuvevLongFrom ? 11 : 10; }
// Writes a two-byte-port record header for payloadLength (at most 0x3FFF); returns its length.
DWORD WriteDazuraVuvevRecordHeader(BYTE* out, WORD port, BYTE marker, BYTE payloadType, DWORD payloadLength,
                                   WORD sequence, DWORD timestamp);
// Writes the 11-byte header of a fax record carrying payloadLength bytes of a T.38 packet.
DWORD WriteDazuraVuvevFaxHeader(BYTE* out, WORD port, DWORD payloadLength);
inline bool IsDazuraVuvevFax(const DazuraVuvevRecord& r) {
    return r.bMarker == 0 && r.bPayloadType == 0 && r.bFlag == 0 && r.wSequence == 0xFFFF &&
           r.dwTimestamp == 0xFFFFFFFF;
}

// --- XRTP (kind 4) --------------------------------------------------------------------------
//
// Datagram: 0x04 0x00, then records [RTP length 2][port 2] and an RTP packet of that length
// (12-byte header: 0x80, marker | payload type, sequence, timestamp, SSRC = port high, low, 0,
// 0), or a T.38 packet for fax.

inline constexpr BYTE kXRTPMagic = 0x04;
inline constexpr BYTE kXRTPMagic2 = 0x00;
inline constexpr DWORD kXRTPDatagramHeader = 2;
inline constexpr DWORD kXRTPRecordHeader = 4;

struct XRTPRecord {
    WORD wRTPLength;
    WORD wPort;
    const BYTE* pPacket;
};

// FALSE when the 4-byte record header does not fit in available; TRUE otherwise, even when the
// packet runs past available (the caller compares wRTPLength with what is left).
bool ParseXRTPRecordHeader(const BYTE* record, DWORD available, XRTPRecord* out);
void WriteXRTPRecordHeader(BYTE* out, WORD rtpLength, WORD port);
// The RTP header of an XRTP record: 0x80, markerAndPayloadType, sequence, timestamp, SSRC from
// the remote id (its two bytes, then 0, 0).
void WriteXRTPRTPHeader(BYTE* out, BYTE markerAndPayloadType, WORD sequence, DWORD timestamp, WORD remoteId);

}  // namespace MGFormat
