// The interface through which the media gateway exchanges media frames with whatever produces and
// consumes a line's audio. One handler may serve every line: each call carries the data channel
// number that the application chose when it enabled the channel.
//
// A frame, in both directions, is a 4-byte media-frame header (subtype, frame type, payload
// length n, 255 - n) followed by n payload bytes.
//
// The media gateway calls a handler with the line's session lock held; calls for different
// channels may come from different threads at once, so a handler guards its per-line state.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/smartobject.h"

class CDataHandler : public CSmartObject {
public:
    // Added to the length that GetData returns: this is the last frame of the tick.
    static constexpr int kLastFrame = 0x40000000;

    ~CDataHandler() override = default;

    // Writes the next frame to send (header included, at most maxLength bytes) and returns its
    // length, plus kLastFrame for the tick's last frame; 0 when nothing more is to be sent in this
    // tick; below 0 on error. *dataType for each frame returned: 0 nothing; 1 the first of the
    // enable reports digit value 1 to the line controller; 2 the first of the enable marks the
    // session without a report; 3 reports *digit to the line controller.
    virtual int GetData(BYTE* buffer, DWORD channel, DWORD maxLength, DWORD* dataType, char* digit) = 0;

    // One received frame, header included. 0 or more: taken; below 0: error. `reserved` is
    // neither set nor read by the media gateway.
    virtual int PutData(DWORD* reserved, const BYTE* frame, DWORD channel) = 0;

    // 0 when the channel is on (off); any other value is an error handed back to the caller.
    virtual int EnableChannel(DWORD channel) = 0;
    virtual int DisableChannel(DWORD channel) = 0;

    // The media gateway's code of the frames the line now receives (frame type * 16 + subtype).
    virtual int SetCoder(DWORD channel, DWORD coder) { return 0; }

    // The session's packet format (0 plain RTP, 5 and 7 the aggregated formats).
    virtual int SetRTPType(DWORD channel, DWORD rtpType) { return 0; }
};
