// The graph generator and the report over a one-day test log of 250 lines in both directions (about 150 MB,
// written at run time into a temporary folder and removed at exit), beside the machine's
// sequential read of the same file (cat to /dev/null).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "results/cqosgraph.h"
#include "results/resultsview.h"
#include "testlog/testlogformat.h"

namespace {

constexpr int kLines = 250;
constexpr int kPeriods = 8640;  // one day of 10 s periods

class Log {
public:
    Log() {
        m_dir = std::filesystem::temp_directory_path() / ("bench-qosgraph-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "day.voip").string();
        Write();
    }
    ~Log() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& path() const { return m_path; }
    std::string File(const char* name) const { return (m_dir / name).string(); }

private:
    void Write() {
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        if (f == nullptr) std::abort();
        TestLogHeader h;
        std::snprintf(h.szTest, sizeof h.szTest, "BENCH");
        h.nG729Lines = 125;
        h.nG711Lines = 125;
        h.nResolution = 10;
        char header[512];
        const int n = FormatTestLogHeader(h, header, sizeof header);
        std::fwrite(header, 1, static_cast<size_t>(n), f);
        unsigned seed = 12345;
        auto rnd = [&seed](unsigned m) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % m;
        };
        std::vector<DWORD> rpc(2 * (kLines + 1)), loss(2 * (kLines + 1));
        std::vector<BYTE> block;
        block.reserve(2u * kLines * TESTLOG_RECORD_SIZE);
        const DWORD t0 = 1700000000;
        for (int p = 0; p < kPeriods; ++p) {
            block.clear();
            // A bad hour in the afternoon: more loss and delay on every line.
            const bool bad = p >= 5000 && p < 5360;
            for (int line = 1; line <= kLines; ++line) {
                for (int remote = 0; remote < 2; ++remote) {
                    const int k = line * 2 + remote;
                    const DWORD got = rnd(1000) == 0 ? 0 : 500 - rnd(3);
                    rpc[k] += got;
                    loss[k] += got == 0 ? 0 : rnd(bad ? 40 : 3);
                    TestLogRecord r;
                    r.key = MakeTestLogKey(line, remote != 0, line <= 125 ? 18 : 0);
                    r.time = t0 + static_cast<DWORD>(p) * 10 + static_cast<DWORD>(rnd(3));
                    r.rpc = rpc[k];
                    r.rtd = static_cast<WORD>(40 + rnd(bad ? 300 : 60));
                    r.minj = static_cast<WORD>(rnd(3));
                    r.maxj = static_cast<WORD>(5 + rnd(bad ? 90 : 20));
                    r.avgj = static_cast<WORD>(2 + rnd(5));
                    r.minjbs = 20;
                    r.maxjbs = static_cast<WORD>(40 + 20 * rnd(bad ? 8 : 3));
                    r.avgjbs = 40;
                    r.loss = loss[k];
                    r.conl = static_cast<WORD>(rnd(3));
                    r.dup = static_cast<WORD>(rnd(2));
                    r.ooo = static_cast<WORD>(rnd(2));
                    BYTE out[TESTLOG_RECORD_SIZE];
                    EncodeTestLogRecord(r, out);
                    block.insert(block.end(), out, out + TESTLOG_RECORD_SIZE);
                }
            }
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }

    std::filesystem::path m_dir;
    std::string m_path;
};

const Log& TheLog() {
    static const Log log;
    return log;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(TheLog().path())));
}

void BM_CatToDevNull(benchmark::State& state) {
    const std::string command = "cat '" + TheLog().path() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    }
    SetBytes(state);
}

std::string WindowOptions() {
    return "qosgraph -g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss -D d -L 1 -A 1 "
           "-T lossgood:1 -T lossbad:2 -T delaygood:100 -T delaybad:200 -d con:30:300 -d loss:10:1:300 "
           "-d delay:30:100:300:10 -d jitter:30:60:300:10 -W 1000 -H 400 -z 0";
}

// Options and the log read; then, from stage 1, the averaged event detection and the event
// statistics (taken when the events are read).
void BM_Generator(benchmark::State& state) {
    const int stage = static_cast<int>(state.range(0));
    size_t events = 0;
    for (auto _ : state) {
        CQosGraph g;
        g.SetLogPath(TheLog().path().c_str());
        std::string line = WindowOptions();
        if (g.Run(line.data()) != 0 || g.ReadLog() != 0) {
            state.SkipWithError(QosGraphError());
            break;
        }
        if (stage >= 1) g.DetectEvents();
        events = g.Events().size();
        benchmark::DoNotOptimize(g.DirectionRecordCount());
    }
    state.counters["events"] = static_cast<double>(events);
    SetBytes(state);
}

}  // namespace

// What the results window does at every redraw: the whole generation with both PNG graphs;
// with 1, also the event statistics, which the window does not show and the report does.
void BM_WindowRender(benchmark::State& state) {
    ResultsView view;
    view.strLogPath = TheLog().path();
    view.nOffsetSeconds = 0;
    std::string message;
    double statistics = 0;
    for (auto _ : state) {
        CQosGraph g;
        if (!RunGraphGenerator(view, g, TheLog().File("delay.png"), TheLog().File("loss.png"), 1000, 400, &message)) {
            state.SkipWithError(message.c_str());
            break;
        }
        if (state.range(0) == 1)
            for (const QosEvent& e : g.Events()) statistics += e.m_dMeanLoss;
    }
    benchmark::DoNotOptimize(statistics);
    SetBytes(state);
}

// The PDF report: both directions generated, their statistics, and the document.
void BM_PdfReport(benchmark::State& state) {
    ResultsView view;
    view.strLogPath = TheLog().path();
    view.strTempFolder = TheLog().File("");
    std::string message;
    for (auto _ : state) {
        if (!WritePdfReport(view, TheLog().File("report.pdf"), PdfReportOptions(), &message)) {
            state.SkipWithError(message.c_str());
            break;
        }
    }
    SetBytes(state);
}

BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Generator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfReport)->Unit(benchmark::kMillisecond)->UseRealTime();
