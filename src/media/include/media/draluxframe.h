// The media frame that travels between a line's data handler and the media gateway, in both
// directions: a 4-byte header and n payload bytes.
//
//   byte 0  subtype byte. Voice: low nibble = subtype (0 voice, 2 silence, 16 a G.723 frame of
//           20 bytes on receive), high nibble = G.711 law (0 mu-law, non-zero A-law). Digits:
//           low 7 bits = digit code 0-15 (0-9, 10-13 'A'-'D', 14 '*', 15 '#'), bit 7 = end of
//           the digit. Fax data frames: the first byte of the fax data unit.
//   byte 1  frame type (the kType constants below)
//   byte 2  payload length n (0 to 255)
//   byte 3  255 - n
//   4...    n payload bytes
//
// A frame buffer is at most kMaxFrame bytes; a slot of a frame queue holds one frame.
#pragma once

#include "platform/wintypes.h"

namespace Dralux {

inline constexpr BYTE kTypeDigit = 1;
inline constexpr BYTE kTypeFax = 2;      // fax data
inline constexpr BYTE kTypeData = 3;     // voiceband data or modem
inline constexpr BYTE kTypeCodec96 = 4;  // the codec carried as payload type 96
inline constexpr BYTE kTypeCodec104 = 5;
inline constexpr BYTE kTypeT38 = 6;  // a ready T.38 packet
inline constexpr BYTE kTypeG723 = 7;
inline constexpr BYTE kTypeG729 = 8;
inline constexpr BYTE kTypeG711 = 9;

inline constexpr BYTE kSubtypeVoice = 0;
inline constexpr BYTE kSubtypeSilence = 2;
inline constexpr BYTE kSubtypeDigit = 4;  // the last-sent subtype after a digit frame
inline constexpr BYTE kDigitEnd = 0x80;

inline constexpr DWORD kHeaderLength = 4;
inline constexpr DWORD kMaxPayload = 255;
inline constexpr DWORD kMaxFrame = 512;

inline BYTE Subtype(const BYTE* frame) { return frame[0] & 0x0F; }
inline BYTE Type(const BYTE* frame) { return frame[1]; }
inline BYTE PayloadLength(const BYTE* frame) { return frame[2]; }
inline bool IsALaw(const BYTE* frame) { return (frame[0] & 0xF0) != 0; }

inline void SetHeader(BYTE* frame, BYTE byte0, BYTE type, BYTE payloadLength) {
    frame[0] = byte0;
    frame[1] = type;
    frame[2] = payloadLength;
    frame[3] = static_cast<BYTE>(255 - payloadLength);
}

// A frame as a data handler may hand it over: 4 to kMaxFrame bytes whose header does not claim
// more payload than the buffer holds.
inline bool IsWellFormed(const BYTE* frame, DWORD length) {
    return frame && length >= kHeaderLength && length <= kMaxFrame && kHeaderLength + frame[2] <= length;
}

// Coder codes: frame type x 16 + G.711 law; the media gateway's code of a negotiated payload
// type, which the data handler compares with the type of the frames it receives.
inline constexpr DWORD kCoderG711MuLaw = 0x90;
inline constexpr DWORD kCoderG711ALaw = 0x91;
inline constexpr DWORD kCoderG729 = 0x80;
inline constexpr DWORD kCoderG723 = 0x70;
inline constexpr DWORD kCoderFax = 0x20;
inline constexpr DWORD kCoderData = 0x30;
inline constexpr DWORD kCoderOther = 0x40;
inline constexpr DWORD kCoderNoMedia = 0x50;  // payload type 104: nothing is carried
inline constexpr DWORD kCoderT38 = 0x60;

// RFC 2833 events to digit codes: 0-9, 10 '*' (14), 11 '#' (15), 12-15 'A'-'D' (10-13); any
// other event reads as 'A'.
inline BYTE EventToDigit(BYTE event) {
    if (event <= 9) return event;
    if (event == 10) return 14;
    if (event == 11) return 15;
    if (event <= 15) return static_cast<BYTE>(event - 2);
    return 10;
}

// G.711 silence: the code of a zero sample in each law.
inline constexpr BYTE kMuLawSilence = 0xFF;
inline constexpr BYTE kALawSilence = 0xD5;

}  // namespace Dralux
