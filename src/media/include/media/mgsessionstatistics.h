// The per-read statistics record of a media session's stream end: eleven 32-bit words. The
// receiving stream end's jitter buffer fills words 0 to 6, 9 and 10; the stream end puts its
// connection's round trip into words 7 and 8. The session zeroes the record before filling it.
#pragma once

#include "platform/wintypes.h"

struct MGSessionStatistics {
    DWORD dwReceived;            // 0: packets seen since the previous read, duplicates included
    DWORD dwExpected;            // 1: packets expected since the session began
    DWORD dwFetches;             // 2: playout fetches since the previous read
    DWORD dwEmptyFetches;        // 3: fetches that returned no data since the previous read
    DWORD dwMaxJitterBufferMs;   // 4: largest depth since the previous read, ms
    DWORD dwAvgJitterBufferMs;   // 5: smoothed depth, ms
    DWORD dwJitterSpreadMs;      // 6: the estimator's transit spread, ms
    DWORD dwRoundTripMean;       // 7: stream end's
    DWORD dwRoundTripPeak;       // 8: stream end's
    DWORD dwMaxConsecutiveLost;  // 9: longest run of missing numbers in the current period
    DWORD dwMaxWindowLost;       // 10: most numbers missing in any window of the last 128
};
