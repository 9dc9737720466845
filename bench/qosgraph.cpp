// The results side over a test log of 250 lines in both directions, written the way the tester
// writes it: one append of one record at a time through the test log writer, 500 records every
// 10 s period, one day (about 150 MB) and seven days of them.
//
// Each figure is a pair, run interleaved (floor, ours, floor, ours, ...) after one discarded
// warm run of each side:
//   floor   an in-process read() loop over the same file in chunks of kChunk bytes, summing
//           its bytes as 64-bit words so that the reading cannot be left out;
//   read    the generator's option line and its log read (the window's options);
//   render  what the results window does at every redraw: the whole generation with both PNG
//           graphs (RunGraphGenerator);
//   report  the PDF report (both directions generated, their statistics and the document);
//           its absolute time is the figure, the floor is printed beside it for scale.
// After the runs a table gives, per comparison, ours / floor of every pair and their minimum,
// median and maximum, the medians in milliseconds, the growth from one day to seven, and the
// load average of the machine before and after, since the figures are wall times; the
// processor time of each side is printed beside them.
//
// The logs take a while to write by single appends, so they are kept between runs under
// qosgraph-logs/ beside this program, one file per size (removed by hand or with the build).
// A kept log stays in the page cache as its appends left it as long as the system keeps it
// there. Run with --benchmark_min_time=0 (the project's test run) the logs are one hour and
// seven hours instead of one day and seven, and the pairs fewer. Pin the program to a core
// (taskset -c N) for figures worth comparing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "results/cqosgraph.h"
#include "results/resultsview.h"
#include "tester/testlogwriter.h"
#include "testlog/testlogformat.h"

namespace {

constexpr int kLines = 250;
constexpr int kPeriodsPerHour = 360;  // 10 s periods
constexpr size_t kChunk = 1 << 20;    // the floor's read size

bool g_quick = false;  // --benchmark_min_time=0: small logs, few pairs
int PeriodsPerUnit() { return g_quick ? kPeriodsPerHour : 24 * kPeriodsPerHour; }
const char* UnitName() { return g_quick ? "h" : "d"; }
int PairCount() { return g_quick ? 3 : 15; }

std::filesystem::path ProgramDir() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::temp_directory_path() : self.parent_path();
}

std::filesystem::path Output() {
    static const struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("bench-qosgraph-" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

// The records of one period, in the order the tester appends them, from a fixed seed.
class RecordSource {
public:
    TestLogRecord Next(int period, int line, bool remote) {
        // A bad hour in the afternoon of every day: more loss and delay on every line.
        const int inDay = period % (24 * kPeriodsPerHour);
        const bool bad = inDay >= 5000 && inDay < 5360;
        const int k = line * 2 + (remote ? 1 : 0);
        const DWORD got = Rnd(1000) == 0 ? 0 : 500 - Rnd(3);
        m_rpc[k] += got;
        m_loss[k] += got == 0 ? 0 : Rnd(bad ? 40 : 3);
        TestLogRecord r;
        r.key = MakeTestLogKey(line, remote, line <= kLines / 2 ? 18 : 0);
        r.time = kStart + static_cast<DWORD>(period) * 10 + Rnd(3);
        r.rpc = m_rpc[k];
        r.rtd = static_cast<WORD>(40 + Rnd(bad ? 300 : 60));
        r.minj = static_cast<WORD>(Rnd(3));
        r.maxj = static_cast<WORD>(5 + Rnd(bad ? 90 : 20));
        r.avgj = static_cast<WORD>(2 + Rnd(5));
        r.minjbs = 20;
        r.maxjbs = static_cast<WORD>(40 + 20 * Rnd(bad ? 8 : 3));
        r.avgjbs = 40;
        r.loss = m_loss[k];
        r.conl = static_cast<WORD>(Rnd(3));
        r.dup = static_cast<WORD>(Rnd(2));
        r.ooo = static_cast<WORD>(Rnd(2));
        return r;
    }

private:
    static constexpr DWORD kStart = 1700000000;
    DWORD Rnd(unsigned m) {
        m_seed = m_seed * 1103515245u + 12345u;
        return (m_seed >> 8) % m;
    }
    unsigned m_seed = 12345;
    DWORD m_rpc[2 * (kLines + 1)] = {};
    DWORD m_loss[2 * (kLines + 1)] = {};
};

// A log of `periods` periods, written through CTestLogWriter one record per Append (each opens
// the file, appends one record and closes it, as the tester's record thread does), or the one
// kept from an earlier run. Written under a temporary name and renamed when complete, so an
// interrupted run leaves no short log behind.
class Log {
public:
    explicit Log(int periods) {
        const std::filesystem::path dir = ProgramDir() / "qosgraph-logs";
        std::filesystem::create_directories(dir);
        m_dir = dir.string() + "/";
        const std::string name = "appended-v1-l" + std::to_string(kLines) + "-p" + std::to_string(periods) + ".voip";
        m_path = m_dir + name;
        if (!std::filesystem::exists(m_path))
            Write(periods, m_dir + "writing-" + std::to_string(getpid()) + "-" + name);
        m_bytes = std::filesystem::file_size(m_path);
    }
    const std::string& path() const { return m_path; }
    // Where the graphs and reports go: a folder of this run's own, removed at exit.
    std::string File(const std::string& name) const { return Output().string() + "/" + name; }
    size_t bytes() const { return m_bytes; }

private:
    void Write(int periods, const std::string& temporary) {
        const auto t0 = std::chrono::steady_clock::now();
        std::filesystem::remove(temporary);
        CTestLogWriter writer;
        writer.SetLogFile(temporary.c_str());
        writer.SetTestCode("BENCH");
        CTestLogWriter::HeaderValues header;
        header.nG729Lines = kLines / 2;
        header.nG711Lines = kLines - kLines / 2;
        header.nResolution = 10;
        RecordSource source;
        for (int p = 0; p < periods; ++p)
            for (int line = 1; line <= kLines; ++line)
                for (bool remote : {false, true})
                    if (!writer.Append(source.Next(p, line, remote), header)) {
                        std::fprintf(stderr, "cannot append to %s\n", temporary.c_str());
                        std::exit(1);
                    }
        std::filesystem::rename(temporary, m_path);
        std::fprintf(stderr, "wrote %s by single appends in %.1f s\n", m_path.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    std::string m_dir, m_path;
    size_t m_bytes = 0;
};

// The log of `units` hours or days.
const Log& LogOf(int units) {
    static std::map<int, std::unique_ptr<Log>> logs;
    auto& log = logs[units];
    if (!log) log = std::make_unique<Log>(units * PeriodsPerUnit());
    return *log;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The floor: the whole file through read() into one reused buffer, its bytes summed.
unsigned long long ReadLoop(const std::string& path) {
    static std::vector<unsigned long long> buffer(kChunk / sizeof(unsigned long long));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    unsigned long long sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), kChunk);
        if (n <= 0) break;
        const size_t words = static_cast<size_t>(n) / sizeof(unsigned long long);
        for (size_t i = 0; i < words; ++i) sum += buffer[i];
        const auto* tail = reinterpret_cast<const unsigned char*>(buffer.data());
        for (size_t i = words * sizeof(unsigned long long); i < static_cast<size_t>(n); ++i) sum += tail[i];
    }
    ::close(fd);
    return sum;
}

// The figures of one comparison, kept for the table printed at the end.
struct Figures {
    std::string name;
    std::vector<double> floorMs, oursMs;
    std::vector<double> floorCpuMs, oursCpuMs;  // the process's processor time, system time included
    std::string loadBefore, loadAfter;
};
std::vector<Figures>& AllPairs() {
    static std::vector<Figures> all;
    return all;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One warm run of each side, discarded, then a floor and ours in every iteration; the
// iteration's time is the pair's.
void RunPairs(benchmark::State& state, const std::string& name, const Log& log,
              const std::function<bool(std::string*)>& ours) {
    Figures p;
    p.name = name;
    p.loadBefore = LoadAverage();
    std::string message;
    unsigned long long sum = ReadLoop(log.path());
    if (!ours(&message)) {
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state) {
        const std::clock_t c0 = std::clock();
        const auto t0 = std::chrono::steady_clock::now();
        sum += ReadLoop(log.path());
        const auto t1 = std::chrono::steady_clock::now();
        const std::clock_t c1 = std::clock();
        const bool ok = ours(&message);
        const auto t2 = std::chrono::steady_clock::now();
        const std::clock_t c2 = std::clock();
        if (!ok) {
            state.SkipWithError(message.c_str());
            return;
        }
        p.floorMs.push_back(Ms(t1 - t0));
        p.oursMs.push_back(Ms(t2 - t1));
        p.floorCpuMs.push_back(1000.0 * static_cast<double>(c1 - c0) / CLOCKS_PER_SEC);
        p.oursCpuMs.push_back(1000.0 * static_cast<double>(c2 - c1) / CLOCKS_PER_SEC);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    benchmark::DoNotOptimize(sum);
    p.loadAfter = LoadAverage();
    std::vector<double> ratio;
    for (size_t i = 0; i < p.floorMs.size(); ++i) ratio.push_back(p.oursMs[i] / p.floorMs[i]);
    state.counters["floor_ms"] = Median(p.floorMs);
    state.counters["ours_ms"] = Median(p.oursMs);
    state.counters["ratio_med"] = Median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.bytes()));
    AllPairs().push_back(p);
}

std::string WindowOptions() {
    return "qosgraph -g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss -D d -L 1 -A 1 "
           "-T lossgood:1 -T lossbad:2 -T delaygood:100 -T delaybad:200 -d con:30:300 -d loss:10:1:300 "
           "-d delay:30:100:300:10 -d jitter:30:60:300:10 -W 1000 -H 400 -z 0";
}

// The window's option line and the log read.
void LogRead(benchmark::State& state, int units) {
    const Log& log = LogOf(units);
    RunPairs(state, "read " + std::to_string(units) + UnitName(), log, [&log](std::string* message) {
        CQosGraph g;
        g.SetLogPath(log.path().c_str());
        std::string line = WindowOptions();
        if (g.Run(line.data()) != 0 || g.ReadLog() != 0) {
            *message = QosGraphError();
            return false;
        }
        benchmark::DoNotOptimize(g.DirectionRecordCount());
        return true;
    });
}

// A redraw of the results window: the whole generation with both PNG graphs.
void WindowRender(benchmark::State& state, int units) {
    const Log& log = LogOf(units);
    ResultsView view;
    view.strLogPath = log.path();
    view.nOffsetSeconds = 0;
    RunPairs(state, "render " + std::to_string(units) + UnitName(), log, [&](std::string* message) {
        CQosGraph g;
        return RunGraphGenerator(view, g, log.File("delay.png"), log.File("loss.png"), 1000, 400, message);
    });
}

// The PDF report of the whole log.
void PdfReport(benchmark::State& state, int units) {
    const Log& log = LogOf(units);
    ResultsView view;
    view.strLogPath = log.path();
    view.strTempFolder = Output().string() + "/";
    RunPairs(state, "report " + std::to_string(units) + UnitName(), log, [&](std::string* message) {
        return WritePdfReport(view, log.File("report.pdf"), PdfReportOptions(), message);
    });
}

void PrintTable() {
    std::printf("\nours / floor (in-process read() loop over the same appended log), interleaved pairs:\n");
    std::map<std::string, double> medians;
    for (const Figures& p : AllPairs()) {
        std::vector<double> ratio;
        std::printf("%-10s pairs:", p.name.c_str());
        for (size_t i = 0; i < p.floorMs.size(); ++i) {
            ratio.push_back(p.oursMs[i] / p.floorMs[i]);
            std::printf(" %.2f", ratio.back());
        }
        if (ratio.empty()) {
            std::printf(" none\n");
            continue;
        }
        std::printf(
            "\n%-10s ours/floor min %.2f median %.2f max %.2f; ours %.1f ms (min %.1f max %.1f), "
            "floor %.1f ms; load %s -> %s\n",
            "", *std::min_element(ratio.begin(), ratio.end()), Median(ratio),
            *std::max_element(ratio.begin(), ratio.end()), Median(p.oursMs),
            *std::min_element(p.oursMs.begin(), p.oursMs.end()), *std::max_element(p.oursMs.begin(), p.oursMs.end()),
            Median(p.floorMs), p.loadBefore.c_str(), p.loadAfter.c_str());
        // Processor time as well: on a machine shared with other work the wall times carry waits.
        std::vector<double> cpu;
        for (size_t i = 0; i < p.floorCpuMs.size(); ++i)
            if (p.floorCpuMs[i] > 0) cpu.push_back(p.oursCpuMs[i] / p.floorCpuMs[i]);
        if (!cpu.empty())
            std::printf("%-10s processor time ours/floor min %.2f median %.2f max %.2f; ours %.1f ms, floor %.1f ms\n",
                        "", *std::min_element(cpu.begin(), cpu.end()), Median(cpu),
                        *std::max_element(cpu.begin(), cpu.end()), Median(p.oursCpuMs), Median(p.floorCpuMs));
        medians[p.name] = Median(p.oursMs);
        medians["cpu " + p.name] = Median(p.oursCpuMs);
        medians["cpu floor " + p.name] = Median(p.floorCpuMs);
        medians["floor " + p.name] = Median(p.floorMs);
    }
    // Growth from one unit to seven: 7.0 is linear.
    for (const char* what : {"read", "render", "report"}) {
        const std::string one = std::string(what) + " 1" + UnitName(), seven = std::string(what) + " 7" + UnitName();
        if (medians.count(one) && medians.count(seven))
            std::printf(
                "growth 1%s -> 7%s %-6s ours x%.2f, floor x%.2f; processor time ours x%.2f, floor x%.2f (7.00 is "
                "linear)\n",
                UnitName(), UnitName(), what, medians[seven] / medians[one],
                medians["floor " + seven] / medians["floor " + one], medians["cpu " + seven] / medians["cpu " + one],
                medians["cpu floor " + seven] / medians["cpu floor " + one]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--benchmark_min_time=", 21) == 0 && std::strtod(a + 21, nullptr) == 0) g_quick = true;
    }
    for (int units : {1, 7}) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "/%d%s", units, UnitName());
        for (auto* b :
             {benchmark::RegisterBenchmark((std::string("LogRead") + suffix).c_str(), LogRead, units),
              benchmark::RegisterBenchmark((std::string("WindowRender") + suffix).c_str(), WindowRender, units),
              benchmark::RegisterBenchmark((std::string("PdfReport") + suffix).c_str(), PdfReport, units)})
            b->Iterations(PairCount())->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
