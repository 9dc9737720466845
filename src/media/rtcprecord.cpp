/*
 * Fills an RTCPRecord from one report and from a jitter-buffer period. SetReport masks the loss
 * fields to 8 and 24 bits, divides the jitter by 8 and converts the round trip to milliseconds
 * through RTCPRoundTripMs. SetPeriod copies the period's counters as they are.
 */
#include "media/rtcprecord.h"

#include "media/dynamicjitterbuffer.h"
#include "media/rtcppacket.h"

void RTCPRecord::SetReport(DWORD direction, DWORD seconds, DWORD fraction, DWORD packetCount, DWORD fractionLost,
                           DWORD cumulativeLost, DWORD jitterSamples, DWORD roundTrip) {
    dwSent = direction;
    dwNTPHigh = seconds;
    dwNTPLow = fraction;
    dwPacketCount = packetCount;
    bFractionLost = fractionLost & 0xFF;
    dwCumulativeNumberOfPacketsLost = cumulativeLost & 0xFFFFFF;
    // Integer division drops the remainder, so 815 gives 101.
    dwInterarrivalJitter = jitterSamples / 8;
    dwRoundTripDelay = RTCPRoundTripMs(roundTrip);
}

void RTCPRecord::SetPeriod(const JitterPeriodStatistics& period, DWORD receivedPackets) {
    dwCumulativeReceivedPackets = receivedPackets;
    dwDuplicatePackets = period.dwDuplicatePackets;
    dwOutOfOrderPackets = period.dwOutOfOrderPackets;
    dwPacketLostJB = period.dwPacketLostJB;
    dwMinJitter = period.dwMinJitter;
    dwMaxJitter = period.dwMaxJitter;
    dwMeanJitter = period.dwMeanJitter;
    dwSTDJitter = period.dwSTDJitter;
    dwMinJitterBufferSize = period.dwMinJitterBufferSize;
    dwMaxJitterBufferSize = period.dwMaxJitterBufferSize;
    dwAvgJitterBufferSize = period.dwAvgJitterBufferSize;
    dwMaxConsecutivePacketLost = period.dwMaxConsecutivePacketLost;
}
