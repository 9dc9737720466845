// The rules the packetisers of the aggregated kinds share and that need no termination: the
// checks of a frame against the room left in the connection buffer, the payload type or codec
// a frame is sent with, the DuderarIrarud sequence step, and whether a G.729 frame may grow
// the last record written instead of starting a new one.
//
// Frames are the media frames of draluxframe.h: [subtype][type][n][255 - n] and n payload
// bytes.
#pragma once

#include "platform/wintypes.h"

namespace MGPacketiser {

// Room a record needs beyond the frame's length, by kind.
inline constexpr DWORD kRoomAggregatedRTP = 9;
inline constexpr DWORD kRoomDuderarIrarud = 6;
inline constexpr DWORD kRoomDazuraVuvev = 11;
inline constexpr DWORD kRoomXRTP = 16;
inline constexpr DWORD kMaxRecordAndRoom = 512;

// The checks every aggregated packetiser makes first, in order: a frame and an output buffer;
// at least the 4-byte frame header; room for length + room; length + room below 512; a length
// equal to the frame's payload length + 4. 0, or 1 after the report of the first that fails.
DWORD CheckFrame(const BYTE* frame, DWORD length, const BYTE* out, DWORD freeSpace, DWORD room);

// The payload type byte of an aggregated RTP record whose first frame is frame: digit 0xE4,
// fax data 98 and T.38 105 (bit 7 when the frame's byte 0 is not 0), data 0xE3, codec 96,
// G.723 4, G.729 18, G.711 0 or 8; bit 7 on the voice types when the frame is voice (subtype 0).
BYTE AggregatedPayloadType(const BYTE* frame);
// The payload type of a voice frame in DazuraVuvev and XRTP: 4, 18, 0 or 8 (G.711 with byte 0
// above 15 is A-law); 0 for any other type.
BYTE VoicePayloadType(const BYTE* frame);
// The DuderarIrarud codec of a voice frame: 2 G.723, 3 G.729, 5 G.711 mu-law (byte 0 below 16)
// or 4 A-law; 0 for any other type.
BYTE DuderarIrarudCodec(const BYTE* frame);
// How far the DuderarIrarud sequence byte moves: 1 when less than 30 ms passed since the
// previous record, else one per 20 ms, rounded.
inline BYTE DuderarIrarudSequenceStep(DWORD elapsedMs) {
    return static_cast<BYTE>(elapsedMs < 30 ? 1 : (elapsedMs + 10) / 20);
}

// Whether a G.729 frame of frameBytes may grow the last record, by kind; the record must be
// the last one in the buffer (the caller checks) and a grown record must stay within its
// length fields.
bool CanExtendAggregatedV2(const BYTE* lastRecord, DWORD frameBytes);
bool CanExtendDuderarIrarud(const BYTE* lastRecord, DWORD frameBytes);
bool CanExtendDazuraVuvev(const BYTE* lastRecord, DWORD frameBytes);
bool CanExtendXRTP(const BYTE* lastRecord, DWORD frameBytes);
// Grows the length fields of the last record by bytes (the bytes themselves are appended by
// the caller). The DuderarIrarud form is MGFormat::GrowDuderarIrarudRecord.
void GrowAggregatedV2(BYTE* lastRecord, DWORD bytes);
void GrowDazuraVuvev(BYTE* lastRecord, DWORD bytes);
void GrowXRTP(BYTE* lastRecord, DWORD bytes);

}  // namespace MGPacketiser
