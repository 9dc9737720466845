// One RTCP record: twenty 32-bit words built with every RTCP report a line sends (direction 1)
// or receives (direction 0). Words 0 to 7 describe the report; words 8 to 19 the receive
// figures of the period since the previous report sent. A full stream end keeps a ring of them.
#pragma once

#include "platform/wintypes.h"

struct JitterPeriodStatistics;

struct RTCPRecord {
    DWORD dwSent;                           // 0: 1 built with a report sent, 0 from one received
    DWORD dwNTPHigh;                        // 1: seconds since 1970 (the gateway clock)
    DWORD dwNTPLow;                         // 2: fraction of that second, 2^-32 s
    DWORD dwPacketCount;                    // 3
    DWORD bFractionLost;                    // 4: 0 to 255
    DWORD dwCumulativeNumberOfPacketsLost;  // 5
    DWORD dwInterarrivalJitter;             // 6: ms
    DWORD dwRoundTripDelay;                 // 7: ms
    DWORD dwCumulativeReceivedPackets;      // 8
    DWORD dwDuplicatePackets;               // 9
    DWORD dwOutOfOrderPackets;              // 10
    DWORD dwPacketLostJB;                   // 11
    DWORD dwMinJitter;                      // 12: ms
    DWORD dwMaxJitter;                      // 13: ms
    DWORD dwMeanJitter;                     // 14: ms
    DWORD dwSTDJitter;                      // 15: ms
    DWORD dwMinJitterBufferSize;            // 16: ms
    DWORD dwMaxJitterBufferSize;            // 17: ms
    DWORD dwAvgJitterBufferSize;            // 18: ms
    DWORD dwMaxConsecutivePacketLost;       // 19

    // Words 0 to 7 from a report's figures as the report carries them: the time on the gateway
    // clock (seconds since 1970 and fraction), the sender's packet count, the fraction lost, the
    // cumulative loss (kept to its 24 bits), the jitter in 8 kHz samples (recorded in ms) and
    // the round trip in 1/65536 s (recorded in ms, 0 when negative or above 32 s).
    void SetReport(DWORD direction, DWORD seconds, DWORD fraction, DWORD packetCount, DWORD fractionLost,
                   DWORD cumulativeLost, DWORD jitterSamples, DWORD roundTrip);
    // Words 8 to 19: the packets received since the media began and the period's figures.
    void SetPeriod(const JitterPeriodStatistics& period, DWORD receivedPackets);
};

static_assert(sizeof(RTCPRecord) == 80, "an RTCP record is twenty 32-bit words");
