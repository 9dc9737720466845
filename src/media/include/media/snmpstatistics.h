// Seven figures of one line's received media, handed by the media gateway to the line
// controller's call statistics. The first five come from the line's jitter buffer, the last two
// from the round trip of its connection.
#pragma once

#include "platform/wintypes.h"

struct SNMPStatistics {
    DWORD dwReceived;              // packets received, duplicates excluded
    DWORD dwExpected;              // packets expected
    DWORD dwMaxJitterBufferSize;   // largest jitter-buffer depth seen, ms (20 ms a packet)
    DWORD dwSumJitterBufferSize;   // sum of the depth samples, ms
    DWORD dwJitterBufferSamples;   // number of depth samples
    DWORD dwRoundTripMean;         // ms
    DWORD dwRoundTripPeak;         // ms
};
