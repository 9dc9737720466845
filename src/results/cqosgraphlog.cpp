// Reading the test log, the record selection, and the one walk over the used records that
// the detectors, the graphs and the report take their sums from.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/calendartime.h"
#include "results/cgraph.h"
#include "results/cqosgraph.h"

LONGLONG MakeTime(std::tm* fields) {
    LONGLONG t = 0;
    return platform::LocalCalendarToTime(*fields, &t) ? t : -1;
}

namespace {

// Stores of records given back by generators, kept for the next ones: the results window runs
// a new generation at every redraw, and memory the process takes afresh costs a page fault per
// page, more than reading the log. At most kSpareStores stores of at most kMaxSpareBytes each
// (a store has room for every record of its log, of which only its direction's are written: a
// store of a two-week log of 250 lines holds about 1 GB).
constexpr size_t kSpareStores = 2;
constexpr size_t kMaxSpareBytes = size_t{2} << 30;
std::mutex g_spareLock;
platform::LargeBuffer g_spares[kSpareStores];

// A store of at least size bytes (its content is what an earlier generator left there).
bool TakeStore(platform::LargeBuffer& store, size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        for (platform::LargeBuffer& spare : g_spares)
            if (spare.Data() != nullptr && spare.Size() >= size && spare.Size() <= 2 * size + (size_t{64} << 20)) {
                store.Swap(spare);
                spare.Free();
                return true;
            }
    }
    return store.Allocate(size);
}

void GiveBackStore(platform::LargeBuffer& store) {
    if (store.Data() == nullptr || store.Size() > kMaxSpareBytes) {
        store.Free();
        return;
    }
    std::lock_guard<std::mutex> lock(g_spareLock);
    platform::LargeBuffer* slot = &g_spares[0];
    for (platform::LargeBuffer& spare : g_spares)
        if (spare.Data() == nullptr || spare.Size() < slot->Size()) slot = &spare;
    slot->Swap(store);
    store.Free();
}

// The piece buffer of the log read, one per thread, kept: a fresh one would cost a page fault
// per page at every read.
thread_local std::vector<BYTE> t_readBuffer;

}  // namespace

void ReleaseSpareStores() {
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        for (platform::LargeBuffer& spare : g_spares) spare.Free();
    }
    std::vector<BYTE>().swap(t_readBuffer);
    CGraph::ReleaseEncoderMemory();
}

int SpareStoreCount() {
    std::lock_guard<std::mutex> lock(g_spareLock);
    int n = 0;
    for (const platform::LargeBuffer& spare : g_spares) n += spare.Data() != nullptr;
    return n;
}

CQosGraph::~CQosGraph() {
    GiveBackStore(m_store);
    GiveBackStore(m_other);
}

void CQosGraph::ClearRecords() {
    m_nRecordCount = 0;
    GiveBackStore(m_store);
    GiveBackStore(m_other);
    m_nOtherCount = 0;
    m_pRecords = nullptr;
    m_nDirectionCount = 0;
    m_blockMaxTime = std::vector<DWORD>();
    m_nUsedBegin = m_nUsedEnd = 0;
    m_summary = Summary();
}

namespace {

// The header's next line as fgets would read it into a buffer of 1024 bytes: up to 1023
// bytes, through the first line end. Returns its length (0 at the end of the file).
size_t HeaderLine(const BYTE* at, size_t left, char line[1024]) {
    const size_t most = std::min<size_t>(left, 1023);
    const void* end = std::memchr(at, '\n', most);
    const size_t n = end != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(end) - at) + 1 : most;
    std::memcpy(line, at, n);
    line[n] = '\0';
    return n;
}

// Copies the `count` records read at `from` to the store after its `kept` records when of the
// direction whose remote bit is kRemote, else, when other is not NULL, to other after its
// *otherCount. Returns the store's count. With other, each record is written to both places
// and the count of the one it belongs to advanced, so that no branch depends on the direction.
// The direction is a template parameter, so that testing a record is one test of its remote
// bit; the loop that keeps one direction only is unrolled once.
template <bool kRemote>
size_t KeepDirectionOf(const BYTE* from, size_t count, BYTE* store, size_t kept, BYTE* other, size_t* otherCount) {
    const BYTE* const end = from + count * TESTLOG_RECORD_SIZE;
    if (other == nullptr) {
        BYTE* to = store + kept * TESTLOG_RECORD_SIZE;
#pragma GCC unroll 2
        for (const BYTE* c = from; c != end; c += TESTLOG_RECORD_SIZE) {
            if (((c[TESTLOG_AT_KEY] & TESTLOG_KEY_REMOTE) != 0) != kRemote) continue;
            std::memcpy(to, c, TESTLOG_RECORD_SIZE);
            to += TESTLOG_RECORD_SIZE;
        }
        return static_cast<size_t>(to - store) / TESTLOG_RECORD_SIZE;
    }
    size_t o = *otherCount;
    for (const BYTE* c = from; c != end; c += TESTLOG_RECORD_SIZE) {
        const bool mine = ((c[TESTLOG_AT_KEY] & TESTLOG_KEY_REMOTE) != 0) == kRemote;
        std::memcpy(store + kept * TESTLOG_RECORD_SIZE, c, TESTLOG_RECORD_SIZE);
        std::memcpy(other + o * TESTLOG_RECORD_SIZE, c, TESTLOG_RECORD_SIZE);
        kept += mine;
        o += !mine;
    }
    *otherCount = o;
    return kept;
}

size_t KeepDirection(const BYTE* from, size_t count, BYTE remote, BYTE* store, size_t kept, BYTE* other,
                     size_t* otherCount) {
    return remote != 0 ? KeepDirectionOf<true>(from, count, store, kept, other, otherCount)
                       : KeepDirectionOf<false>(from, count, store, kept, other, otherCount);
}

}  // namespace

// The summary.

void CQosGraph::UsedSums::Reset(int buckets, bool withEverySeries) {
    *this = UsedSums();
    everySeries = withEverySeries;
    const size_t n = static_cast<size_t>(buckets);
    records.assign(n, 0);
    intervals.assign(n, 0);
    for (int s = RTD; s <= AVGJBS; ++s)
        if (everySeries || s == RTD || s == MAXJ || s == MAXJBS) field[s].assign(n, 0);
    for (int s = LOSS; s <= OOO; ++s) value[s].assign(n, 0.0);
}

namespace {

// The loss values of counts below kSmallCount, most of those of a log, for the last numbers
// received seen: the same quotients as LossValues divides out, looked up instead of divided.
constexpr DWORD kSmallCount = 4, kQuotientSlots = 64;
struct Quotients {
    DWORD received = 0;  // none yet
    double value[kSmallCount];
    void Fill(DWORD r) {
        received = r;
        for (DWORD n = 0; n < kSmallCount; ++n) {
            const double v = static_cast<double>(n) * 100.0 / static_cast<double>(r);
            value[n] = v < 100 ? v : 100;
        }
    }
};

}  // namespace

// The records' figures summed into s: Add(c, p, t, k) for each record in order, c the stored
// record at time t in bucket k (none when negative) and p the previous used record of its line
// or NULL, then Finish. The figures are those that DrawDelay and DrawLoss show. Every loss
// series is summed whether it is drawn or not, so that no record pays for a test of the
// options; the minimum and mean jitter and buffer only with kEverySeries, as the averaged graph
// of an averaged run never draws them. Records come in time order and a bucket's records one
// after the other, so the sums of the current bucket are kept here and go to the bucket's place
// when another bucket starts, each sum having taken the same additions in the same order.
//   Sums of whole numbers are kept as integers and may be taken in any order; every sum of
// doubles takes its additions one record after the other, in the order the records come, as
// rounding depends on the order.
template <bool kEverySeries>
class CQosGraph::SumWalk {
public:
    SumWalk(UsedSums& s, int offsetSeconds) : m_s(s), m_hours(offsetSeconds) {
        const UsedTotals& t = s.totals;
        m_t = t;
        m_a.maxDelay = t.maxDelay;
        m_a.maxJitter = t.maxJitter;
        m_a.maxBuffer = t.maxBuffer;
        m_a.counts = {t.delaySquares, t.received, t.lost, t.workReceived, t.workLost};
        for (int v = LOSS; v <= OOO; ++v) SetLane(m_a.top, v, t.top[v]);
        m_a.below100 = t.maxLossBelow100;
    }

    void Add(const BYTE* c, const BYTE* p, DWORD t, int k) {
        const WORD delay = DelayOf(c);
        const WORD buffer = ReadTestLog16(c + TESTLOG_AT_MAXJBS);
        const bool work = m_hours(t);
        ++m_t.count;
        m_t.delaySum += delay;
        m_t.bufferSum += buffer;
        if (work) {
            ++m_t.workCount;
            m_t.workDelay += delay;
            m_t.workBuffer += buffer;
        }
        if (k != m_current) Enter(k);
        // Outside every bucket (k negative) the bucket's sums are taken and dropped.
        ++m_b.records;
        AddFields(c, m_b.field);
        AddDelays(m_a, m_a.counts, c);
        if (p == nullptr) return;
        ++m_b.intervals;
        if (work)
            AddInterval<true>(m_a, m_a.counts, c, p, m_quotients);
        else
            AddInterval<false>(m_a, m_a.counts, c, p, m_quotients);
    }

    void Finish() {
        Leave();
        UsedTotals& t = m_t;
        t.maxDelay = static_cast<WORD>(m_a.maxDelay);
        t.maxJitter = static_cast<WORD>(m_a.maxJitter);
        t.maxBuffer = static_cast<WORD>(m_a.maxBuffer);
        t.delaySquares = m_a.counts.squares;
        t.received = m_a.counts.received;
        t.lost = m_a.counts.lost;
        t.workReceived = m_a.counts.workReceived;
        t.workLost = m_a.counts.workLost;
        for (int v = LOSS; v <= OOO; ++v) t.top[v] = LaneOf(m_a.top, v);
        t.maxLossBelow100 = m_a.below100;
        // The duplicates and those out of order, whole numbers of at most 16 bits each, are
        // summed as integers: their double sums are exact, as theirs stay far below 2^53.
        t.dup += static_cast<double>(m_a.duplicates);
        t.ooo += static_cast<double>(m_a.outOfOrder);
        if (m_a.worstLost > 0)
            t.workRatio = std::max(t.workRatio, static_cast<double>(m_a.worstLost) / m_a.worstReceived);
        m_s.totals = t;
    }

protected:
    // Two doubles that take the same operation at once, each lane as a double of its own.
    typedef double Pair __attribute__((vector_size(16)));
    // Series v (LOSS to OOO) of two pairs.
    static double LaneOf(const Pair* pairs, int v) { return pairs[(v - LOSS) / 2][(v - LOSS) % 2]; }
    static void SetLane(Pair* pairs, int v, double x) { pairs[(v - LOSS) / 2][(v - LOSS) % 2] = x; }

    // The sums of whole numbers that the totals keep as doubles: the delays' squares and the
    // packets received and lost, in and out of the work hours.
    template <class T>
    struct Counts {
        T squares = 0, received = 0, lost = 0, workReceived = 0, workLost = 0;
    };

    // What every record adds to one after the other: the maxima, the sums of doubles (the
    // current bucket's loss values among them) and the worst work-hours ratio. A walk over
    // many records keeps a copy of its own in locals, which the compiler keeps in registers.
    struct Running {
        unsigned maxDelay = 0, maxJitter = 0, maxBuffer = 0;  // of 16-bit numbers
        Counts<double> counts;
        Pair top[2] = {};  // LOSS and CONL, DOUBLE and OOO
        double below100 = 0;
        Pair value[2] = {};  // the current bucket's, the same way
        unsigned long long duplicates = 0, outOfOrder = 0;
        // The worst loss ratio of the work hours as the fraction lost / received it is,
        // compared exactly: the ratio is divided out once at the end, which gives the largest
        // of the rounded ratios, as rounding keeps the order.
        DWORD worstLost = 0, worstReceived = 1;
    };

    // The delay series of record c added to field.
    [[gnu::always_inline]] static void AddFields(const BYTE* c, unsigned long long* field) {
        field[RTD] += DelayOf(c);
        field[MAXJ] += ReadTestLog16(c + TESTLOG_AT_MAXJ);
        field[MAXJBS] += ReadTestLog16(c + TESTLOG_AT_MAXJBS);
        if constexpr (kEverySeries) {
            field[MINJ] += ReadTestLog16(c + TESTLOG_AT_MINJ);
            field[AVGJ] += ReadTestLog16(c + TESTLOG_AT_AVGJ);
            field[MINJBS] += ReadTestLog16(c + TESTLOG_AT_MINJBS);
            field[AVGJBS] += ReadTestLog16(c + TESTLOG_AT_AVGJBS);
        }
    }

    // What record c adds to a and n whatever comes before it: the maxima and the delay's
    // square.
    template <class T>
    [[gnu::always_inline]] static void AddDelays(Running& a, Counts<T>& n, const BYTE* c) {
        const WORD delay = DelayOf(c);
        n.squares += static_cast<T>(delay) * delay;
        a.maxDelay = std::max<unsigned>(a.maxDelay, delay);
        a.maxJitter = std::max<unsigned>(a.maxJitter, ReadTestLog16(c + TESTLOG_AT_MAXJ));
        a.maxBuffer = std::max<unsigned>(a.maxBuffer, ReadTestLog16(c + TESTLOG_AT_MAXJBS));
    }

    // What the interval of record c after p, the previous used record of its line, adds to a
    // and n, in or out of the work hours: its figures and its loss values.
    template <bool kWork, class T>
    [[gnu::always_inline]] static void AddInterval(Running& a, Counts<T>& n, const BYTE* c, const BYTE* p,
                                                   Quotients* quotients) {
        const Interval iv = IntervalOf(p, c);
        const WORD conl = ReadTestLog16(c + TESTLOG_AT_CONL);
        const WORD dup = ReadTestLog16(c + TESTLOG_AT_DUP);
        const WORD ooo = ReadTestLog16(c + TESTLOG_AT_OOO);
        // The lost packets and the counts of an interval count only when something was
        // received; they are added as zeros otherwise, which leaves every sum as it is (all of
        // them are positive or +0, and adding +0 to those changes nothing).
        const bool received = iv.received > 0;
        const DWORD lost = received ? iv.lost : 0;
        n.received += iv.received;
        n.lost += lost;
        a.duplicates += received ? dup : 0;
        a.outOfOrder += received ? ooo : 0;
        if constexpr (kWork) {
            n.workReceived += iv.received;
            n.workLost += lost;
            // lost / received below 1 (so something was received) and above the worst so far
            // (products of 32-bit counts).
            const unsigned long long lostTimesWorst = static_cast<unsigned long long>(iv.lost) * a.worstReceived;
            const unsigned long long worstTimesReceived = static_cast<unsigned long long>(a.worstLost) * iv.received;
            if (iv.lost < iv.received && lostTimesWorst > worstTimesReceived) {
                a.worstLost = iv.lost;
                a.worstReceived = iv.received;
            }
        }
        // The loss values two series at a time: LOSS and CONL, DOUBLE and OOO.
        Pair values[2];
        if (received && (iv.lost | conl | dup | ooo) < kSmallCount) {
            Quotients& q = quotients[iv.received % kQuotientSlots];
            if (q.received != iv.received) [[unlikely]]
                q.Fill(iv.received);
            values[0] = Pair{q.value[iv.lost], q.value[conl]};
            values[1] = Pair{q.value[dup], q.value[ooo]};
        } else {
            double value[SERIES_COUNT];
            LossValues(iv, conl, dup, ooo, value);
            values[0] = Pair{value[LOSS], value[CONL]};
            values[1] = Pair{value[DOUBLE], value[OOO]};
        }
        // Each lane as + gives it. The maxima as max(top, value) in this order, which the
        // processor takes in place: the same as std::max(top, value), as no value is NaN or -0.
        for (int h = 0; h < 2; ++h) {
            a.top[h] = a.top[h] > values[h] ? a.top[h] : values[h];
            a.value[h] += values[h];
        }
        const double loss = values[0][0];
        if (loss < 100) a.below100 = a.below100 > loss ? a.below100 : loss;
    }

    // The current bucket's sums to their place, and those of bucket k (none when negative)
    // taken from there.
    void Leave() {
        if (m_current < 0) return;
        const size_t k = static_cast<size_t>(m_current);
        m_s.records[k] = m_b.records;
        m_s.intervals[k] = m_b.intervals;
        for (int f = RTD; f <= AVGJBS; ++f)
            if (kEverySeries || f == RTD || f == MAXJ || f == MAXJBS) m_s.field[f][k] = m_b.field[f];
        for (int v = LOSS; v <= OOO; ++v) m_s.value[v][k] = LaneOf(m_a.value, v);
    }
    void Enter(int k) {
        Leave();
        m_current = k;
        m_b = Bucket();
        for (Pair& v : m_a.value) v = Pair{};
        if (k < 0) return;
        const size_t i = static_cast<size_t>(k);
        m_b.records = m_s.records[i];
        m_b.intervals = m_s.intervals[i];
        for (int f = RTD; f <= AVGJBS; ++f)
            if (kEverySeries || f == RTD || f == MAXJ || f == MAXJBS) m_b.field[f] = m_s.field[f][i];
        for (int v = LOSS; v <= OOO; ++v) SetLane(m_a.value, v, m_s.value[v][i]);
    }

    struct Bucket {
        int records = 0, intervals = 0;
        unsigned long long field[AVGJBS + 1] = {};
    };
    UsedSums& m_s;
    UsedTotals m_t;  // the sums of whole numbers
    Running m_a;
    WorkHours m_hours;
    Bucket m_b;
    int m_current = -1;  // the bucket whose sums m_b and m_a.value hold, none when negative
    Quotients m_quotients[kQuotientSlots];
};

// The walk of an averaged summary over the records of the span, in order: Record(i, r, t)
// takes any record (i its index in the direction, r where it is stored, t its time), Run the
// records that follow as long as they are of the common kind, then Finish.
//   Run is the loop that sums nearly every record of a log: it takes a record only when it
// falls into the current bucket and the current work hour and is not later than the end, and
// its line is one of the average whose previous used record is known and not the chosen line;
// it stops at any other, which Record takes. So the loop makes no call and keeps no state
// outside itself: everything it adds to is a local, which the compiler keeps in registers, and
// the whole numbers it sums go to their places once, when it stops. Each record takes the
// same additions as Record gives it, in the same order.
template <bool kEverySeries>
class CQosGraph::SpanSums : public SumWalk<kEverySeries> {
    using Base = SumWalk<kEverySeries>;
    using Running = typename Base::Running;
    template <class T>
    using Counts = typename Base::template Counts<T>;

public:
    SpanSums(const CQosGraph& g, Summary& m)
        : Base(m.average, g.m_nOffsetSeconds), m_g(g), m_m(m), m_start(g.m_tStart), m_end(g.m_tEnd) {}

    void Record(size_t i, const BYTE* r, DWORD t) {
        if (t < m_start) return;
        // A record of the span is not later than the end, so its bucket is one of the graph's.
        const int k = m_g.BucketOf(t);
        const int line = LineOf(r);
        if (line == m_g.m_nLine) m_m.lineRecords.push_back(static_cast<DWORD>(i));
        if (!m_g.LineSelected(line, true)) {
            if (m_m.otherRecords.empty()) {
                const size_t n = static_cast<size_t>(m_g.m_nBuckets);
                m_m.otherRecords.assign(n, 0);
                m_m.otherDelay.assign(n, 0);
                m_m.otherBuffer.assign(n, 0);
            }
            ++m_m.otherRecords[k];
            m_m.otherDelay[k] += DelayOf(r);
            m_m.otherBuffer[k] += ReadTestLog16(r + TESTLOG_AT_MAXJBS);
            return;
        }
        this->Add(r, m_previous[line], t, k);
        m_previous[line] = r;
        m_plain[line] = line != m_g.m_nLine;
        // The times Run may take from here: those of bucket k and of the hour whose work-hours
        // answer t had, up to the end (as 32-bit times, which records have).
        const LONGLONG bucket = m_start + static_cast<LONGLONG>(k) * kResolution, hour = this->m_hours.HourStart();
        const LONGLONG lo = std::max(bucket, hour),
                       hi = std::min({bucket + kResolution, hour + 3600, m_end + 1, LONGLONG{1} << 32});
        m_lo = static_cast<DWORD>(lo);
        m_width = static_cast<DWORD>(hi - lo);
        m_work = this->m_hours.Answer();
    }

    // Takes the records from r on, up to end, as long as they are of the common kind; returns
    // the first that it does not take. maxTime: the largest time seen, taken or not. ahead: the
    // records are read from memory, not from the nearest caches, and asked for in advance.
    const BYTE* Run(const BYTE* r, const BYTE* end, DWORD* maxTime, bool ahead) {
        if (ahead) return m_work ? RunOf<true, true>(r, end, maxTime) : RunOf<false, true>(r, end, maxTime);
        return m_work ? RunOf<true, false>(r, end, maxTime) : RunOf<false, false>(r, end, maxTime);
    }

private:
    template <bool kWork, bool kAhead>
    const BYTE* RunOf(const BYTE* r, const BYTE* end, DWORD* maxTimeOut) {
        Running a = this->m_a;
        // The sums of whole numbers that the totals keep as doubles are taken as integers for
        // the run and added to the doubles at its end. Every partial sum of a double sum of
        // whole numbers is exact while it is at most 2^53, and each record adds less than 2^32
        // to each: from sums at most 2^53 - 2^48, a run of at most 2^16 records gives each
        // double the same value as its additions one by one. Larger sums, which no log comes
        // near, are left to Record.
        constexpr size_t kRunMost = size_t{1} << 16;
        const Counts<double>& sums = a.counts;
        if (std::max({sums.squares, sums.received, sums.lost, sums.workReceived, sums.workLost}) > 0x1p53 - 0x1p48)
            return r;
        if (static_cast<size_t>(end - r) / TESTLOG_RECORD_SIZE > kRunMost) end = r + kRunMost * TESTLOG_RECORD_SIZE;
        Counts<unsigned long long> whole;
        DWORD maxTime = *maxTimeOut;
        const DWORD lo = m_lo, width = m_width;
        unsigned long long field[AVGJBS + 1] = {};
        const BYTE* const from = r;
        for (; r != end; r += TESTLOG_RECORD_SIZE) {
            if constexpr (kAhead) __builtin_prefetch(r + kReadAhead * TESTLOG_RECORD_SIZE);
            const DWORD t = ReadTestLog32(r + TESTLOG_AT_TIME);
            maxTime = std::max(maxTime, t);
            const auto line = static_cast<size_t>(LineOf(r));
            if (t - lo >= width || !m_plain[line]) break;
            const BYTE* const p = m_previous[line];
            m_previous[line] = r;
            Base::template AddInterval<kWork>(a, whole, r, p, this->m_quotients);
        }
        // The delay series of the records taken, in a loop of their own: they need few
        // registers, the loop above needs more than there are.
        for (const BYTE* c = from; c != r; c += TESTLOG_RECORD_SIZE) {
            Base::AddFields(c, field);
            Base::AddDelays(a, whole, c);
        }
        a.counts.squares += static_cast<double>(whole.squares);
        a.counts.received += static_cast<double>(whole.received);
        a.counts.lost += static_cast<double>(whole.lost);
        a.counts.workReceived += static_cast<double>(whole.workReceived);
        a.counts.workLost += static_cast<double>(whole.workLost);
        *maxTimeOut = maxTime;
        this->m_a = a;
        // Every record taken is one of the bucket with an interval.
        const auto n = static_cast<unsigned long long>(r - from) / TESTLOG_RECORD_SIZE;
        UsedTotals& t = this->m_t;
        t.count += static_cast<long long>(n);
        t.delaySum += field[RTD];
        t.bufferSum += field[MAXJBS];
        if constexpr (kWork) {
            t.workCount += static_cast<long long>(n);
            t.workDelay += field[RTD];
            t.workBuffer += field[MAXJBS];
        }
        auto& b = this->m_b;
        b.records += static_cast<int>(n);
        b.intervals += static_cast<int>(n);
        for (int f = RTD; f <= AVGJBS; ++f) b.field[f] += field[f];
        return r;
    }

    const CQosGraph& m_g;
    Summary& m_m;
    const LONGLONG m_start, m_end;
    const BYTE* m_previous[256] = {};  // the previous used record of each line
    bool m_plain[256] = {};            // whether Run may take the line's next record
    DWORD m_lo = 0, m_width = 0;       // Run takes times from m_lo to m_lo + m_width - 1
    bool m_work = false;               // whether those are work hours
};

// The summary of the span under the current selection: walk(w) gives each record of the span
// to w in order, as w.Record(i, r, t) with i its index in the direction, r where it is stored
// and t its time, or a run of them as w.Run(r, end, &maxTime, ahead) (see SpanSums), which
// takes as many as it can and returns the first it did not take. Each record is taken as
// ForEachUsed gives it to the walks of the detectors, the graphs and the report.
template <class Walk>
void CQosGraph::Summarize(bool averaged, bool everySeries, Walk&& walk) const {
    Summary& m = m_summary;
    m = Summary();
    m.taken = true;
    m.averaged = averaged;
    if (!averaged) {
        struct LineRecords {
            const CQosGraph& g;
            Summary& m;
            void Record(size_t i, const BYTE* r, DWORD t) {
                if (t >= g.m_tStart && LineOf(r) == g.m_nLine) m.lineRecords.push_back(static_cast<DWORD>(i));
            }
            const BYTE* Run(const BYTE* r, const BYTE*, DWORD*, bool) { return r; }
        } w{*this, m};
        walk(w);
        return;
    }
    m.average.Reset(m_nBuckets, everySeries);
    auto sum = [&](auto&& w) {
        walk(w);
        w.Finish();
    };
    if (everySeries)
        sum(SpanSums<true>(*this, m));
    else
        sum(SpanSums<false>(*this, m));
}

int CQosGraph::ReadTimeOptions() {
    ClearRecords();
    ClearEvents();
    m_nDroppedEvents = 0;
    // A date and time typed as "Y/M/D-h:m:s" names the time shown on the graphs, that is UTC
    // plus the display offset. The C library's local conversion decides whether the fields
    // name a time at all; the instant itself comes from the calendar as typed, so that it does
    // not depend on the machine's zone or on its daylight saving rules.
    struct {
        const char* text;
        LONGLONG* target;
        const char* message;
    } const texts[] = {{m_szStartText, &m_tStart, "1,Wrong start time '%s'\n"},
                       {m_szEndText, &m_tEnd, "1,Wrong end time '%s'\n"}};
    for (const auto& t : texts) {
        if (t.text[0] == '\0') continue;
        std::tm fields{};
        if (std::sscanf(t.text, "%d/%d/%d-%d:%d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
                        &fields.tm_min, &fields.tm_sec) != 6)
            return SetError(t.message, t.text), 1;
        fields.tm_year -= 1900;
        fields.tm_mon -= 1;
        fields.tm_isdst = -1;
        std::tm local = fields;
        LONGLONG shown = 0;
        if (MakeTime(&local) == -1 || !platform::UtcCalendarToTime(fields, &shown))
            return SetError(t.message, t.text), 1;
        *t.target = shown - m_nOffsetSeconds;
    }
    return 0;
}

int CQosGraph::ReadLog() {
    if (ReadTimeOptions() != 0) return 1;
    // The log is read as it is now: what is appended meanwhile, such as a record still being
    // written, is not read. A path that is no regular file has no bytes. The first piece read
    // holds the whole header.
    platform::FileReader log;
    if (log.Open(m_szLogPath) == platform::FileReader::OpenResult::Failed)
        return SetError("1,Can't open %s\n", m_szLogPath), 1;
    m_nGap = 25;
    if (t_readBuffer.size() < kChunk) t_readBuffer.resize(kChunk);
    BYTE* const data = t_readBuffer.data();
    const size_t size = log.Read(data, std::min(log.Size(), kChunk));
    if (log.Failed()) return SetError("1,Can't read %s\n", m_szLogPath), 1;

    if (size < 10 || std::memcmp(data, TESTLOG_MARKER, 9) != 0 || data[9] != '\n')
        return SetError("1,log file doesn't start with [VoipLog]\n"), 1;
    TestLogHeader header;
    bool ended = false;
    size_t at = 10;
    char line[1024];
    for (int n = 0; n < 1000 && !ended; ++n) {
        const size_t read = HeaderLine(data + at, size - at, line);
        if (read == 0) break;
        at += read;
        size_t length = std::strlen(line);
        if (length == 0 || line[length - 1] != '\n') {
            if (length == sizeof line - 1) return SetError("1,log file header has a line over 1023 characters\n"), 1;
            break;  // the file ends inside the header
        }
        line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
        switch (ParseTestLogHeaderLine(line, &header)) {
        case TestLogHeaderLine::End: ended = true; break;
        case TestLogHeaderLine::Damaged: return SetError("1,log file header has a bad line count '%s'\n", line), 1;
        default: break;
        }
    }
    if (!ended) return SetError("1,log file header doesn't end with [End]\n"), 1;
    m_nRecordsOffset = static_cast<long>(at);
    m_nG729Lines = header.nG729Lines;
    m_nG711Lines = header.nG711Lines;

    // A trailing fragment shorter than a record is a record still being written.
    m_nRecordCount = (log.Size() - at) / TESTLOG_RECORD_SIZE;
    if (m_nRecordCount == 0) return SetError("1,Can't read %s\n", m_szLogPath), 1;
    // A record's place among those kept is held in 32 bits: 146 GB of records, over two years of 250 lines.
    if (m_nRecordCount > kMaxRecords) return SetError("1,log file has too many records (%zu)\n", m_nRecordCount), 1;

    // The span needs the last record's time before the pass: it is read on its own.
    BYTE lastRecord[TESTLOG_RECORD_SIZE];
    const size_t lastAt = at + (m_nRecordCount - 1) * TESTLOG_RECORD_SIZE;
    if (lastAt + TESTLOG_RECORD_SIZE <= size) {
        std::memcpy(lastRecord, data + lastAt, TESTLOG_RECORD_SIZE);
    } else if (!log.ReadAt(lastAt, lastRecord, TESTLOG_RECORD_SIZE)) {
        return SetError("1,Can't read %s\n", m_szLogPath), 1;
    }
    m_tFirstRecord = ReadTestLog32(data + at + TESTLOG_AT_TIME);
    m_tLastRecord = ReadTestLog32(lastRecord + TESTLOG_AT_TIME);
    if (SetSpan() != 0) return 1;

    // The file was cut or could not be read while it was read: what was read is not the log.
    if (!IndexRecords(&log, data, size, at)) {
        ClearRecords();
        return SetError("1,Can't read %s\n", m_szLogPath), 1;
    }
    return 0;
}

int CQosGraph::ReadLogFrom(CQosGraph& first) {
    if (first.m_other.Data() == nullptr || first.m_nUpstream == m_nUpstream ||
        std::strcmp(first.m_szLogPath, m_szLogPath) != 0)
        return ReadLog();
    if (ReadTimeOptions() != 0) return 1;
    m_nGap = 25;
    m_nRecordsOffset = first.m_nRecordsOffset;
    m_nG729Lines = first.m_nG729Lines;
    m_nG711Lines = first.m_nG711Lines;
    m_nRecordCount = first.m_nRecordCount;
    m_tFirstRecord = first.m_tFirstRecord;
    m_tLastRecord = first.m_tLastRecord;
    if (SetSpan() != 0) return 1;
    m_store.Swap(first.m_other);
    const size_t kept = first.m_nOtherCount;
    first.m_nOtherCount = 0;
    IndexRecords(nullptr, nullptr, 0, kept);
    return 0;
}

// The span of the selection from the log's first and last record times and the options.
int CQosGraph::SetSpan() {
    const LONGLONG first = m_tFirstRecord, last = m_tLastRecord;
    if (m_tEnd <= 0 || m_tEnd > last) m_tEnd = last;
    if (m_tStart <= 0) m_tStart = first;
    if (m_tStart >= m_tEnd)
        return SetError("1,pinggraph failed to calculate number of records start=%lld end=%lld\n",
                        static_cast<long long>(m_tStart), static_cast<long long>(m_tEnd)),
               1;
    if (m_tEnd - m_tStart > kMaxSpan)
        return SetError("1,time span too long start=%lld end=%lld\n", static_cast<long long>(m_tStart),
                        static_cast<long long>(m_tEnd)),
               1;
    if (Averaged() && LineCount() == 0)
        return SetError("1,log file header gives no test lines (G729=0, G711=0): no average\n"), 1;
    m_nBuckets = static_cast<int>((m_tEnd - m_tStart) / m_nResolution + 1);
    return 0;
}

// One pass over the records as they are read: those of the chosen direction are kept (no
// later operation reads the others), the time selection finds its span among them, and the
// used records of the span are summed for the mode of the run.
//   The span starts at the first record of the direction not earlier than the start (the first
// whose running maximum of times reaches it) and ends before the first record after that which
// is later than the end.
bool CQosGraph::IndexRecords(platform::FileReader* log, BYTE* chunk, size_t have, size_t at) {
    // Room for every record, though only the direction's are written: the pages past them are
    // never touched. Without a log the records are in the store already, `at` of them.
    if (log != nullptr && !TakeStore(m_store, m_nRecordCount * TESTLOG_RECORD_SIZE)) return false;
    const bool keepOther = log != nullptr && m_bKeepOther && TakeStore(m_other, m_nRecordCount * TESTLOG_RECORD_SIZE);
    BYTE* const store = m_store.Data();
    BYTE* const other = m_other.Data();
    size_t otherCount = 0;
    m_pRecords = store;
    m_blockMaxTime.reserve(m_nRecordCount / kBlock + 1);
    const BYTE remote = m_nUpstream == 1 ? TESTLOG_KEY_REMOTE : 0;
    enum { Before, Inside, After } span = Before;
    // The delay graph of an averaged run draws no minimum or mean jitter or buffer. A log with
    // fewer records than the span has buckets is summed when first needed instead: its buckets,
    // not its records, would make the cost of the pass.
    const bool averaged = Averaged() && m_nRecordCount >= static_cast<size_t>(m_nBuckets);
    bool complete = true;
    size_t kept = 0;
    Summarize(averaged, false, [&](auto& summing) {
        // The walk's state in locals of its own, so that they stay in registers.
        auto where = span;
        DWORD maxTime = 0;
        const LONGLONG start = m_tStart, end = m_tEnd;
        size_t usedBegin = m_nUsedBegin, usedEnd = m_nUsedEnd;
        // Records [from, to) of the direction, as kept in the store; ahead: read from memory
        // rather than just copied. Inside the span, runs of records go to the summing loop a
        // block at a time (the running maximum of times is kept at the end of each); the
        // records that it does not take, and those outside the span, are taken here.
        auto walk = [&](size_t from, size_t to, bool ahead) {
            for (size_t i = from; i < to;) {
                const size_t blockEnd = std::min(to, (i / kBlock + 1) * kBlock);
                while (i < blockEnd) {
                    if (where == Inside) {
                        const BYTE* const next = summing.Run(store + i * TESTLOG_RECORD_SIZE,
                                                             store + blockEnd * TESTLOG_RECORD_SIZE, &maxTime, ahead);
                        i = static_cast<size_t>(next - store) / TESTLOG_RECORD_SIZE;
                        if (i == blockEnd) break;
                    }
                    const BYTE* const r = store + i * TESTLOG_RECORD_SIZE;
                    const DWORD t = ReadTestLog32(r + TESTLOG_AT_TIME);
                    maxTime = std::max(maxTime, t);
                    if (where == Before && t >= start) {
                        where = Inside;
                        usedBegin = i;
                    }
                    if (where == Inside) {
                        if (t > end) {
                            where = After;
                            usedEnd = i;
                        } else {
                            summing.Record(i, r, t);
                        }
                    }
                    ++i;
                }
                if (blockEnd % kBlock == 0) m_blockMaxTime.push_back(maxTime);
            }
        };
        if (log == nullptr) {
            walk(0, at, true);
            kept = at;
        } else {
            size_t left = m_nRecordCount;
            size_t pos = at;
            for (;;) {
                size_t whole = std::min(left, (have - pos) / TESTLOG_RECORD_SIZE);
                left -= whole;
                // The piece in parts small enough to stay in the nearest caches between
                // their copy into the store and their walk.
                while (whole > 0) {
                    const size_t part = std::min<size_t>(whole, kPart);
                    const size_t from = kept;
                    kept =
                        KeepDirection(chunk + pos, part, remote, store, kept, keepOther ? other : nullptr, &otherCount);
                    walk(from, kept, false);
                    pos += part * TESTLOG_RECORD_SIZE;
                    whole -= part;
                }
                if (left == 0) break;
                // The part of a record at the end of the piece goes to the front of the next.
                const size_t carry = have - pos;
                std::memmove(chunk, chunk + pos, carry);
                const size_t want = std::min(kChunk - carry, left * TESTLOG_RECORD_SIZE - carry);
                const size_t got = log->Read(chunk + carry, want);
                if (got < want) {
                    complete = false;
                    break;
                }
                have = carry + got;
                pos = 0;
            }
        }
        span = where;
        m_nUsedBegin = usedBegin;
        m_nUsedEnd = usedEnd;
    });
    m_nDirectionCount = kept;
    m_nOtherCount = complete ? otherCount : 0;
    if (span == Before) m_nUsedBegin = kept;
    if (span != After) m_nUsedEnd = kept;
    m_summary.key = SummaryKey();
    return complete;
}

size_t CQosGraph::FirstDirectionRecordFrom(LONGLONG t) const {
    // Every record before the first whose running maximum reaches t is earlier than t: find
    // the block where the maximum reaches it, then the record inside that block.
    const auto block = std::lower_bound(m_blockMaxTime.begin(), m_blockMaxTime.end(), t,
                                        [](DWORD m, LONGLONG v) { return static_cast<LONGLONG>(m) < v; });
    size_t i = static_cast<size_t>(block - m_blockMaxTime.begin()) * kBlock;
    while (i < m_nDirectionCount && static_cast<LONGLONG>(TimeOf(i)) < t) ++i;
    return i;
}

const CQosGraph::Summary& CQosGraph::Summarized(bool averaged, bool everySeries) const {
    const Summary& m = m_summary;
    if (m.taken && m.key == SummaryKey() && (!averaged || (m.averaged && (m.average.everySeries || !everySeries))))
        return m;
    Summarize(averaged, everySeries || (m.averaged && m.average.everySeries), [&](auto& summing) {
        const BYTE* const end = Record(m_nUsedEnd);
        DWORD maxTime = 0;
        for (const BYTE* r = Record(m_nUsedBegin); r != end; r += TESTLOG_RECORD_SIZE) {
            r = summing.Run(r, end, &maxTime, true);
            if (r == end) break;
            summing.Record(static_cast<size_t>(r - m_pRecords) / TESTLOG_RECORD_SIZE, r,
                           ReadTestLog32(r + TESTLOG_AT_TIME));
        }
    });
    m_summary.key = SummaryKey();
    return m_summary;
}

const CQosGraph::UsedSums& CQosGraph::SumsOf(bool averaged, bool everySeries) const {
    if (averaged) return Summarized(true, everySeries).average;
    const Summary& m = Summarized(false, false);
    if (!m.lineSummed) {
        UsedSums& s = m_summary.line;
        s.Reset(m_nBuckets, false);
        SumWalk<false> w(s, m_nOffsetSeconds);
        const BYTE* previous = nullptr;
        for (DWORD i : m.lineRecords) {
            const BYTE* c = Record(i);
            const DWORD t = ReadTestLog32(c + TESTLOG_AT_TIME);
            w.Add(c, previous, t, BucketOf(t));
            previous = c;
        }
        w.Finish();
        m_summary.lineSummed = true;
    }
    return m.line;
}
