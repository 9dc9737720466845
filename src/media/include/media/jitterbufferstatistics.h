// The receive figures of a jitter buffer, kept beside it: the buffer tells it what happens to
// the stream (a packet seen, a duplicate, a packet out of order, a stream start, an arrival-time
// sample, a number entering the loss map, a fetch, a packet played) and the four readers take
// their sets of figures from it: the RTCP report block, the report period, the per-read session
// figures and the line (SNMP) figures.
//
// The expected counts follow the buffer's highest extended sequence number, which the buffer
// owns: every reader and every restart hands it in, and each set absorbs the distance from the
// highest number it saw last. Like the buffer, this has no lock.
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/mgsessionstatistics.h"
#include "media/snmpstatistics.h"
#include "platform/wintypes.h"

// The figures of one RTCP report block.
struct JitterReportBlock {
    BYTE bFractionLost;          // lost / expected since the previous report, x256
    DWORD dwCumulativeLost;      // largest expected - received seen at a report
    DWORD dwExtendedHighest;     // extended highest sequence number received
    DWORD dwInterarrivalJitter;  // RFC 3550 interarrival jitter, samples
    DWORD dwReceived;            // packets received, duplicates excluded
};

// The receive figures of one report period, in the order of the QoS record's period words.
struct JitterPeriodStatistics {
    DWORD dwDuplicatePackets;
    DWORD dwOutOfOrderPackets;
    DWORD dwPacketLostJB;         // numbers missing from the played sequence
    DWORD dwMinJitter;            // ms
    DWORD dwMaxJitter;            // ms
    DWORD dwMeanJitter;           // ms
    DWORD dwSTDJitter;            // ms
    DWORD dwMinJitterBufferSize;  // ms, 20 ms a packet
    DWORD dwMaxJitterBufferSize;  // ms
    DWORD dwAvgJitterBufferSize;  // ms
    DWORD dwMaxConsecutivePacketLost;
};

namespace jitter {

// Clocks and timestamps count 8 kHz samples; figures in ms are samples / 8, truncated.
constexpr DWORD kSamplesPerMsShift = 3;
inline DWORD SamplesToMs(DWORD samples) { return samples >> kSamplesPerMsShift; }
// Depth figures in ms count every packet held as 20 ms, whatever its frame time.
constexpr DWORD kPacketMs = 20;
// The RFC 3550 interarrival jitter is kept x16 (its 1/16 gain in integers).
constexpr DWORD kInterarrivalShift = 4;
// The smoothed depth moves 1/8 of the way to each new depth.
constexpr DWORD kDepthSmoothingShift = 3;
// The jitter estimator's envelope is the spread of the transit in samples x 1024.
constexpr DWORD kEnvelopeShift = 10;
// A minimum that no sample has set yet.
constexpr DWORD kNoMinimum = 0x7FFFFFFF;

// Wrap-aware order of extended sequence numbers.
inline bool SeqLess(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) < 0; }
inline bool SeqLessEq(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) <= 0; }

}  // namespace jitter

class JitterBufferStatistics {
public:
    // --- Events from the buffer -------------------------------------------------------------

    // Depth tracking: at every packet in and every fetch, with the depth before the call acts.
    void OnDepth(DWORD depth) {
        m_dwMaxDepth = std::max(m_dwMaxDepth, depth);
        m_lSmoothedDepth += (static_cast<LONG>(depth) - m_lSmoothedDepth) >> jitter::kDepthSmoothingShift;
        if (m_lSmoothedDepth < 0) m_lSmoothedDepth = 0;
    }
    // A packet seen by the sequence tracking, duplicates included.
    void OnPacket() {
        ++m_session.allReceived;
        ++m_report.received;
        ++m_line.received;
    }
    // The packet just seen repeats the highest number: it stays in the all-received count only.
    void OnDuplicate() {
        ++m_period.duplicates;
        --m_report.received;
        --m_line.received;
    }
    void OnOutOfOrder() { ++m_period.outOfOrder; }
    // A stream starts (again) after reaching `highest`; `base` is the number before its first.
    void OnStreamStart(DWORD highest, DWORD base);
    // One arrival in the running stream: arrival = buffer clock - timestamp, and the depth
    // before the packet is placed.
    void OnArrival(DWORD arrival, DWORD depth);
    // The loss map takes the 16-bit number of every packet but a duplicate; only a running
    // stream's numbers count losses.
    void OnSequence(WORD sequence, bool running);
    // A fetch, and a fetch that returned no data.
    void OnFetch() { ++m_session.fetches; }
    void OnEmptyFetch() { ++m_session.emptyFetches; }
    // A packet played with data: the numbers skipped since the previous one count as lost.
    void OnPlayed(DWORD sequence) {
        const DWORD r = m_dwPlayedLossReference;
        if (sequence == r + 1) {
            m_dwPlayedLossReference = sequence;
        } else if (jitter::SeqLess(r + 1, sequence)) {
            m_period.playedLoss += sequence - r - 1;
            m_dwPlayedLossReference = sequence;
        }
    }

    // --- Restarts -----------------------------------------------------------------------------

    // The buffer empties and forgets its stream, whose highest number was `highest`.
    void Reset(DWORD highest);
    // A new session of the line.
    void StartSession(DWORD highest);
    // A new session's RTCP: the report-block and period counts start again.
    void StartRTCP();
    // The interarrival jitter starts again with the next arrival.
    void ResetInterarrival() {
        m_bHavePrevArrival = false;
        m_lPrevArrival = 0;
        m_dwJitter16 = 0;
    }
    // The line figures start again; the report and session counts first take their share of
    // the stream's numbers, since the buffer forgets its highest number.
    void ClearSNMP(DWORD highest);

    // --- Readers ------------------------------------------------------------------------------

    void GetReportBlock(DWORD highest, JitterReportBlock* out);
    // The figures since the previous call; starts a new period.
    void GetPeriod(JitterPeriodStatistics* out);
    // Words 0 to 6, 9 and 10; msPerPacket converts depths in packets, the estimator's
    // envelope (spread x 1024) gives word 6.
    void GetSession(DWORD highest, DWORD msPerPacket, LONG envelope, MGSessionStatistics* out);
    void GetSNMP(DWORD highest, SNMPStatistics* out);

    DWORD GetAllReceived() const { return m_session.allReceived; }
    DWORD GetFetches() const { return m_session.fetches; }
    DWORD GetEmptyFetches() const { return m_session.emptyFetches; }

private:
    // An expected count: each set takes its share of the stream's numbers, highest - base,
    // when it is read and when the stream or the set starts again.
    struct Expected {
        DWORD count = 0;
        DWORD base = 0;
        void Absorb(DWORD highest, DWORD nextBase) {
            count += highest - base;
            base = nextBase;
        }
    };
    // Counts that the session and period readers give as differences since their last read.
    struct SessionCounts {
        DWORD allReceived = 0;  // duplicates included
        DWORD fetches = 0;
        DWORD emptyFetches = 0;
    };
    struct PeriodCounts {
        DWORD duplicates = 0;
        DWORD outOfOrder = 0;
        DWORD playedLoss = 0;  // numbers missing from the played sequence
    };
    // The period's samples of the arrival differences and of the depth.
    struct PeriodSamples {
        DWORD jitterCount = 0;
        uint64_t jitterSum = 0;
        double jitterSumSquares = 0;
        DWORD depthMin = jitter::kNoMinimum;
        DWORD depthMax = 0;
        uint64_t depthSum = 0;  // sums grow with the length of a test: 64 bits
    };
    struct ReportFigures {
        DWORD received = 0;  // duplicates excluded
        Expected expected;   // base: the highest number at the previous report
        DWORD cumulativeLost = 0;
        DWORD prevExpected = 0;
        DWORD prevReceived = 0;
    };
    struct LineFigures {
        DWORD received = 0;  // duplicates excluded
        Expected expected;   // base: the highest number at the previous read
        DWORD maxDepth = 0;
        DWORD samples = 0;
        uint64_t sumDepth = 0;
    };

    // Grouped by when they are touched, the tick visiting every line's buffer in turn: what
    // every fetch touches shares the first cache line with the arrival figures; the other
    // figures of every packet follow; the bases of the readers come last.
    SessionCounts m_session;
    DWORD m_dwMaxDepth = 0;  // since the previous session read
    LONG m_lSmoothedDepth = 0;
    DWORD m_dwPlayedLossReference = 0;
    PeriodCounts m_period;
    // Interarrival jitter (RFC 3550) over consecutive arrivals, and the extremes of the
    // differences in the period.
    LONG m_lPrevArrival = 0;
    bool m_bHavePrevArrival = false;
    DWORD m_dwJitter16 = 0;
    DWORD m_dwJitterMin = jitter::kNoMinimum;
    DWORD m_dwJitterMax = 0;

    PeriodSamples m_samples;
    ReportFigures m_report;
    LineFigures m_line;
    // Loss map: bit 0 is the newest number, 1 = missing.
    unsigned __int128 m_lossMap = 0;
    WORD m_wLastMapSequence = 0;
    DWORD m_dwLongestGap = 0;     // of the period
    DWORD m_dwMaxWindowLoss = 0;  // most missing in the 128-number window

    // The counts at the previous reads, and the session's expected count (base: the stream's
    // base, then the highest number at the previous read).
    PeriodCounts m_periodBase;
    SessionCounts m_sessionBase;
    Expected m_sessionExpected;
};
