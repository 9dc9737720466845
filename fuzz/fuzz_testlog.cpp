// The test-log reader and the event detection on arbitrary files. The oracle: a log that is
// accepted counts every complete record the file holds within the bound and gives back those
// of the chosen direction exactly as their bytes say (the delay's 16-bit negation aside); the
// event table stays bounded;
// a refusal writes an error text of the generator's form.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "results/cqosgraph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    // The first byte chooses the mode; the rest is the file.
    const uint8_t mode = data[0];
    ++data;
    --size;
    static const std::string path = "/tmp/fuzz_testlog_" + std::to_string(getpid()) + ".voip";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    CQosGraph g;
    g.SetLogPath(path.c_str());
    char options[256];
    std::snprintf(options, sizeof options,
                  "qosgraph -D %c -A %d -L %d -d con:30:%d -d loss:%d:1:300 -d delay:30:100:300:10 "
                  "-d jitter:30:60:300:10",
                  (mode & 1) ? 'u' : 'd', (mode >> 1) & 3, (mode >> 3) & 3, (mode & 0x20) ? 300 : 0,
                  (mode & 0x40) ? 30 : 10);
    if (g.Run(options) != 0) std::abort();
    if (g.ReadLog() != 0) {
        if (std::strncmp(QosGraphError(), "1,", 2) != 0) std::abort();
        return 0;
    }
    const long offset = g.RecordsOffset();
    const size_t complete = (size - static_cast<size_t>(offset)) / TESTLOG_RECORD_SIZE;
    const size_t expected = complete < size / 32 ? complete : size / 32;
    if (g.RecordCount() == 0 || g.RecordCount() != expected) std::abort();
    // The records of the chosen direction, in order, are those of the file.
    const int remote = g.m_nUpstream == 1 ? 0x80 : 0;
    size_t kept = 0;
    for (size_t i = 0; i < expected; ++i) {
        const uint8_t* in = data + offset + i * TESTLOG_RECORD_SIZE;
        if ((in[0] & 0x80) != remote) continue;
        if (kept >= g.DirectionRecordCount()) std::abort();
        QosLogRecord r = g.DirectionRecord(kept++);
        const WORD rtd = static_cast<WORD>(in[10] | (in[11] << 8));
        if (r.rtd != (rtd > 32767 ? static_cast<WORD>(-rtd) : rtd)) std::abort();
        r.rtd = rtd;
        BYTE out[TESTLOG_RECORD_SIZE];
        EncodeTestLogRecord(r, out);
        if (std::memcmp(out, in, TESTLOG_RECORD_SIZE) != 0) std::abort();
    }
    if (kept != g.DirectionRecordCount()) std::abort();
    // Spans of many days are valid but make every run slow; the detectors are the same code.
    if (g.Averaged() && g.m_tEnd - g.m_tStart > 86400) return 0;
    g.DetectEvents();
    if (g.Events().size() > static_cast<size_t>(CQosGraph::kMaxEvents)) std::abort();
    for (const QosEvent& e : g.Events())
        if (e.m_nType < 0 || e.m_nType > 4) std::abort();
    return 0;
}
