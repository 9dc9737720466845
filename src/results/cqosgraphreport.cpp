// Report statistics: means, maxima, worst windows; the event order of the report.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/nofollowfile.h"
#include "results/cqosgraph.h"
#include "results/quickselect.h"

namespace {

// Reported as the mean when nothing was counted, so such a mean is not confused with a true 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void CQosGraph::ComputeDelayReport() {
    // SumsOf picks the averaged sums when -A asked for them, otherwise those of the chosen line.
    const UsedSums& sums = SumsOf(m_nAverage != 0);
    std::vector<double> delay(static_cast<size_t>(m_nBuckets)), buffer(static_cast<size_t>(m_nBuckets));
    for (size_t k = 0; k < delay.size(); ++k) {
        const int n = sums.records[k];
        // Mean per bucket over its records. For example, an RTD sum of 300 over 3 records gives
        // 100. An empty bucket gets -1, which FindWorstWindows treats as invalid.
        delay[k] = n > 0 ? static_cast<double>(sums.field[RTD][k]) / n : -1;
        buffer[k] = n > 0 ? static_cast<double>(sums.field[MAXJBS][k]) / n : -1;
    }
    const UsedTotals& t = sums.totals;
    m_dMaxDelay = t.maxDelay;
    // Whole-period means come from the totals, not from the bucket means, so buckets with many
    // records weigh more.
    m_dMeanJitterBuffer = t.count > 0 ? static_cast<double>(t.bufferSum) / t.count : kNaN;
    m_dMeanDelay = t.count > 0 ? static_cast<double>(t.delaySum) / t.count : kNaN;
    FindWorstWindows(delay.data(), m_nBuckets, &m_dWorstDelay[0], &m_dWorstDelay[1], &m_dWorstDelay[2]);
    FindWorstWindows(buffer.data(), m_nBuckets, &m_dWorstJitterBuffer[0], &m_dWorstJitterBuffer[1],
                     &m_dWorstJitterBuffer[2]);
}

void CQosGraph::ComputeLossReport() {
    const UsedSums& sums = SumsOf(m_nAverage != 0);
    // A bucket in which every contribution was a total loss (the line was down) does not count.
    std::vector<double> loss(static_cast<size_t>(m_nBuckets));
    for (size_t k = 0; k < loss.size(); ++k) {
        const int n = sums.intervals[k];
        // Loss is averaged over intervals rather than records. Two intervals summing 200 give 100,
        // which is then excluded.
        const double mean = n > 0 ? sums.value[LOSS][k] / n : -1;
        loss[k] = mean == 100 ? -1 : mean;
    }
    FindWorstWindows(loss.data(), m_nBuckets, &m_dWorstLoss[0], &m_dWorstLoss[1], &m_dWorstLoss[2]);
}

// Finds the highest mean over 90, 360 and 2160 consecutive valid values. A result of -1 means that
// window never filled.
void CQosGraph::FindWorstWindows(const double* values, int count, double* worst90, double* worst360,
                                 double* worst2160) {
    struct Window {
        int size;
        int bridge;  // invalid values in a row beyond which the window starts again
        double sum = 0;
        int count = 0;
        double worst = -1;
    } windows[] = {{90, 30}, {360, 120}, {2160, 360}};
    // Must be at least the largest window size, since a window's oldest value is read back from
    // here.
    constexpr int kRing = 2160;
    std::vector<double> ring(kRing);
    long long stored = 0;  // valid values so far; the ring holds the last kRing of them
    int invalid = 0;
    for (int i = 0; i < count; ++i) {
        const double v = values[i];
        for (Window& w : windows) {
            // Each window always holds the last w.count valid values. When full, its oldest value
            // (stored - size) is dropped on every step, even an invalid one, so a window is
            // evaluated only after a new valid value refills it.
            if (w.count == w.size) {
                w.sum -= ring[static_cast<size_t>((stored - w.size) % kRing)];
                --w.count;
            }
        }
        if (v >= 0) {
            ring[static_cast<size_t>(stored % kRing)] = v;
            ++stored;
            for (Window& w : windows) {
                w.sum += v;
                ++w.count;
            }
            invalid = 0;
        } else {
            ++invalid;
            for (Window& w : windows) {
                // A short run of invalid values only pauses a window; a longer run restarts it.
                // For the 90 window, 30 invalid values in a row are bridged and the 31st empties
                // it.
                if (invalid > w.bridge) {
                    w.sum = 0;
                    w.count = 0;
                }
            }
        }
        for (Window& w : windows) {
            if (w.count == w.size) w.worst = std::max(w.worst, w.sum / w.size);
        }
    }
    *worst90 = windows[0].worst;
    *worst360 = windows[1].worst;
    *worst2160 = windows[2].worst;
}

void CQosGraph::SortEvents() {
    // The stable sort keeps events that share a start time in the order they were added.
    TakeEventStats();
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const QosEvent& a, const QosEvent& b) { return a.m_tStart < b.m_tStart; });
}

// Each event is written as six comma-led fields with times moved by the -z offset. The list is
// cleared afterwards, so a second call prints nothing new.
void CQosGraph::PrintEvents(std::FILE* out) {
    SortEvents();
    for (const QosEvent& e : m_events)
        std::fprintf(out, ",%d,%lld,%lld,%f,%f,%f", e.m_nType, static_cast<long long>(e.m_tStart) + m_nOffsetSeconds,
                     static_cast<long long>(e.m_tEnd) + m_nOffsetSeconds, e.m_dMeanLoss, e.m_dMeanDelay,
                     e.m_dMeanJitterBuffer);
    ClearEvents();
}

int CQosGraph::PrintRecords(std::FILE* out) {
    // Returns 0 when no listing was asked for or the log cannot be opened, and 1 otherwise, even
    // if the seek fails.
    if (!m_nPrint) return 0;
    // Only the chosen direction is kept in memory; the listing reads the log again for all.
    std::FILE* f = platform::OpenRegularFileForReading(m_szLogPath);
    if (f == nullptr) return 0;
    BYTE bytes[TESTLOG_RECORD_SIZE];
    if (std::fseek(f, m_nRecordsOffset, SEEK_SET) == 0) {
        // Reads at most m_nRecordCount fixed-size records and stops at a short read.
        for (size_t i = 0; i < m_nRecordCount && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes; ++i) {
            QosLogRecord r;
            DecodeTestLogRecord(bytes, &r);
            // A 16-bit value with the top bit set is negated modulo 65536, so 65535 is printed as
            // 1.
            if (r.rtd > 32767) r.rtd = static_cast<WORD>(-r.rtd);
            std::fprintf(out, "%d %d %d ", r.GetLine(), r.IsRemote() ? 1 : 0, r.GetCodec());
            const long long fields[] = {r.time,   r.rpc,    r.rtd,  r.minj, r.maxj, r.avgj, r.minjbs,
                                        r.maxjbs, r.avgjbs, r.loss, r.conl, r.dup,  r.ooo};
            // Each number is right-aligned in at least three characters, with a space where a sign
            // would go.
            for (long long v : fields) std::fprintf(out, "% 3lld ", v);
            std::fprintf(out, "\n");
        }
    }
    std::fclose(f);
    return 1;
}

int QuickSelect(int* values, int count, int k) {
    // For bad arguments the result is 0, which is indistinguishable from a real 0. k is
    // zero-based, and the array is reordered in place.
    if (values == nullptr || count <= 0 || k < 0 || k >= count) return 0;
    // Partition around the k-th element until it stands where it belongs.
    int left = 0, right = count - 1;
    while (left < right) {
        const int pivot = values[k];
        int i = left, j = right;
        while (i <= j) {
            while (values[i] < pivot) ++i;
            while (values[j] > pivot) --j;
            if (i <= j) std::swap(values[i++], values[j--]);
        }
        // Only the side holding k is kept. For example, {5, 1, 3} with k = 1 narrows down to 3.
        if (j < k) left = i;
        if (k < i) right = j;
    }
    return values[k];
}
