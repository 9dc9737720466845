// Quality event detection and the event statistics.
#include <algorithm>
#include <vector>

#include "results/cqosgraph.h"

namespace {

// Chooses the interval value that a window averages: the loss percentage of the interval, the
// record's round-trip delay, or its maximum jitter buffer size.
enum Field { FIELD_RTD, FIELD_MAXJBS, FIELD_LOSS };

// A ring of the last n values and their sum.
class Ring {
public:
    // The ring has n slots. Push takes its index modulo the size, so n must be at least 1; both
    // detectors return before building a ring when n < 1.
    explicit Ring(int n) : m_values(static_cast<size_t>(n)) {}
    void Push(double v) {
        // Once all n slots hold values, the value at m_next is the oldest. It leaves the sum
        // before it is overwritten, so m_sum is always the sum of the last n pushes. With n = 3,
        // pushing 1, 2 and 3 gives a sum of 6; pushing 4 then removes the 1 and the sum becomes 9.
        if (m_count == m_values.size()) {
            m_sum -= m_values[m_next];
        } else {
            ++m_count;
        }
        m_values[m_next] = v;
        m_sum += v;
        m_next = (m_next + 1) % m_values.size();
        // m_filled stays true from the first time the ring fills until Clear.
        if (m_count == m_values.size()) m_filled = true;
    }
    // Clear keeps the old slot values, but m_count restarts at 0, so they leave the sum only after
    // being overwritten. A cleared ring is not Filled again until n new values have been pushed.
    void Clear() {
        m_count = m_next = 0;
        m_sum = 0;
        m_filled = false;
    }
    bool Filled() const { return m_filled; }
    // Mean divides by the capacity, not by m_count; the two agree only when the ring is filled,
    // which is the only state in which the detectors read it.
    double Mean() const { return m_sum / static_cast<double>(m_values.size()); }

private:
    std::vector<double> m_values;
    size_t m_count = 0;
    size_t m_next = 0;
    double m_sum = 0;
    bool m_filled = false;
};

// The disconnection count of the loss detectors: total-loss intervals and gaps.
struct Disconnections {
    // Set when a disconnection is counted. While it is set, a step only waits for an interval that
    // ends it.
    bool disconnected = false;
    // The number of total-loss intervals since the counter was last reset, consecutive or not. It
    // is reset only while disconnected.
    int k = 0;
    // ended: whether this interval ends a disconnection; lost: a total loss; gap: the gap rule.
    void Step(bool ends, bool totalLoss, bool gap, int* count) {
        // While disconnected, k is held at 0 and total losses and gaps are ignored. The flag
        // clears only on an interval that ends the disconnection.
        if (disconnected) {
            k = 0;
            if (ends) disconnected = false;
            return;
        }
        if (totalLoss) ++k;
        // A gap counts a disconnection at once; otherwise the second total-loss interval does. For
        // example, the steps total, partial, total give k = 1, 1, 2, and the count rises at the
        // third step.
        if (gap || k >= 2) {
            ++*count;
            disconnected = true;
        }
    }
};

}  // namespace

void CQosGraph::AddEvent(int type, LONGLONG start, LONGLONG end, int colour) {
    // Any pending statistics are taken before the list changes, so they cover the events as they
    // were when requested.
    TakeEventStats();
    // Beyond kMaxEvents an event is not stored; it is only counted in m_nDroppedEvents.
    if (static_cast<int>(m_events.size()) >= kMaxEvents) {
        ++m_nDroppedEvents;
        return;
    }
    m_events.emplace_back(type, start, end, colour);
}

// Closes the detector's event. It either extends the last stored event or appends [start, end],
// and records endingTime as the reference for the next merge test.
void CQosGraph::EndEvent(Detector& d, LONGLONG start, LONGLONG end, LONGLONG endingTime) {
    TakeEventStats();
    d.inEvent = false;
    // The new event merges only if all of these hold: merging is on (gap > 0), an event exists,
    // the type check is off or the last event has the same type, and this event began at most gap
    // after the previous lastEnd. For example, with gap 10, lastEnd 100 and eventStart 108, the
    // last event's end becomes end.
    if (d.gap > 0 && !m_events.empty() && (!d.checkType || m_events.back().m_nType == d.type) &&
        d.eventStart - d.lastEnd <= d.gap)
        m_events.back().m_tEnd = end;
    else
        AddEvent(d.type, start, end, d.colour);
    d.lastEnd = endingTime;
}

// An event cut by a gap in the records is always appended, never merged. Resetting lastEnd to 0
// makes the next event's merge test measure from 0 instead of from this event.
void CQosGraph::GapEvent(Detector& d, LONGLONG end) {
    AddEvent(d.type, d.eventStart, end, d.colour);
    d.inEvent = false;
    d.lastEnd = 0;
}

void CQosGraph::DetectEvents() {
    // Connect events are detected first, and loss suppression runs after all detectors, because
    // SuppressLossEvents looks for connect events already in m_events.
    DetectConnectEvents();
    if (Averaged()) {
        DetectLossEventsAverage();
        DetectDelayEventsAverage();
        DetectJitterEventsAverage();
        SuppressLossEvents();
        // This only records a statistics request. TakeEventStats computes the means later.
        ComputeEventStatsAverage();
    } else {
        DetectLossEvents();
        DetectDelayEvents();
        DetectJitterEvents();
        SuppressLossEvents();
        ComputeEventStats();
    }
    FinishEvents();
}

void CQosGraph::DetectConnectEvents() {
    // A connect event spans consecutive intervals of the line with 100 % loss against the expected
    // packets.
    if (m_nConnectEnable <= 0) return;
    Detector d{QosEvent::Connect, false, m_nConnectGap, m_nConnectColour};
    const LONGLONG r = m_nResolution;
    LONGLONG lastTime = 0;
    ForEachLineRecord([&](const QosLogRecord& c, const QosLogRecord* p) {
        lastTime = c.time;
        // The first record has no previous one, so it forms no interval; only its time is kept.
        if (p == nullptr) return;
        const double pct = LossVsExpected(IntervalOf(*p, c));
        // The gap test comes before the loss test. A step of more than 25 between records ends an
        // open event at the previous record's time, whatever that interval's loss.
        if (d.inEvent && static_cast<LONGLONG>(c.time) - p->time > 25) {
            GapEvent(d, p->time);
        } else if (pct == 100) {
            if (!d.inEvent) {
                d.inEvent = true;
                d.eventStart = c.time;
            }
        } else if (d.inEvent) {
            // Both ends are moved back by one resolution r, to the start of their intervals. With
            // r = 10, total loss at records 100 and 110 and a normal interval at 120, the event is
            // [90, 110] and lastEnd is 120.
            EndEvent(d, d.eventStart - r, static_cast<LONGLONG>(c.time) - r, c.time);
        }
    });
    // An event still open after the last record ends at that record's time.
    if (d.inEvent) EndEvent(d, d.eventStart - r, lastTime, lastTime);
}

void CQosGraph::DetectLossEvents() {
    // Only the loss detector counts disconnections (countLoss is true), so the count is reset
    // here.
    m_nDisconnections = 0;
    // Loss detection is on for any nonzero threshold; delay and jitter also need a positive
    // threshold and their enable option.
    DetectWindowed(QosEvent::Loss, FIELD_LOSS, m_dLossThreshold != 0, m_dLossThreshold, m_nLossGap, m_nLossColour,
                   true);
}

void CQosGraph::DetectDelayEvents() {
    DetectWindowed(QosEvent::Delay, FIELD_RTD, m_nDelayThreshold > 0 && m_nDelayEnable > 0, m_nDelayThreshold,
                   m_nDelayGap, m_nDelayColour, false);
}

void CQosGraph::DetectJitterEvents() {
    DetectWindowed(QosEvent::Jitter, FIELD_MAXJBS, m_nJitterThreshold > 0 && m_nJitterEnable > 0, m_nJitterThreshold,
                   m_nJitterGap, m_nJitterColour, false);
}

// The per-line loss, delay and jitter detectors: the mean of the last n interval values
// against the threshold, n the loss window in record periods.
void CQosGraph::DetectWindowed(int type, int field, bool enabled, double threshold, int gap, int colour,
                               bool countLoss) {
    // The window length in records, by integer division: a loss window of 60 with a resolution of
    // 10 gives n = 6. A window shorter than the resolution gives 0 and turns detection off.
    const int n = m_nLossWindow / m_nResolution;
    if (!enabled || n < 1) return;
    // checkType is true, so EndEvent merges only into a last event of the same type.
    Detector d{type, true, gap, colour};
    Ring ring(n);
    Disconnections disc;
    const LONGLONG r = m_nResolution;
    LONGLONG lastTime = 0;
    ForEachLineRecord([&](const QosLogRecord& c, const QosLogRecord* p) {
        lastTime = c.time;
        if (p == nullptr) return;
        const Interval iv = IntervalOf(*p, c);
        const double pct = LossVsExpected(iv);
        ring.Push(field == FIELD_LOSS ? pct : field == FIELD_RTD ? c.rtd : c.maxjbs);
        // Nothing is counted or detected until the ring holds n values. The same holds after the
        // ring is cleared at a gap.
        if (!ring.Filled()) return;
        const LONGLONG step = static_cast<LONGLONG>(c.time) - p->time;
        // For disconnections, an interval ends a disconnection when something was received and the
        // loss is below 100 %. A step of 20 or more counts as a gap here, a lower bound than the
        // 25 that ends events.
        if (countLoss) disc.Step(iv.received > 0 && pct < 100, pct == 100, step >= 20, &m_nDisconnections);
        if (d.inEvent && step > 25) {
            GapEvent(d, p->time);
            ring.Clear();
        } else if (ring.Mean() >= threshold) {
            if (!d.inEvent) {
                d.inEvent = true;
                // The event start is moved back by the whole window. With n = 6 and r = 10, a
                // first crossing at time 500 starts the event at 440.
                d.eventStart = static_cast<LONGLONG>(c.time) - n * r;
            }
        } else if (d.inEvent) {
            EndEvent(d, d.eventStart, static_cast<LONGLONG>(c.time) - r, c.time);
        }
    });
    if (d.inEvent) EndEvent(d, d.eventStart, lastTime, lastTime);
}

void CQosGraph::DetectLossEventsAverage() {
    m_nDisconnections = 0;
    DetectWindowedAverage(QosEvent::Loss, FIELD_LOSS, m_dLossThreshold != 0, m_dLossThreshold, m_nLossGap,
                          m_nLossColour);
}

void CQosGraph::DetectDelayEventsAverage() {
    DetectWindowedAverage(QosEvent::Delay, FIELD_RTD, m_nDelayThreshold > 0 && m_nDelayEnable > 0, m_nDelayThreshold,
                          m_nDelayGap, m_nDelayColour);
}

void CQosGraph::DetectJitterEventsAverage() {
    DetectWindowedAverage(QosEvent::Jitter, FIELD_MAXJBS, m_nJitterThreshold > 0 && m_nJitterEnable > 0,
                          m_nJitterThreshold, m_nJitterGap, m_nJitterColour);
}

// The averaged detectors: the same windows over the bucket means of all lines.
void CQosGraph::DetectWindowedAverage(int type, int field, bool enabled, double threshold, int gap, int colour) {
    const int n = m_nLossWindow / m_nResolution;
    // Detection needs at least 3 buckets and at least one line.
    if (!enabled || n < 1 || m_nBuckets < 3 || LineCount() == 0) return;
    // The loss of every interval of the lines 1 to L; delay and buffer sizes count from every
    // record of the direction and span, whatever its line. Both as the reader's walk summed them.
    const Summary& m = Summarized(true, false);
    // otherRecords is filled only when some record of the span fell outside the selected lines.
    // Delay and buffer means then also count those records and their sums.
    const bool others = !m.otherRecords.empty();
    std::vector<int> count(static_cast<size_t>(m_nBuckets));
    for (size_t k = 0; k < count.size(); ++k)
        count[k] =
            field == FIELD_LOSS ? m.average.intervals[k] : m.average.records[k] + (others ? m.otherRecords[k] : 0);
    // An empty bucket gives 0. Delay and buffer means are cut to a whole WORD: a sum of 250 over 3
    // records gives 83.
    auto value = [&](int k) {
        if (count[k] == 0) return 0.0;
        if (field == FIELD_LOSS) return m.average.value[LOSS][k] / count[k];
        const std::vector<unsigned long long>& other = field == FIELD_RTD ? m.otherDelay : m.otherBuffer;
        const unsigned long long sum = m.average.field[field == FIELD_RTD ? RTD : MAXJBS][k] + (others ? other[k] : 0);
        return static_cast<double>(static_cast<WORD>(static_cast<double>(sum) / count[k]));
    };
    auto empty = [&](int k) { return count[k] == 0; };

    Detector d{type, true, gap, colour};
    Ring ring(n);
    Disconnections disc;
    const LONGLONG r = m_nResolution;
    // lastNonEmpty starts at bucket 3 and moves only for non-empty buckets after 3.
    int lastNonEmpty = 3;
    for (int j = 0; j < m_nBuckets; ++j) {
        const double v = value(j);
        ring.Push(v);
        // The first three buckets fill the ring but are never tested.
        if (j < 3) continue;
        if (j > 3 && !empty(j)) lastNonEmpty = j;
        if (!ring.Filled()) continue;
        // True only at the second empty bucket after a non-empty one, so a run of empty buckets
        // cuts an event once.
        const bool emptyRun = empty(j) && empty(j - 1) && !empty(j - 2);
        if (field == FIELD_LOSS) disc.Step(v >= 0 && v < 100, v == 100, emptyRun, &m_nDisconnections);
        // The jitter detector finds gaps by the time since the last non-empty bucket (more than
        // 25) and ends its event there. The other detectors cut at the empty run and end their
        // event at the current bucket.
        const bool gapped = field == FIELD_MAXJBS ? BucketStart(j) - BucketStart(lastNonEmpty) > 25 : emptyRun;
        if (d.inEvent && gapped) {
            GapEvent(d, field == FIELD_MAXJBS ? BucketStart(lastNonEmpty) : BucketStart(j));
            ring.Clear();
        } else if (ring.Mean() >= threshold) {
            if (!d.inEvent) {
                d.inEvent = true;
                d.eventStart = BucketStart(j) - n * r;
            }
        } else if (d.inEvent) {
            EndEvent(d, d.eventStart, BucketStart(j) - r, BucketStart(j));
        }
    }
    // An event still open after the last bucket ends at that bucket's start.
    if (d.inEvent) EndEvent(d, d.eventStart, BucketStart(m_nBuckets - 1), BucketStart(m_nBuckets - 1));
}

void CQosGraph::SuppressLossEvents() {
    // Events are retyped in place, never removed, so indexes and the count in a pending statistics
    // request stay valid.
    TakeEventStats();
    for (QosEvent& p : m_events) {
        if (p.m_nType != QosEvent::Loss) continue;
        for (const QosEvent& q : m_events) {
            if (q.m_nType != QosEvent::Connect) continue;
            // A loss event is turned Off when it contains a connect event and is at most two loss
            // windows longer. With a window of 60, loss [100, 400] and connect [150, 350] differ
            // by 300 − 200 = 100 ≤ 120, so the loss event is turned Off.
            if (q.m_tStart >= p.m_tStart && q.m_tEnd <= p.m_tEnd &&
                (p.m_tEnd - p.m_tStart) - (q.m_tEnd - q.m_tStart) <= 2LL * m_nLossWindow) {
                p.m_nType = QosEvent::Off;
                break;
            }
        }
    }
}

void CQosGraph::ComputeEventStats() {
    // The request fixes the line, the line count and the number of events at this moment; events
    // added later fall outside it.
    m_statsRequest = StatsRequest{true, false, m_nLine, LineCount(), m_events.size()};
}

void CQosGraph::ComputeEventStatsAverage() {
    m_statsRequest = StatsRequest{true, true, m_nLine, LineCount(), m_events.size()};
}

// Each event's walk starts at the first record of the direction that is not before its start
// (found by a search over the running maximum of the record times) and stops at the first one
// after its end; the previous record of each line is taken inside that walk.
void CQosGraph::TakeEventStats() const {
    if (!m_statsRequest.pending) return;
    const StatsRequest request = m_statsRequest;
    // The request is cleared before the work, so a nested call returns at once.
    m_statsRequest = StatsRequest();
    auto selected = [&](int line) {
        return request.averaged ? line >= 1 && line <= request.lines : line == request.line;
    };
    const BYTE* previous[256];
    unsigned stamp[256] = {};
    // A line's previous-record slot is valid only when its stamp equals the current walk. Raising
    // walk for each event makes all earlier slots stale without clearing the arrays.
    unsigned walk = 0;
    for (size_t n = 0; n < request.count; ++n) {
        QosEvent& e = m_events[n];
        ++walk;
        int count = 0;
        double loss = 0, delay = 0, buffer = 0;
        for (size_t i = FirstDirectionRecordFrom(e.m_tStart); i < m_nDirectionCount; ++i) {
            if (i + kReadAhead / 2 < m_nDirectionCount) __builtin_prefetch(Record(i + kReadAhead / 2));
            const BYTE* c = Record(i);
            const DWORD t = ReadTestLog32(c + TESTLOG_AT_TIME);
            // The search only guarantees that earlier records are earlier than the start. Records
            // inside the walk may still come before it and are skipped one by one.
            if (t < e.m_tStart) continue;
            if (t > e.m_tEnd) break;
            const int line = LineOf(c);
            if (!selected(line)) continue;
            // The first record of each line inside the event only seeds previous. An event where
            // every line has a single record gets count 0 and zero means.
            if (stamp[line] == walk) {
                const Interval iv = IntervalOf(previous[line], c);
                ++count;
                // Averaged statistics measure loss against the packets received, per-line ones
                // against the packets expected.
                loss += request.averaged ? LossVsReceived(iv) : LossVsExpected(iv);
                delay += DelayOf(c);
                buffer += ReadTestLog16(c + TESTLOG_AT_MAXJBS);
            }
            stamp[line] = walk;
            previous[line] = c;
        }
        if (count > 0) {
            e.m_dMeanLoss = loss / count;
            e.m_dMeanDelay = delay / count;
            e.m_dMeanJitterBuffer = buffer / count;
        } else {
            e.m_dMeanLoss = e.m_dMeanDelay = e.m_dMeanJitterBuffer = 0;
        }
    }
}
