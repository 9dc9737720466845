/*
 * Gathers the receive statistics of one jitter buffer for four readers that each read at their own
 * pace: RTCP report blocks (GetReportBlock), the per-report period figures (GetPeriod), the media
 * gateway session figures (GetSession) and the line's SNMP figures (GetSNMP). OnArrival and
 * OnSequence feed shared sums, extremes and the loss map. Each reader's expected count lives in
 * its own counter, fed through Absorb with the highest sequence number the caller passes.
 * GetPeriod and GetSession copy running totals into a base so that the next read gives
 * differences. Reset, StartSession, StartRTCP and ClearSNMP each restart only part of the state.
 */
#include "media/jitterbufferstatistics.h"

#include <cmath>

namespace {

// Arrival differences from this size on are kept out of the interarrival jitter (20 s).
constexpr DWORD kInterarrivalLimit = 160000;
// The report block's fraction lost is lost / expected in 1/256ths, at most 255.
constexpr int64_t kFractionScale = 256;
constexpr int64_t kMaxFraction = 255;
// The cumulative loss of a report block is a 24-bit field: a larger shortfall is not taken.
constexpr DWORD kMaxCumulativeLost = 0xFFFFFF;
// Sequence distances of half the 16-bit range or more point backwards.
constexpr WORD kLatestHalf = 0x7FFF;

// Counts the set bits of the 128-bit loss map as two 64-bit halves.
inline int PopCount128(unsigned __int128 v) {
    return __builtin_popcountll(static_cast<uint64_t>(v)) + __builtin_popcountll(static_cast<uint64_t>(v >> 64));
}

}  // namespace

void JitterBufferStatistics::OnStreamStart(DWORD highest, DWORD base) {
    // Every expected count is then measured from the number before the first one, so that
    // the first packet counts too, also for a stream that begins at 0.
    m_report.expected.Absorb(highest, base);
    m_line.expected.Absorb(highest, base);
    m_sessionExpected.base = base;
    m_dwPlayedLossReference = base;
}

void JitterBufferStatistics::OnArrival(DWORD arrival, DWORD depth) {
    // The first arrival only sets the reference. No difference exists yet, so neither the jitter
    // nor the depth of that call is sampled.
    if (!m_bHavePrevArrival) {
        m_lPrevArrival = static_cast<LONG>(arrival);
        m_bHavePrevArrival = true;
        return;
    }
    // The difference is taken in 32-bit two's complement, so a wrap of the arrival counter still
    // yields the small true distance; d is its magnitude.
    const int32_t diff = static_cast<int32_t>(arrival - static_cast<DWORD>(m_lPrevArrival));
    const DWORD d = diff < 0 ? 0u - static_cast<DWORD>(diff) : static_cast<DWORD>(diff);
    m_lPrevArrival = static_cast<LONG>(arrival);
    // Differences from kInterarrivalLimit on leave the interarrival jitter alone, but they still
    // enter the period's extremes and sums below.
    if (d < kInterarrivalLimit) {
        constexpr DWORD kHalf = 1u << (jitter::kInterarrivalShift - 1);
        // The interarrival jitter is kept multiplied by 2^kInterarrivalShift, so this is J += (d -
        // J) / 2^shift, with the current J rounded to nearest. With a shift of 4, a stored 160 (J
        // = 10) and d = 26 give 160 + 26 - 10 = 176 (J = 11).
        m_dwJitter16 += d - ((m_dwJitter16 + kHalf) >> jitter::kInterarrivalShift);
    }

    m_dwJitterMin = std::min(m_dwJitterMin, d);
    m_dwJitterMax = std::max(m_dwJitterMax, d);
    m_samples.jitterSum += d;
    m_samples.jitterSumSquares += static_cast<double>(d) * d;
    ++m_samples.jitterCount;
    m_samples.depthMin = std::min(m_samples.depthMin, depth);
    m_samples.depthMax = std::max(m_samples.depthMax, depth);
    m_samples.depthSum += depth;

    // The line's depth figures run on until ClearSNMP; GetSNMP reads them without clearing.
    m_line.maxDepth = std::max(m_line.maxDepth, depth);
    m_line.sumDepth += depth;
    ++m_line.samples;
}

void JitterBufferStatistics::OnSequence(WORD sequence, bool running) {
    // Outside a running stream the number only becomes the reference for the next gap.
    if (!running) {
        m_wLastMapSequence = sequence;
        return;
    }
    // The 16-bit distance stays right across the wrap from 65535 to 0. Distances of 0x8000 or more
    // are taken as older numbers.
    const WORD g = static_cast<WORD>(sequence - m_wLastMapSequence);
    if (g == 0 || g > kLatestHalf) return;  // an older number changes nothing
    m_wLastMapSequence = sequence;
    // Numbers skipped between the previous number and this one count as lost; g = 1 (the next
    // number) loses none.
    const DWORD lost = g - 1u;
    m_dwLongestGap = std::max(m_dwLongestGap, lost);
    // Shift in `lost` ones, then one zero for this number.
    constexpr DWORD kMapBits = 128;
    const DWORD shift = lost + 1;
    const unsigned __int128 all = ~static_cast<unsigned __int128>(0);
    // The map holds one bit per number of the last 128, bit 0 the newest, 1 for a lost number. A
    // shift of 128 or more is undefined for the type, hence the explicit zero. Example: an empty
    // map and g = 3 give lost = 2, shift 3, ones = 0b11, map = 0b110.
    const unsigned __int128 kept = shift >= kMapBits ? 0 : m_lossMap << shift;
    const unsigned __int128 ones = lost >= kMapBits ? all : (static_cast<unsigned __int128>(1) << lost) - 1;
    m_lossMap = kept | (ones << 1);
    // The set bits are the losses among the last 128 numbers. Their peak is kept, and it is
    // updated only after a loss, since otherwise the count cannot grow.
    if (lost > 0) m_dwMaxWindowLoss = std::max(m_dwMaxWindowLoss, static_cast<DWORD>(PopCount128(m_lossMap)));
}

void JitterBufferStatistics::Reset(DWORD highest) {
    // The three expected counters take in the highest number with a base of 0, and the depth
    // figures, sequence reference and period samples are cleared. The report's received counts and
    // the session totals are kept.
    m_sessionExpected.Absorb(highest, 0);
    m_report.expected.Absorb(highest, 0);
    m_line.expected.Absorb(highest, 0);
    m_dwMaxDepth = 0;
    m_lSmoothedDepth = 0;
    m_wLastMapSequence = 0;
    // The period's extremes of the arrival differences survive; its sums and depths do not.
    m_samples = {};
    m_dwPlayedLossReference = 0;
}

void JitterBufferStatistics::StartSession(DWORD highest) {
    // A new session clears the session figures, the gap figures and the loss map; the report and
    // line counters only take in the highest number so far.
    m_report.expected.Absorb(highest, 0);
    m_line.expected.Absorb(highest, 0);
    m_session = {};
    m_sessionBase = {};
    m_sessionExpected = {};
    m_dwLongestGap = 0;
    m_dwMaxWindowLoss = 0;
    m_lossMap = 0;
}

void JitterBufferStatistics::StartRTCP() {
    // The report block figures, the period counters with their base and the period's jitter
    // extremes start again; the interarrival jitter itself runs on.
    m_report = {};
    m_period = {};
    m_periodBase = {};
    m_dwJitterMin = jitter::kNoMinimum;
    m_dwJitterMax = 0;
    m_dwPlayedLossReference = 0;
}

void JitterBufferStatistics::ClearSNMP(DWORD highest) {
    m_report.expected.Absorb(highest, 0);
    m_sessionExpected.Absorb(highest, 0);
    m_line = {};
}

void JitterBufferStatistics::GetReportBlock(DWORD highest, JitterReportBlock* out) {
    ReportFigures& r = m_report;
    // When more packets were received than expected, the expected count is raised to match, so the
    // loss is never negative.
    r.expected.Absorb(highest, highest);
    if (r.received >= r.expected.count) {
        r.expected.count = r.received;
    } else {
        const DWORD lost = r.expected.count - r.received;
        // The cumulative loss only grows. A shortfall that does not fit the 24-bit field leaves
        // the old value.
        if (lost <= kMaxCumulativeLost && lost > r.cumulativeLost) r.cumulativeLost = lost;
    }
    const DWORD expectedInterval = r.expected.count - r.prevExpected;
    const DWORD receivedInterval = r.received - r.prevReceived;
    // The interval loss is clamped at 0 when more packets arrived than were expected in the
    // interval. The interval counts are saved even when out is null, so every call starts a new
    // interval.
    const int64_t lostInterval =
        std::max<int64_t>(0, static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval));
    r.prevExpected = r.expected.count;
    r.prevReceived = r.received;

    DWORD fraction = 0;
    // With nothing expected in the interval the fraction stays 0. Otherwise, for example, 100
    // expected and 97 received give 3 × 256 / 100 = 7, truncated.
    if (expectedInterval != 0)
        fraction = static_cast<DWORD>(
            std::min<int64_t>(kMaxFraction, lostInterval * kFractionScale / static_cast<int64_t>(expectedInterval)));

    if (out) {
        out->bFractionLost = static_cast<BYTE>(fraction);
        out->dwCumulativeLost = r.cumulativeLost;
        out->dwExtendedHighest = highest;
        // The scaled jitter is truncated back to whole units here, unlike the rounding inside
        // OnArrival.
        out->dwInterarrivalJitter = m_dwJitter16 >> jitter::kInterarrivalShift;
        out->dwReceived = r.received;
    }
}

void JitterBufferStatistics::GetPeriod(JitterPeriodStatistics* out) {
    // Divisions rather than products with 1 / count, so that a whole mean stays whole before it
    // is truncated.
    const PeriodSamples& p = m_samples;
    // The mean and deviation come from the period's sum and sum of squares of the arrival
    // differences, as sqrt(E[d²] − E[d]²).
    const DWORD count = p.jitterCount;
    const double mean = count ? static_cast<double>(p.jitterSum) / count : 0.0;
    const double meanSquare = count ? p.jitterSumSquares / count : 0.0;
    // Rounding can leave the variance a hair below zero when every sample is equal.
    const double variance = std::max(0.0, meanSquare - mean * mean);
    const double deviation = std::sqrt(variance);

    if (out) {
        using jitter::kPacketMs;
        using jitter::SamplesToMs;
        out->dwDuplicatePackets = m_period.duplicates - m_periodBase.duplicates;
        out->dwOutOfOrderPackets = m_period.outOfOrder - m_periodBase.outOfOrder;
        out->dwPacketLostJB = m_period.playedLoss - m_periodBase.playedLoss;
        out->dwMinJitter = m_dwJitterMin == jitter::kNoMinimum ? 0 : SamplesToMs(m_dwJitterMin);
        out->dwMaxJitter = SamplesToMs(m_dwJitterMax);
        // The mean reported is the integer quotient of the sum; the double mean serves only the
        // variance.
        out->dwMeanJitter = SamplesToMs(static_cast<DWORD>(count ? p.jitterSum / count : 0));
        out->dwSTDJitter = SamplesToMs(static_cast<DWORD>(deviation));
        out->dwMinJitterBufferSize = p.depthMin == jitter::kNoMinimum ? 0 : p.depthMin * kPacketMs;
        out->dwMaxJitterBufferSize = p.depthMax * kPacketMs;
        // Depth samples are counted with the jitter samples in OnArrival, so count divides them
        // too. Depths are in packets, each kPacketMs long.
        out->dwAvgJitterBufferSize = count ? static_cast<DWORD>(p.depthSum * kPacketMs / count) : 0;
        out->dwMaxConsecutivePacketLost = m_dwLongestGap;
    }

    // Reading a period restarts it. The longest gap, which GetSession also reports, is cleared
    // here as well, and m_period becomes the base for the next differences.
    m_dwLongestGap = 0;
    m_periodBase = m_period;
    m_dwJitterMin = jitter::kNoMinimum;
    m_dwJitterMax = 0;
    m_samples = {};
}

void JitterBufferStatistics::GetSession(DWORD highest, DWORD msPerPacket, LONG envelope, MGSessionStatistics* out) {
    // The received, fetch and empty-fetch figures are differences from the previous read. The
    // maximum depth is cleared after each read. The window loss runs until StartSession; the
    // longest gap also ends at GetPeriod.
    m_sessionExpected.Absorb(highest, highest);
    if (out) {
        out->dwReceived = m_session.allReceived - m_sessionBase.allReceived;
        out->dwExpected = m_sessionExpected.count;
        out->dwFetches = m_session.fetches - m_sessionBase.fetches;
        out->dwEmptyFetches = m_session.emptyFetches - m_sessionBase.emptyFetches;
        out->dwMaxJitterBufferMs = m_dwMaxDepth * msPerPacket;
        // The smoothed depth is cut to whole packets before it is converted to ms.
        out->dwAvgJitterBufferMs = static_cast<DWORD>(m_lSmoothedDepth) * msPerPacket;
        // The envelope's spread in samples, then in ms.
        out->dwJitterSpreadMs =
            envelope > 0 ? jitter::SamplesToMs(static_cast<DWORD>(envelope >> jitter::kEnvelopeShift)) : 0;
        out->dwMaxConsecutiveLost = m_dwLongestGap;
        out->dwMaxWindowLost = m_dwMaxWindowLoss;
    }
    m_sessionBase = m_session;
    m_dwMaxDepth = 0;
}

void JitterBufferStatistics::GetSNMP(DWORD highest, SNMPStatistics* out) {
    LineFigures& l = m_line;
    l.expected.Absorb(highest, highest);
    // Expected is raised to received so that the two never show a negative loss.
    if (l.received > l.expected.count) l.expected.count = l.received;
    if (out) {
        out->dwReceived = l.received;
        out->dwExpected = l.expected.count;
        out->dwMaxJitterBufferSize = l.maxDepth * jitter::kPacketMs;
        // Depths are summed in packets and converted to ms only when read.
        out->qwSumJitterBufferSize = l.sumDepth * jitter::kPacketMs;
        out->dwJitterBufferSamples = l.samples;
    }
}
