/*
 * Checks the frames handed to the packetiser, works out their payload type or codec, and decides
 * whether the next frame may be merged into the last record already written. CheckFrame rejects a
 * frame before anything is copied. The payload-type and codec helpers read the frame type in byte
 * 1 and a flag or law selector in byte 0. Each CanExtend test reads one record format's length
 * field, and the matching Grow call adds bytes only to that field, so it belongs after a
 * successful test on the same record. Growing is limited to 10-byte frames, or in aggregated v2 to
 * shorter even-sized ones.
 */
#include "media/mgaggregatedpacketiser.h"

#include "media/mgaggregatedformat.h"
#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgtermination";
// Bytes before a frame's payload; byte 2 holds the payload length, so a whole frame is frame[2] +
// 4 bytes.
constexpr DWORD kFrameHeader = 4;
constexpr BYTE kTypeDigit = 1, kTypeFax = 2, kTypeData = 3, kTypeCodec96 = 4, kTypeT38 = 6, kTypeG723 = 7,
               kTypeG729 = 8, kTypeG711 = 9;
constexpr DWORD kG729Frame = 10;
// A DazuraVuvev or XRTP record grows only while short: a 6-bit length (or RTP length) of at
// most 50.
constexpr DWORD kMaxGrowable = 50;
}  // namespace

namespace MGPacketiser {

// Returns 0 when the frame may be copied, 1 after a report. The output must have length + room
// bytes free, and length + room must stay below kMaxRecordAndRoom. Example: frame[2] = 10 requires
// length 14.
DWORD CheckFrame(const BYTE* frame, DWORD length, const BYTE* out, DWORD freeSpace, DWORD room) {
    if (!frame || !out) {
        MG_ERROR("pbFrameIn and/or pbPacketOut are NULL");
        return 1;
    }
    if (length < kFrameHeader) {
        MG_ERROR("Input frame is too short %d < %d", static_cast<int>(length), static_cast<int>(kFrameHeader));
        return 1;
    }
    if (freeSpace < length + room) {
        MG_ERROR("Output buffer is too short %d < %d", static_cast<int>(freeSpace), static_cast<int>(length + room));
        return 1;
    }
    if (length + room >= kMaxRecordAndRoom) {
        MG_ERROR("Packet is too long %d >= %d", static_cast<int>(length + room), static_cast<int>(kMaxRecordAndRoom));
        return 1;
    }
    if (length != frame[2] + kFrameHeader) {
        MG_ERROR("Dralux frame length doesn't match %d != %d", static_cast<int>(length),
                 static_cast<int>(frame[2] + kFrameHeader));
        return 1;
    }
    return 0;
}

BYTE AggregatedPayloadType(const BYTE* frame) {
    // voiceFlag is set when the low nibble of byte 0 is zero, byte0Flag when byte 0 is nonzero at
    // all; digit and data types always carry the flag.
    const BYTE voiceFlag = (frame[0] & 0x0F) == 0 ? MGFormat::kAggregatedFlag : 0;
    const BYTE byte0Flag = frame[0] != 0 ? MGFormat::kAggregatedFlag : 0;
    switch (frame[1]) {
    case kTypeDigit: return 100 | MGFormat::kAggregatedFlag;
    case kTypeFax: return 98 | byte0Flag;
    case kTypeData: return 99 | MGFormat::kAggregatedFlag;
    case kTypeCodec96: return 96 | voiceFlag;
    case kTypeT38: return 105 | byte0Flag;
    case kTypeG723: return 4 | voiceFlag;
    case kTypeG729: return 18 | voiceFlag;
    // Any high-nibble bit in byte 0 selects 8, otherwise 0, the same split as the frame[0] > 15
    // test in VoicePayloadType.
    case kTypeG711: return ((frame[0] & 0xF0) ? 8 : 0) | voiceFlag;
    default: return 0;
    }
}

BYTE VoicePayloadType(const BYTE* frame) {
    switch (frame[1]) {
    case kTypeG723: return 4;
    case kTypeG729: return 18;
    case kTypeG711: return frame[0] > 15 ? 8 : 0;
    default: return 0;
    }
}

BYTE DuderarIrarudCodec(const BYTE* frame) {
    switch (frame[1]) {
    case kTypeG723: return MGFormat::kDuderarIrarudCodecG723;
    case kTypeG729: return MGFormat::kDuderarIrarudCodecG729;
    case kTypeG711: return frame[0] < 16 ? MGFormat::kDuderarIrarudCodecMuLaw : MGFormat::kDuderarIrarudCodecALaw;
    default: return 0;
    }
}

// lastRecord[0] is the record length including its header. A 10-byte frame joins only a payload
// that is a multiple of 10, and a shorter frame joins only an even payload under 10. The grown
// length must stay within kAggregatedMaxRecord.
bool CanExtendAggregatedV2(const BYTE* lastRecord, DWORD frameBytes) {
    if (!lastRecord || lastRecord[0] < MGFormat::kAggregatedV2RecordHeader) return false;
    if (lastRecord[0] + frameBytes > MGFormat::kAggregatedMaxRecord) return false;
    const DWORD payload = lastRecord[0] - MGFormat::kAggregatedV2RecordHeader;
    if (frameBytes == kG729Frame) return payload % kG729Frame == 0;
    return frameBytes < kG729Frame && payload % 2 == 0 && payload < kG729Frame;
}

bool CanExtendDuderarIrarud(const BYTE* lastRecord, DWORD frameBytes) {
    if (!lastRecord || frameBytes != kG729Frame) return false;
    return lastRecord[5] % kG729Frame == 0 && lastRecord[5] + frameBytes <= 0xFF &&
           MGFormat::DuderarIrarudRecordLength(lastRecord) + frameBytes <= MGFormat::kDuderarIrarudMaxRecord;
}

// The short-form length byte takes another 10 bytes while it is a multiple of 10 no larger than
// 50, so it reaches at most 60.
bool CanExtendDazuraVuvev(const BYTE* lastRecord, DWORD frameBytes) {
    if (!lastRecord || frameBytes != kG729Frame) return false;
    const BYTE lengthByte = lastRecord[3];
    if (lengthByte & 0xC0) return false;  // long form, or a fax record
    return lengthByte % kG729Frame == 0 && lengthByte <= kMaxGrowable;
}

bool CanExtendXRTP(const BYTE* lastRecord, DWORD frameBytes) {
    if (!lastRecord || frameBytes != kG729Frame) return false;
    const DWORD rtpLength = MGFormat::Read16(lastRecord);
    return rtpLength % kG729Frame == 0 && rtpLength <= kMaxGrowable;
}

// These change only the length field, never the record's data.
void GrowAggregatedV2(BYTE* lastRecord, DWORD bytes) { lastRecord[0] = static_cast<BYTE>(lastRecord[0] + bytes); }

void GrowDazuraVuvev(BYTE* lastRecord, DWORD bytes) { lastRecord[3] = static_cast<BYTE>(lastRecord[3] + bytes); }

// The XRTP length is the 16-bit field at the start of the record, read and written through the
// MGFormat helpers.
void GrowXRTP(BYTE* lastRecord, DWORD bytes) {
    MGFormat::Write16(lastRecord, static_cast<WORD>(MGFormat::Read16(lastRecord) + bytes));
}

}  // namespace MGPacketiser
