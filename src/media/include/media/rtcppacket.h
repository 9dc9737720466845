// RTCP as a line sends and reads it: the compound packet of a sender report (at most one report
// block) and an SDES packet whose only item is a CNAME holding the local RTP port, and the
// reading of a received sender or receiver report. Formats follow RFC 3550, with two choices
// the far end relies on: the report's timestamp counts seconds from 1 January 1970 (not 1900),
// and the CNAME is the decimal RTP port alone.
//
// These functions hold no state: the stream end keeps the SSRCs, counters and last-SR time and
// passes them in, with the gateway clock read once per report.
#pragma once

#include "platform/wintypes.h"

inline constexpr DWORD kRTCPReportWithoutBlock = 44;
inline constexpr DWORD kRTCPReportWithBlock = 68;
inline constexpr DWORD kRTCPMaxReport = kRTCPReportWithBlock;

inline constexpr BYTE kRTCPSenderReport = 200;
inline constexpr BYTE kRTCPReceiverReport = 201;
inline constexpr BYTE kRTCPSourceDescription = 202;

// A round trip above this many milliseconds is taken for a false one and recorded as 0.
inline constexpr DWORD kRTCPMaxRoundTripMs = 32000;

// The figures of one report block.
struct RTCPReportBlock {
    BYTE abSSRC[4];            // the source reported on, in wire order
    BYTE bFractionLost;        // lost / expected since the previous report, x256
    DWORD dwCumulativeLost;    // 24-bit field
    DWORD dwExtendedHighest;   // extended highest sequence number received
    DWORD dwJitter;            // interarrival jitter, 8 kHz samples
    DWORD dwLastSR;            // middle 32 bits of the last sender report's timestamp, 0: none
    DWORD dwDelaySinceLastSR;  // 1/65536 s
};

// What this side's sender report says.
struct RTCPSenderReportInfo {
    BYTE abSSRC[4];        // local SSRC, in send order
    DWORD dwNTPSeconds;    // gateway clock: seconds since 1970
    DWORD dwNTPFraction;   // 2^-32 s
    DWORD dwRTPTimestamp;  // of the stream this side sends
    DWORD dwPacketCount;
    DWORD dwOctetCount;
    BOOL bWithBlock;
    RTCPReportBlock block;  // written when bWithBlock
    WORD wLocalRTPPort;     // the CNAME
};

// Writes the compound packet (sender report, then SDES) into buffer, which holds at least
// kRTCPMaxReport bytes; returns its length: kRTCPReportWithBlock or kRTCPReportWithoutBlock,
// 4 bytes less for a 1-digit port.
// A cumulative loss beyond the field is written as its largest positive value, 0x7FFFFF.
DWORD WriteRTCPSenderReport(const RTCPSenderReportInfo& info, BYTE* buffer);

// The middle 32 bits of a timestamp: the last-SR value of a report, and the clock that a round
// trip is measured on (1/65536 s).
inline DWORD RTCPMiddleBits(DWORD seconds, DWORD fraction) { return (seconds << 16) | (fraction >> 16); }

// The delay since the last sender report received, in 1/65536 s: from its receipt time (rs, rf)
// to now (s, f); 0 when now is not after the receipt. Seconds and fraction are each cut to 16
// bits, as the field carries them.
DWORD RTCPDelaySinceLastSR(DWORD seconds, DWORD fraction, DWORD receiptSeconds, DWORD receiptFraction);

// The round trip that a report block gives when it arrives at now (s, f): arrival - LSR - DLSR
// in 1/65536 s, taken modulo 2^32 as RFC 3550 has it; 0 when LSR is 0 (no report of ours was
// seen yet).
DWORD RTCPRoundTrip(DWORD seconds, DWORD fraction, DWORD lastSR, DWORD delaySinceLastSR);

// A round trip in 1/65536 s as milliseconds for the records. The difference is read as signed
// and scaled in 64 bits: a negative round trip (a far end whose DLSR exceeds the time since
// the report) and one above kRTCPMaxRoundTripMs give 0, never a value wrapped into range.
DWORD RTCPRoundTripMs(DWORD roundTrip);

// What a stream end keeps of the reports it receives between its own reports: six words, in
// this order (the stream end's figures as a caller reads them).
struct RTCPFigures {
    DWORD dwLastSR;         // middle 32 bits of the last sender report received, 0: none
    DWORD dwLastSRSeconds;  // its receipt time on the gateway clock
    DWORD dwLastSRFraction;
    DWORD dwRoundTrip;          // the last round trip measured, 1/65536 s
    DWORD dwRemotePacketCount;  // the far end's counts in its last sender report
    DWORD dwRemoteOctetCount;
};
static_assert(sizeof(RTCPFigures) == 6 * sizeof(DWORD), "six figures");

// A received RTCP datagram, first packet only.
struct RTCPReceivedReport {
    BYTE bPacketType;        // kRTCPSenderReport or kRTCPReceiverReport
    BYTE bReportCount;       // low 5 bits of byte 0
    DWORD dwDeclaredLength;  // (length field + 1) x 4 bytes
    BYTE abSSRC[4];          // the sender's SSRC, bytes 4-7
    // Sender reports only.
    DWORD dwNTPSeconds;
    DWORD dwNTPFraction;
    DWORD dwRTPTimestamp;
    DWORD dwPacketCount;
    DWORD dwOctetCount;
    BOOL bHasBlock;  // a first report block was present and complete
    RTCPReportBlock block;
};

enum RTCPParseResult : DWORD {
    kRTCPParsed = 0,
    kRTCPRefused = 1,            // too short, not version 2, not a sender or receiver report
    kRTCPShortSenderReport = 2,  // a sender report without its 28 bytes
};

// Reads the first RTCP packet of a datagram of length bytes. The sender information is read
// when the datagram and the declared length both hold it, the first report block when the
// count is at least 1 and both hold it too. out is written in full with kRTCPParsed; with a
// refusal only the fields read so far are meaningful.
DWORD ParseRTCPPacket(const BYTE* packet, DWORD length, RTCPReceivedReport* out);
