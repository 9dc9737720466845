// Helpers of the fax relay tests: local fax frames, the log text, the receiver's queue drained
// into frames, and an FCS check written from the HDLC standard's own definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/cmgt38receiver.h"
#include "platform/wintypes.h"

namespace t38test {

using Bytes = std::vector<BYTE>;

// A local fax frame: code, type 2, payload length, 255 - length, payload.
inline Bytes Frame(BYTE code, const Bytes& payload = {}, BYTE type = 2) {
    Bytes f{code, type, static_cast<BYTE>(payload.size()), static_cast<BYTE>(255 - payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A V.21 HDLC frame (code 4): marker byte, then the octets.
inline Bytes V21(BYTE marker, const Bytes& octets) {
    Bytes payload{marker};
    payload.insert(payload.end(), octets.begin(), octets.end());
    return Frame(4, payload);
}

// Collects what a fax engine logs.
struct LogText {
    std::string text;
    static void Append(const char* s, void* user) { static_cast<LogText*>(user)->text += s; }
};

inline std::string Hex(const BYTE* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Every frame the receiver has queued, in order (the playout's idle frames left out).
inline std::vector<Bytes> Drain(CMGT38Receiver& rx) {
    std::vector<Bytes> frames;
    while (rx.GetQueue().GetUsed() > 2 && rx.GetNextFrame(160) == 0) {
        const BYTE* f = rx.GetFrame();
        frames.emplace_back(f, f + 4 + f[2]);
    }
    return frames;
}

inline BYTE Reverse(BYTE b) {
    BYTE r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r = static_cast<BYTE>(r | (0x80 >> i));
    return r;
}

// CRC-16/X.25 as the HDLC standard defines it on the bits in the order they are sent (least
// significant bit of each octet first): reflected polynomial 0x8408, start 0xFFFF, result
// inverted. Its check value for "123456789" is 0x906E.
inline uint16_t CRC16X25(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return static_cast<uint16_t>(~crc);
}

// The two FCS octets of an HDLC frame whose octets carry their first transmitted bit as the
// most significant bit (as the fax relay holds them), in the same bit order: the frame is
// turned into octets as sent, the X.25 CRC taken, and its octets (low first, as sent) turned
// back.
inline Bytes FCSOf(const Bytes& frame) {
    Bytes sent;
    for (BYTE b : frame) sent.push_back(Reverse(b));
    const uint16_t crc = CRC16X25(sent.data(), sent.size());
    return {Reverse(static_cast<BYTE>(crc & 0xFF)), Reverse(static_cast<BYTE>(crc >> 8))};
}

}  // namespace t38test
