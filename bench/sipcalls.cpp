// 250 test calls against one sipp UAS on loopback (tests/sipctl/scenarios/morvel_loop_uas.xml),
// placed, held for one MORVEL exchange and cleared, side by side with sipp itself placing the
// same calls as UAC (morvel_uac.xml) against the same UAS in the same run.
//
// The line tester's calls are driven as the tester drives them: all 250 placed at once, and each
// call's next step taken in the event handler as soon as its event comes (the MORVEL request on
// SIP_EV_CONNECTED, the BYE on SIP_EV_MORVEL_RESPONSE). Its figures are the wall time from the first
// INVITE to the last SIP_EV_CLEARED and the CPU time of the whole process over it (every SIP
// thread included). sipp's are the wall time of its run (its own start-up included) and the CPU
// time of its process (wait4). The UAS's own CPU counts for neither. The program ends by printing
// calls per second and CPU time per call of both, and the ratios.
//
// sipp runs as a child process of its own process group with a time limit, killed past it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"

extern char** environ;

namespace {

constexpr int kCalls = 250;
const std::string kScenarios = std::string(VQ_SOURCE_DIR) + "/tests/sipctl/scenarios/";

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// A UDP port on 127.0.0.1 that was free when probed.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) close(fd);
    if (!bound) {
        std::perror("free port");
        std::abort();
    }
    return ntohs(a.sin_port);
}

bool PortTaken(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// sipp as a child in a process group of its own, its output in a log file; every wait bounded.
class Sipp {
public:
    ~Sipp() { Kill(); }
    bool Start(std::vector<std::string> args, const std::string& log) {
        std::vector<char*> argv;
        args.insert(args.begin(), "sipp");
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawnp(&m_pid, "sipp", &files, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }
    // Waits up to bound for the end; true when sipp ended by itself with exit code 0.
    bool Wait(std::chrono::milliseconds bound, rusage* usage) {
        const auto deadline = Clock::now() + bound;
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = wait4(m_pid, &status, WNOHANG, usage);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (Clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Kill();
        return false;
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
        return m_pid > 0;
    }

private:
    pid_t m_pid = -1;
};

struct Figures {
    double wall = 0;
    double cpu = 0;
    int runs = 0;
};

struct Setup {
    std::string dir;
    uint16_t uasPort = 0;
    Sipp uas;
    std::unique_ptr<SIPManager> manager;
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<int> cleared{0};
    std::atomic<int> failed{0};
    Figures ours, sipp;
};
Setup* g_setup = nullptr;

// Each call's next step, taken on the thread that raised its event (under the line's lock).
int OnEvent(int event, WORD line, WORD, const char*, void*) {
    SIPLine& l = *g_setup->manager->GetLine(line);
    switch (event) {
    case SIP_EV_CONNECTED:
        if (l.SendMorvel("type=QOS\r\nline=x\r\n", 0) != 0) ++g_setup->failed;
        break;
    case SIP_EV_MORVEL_RESPONSE: l.ClearCall(16, 0, 603); break;
    case SIP_EV_CLEARED:
        if (l.GetClearingStatus(0) != 200) {
            std::fprintf(stderr, "line %d cleared with %d\n", line, l.GetClearingStatus(0));
            ++g_setup->failed;
        }
        if (++g_setup->cleared == kCalls) {
            std::lock_guard<std::mutex> lock(g_setup->mutex);
            g_setup->done.notify_all();
        }
        break;
    default: break;
    }
    return 0;
}

void BM_LineTesterCalls(benchmark::State& state) {
    Setup& s = *g_setup;
    SIPManager& m = *s.manager;
    const DWORD coders[] = {18, 0};
    for (auto _ : state) {
        s.cleared = 0;
        s.failed = 0;
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        for (int n = 0; n < kCalls; ++n) {
            SIPLine& line = *m.GetLine(static_cast<WORD>(n));
            const RTPInfo media("127.0.0.1", static_cast<WORD>(40000 + 2 * n), coders, 2);
            CCriticalSectionLock lock(line.GetLock());
            if (line.MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE) != 0)
                ++s.failed;
        }
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.done.wait_for(lock, std::chrono::seconds(60), [&] { return s.cleared.load() == kCalls; });
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = ProcessCpuSeconds() - cpu0;
        if (s.cleared.load() != kCalls || s.failed.load() != 0) {
            char text[160];
            std::snprintf(text, sizeof text, "%d of %d calls cleared, %d failed a step or cleared with another status",
                          s.cleared.load(), kCalls, s.failed.load());
            state.SkipWithError(text);
            break;
        }
        state.SetIterationTime(wall);
        s.ours.wall += wall;
        s.ours.cpu += cpu;
        ++s.ours.runs;
        for (int n = 0; n < kCalls; ++n) {
            SIPLine& line = *m.GetLine(static_cast<WORD>(n));
            CCriticalSectionLock lock(line.GetLock());
            line.Release();
        }
    }
    state.counters["calls_per_s"] = s.ours.runs ? kCalls * s.ours.runs / s.ours.wall : 0;
    state.counters["cpu_us_per_call"] = s.ours.runs ? 1e6 * s.ours.cpu / (kCalls * s.ours.runs) : 0;
}

void BM_SippUacCalls(benchmark::State& state) {
    Setup& s = *g_setup;
    const uint16_t port = FreePort();
    for (auto _ : state) {
        Sipp uac;
        rusage usage{};
        const auto t0 = Clock::now();
        // clang-format off
        const bool started =
            uac.Start({"-sf", kScenarios + "morvel_uac.xml", "-i", "127.0.0.1", "-p", std::to_string(port), "-m",
                       std::to_string(kCalls), "-l", std::to_string(kCalls), "-r", "100000", "-rp", "1000",
                       "-buff_size", "4194304", "-timeout", "60s", "-timeout_error", "-nostdin",
                       "127.0.0.1:" + std::to_string(s.uasPort)},
                      s.dir + "/uac.log");
        // clang-format on
        const bool ok = started && uac.Wait(std::chrono::seconds(90), &usage);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError(("sipp's UAC run failed, see " + s.dir + "/uac.log").c_str());
            break;
        }
        state.SetIterationTime(wall);
        s.sipp.wall += wall;
        s.sipp.cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        ++s.sipp.runs;
    }
    state.counters["calls_per_s"] = s.sipp.runs ? kCalls * s.sipp.runs / s.sipp.wall : 0;
    state.counters["cpu_us_per_call"] = s.sipp.runs ? 1e6 * s.sipp.cpu / (kCalls * s.sipp.runs) : 0;
}

BENCHMARK(BM_LineTesterCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SippUacCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    char dir[] = "/tmp/benchsipcallsXXXXXX";
    if (!mkdtemp(dir)) return 1;
    setup.dir = dir;
    setup.uasPort = FreePort();
    // The UAS serves every call of both runs; it is killed at the end (time limit of its own: 600 s).
    if (!setup.uas.Start({"-sf", kScenarios + "morvel_loop_uas.xml", "-i", "127.0.0.1", "-p",
                          std::to_string(setup.uasPort), "-buff_size", "4194304", "-timeout", "600s", "-nostdin",
                          "-trace_err", "-error_file", setup.dir + "/uas_errors.log"},
                         setup.dir + "/uas.log")) {
        std::fprintf(stderr, "sipp could not be started\n");
        return 1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!PortTaken(setup.uasPort) && setup.uas.Running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string proxy = "127.0.0.1:" + std::to_string(setup.uasPort);
    setup.manager = std::make_unique<SIPManager>(kCalls, 0, "", "", TRUE, FALSE, FALSE, TRUE, proxy.c_str());
    if (setup.manager->Start("127.0.0.1") != 0) {
        std::fprintf(stderr, "the SIP call controller could not start\n");
        return 1;
    }
    for (int n = 0; n < kCalls; ++n) setup.manager->GetLine(static_cast<WORD>(n))->SetEventCallback(&OnEvent, nullptr);

    benchmark::RunSpecifiedBenchmarks();

    setup.manager->Stop();
    setup.uas.Kill();
    const auto rate = [](const Figures& f) { return f.runs ? kCalls * f.runs / f.wall : 0.0; };
    const auto cpu = [](const Figures& f) { return f.runs ? 1e6 * f.cpu / (kCalls * f.runs) : 0.0; };
    std::printf("\n%d calls a run (INVITE, 100, 180, 200, ACK, MORVEL, 200, BYE, 200) against one sipp UAS:\n", kCalls);
    std::printf("  line tester: %8.0f calls/s  %7.1f us CPU per call  (%d runs)\n", rate(setup.ours), cpu(setup.ours),
                setup.ours.runs);
    std::printf("  sipp UAC:    %8.0f calls/s  %7.1f us CPU per call  (%d runs)\n", rate(setup.sipp), cpu(setup.sipp),
                setup.sipp.runs);
    if (setup.sipp.runs && setup.ours.runs)
        std::printf("  ratio (line tester / sipp): %.2fx the call rate at %.2fx the CPU per call\n",
                    rate(setup.ours) / rate(setup.sipp), cpu(setup.ours) / cpu(setup.sipp));
    benchmark::Shutdown();
    const bool complete = setup.ours.runs > 0 && setup.sipp.runs > 0;
    if (complete) std::filesystem::remove_all(setup.dir);  // kept for a look when a run failed
    return complete ? 0 : 1;
}
