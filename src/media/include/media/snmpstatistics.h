// Seven figures of one line's received media, handed by the media gateway to the line
// controller's call statistics. The first five come from the line's jitter buffer, the last two
// from the round trip of its connection.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct SNMPStatistics {
    DWORD dwReceived;             // packets received, duplicates excluded
    DWORD dwExpected;             // packets expected
    DWORD dwMaxJitterBufferSize;  // largest jitter-buffer depth seen, ms (20 ms a packet)
    // Sum of the depth samples, ms: 64 bits, since at a few packets of depth and 50 samples a
    // second a 32-bit sum of ms overflows in about ten days of one call.
    uint64_t qwSumJitterBufferSize;
    DWORD dwJitterBufferSamples;  // number of depth samples
    DWORD dwRoundTripMean;        // ms
    DWORD dwRoundTripPeak;        // ms
};
