// What must hold of a fax receiver after every step, whatever it was given: its queue is a
// sequence of whole records, each one fax frame that the playout can hand out as it stands.
// Used by the fuzz targets.
#pragma once

#include <string>
#include <vector>

#include "media/cmgt38receiver.h"
#include "media/t38ifp.h"

// "" when the receiver is sound, else what is wrong.
inline std::string T38ReceiverError(const CMGT38Receiver& rx) {
    const CTKRingBuffer& q = rx.GetQueue();
    if (q.GetUsed() < 0 || q.GetUsed() > q.GetSize() || q.GetSize() != CMGT38Receiver::kQueueSize) return "queue size";
    std::vector<BYTE> all(static_cast<size_t>(q.GetUsed()));
    if (!all.empty() && q.Peek(all.data(), q.GetUsed()) != q.GetUsed()) return "queue peek";
    size_t pos = 0;
    while (pos < all.size()) {
        if (all.size() - pos < 2) return "a record cut in its length";
        const size_t length = static_cast<size_t>(all[pos] << 8 | all[pos + 1]);
        pos += 2;
        if (length < FaxSignal::kHeaderLength || length > CMGT38Receiver::kMaxFrame)
            return "record length " + std::to_string(length);
        if (all.size() - pos < length) return "a record cut in its bytes";
        const BYTE* f = all.data() + pos;
        if (f[2] + FaxSignal::kHeaderLength != length) return "frame length byte";
        if (f[1] == FaxSignal::kFrameTypeFax) {
            if (f[0] > FaxSignal::kLastCode) return "fax code " + std::to_string(f[0]);
            if (f[3] != 0 && f[3] != 255 - f[2]) return "length check byte";
            if (f[2] > CMGT38Receiver::kMaxFieldFrame) return "fax payload over 240 bytes";
        } else if (f[1] == FaxSignal::kFrameTypeT38) {
            T38::UDPTLHead head;
            if (f[0] != 0 || f[3] != 255 - f[2]) return "T.38 frame header";
            if (!T38::ReadUDPTLHead(f + 4, f[2], &head)) return "a queued packet that does not parse";
        } else {
            return "frame type " + std::to_string(f[1]);
        }
        pos += length;
    }
    if (rx.GetSignal() > FaxSignal::kLastCode) return "signal " + std::to_string(rx.GetSignal());
    return "";
}

// The frame GetNextFrame has just handed out.
inline std::string T38FrameError(CMGT38Receiver& rx) {
    const BYTE* f = rx.GetFrame();
    if (f[1] != FaxSignal::kFrameTypeFax && f[1] != FaxSignal::kFrameTypeT38) return "played frame type";
    if (f[2] + FaxSignal::kHeaderLength > CMGT38Receiver::kMaxFrame) return "played frame length";
    return "";
}
