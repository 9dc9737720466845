// The graph generator: reads one ".voip" test log, detects quality events, draws the delay
// and loss graphs and computes the figures of the report. It is driven by an option line
// whose first word is "qosgraph" and then called in a fixed order, all on one thread:
//   1. construction; the caller may set the log path, the graph paths and the title;
//   2. Run(option line)                          0, or 1 with QosGraphError() set;
//   3. ReadLog()                                 0, or 1 with QosGraphError() set;
//   4. the event detectors, SuppressLossEvents, the event statistics and FinishEvents, in
//      their per-line or averaged form (option -A above 0: averaged). The statistics are
//      taken when the events are next read or changed (Events, SortEvents, a detector),
//      under the selection as it stood when they were asked for: a redraw, which shows no
//      statistics, does not pay for their second walk over the log;
//   5. the delay graph, then the loss graph, when their paths are set;
//   6. for the report: ComputeDelayReport, ComputeLossReport and SortEvents.
//
// Record selection, shared by every operation after ReadLog: a record is used when its remote
// flag equals the chosen direction, it is not earlier than the start time (the walk ends at the
// first record of the direction later than the end time), and its line is the chosen line, or
// for the averaged operations any line from 1 to the header's line count L. Two used records
// of one line that follow each other give the later one its interval figures (received and
// lost packets since the earlier one). Time buckets of the resolution (10 s) start at the
// start time.
//
// Times are seconds since 1970 UTC as the log stores them, computed in 64 bits. The display
// offset (-z, hours east of UTC, fractions allowed for half-hour zones) is added only where
// times are shown and for the work-hour test.
//
// Every fixed-size text holds a NUL-terminated text cut to its size; option tokens beyond
// kMaxTokens and events beyond kMaxEvents are dropped and counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/readfile.h"
#include "platform/wintypes.h"
#include "testlog/testlogformat.h"

// One record of the test log as held in memory.
using QosLogRecord = TestLogRecord;

// One quality event.
struct QosEvent {
    enum Type { Off = 0, Connect = 1, Loss = 2, Delay = 3, Jitter = 4 };

    QosEvent(int type, LONGLONG start, LONGLONG end, int colour)
        : m_nType(type), m_tStart(start), m_tEnd(end), m_nColour(colour) {}

    int m_nType;
    LONGLONG m_tStart;               // first second of the event
    LONGLONG m_tEnd;                 // last second
    double m_dMeanLoss = 0;          // mean interval loss percentage of the records inside
    double m_dMeanDelay = 0;         // mean rtd, ms
    double m_dMeanJitterBuffer = 0;  // mean maxjbs, ms
    int m_nColour;                   // 0xRRGGBB
};

// The process-wide error text of the generator: "1," and a message. Written by every failure
// of Run, ParseArgs and ReadLog, read by the caller on the same thread.
class CGraph;

const char* QosGraphError();

// The C library's mktime of local calendar fields; -1 when they name no representable time.
LONGLONG MakeTime(std::tm* fields);

// Gives back the memory that generations keep for the next one: the stores of records that
// finished generators left (up to two, each as large as a log's records) and the calling
// thread's log-read buffer and PNG encoder memory. For when no generation follows soon: the
// results window has closed, a report is written. The next generation takes memory afresh.
void ReleaseSpareStores();
// How many stores of records are kept for the next generation (0 after ReleaseSpareStores).
int SpareStoreCount();

class CQosGraph {
public:
    static constexpr int kMaxTokens = 1000;
    static constexpr int kMaxEvents = 10000;
    static constexpr int kPathSize = 2048;
    static constexpr int kTextSize = 256;
    // The longest span a log may be read over, in seconds: 400 days of 10 s buckets.
    static constexpr LONGLONG kMaxSpan = 400LL * 86400;
    // Seconds per record period and time bucket; no option changes it.
    static constexpr int kResolution = 10;

    // The series of -g, in this order.
    enum Series { RTD, MINJ, MAXJ, AVGJ, MINJBS, MAXJBS, AVGJBS, LOSS, CONL, DOUBLE, OOO, RPC, SERIES_COUNT };
    // The average colours.
    enum AverageColour { AVG_DELAY, AVG_JITTER, AVG_JITTERBUFFER, AVG_LOSS, AVG_CONL, AVG_DOUBLE, AVG_OOO, AVG_COUNT };

    CQosGraph();
    ~CQosGraph();
    CQosGraph(const CQosGraph&) = delete;
    CQosGraph& operator=(const CQosGraph&) = delete;

    // Set directly by a caller instead of -f, -w, -x and -t; cut to their fields.
    void SetLogPath(const char* path);
    void SetDelayGraphPath(const char* path);
    void SetLossGraphPath(const char* path);
    void SetTitle(const char* title);

    // Splits the option line at blanks, in place, and parses it.
    int Run(char* text);
    int ParseArgs(int argc, char** argv);
    int ReadLog();
    // The report's two generations over one log, one per direction, read it once: a generator
    // told to keep the other direction keeps that direction's records aside in its ReadLog, and
    // ReadLogFrom(it) on a generator of the other direction and the same log takes them over
    // instead of reading the log again (else it reads the log). The result is ReadLog's.
    void KeepOtherDirection(bool keep) { m_bKeepOther = keep; }
    // A generator told to keep its graphs' pixels keeps each drawn graph's image, as its PNG
    // file holds it, for a report that places the image without decoding the file again.
    struct GraphPixels {
        int width = 0, height = 0;
        std::vector<BYTE> rgb;  // red, green, blue a pixel, rows top down; empty: no graph
    };
    void KeepGraphPixels(bool keep) { m_bKeepPixels = keep; }
    const GraphPixels& DelayGraphPixels() const { return m_delayPixels; }
    const GraphPixels& LossGraphPixels() const { return m_lossPixels; }
    int ReadLogFrom(CQosGraph& first);
    int OnError() { return 0; }

    // Quality events.
    void DetectConnectEvents();
    void DetectLossEvents();
    void DetectDelayEvents();
    void DetectJitterEvents();
    void DetectLossEventsAverage();
    void DetectDelayEventsAverage();
    void DetectJitterEventsAverage();
    void SuppressLossEvents();
    void ComputeEventStats();
    void ComputeEventStatsAverage();
    void FinishEvents() {}

    // The delay, jitter and buffer graph of the chosen line, or of the bucket means of all
    // lines (and each line when -A 2). Sets the delay figures and the delay axis as drawn.
    void DrawDelayGraph();
    void DrawDelayGraphAverage();
    // The loss graph, the same way. Sets the loss figures and the loss axis as drawn.
    void DrawLossGraph();
    void DrawLossGraphAverage();

    // The texts of the last delay and loss graphs drawn (title, legend, axes, footer).
    std::vector<std::string> m_delayTexts, m_lossTexts;

    // Report figures: means, maxima and the worst 15-minute, 60-minute and 6-hour windows.
    void ComputeDelayReport();
    void ComputeLossReport();
    // The worst means of 90, 360 and 2160 consecutive valid values (>= 0); runs of up to 30,
    // 120 and 360 invalid values are bridged. -1 for a window never filled.
    static void FindWorstWindows(const double* values, int count, double* worst90, double* worst360, double* worst2160);
    // Orders the events by start, keeping the order of equal starts.
    void SortEvents();
    // Writes the events to out and forgets them.
    void PrintEvents(std::FILE* out);
    // With -p: every record of the log, one line each, to out; returns whether it printed.
    int PrintRecords(std::FILE* out);

    // A mean over nothing (no record or interval selected) is NaN and prints as kNoFigure.
    static constexpr const char* kNoFigure = "n/a";
    static bool IsFigure(double v) { return v == v; }
    // value formatted with format, or kNoFigure right-aligned to the width format gives.
    static std::string FormatFigure(const char* format, double value);
    // The detectors, suppression and statistics of the mode that -A chose, in their order.
    void DetectEvents();

    // Interval figures of record c after p, the previous used record of its line.
    struct Interval {
        DWORD received;
        DWORD lost;
        bool reset;  // a counter went down: a new call
    };
    static Interval IntervalOf(const QosLogRecord& p, const QosLogRecord& c) {
        Interval i{0, 0, false};
        if (c.rpc < p.rpc)
            i.reset = true;
        else
            i.received = c.rpc - p.rpc;
        if (c.loss < p.loss)
            i.reset = true;
        else
            i.lost = c.loss - p.loss;
        return i;
    }
    // 100 * lost / (received + lost), at most 100; with nothing received 100, or 0 after a reset.
    static double LossVsExpected(const Interval& i) {
        if (i.received > 0) {
            const double v = 100.0 * i.lost / (static_cast<double>(i.received) + i.lost);
            return v < 100 ? v : 100;
        }
        return i.reset ? 0 : 100;
    }
    // 100 * lost / received, the same way.
    static double LossVsReceived(const Interval& i) {
        if (i.received > 0) {
            const double v = 100.0 * i.lost / static_cast<double>(i.received);
            return v < 100 ? v : 100;
        }
        return i.reset ? 0 : 100;
    }

    // Calls f(record, previous used record of its line or NULL) for every used record, in
    // file order; averaged: the lines 1 to L, else the chosen line.
    template <class F>
    void ForEachUsed(bool averaged, F&& f) const;

    // After ReadLog: the complete records read (both directions), and those of the chosen
    // direction in file order, which are all that the later operations use. Those are kept
    // as stored in the file, one after the other, for the life of the generator (or until the
    // next ReadLog), and decoded when they are read: what becomes of the file after the read
    // does not change them.
    size_t RecordCount() const { return m_nRecordCount; }
    size_t DirectionRecordCount() const { return m_nDirectionCount; }
    QosLogRecord DirectionRecord(size_t i) const {
        QosLogRecord r;
        DecodeTestLogRecord(Record(i), &r);
        r.rtd = DelayOf(Record(i));
        return r;
    }
    // Byte offset of the first record in the log file.
    long RecordsOffset() const { return m_nRecordsOffset; }
    int BucketCount() const { return m_nBuckets; }
    // The bucket of a time, or -1 when it falls into none.
    int BucketOf(LONGLONG time) const {
        if (time < m_tStart) return -1;
        // The resolution is fixed; dividing by the constant lets the compiler multiply instead.
        const unsigned long long k = static_cast<unsigned long long>(time - m_tStart) / kResolution;
        return k < static_cast<unsigned long long>(m_nBuckets) ? static_cast<int>(k) : -1;
    }
    LONGLONG BucketStart(int k) const { return m_tStart + static_cast<LONGLONG>(k) * m_nResolution; }
    int LineCount() const { return m_nG729Lines + m_nG711Lines; }
    bool Averaged() const { return m_nAverage != 0 || m_nAllLines != 0; }
    const std::vector<QosEvent>& Events() const {
        TakeEventStats();
        return m_events;
    }
    int DroppedEvents() const { return m_nDroppedEvents; }
    int DroppedTokens() const { return m_nDroppedTokens; }
    int TruncatedTexts() const { return m_nTruncatedTexts; }

    // Options and selection (Run, ReadLog).
    int m_nPrint = 0;
    int m_nUpstream = 1;
    int m_nLine = 1;
    int m_nAllLines = 0;
    int m_nAverage = 0;
    int m_nDelayAxisMin = 0;
    int m_nDelayAxisMax = 0;
    double m_dLossAxisMin = 0;
    double m_dLossAxisMax = 0;
    int m_nResolution = kResolution;
    int m_nGap = 25;
    char m_szLogPath[kPathSize] = {};
    char m_szDelayGraphPath[kPathSize] = {};
    char m_szLossGraphPath[kPathSize] = {};
    int m_nOffsetSeconds = 0;  // -z, as seconds east of UTC
    LONGLONG m_tStart = 0;
    LONGLONG m_tEnd = 0;
    char m_szStartText[kTextSize] = {};
    char m_szEndText[kTextSize] = {};
    int m_nDelayMinOption = 0;
    int m_nDelayMaxOption = 0;
    int m_nWidth = 1000;
    int m_nHeight = 400;
    char m_szTitle[kTextSize] = {};
    int m_nSeriesFlag[SERIES_COUNT] = {};
    int m_nSeriesColour[SERIES_COUNT] = {};
    int m_nAverageColour[AVG_COUNT] = {};
    // Detectors.
    int m_nConnectEnable = 0, m_nConnectColour = 0, m_nConnectGap = 0;
    double m_dLossThreshold = 0;
    int m_nLossColour = 0xFF0000, m_nLossWindow = 0, m_nLossGap = 0;
    int m_nDelayThreshold = 0, m_nDelayColour = 0xFFA500, m_nDelayEnable = 0, m_nDelayGap = 0, m_nDelayFourth = 0;
    int m_nJitterThreshold = 0, m_nJitterColour = 0xFFFF00, m_nJitterEnable = 0, m_nJitterGap = 0, m_nJitterFourth = 0;
    // Quality bands: good, bad, good colour, bad colour, average colour.
    int m_nDelayGood = 0, m_nDelayBad = 0, m_nDelayGoodColour = 0xB3FFB3, m_nDelayBadColour = 0xFFB3B3,
        m_nDelayAverageColour = 0xFFFFB3;
    int m_nLossGood = 0, m_nLossBad = 0, m_nLossGoodColour = 0xB3FFB3, m_nLossBadColour = 0xFFB3B3,
        m_nLossAverageColour = 0xFFFFB3;
    int m_nLogDelayAxis = 0;
    int m_nLogLossAxis = 0;
    int m_nDisconnections = 0;
    // Report figures (NaN: a mean over nothing).
    double m_dMeanJitterBuffer = 0;
    double m_dMaxDelay = 0;
    double m_dMeanDelay = 0;
    double m_dDelayDeviation = 0;
    double m_dMaxLossBelow100 = 0;
    double m_dMeanLoss = 0;
    double m_dDuplicatePercent = 0;
    double m_dOutOfOrderPercent = 0;
    double m_dWorkMeanDelay = 0;
    double m_dWorkMeanJitterBuffer = 0;
    double m_dWorkMeanLoss = 0;
    double m_dWorkMaxLoss = 0;
    double m_dWorstDelay[3] = {-1, -1, -1};  // 15 min, 60 min, 6 h
    double m_dWorstJitterBuffer[3] = {-1, -1, -1};
    double m_dWorstLoss[3] = {-1, -1, -1};
    int m_nG729Lines = 0;
    int m_nG711Lines = 0;
    char m_szPrefix[kPathSize] = {};
    int m_nPrefixUp = 0, m_nPrefixDown = 0, m_nPrefixDelay = 0, m_nPrefixLoss = 0, m_nPrefixEvents = 0;

private:
    void Reset();
    bool SetError(const char* format, ...);
    void CopyText(char* member, int size, const char* text);
    void AppendText(char* member, int size, const char* text);
    bool LineSelected(int line, bool averaged) const {
        return averaged ? line >= 1 && line <= LineCount() : line == m_nLine;
    }
    void ClearRecords();
    // After the header: the one pass over the records (see ReadLog), read from the log with
    // `chunk` holding its first `have` bytes, the records from byte `at`. False when the log
    // could not be read to its end.
    bool IndexRecords(platform::FileReader* log, BYTE* chunk, size_t have, size_t at);
    // ReadLog's steps: the -S and -E times; the span from the log's first and last times.
    int ReadTimeOptions();
    int SetSpan();
    // The records of the chosen direction, by their index among them.
    const BYTE* Record(size_t i) const { return m_pRecords + i * TESTLOG_RECORD_SIZE; }
    DWORD TimeOf(size_t i) const { return ReadTestLog32(Record(i) + TESTLOG_AT_TIME); }
    // The line, the high byte of the key.
    static int LineOf(const BYTE* record) { return record[TESTLOG_AT_KEY + 1]; }
    // A delay stored as a negative 16-bit number stands for its magnitude.
    static WORD DelayOf(const BYTE* record) {
        const WORD v = ReadTestLog16(record + TESTLOG_AT_RTD);
        return v > 32767 ? static_cast<WORD>(-v) : v;
    }
    // Index of the first record of the direction at or after time t.
    size_t FirstDirectionRecordFrom(LONGLONG t) const;
    void AddEvent(int type, LONGLONG start, LONGLONG end, int colour);
    void ClearEvents() {
        m_events.clear();
        m_statsRequest = StatsRequest();
    }
    // Event statistics asked for and not yet taken: those of the first `count` events, of the
    // lines 1 to `lines` or of line `line`, as the selection stood when they were asked for.
    // Every change to the events takes them first, so they are the figures of that moment.
    struct StatsRequest {
        bool pending = false;
        bool averaged = false;
        int line = 0;
        int lines = 0;
        size_t count = 0;
    };
    mutable StatsRequest m_statsRequest;
    void TakeEventStats() const;

    // One detector's run state and its merge rule.
    struct Detector {
        int type;
        bool checkType;  // the connection-loss detector merges with whatever event is last
        int gap;
        int colour;
        bool inEvent = false;
        LONGLONG eventStart = 0;
        LONGLONG lastEnd = 0;
    };
    void EndEvent(Detector& d, LONGLONG start, LONGLONG end, LONGLONG endingTime);
    void GapEvent(Detector& d, LONGLONG end);
    void DetectWindowed(int type, int field, bool enabled, double threshold, int gap, int colour, bool countLoss);
    void DetectWindowedAverage(int type, int field, bool enabled, double threshold, int gap, int colour);
    // Whether times fall into work hours: 8:00:00 to 16:59:59, Monday to Friday, of UTC plus
    // the display offset. Records come in time order, so most tests fall into the hour of the
    // one before, whose answer is kept.
    class WorkHours {
    public:
        explicit WorkHours(int offsetSeconds) : m_nOffset(offsetSeconds) {}
        bool operator()(LONGLONG time) {
            const LONGLONG t = time + m_nOffset;
            if (t >= m_tHourStart && t < m_tHourStart + 3600) [[likely]]
                return m_bWork;
            return NewHour(t);
        }
        // After a test: the times that have its answer, from HourStart() to HourStart() + 3599.
        LONGLONG HourStart() const { return m_tHourStart - m_nOffset; }
        bool Answer() const { return m_bWork; }

    private:
        bool NewHour(LONGLONG t);
        int m_nOffset;
        LONGLONG m_tHourStart = INT64_MIN;  // the hour [start, start + 3600) whose answer is m_bWork
        bool m_bWork = false;
    };
    void DrawDelay(bool averaged);
    void DrawLoss(bool averaged);
    // The graph's pixels into out when told to keep them (KeepGraphPixels).
    void KeepPixels(const CGraph& graph, GraphPixels* out) const;

    // What the used records give the detectors, the graphs and the report, summed per time
    // bucket and over the span. Each sum is taken in file order, as a walk over the records
    // takes it, so every figure is the number such a walk gives; sums of integer fields are
    // integers, which is exact either way.
    struct UsedTotals {
        // Every used record.
        long long count = 0, workCount = 0;
        unsigned long long delaySum = 0, bufferSum = 0, workDelay = 0, workBuffer = 0;
        double delaySquares = 0;
        WORD maxDelay = 0, maxJitter = 0, maxBuffer = 0;
        // Every interval: a used record after the previous used record of its line.
        double received = 0, lost = 0, dup = 0, ooo = 0, workReceived = 0, workLost = 0, workRatio = 0;
        double top[SERIES_COUNT] = {};  // the largest value of each of LOSS to OOO
        double maxLossBelow100 = 0;
    };
    struct UsedSums {
        bool everySeries = false;  // whether the minimum and mean jitter and buffer are summed
        UsedTotals totals;
        std::vector<int> records;  // per bucket: used records
        // Per bucket: the delay series; RTD, MAXJ and MAXJBS always, the others with everySeries.
        std::vector<unsigned long long> field[AVGJBS + 1];
        std::vector<int> intervals;               // per bucket: intervals
        std::vector<double> value[SERIES_COUNT];  // per bucket: LOSS to OOO
        void Reset(int buckets, bool withEverySeries);
    };
    // The one walk over the used records, and what it leaves.
    struct Summary {
        // The selection it was taken under.
        struct Key {
            LONGLONG start;
            size_t begin, end;
            int line, lines, offset, buckets;
            bool operator==(const Key&) const = default;
        } key{};
        bool taken = false;
        bool averaged = false;
        std::vector<DWORD> lineRecords;  // the used records of the chosen line, as indices
        UsedSums average;                // of the lines 1 to L, when averaged
        bool lineSummed = false;
        UsedSums line;  // of the chosen line, once asked for
        // The records of the span and of a bucket whose line is not one of 1 to L, when
        // averaged: with those of the average, every record of the span whatever its line.
        // Empty while there is none.
        std::vector<int> otherRecords;
        std::vector<unsigned long long> otherDelay, otherBuffer;
    };
    Summary::Key SummaryKey() const {
        return {m_tStart, m_nUsedBegin, m_nUsedEnd, m_nLine, LineCount(), m_nOffsetSeconds, m_nBuckets};
    }
    // The walks that sum used records: any records (SumWalk), and the records of the span
    // for the averaged summary (SpanSums).
    template <bool kEverySeries>
    class SumWalk;
    template <bool kEverySeries>
    class SpanSums;
    template <class Walk>
    void Summarize(bool averaged, bool everySeries, Walk&& walk) const;
    // Whether a minimum or mean jitter or buffer series is to be drawn.
    bool MinMeanSeriesFlagged() const {
        return m_nSeriesFlag[MINJ] || m_nSeriesFlag[AVGJ] || m_nSeriesFlag[MINJBS] || m_nSeriesFlag[AVGJBS];
    }
    // The summary under the current selection, with the averaged sums (of every delay series
    // too when everySeries) when averaged; walks the records again only when the one it has
    // does not serve.
    const Summary& Summarized(bool averaged, bool everySeries) const;
    // The sums of the used records: of the lines 1 to L when averaged (of every delay series
    // too when everySeries), else of the chosen line.
    const UsedSums& SumsOf(bool averaged, bool everySeries = false) const;
    // Calls f(record, previous or NULL) for the chosen line's used records, as ForEachUsed
    // would for that line alone.
    template <class F>
    void ForEachLineRecord(F&& f) const {
        const std::vector<DWORD>& records = Summarized(false, false).lineRecords;
        for (size_t n = 0; n < records.size(); ++n) {
            const QosLogRecord c = DirectionRecord(records[n]);
            if (n == 0) {
                f(c, nullptr);
            } else {
                const QosLogRecord p = DirectionRecord(records[n - 1]);
                f(c, &p);
            }
        }
    }
    // The interval figures of stored record c after stored record p, as IntervalOf gives them.
    static Interval IntervalOf(const BYTE* p, const BYTE* c) {
        Interval i{0, 0, false};
        const DWORD rpc = ReadTestLog32(c + TESTLOG_AT_RPC), previousRpc = ReadTestLog32(p + TESTLOG_AT_RPC);
        const DWORD loss = ReadTestLog32(c + TESTLOG_AT_LOSS), previousLoss = ReadTestLog32(p + TESTLOG_AT_LOSS);
        if (rpc < previousRpc)
            i.reset = true;
        else
            i.received = rpc - previousRpc;
        if (loss < previousLoss)
            i.reset = true;
        else
            i.lost = loss - previousLoss;
        return i;
    }
    // The loss graph's values of an interval and the counts of its record: LOSS (as
    // LossVsReceived), CONL, DOUBLE and OOO, each 100 * count / received and at most 100.
    static void LossValues(const Interval& iv, WORD conl, WORD dup, WORD ooo, double value[SERIES_COUNT]) {
        // Divided two at a time: each lane is the same correctly rounded quotient as a division
        // of its own, and the divisions are most of the cost of summing millions of records.
        typedef double Pair __attribute__((vector_size(16)));
        const bool received = iv.received > 0;
        if (received && (iv.lost | conl | dup | ooo) == 0) {  // what most intervals of a log are
            value[LOSS] = value[CONL] = value[DOUBLE] = value[OOO] = 0;
            return;
        }
        const double r = received ? iv.received : 1;
        const Pair lossConl = Pair{static_cast<double>(iv.lost), static_cast<double>(conl)} * 100.0 / Pair{r, r};
        const Pair dupOoo = Pair{static_cast<double>(dup), static_cast<double>(ooo)} * 100.0 / Pair{r, r};
        auto most100 = [](double v) { return v < 100 ? v : 100; };
        value[LOSS] = received ? most100(lossConl[0]) : iv.reset ? 0 : 100;
        value[CONL] = received ? most100(lossConl[1]) : 0;
        value[DOUBLE] = received ? most100(dupOoo[0]) : 0;
        value[OOO] = received ? most100(dupOoo[1]) : 0;
    }

    size_t m_nRecordCount = 0;
    // The records of the chosen direction, in file order.
    platform::LargeBuffer m_store;
    const BYTE* m_pRecords = nullptr;
    size_t m_nDirectionCount = 0;
    // The other direction's records when kept aside (KeepOtherDirection).
    bool m_bKeepOther = false;
    bool m_bKeepPixels = false;
    GraphPixels m_delayPixels, m_lossPixels;
    platform::LargeBuffer m_other;
    size_t m_nOtherCount = 0;
    // The times of the log's first and last records.
    LONGLONG m_tFirstRecord = 0, m_tLastRecord = 0;
    static constexpr size_t kMaxRecords = 0xFFFFFFFF;
    // The running maximum of their times after every kBlock of them.
    static constexpr size_t kBlock = 256;
    std::vector<DWORD> m_blockMaxTime;
    // How many records ahead a walk over the kept records asks for the memory it will read.
    static constexpr size_t kReadAhead = 240;
    // The log is read in pieces of this size; the first one holds the longest header there
    // can be (1000 lines of 1023 bytes after the marker line).
    static constexpr size_t kChunk = (1u << 20) + (64u << 10);
    // Records of a piece copied into the store and walked at a time: few enough to be walked
    // while still in the nearest caches.
    static constexpr size_t kPart = 1024;
    size_t m_nUsedBegin = 0, m_nUsedEnd = 0;  // the span that the time selection leaves
    mutable Summary m_summary;
    int m_nBuckets = 0;
    long m_nRecordsOffset = 0;
    mutable std::vector<QosEvent> m_events;  // means filled in by TakeEventStats
    int m_nDroppedEvents = 0;
    int m_nDroppedTokens = 0;
    int m_nTruncatedTexts = 0;
};

template <class F>
void CQosGraph::ForEachUsed(bool averaged, F&& f) const {
    // The previous used record of each line (lines are 8 bits in a record's key), as an index
    // plus one.
    size_t previous[256] = {};
    for (size_t i = m_nUsedBegin; i < m_nUsedEnd; ++i) {
        if (TimeOf(i) < m_tStart) continue;
        const int line = LineOf(Record(i));
        if (!LineSelected(line, averaged)) continue;
        const QosLogRecord c = DirectionRecord(i);
        if (previous[line] != 0) {
            const QosLogRecord p = DirectionRecord(previous[line] - 1);
            f(c, &p);
        } else {
            f(c, nullptr);
        }
        previous[line] = i + 1;
    }
}
