// Reading the test log, the record selection and the interval figures.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/calendartime.h"
#include "results/cqosgraph.h"

namespace {

// Records are read in blocks of this many.
constexpr size_t kBlockRecords = 32768;

class File {
public:
    explicit File(const char* path) : m_f(std::fopen(path, "rb")) {}
    ~File() {
        if (m_f != nullptr) std::fclose(m_f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return m_f; }

private:
    std::FILE* m_f;
};

}  // namespace

LONGLONG MakeTime(std::tm* fields) {
    LONGLONG t = 0;
    return platform::LocalCalendarToTime(*fields, &t) ? t : -1;
}

void CQosGraph::ClearRecords() {
    m_nRecordCount = 0;
    m_nKept = 0;
    for (auto* c : {&m_time, &m_rpc, &m_loss, &m_prefixMaxTime}) c->Allocate(0);
    for (auto* c : {&m_key, &m_rtd, &m_minj, &m_maxj, &m_avgj, &m_minjbs, &m_maxjbs, &m_avgjbs, &m_conl, &m_dup, &m_ooo})
        c->Allocate(0);
}

int CQosGraph::ReadLog() {
    ClearRecords();
    m_events.clear();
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
        if (std::sscanf(t.text, "%d/%d/%d-%d:%d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                        &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6)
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

    File file(m_szLogPath);
    std::FILE* f = file.get();
    if (f == nullptr) return SetError("1,Can't open %s\n", m_szLogPath), 1;
    m_nGap = 25;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return SetError("1,Can't read %s\n", m_szLogPath), 1;

    char line[1024];
    if (std::fread(line, 1, 10, f) != 10 || std::memcmp(line, TESTLOG_MARKER, 9) != 0 || line[9] != '\n')
        return SetError("1,log file doesn't start with [VoipLog]\n"), 1;
    TestLogHeader header;
    bool ended = false;
    for (int n = 0; n < 1000 && !ended; ++n) {
        if (std::fgets(line, sizeof line, f) == nullptr) break;
        size_t length = std::strlen(line);
        if (length == 0 || line[length - 1] != '\n') {
            if (length == sizeof line - 1) return SetError("1,log file header has a line over 1023 characters\n"), 1;
            break;  // the file ends inside the header
        }
        line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
        switch (ParseTestLogHeaderLine(line, &header)) {
            case TestLogHeaderLine::End:
                ended = true;
                break;
            case TestLogHeaderLine::Damaged:
                return SetError("1,log file header has a bad line count '%s'\n", line), 1;
            default:
                break;
        }
    }
    if (!ended) return SetError("1,log file header doesn't end with [End]\n"), 1;
    m_nRecordsOffset = std::ftell(f);
    m_nG729Lines = header.nG729Lines;
    m_nG711Lines = header.nG711Lines;

    // At most one record per 32 bytes of the size measured now; the log may grow meanwhile, and
    // a record still being written at its end is incomplete and not read. Only the records of
    // the chosen direction are kept: no later operation reads the others.
    const size_t bound = static_cast<size_t>(size) / 32;
    // The file may have grown since its size was taken: room for the whole bound.
    const size_t capacity = bound;
    for (auto* c : {&m_time, &m_rpc, &m_loss, &m_prefixMaxTime}) c->Allocate(capacity);
    for (auto* c : {&m_key, &m_rtd, &m_minj, &m_maxj, &m_avgj, &m_minjbs, &m_maxjbs, &m_avgjbs, &m_conl, &m_dup, &m_ooo})
        c->Allocate(capacity);
    size_t kept = 0;
    const bool upstream = m_nUpstream == 1;
    std::vector<BYTE> block(std::min(bound, kBlockRecords) * TESTLOG_RECORD_SIZE);
    DWORD firstTime = 0, lastTime = 0;
    while (m_nRecordCount < bound) {
        const size_t want = std::min(kBlockRecords, bound - m_nRecordCount);
        const size_t got = std::fread(block.data(), 1, want * TESTLOG_RECORD_SIZE, f);
        const size_t complete = got / TESTLOG_RECORD_SIZE;
        for (size_t k = 0; k < complete; ++k) {
            QosLogRecord r;
            DecodeTestLogRecord(&block[k * TESTLOG_RECORD_SIZE], &r);
            if (m_nRecordCount++ == 0) firstTime = r.time;
            lastTime = r.time;
            if (r.IsRemote() != upstream) continue;
            // A delay stored as a negative 16-bit number stands for its magnitude.
            if (r.rtd > 32767) r.rtd = static_cast<WORD>(-r.rtd);
            KeepRecord(kept++, r);
        }
        if (complete < want) break;
    }
    m_nKept = kept;
    if (m_nRecordCount == 0) return SetError("1,Can't read %s\n", m_szLogPath), 1;

    const LONGLONG first = firstTime;
    const LONGLONG last = lastTime;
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
    BuildSelection();
    return 0;
}

void CQosGraph::BuildSelection() {
    m_nUsedBegin = FirstDirectionRecordFrom(m_tStart);
    m_nUsedEnd = m_nUsedBegin;
    while (m_nUsedEnd < m_nKept && m_time[m_nUsedEnd] <= m_tEnd) ++m_nUsedEnd;
}

size_t CQosGraph::FirstDirectionRecordFrom(LONGLONG t) const {
    // Every record before the first whose running maximum reaches t is earlier than t.
    const DWORD* first = m_prefixMaxTime.begin();
    return static_cast<size_t>(std::lower_bound(first, first + m_nKept, t,
                                                [](DWORD m, LONGLONG v) { return static_cast<LONGLONG>(m) < v; }) -
                               first);
}

