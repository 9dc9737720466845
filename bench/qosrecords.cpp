// The record side's work per record: appending one record to the test log with the crash-safe
// writer, beside the plain stdio append of the same 34 bytes (open "ab", write, close); making
// the log durable once (the writer does it about once a second); and reading a server's QoS
// answer into a record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tester/sipuarecorder.h"
#include "tester/testlogwriter.h"

namespace {

// A temporary folder with a writer on its log "T1.voip".
class Folder {
public:
    Folder() {
        m_dir = std::filesystem::temp_directory_path() / ("bench-qosrecords-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string File(const char* name) const { return (m_dir / name).string(); }
    CTestLogWriter& Writer() {
        m_writer.SetTestCode("T1");
        m_writer.SetLogFile(File("T1.voip").c_str());
        return m_writer;
    }

private:
    CTestLogWriter m_writer;
    std::filesystem::path m_dir;
};

TestLogRecord Record(int i) {
    TestLogRecord r;
    r.key = MakeTestLogKey(1 + i % 250, (i & 1) != 0, 18);
    r.time = 1700000000u + static_cast<DWORD>(i);
    r.rpc = static_cast<DWORD>(i) * 500;
    r.rtd = 40;
    return r;
}

void BM_WriterAppend(benchmark::State& state) {
    Folder folder;
    CTestLogWriter& w = folder.Writer();
    CTestLogWriter::HeaderValues values;
    int i = 0;
    for (auto _ : state) {
        if (!w.Append(Record(i++), values)) state.SkipWithError("append failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriterAppend);

void BM_StdioAppend(benchmark::State& state) {
    Folder folder;
    const std::string path = folder.File("T1.voip");
    int i = 0;
    for (auto _ : state) {
        BYTE bytes[TESTLOG_RECORD_SIZE];
        EncodeTestLogRecord(Record(i++), bytes);
        std::FILE* f = std::fopen(path.c_str(), "ab");
        if (f == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        std::fwrite(bytes, 1, sizeof bytes, f);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdioAppend);

// One second's records of a full test (250 lines, two records each every 10 s: 50), then the
// sync that makes them durable.
void BM_WriterSecondOfRecordsAndSync(benchmark::State& state) {
    Folder folder;
    CTestLogWriter& w = folder.Writer();
    CTestLogWriter::HeaderValues values;
    int i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 50; ++k) w.Append(Record(i++), values);
        w.Sync();
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_WriterSecondOfRecordsAndSync)->UseRealTime();

class BenchUserAgent : public SIPUARecorder {
public:
    CSmartPtr<CSManager> GetLineController() override { return nullptr; }
    int SendMorvelOnLine(int, const char*) override { return 1; }
    using SIPUARecorder::TakeQueuedRecord;
};

void BM_ParseQosAnswer(benchmark::State& state) {
    BenchUserAgent ua;
    const char* body =
        "type=QOS\r\nline=17\r\ncodec=18\r\ntime=1700000010\r\nrpc=500\r\nrtd=31\r\nminj=0\r\nmaxj=4\r\navgj=1\r\n"
        "minjbs=0\r\nmaxjbs=0\r\navgjbs=0\r\nloss=3\r\nconl=1\r\ndup=0\r\nooo=0\r\nstate=running\r\n";
    for (auto _ : state) {
        ua.OnServerMessage(body, TRUE);
        benchmark::DoNotOptimize(ua.TakeQueuedRecord());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseQosAnswer);

}  // namespace
