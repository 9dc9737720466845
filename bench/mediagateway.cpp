// The media tick of 250 full-duplex G.711 lines on loopback, side by side with its floor: a
// plain loop that sends and receives the same packets with sendto and recvfrom on 250 sockets.
// Every line sends one 20 ms G.711 packet (172 bytes) a tick to its own RTP port and receives
// it back, so each tick moves 250 packets out and 250 in through both halves of the tick, real
// sockets and the readiness call. The program ends by printing the CPU time per tick of both
// and their ratio, and beside them the floor's loop with one epoll readiness call a tick.
//
// Then the tick's lateness on the platform's media timer (20 ms period), with and without
// real-time priority: VQ_LATENESS_SECONDS (default 60) seconds each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "media/draluxframe.h"
#include "platform/mediatimer.h"

namespace {

constexpr DWORD kLines = 250;
constexpr DWORD kFrameMs = 20;
constexpr int kPacketBytes = 172;

// Gives every line one G.711 frame a tick and counts what comes back; allocates nothing.
class Handler : public CDataHandler {
public:
    int GetData(BYTE* buffer, DWORD channel, DWORD, DWORD* dataType, char*) override {
        *dataType = 0;
        Dralux::SetHeader(buffer, 0, Dralux::kTypeG711, 160);
        std::memset(buffer + 4, static_cast<int>(0x55 + channel), 160);
        return 164 | kLastFrame;
    }
    int PutData(DWORD*, const BYTE*, DWORD) override {
        received.store(received.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);  // one thread
        return 0;
    }
    int EnableChannel(DWORD) override { return 0; }
    int DisableChannel(DWORD) override { return 0; }
    std::atomic<long> received{0};
};

// Consecutive even ports below the ephemeral range, all free when probed.
WORD FreePortRange(int count) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + (std::rand() % 10000) * 2;
        bool ok = true;
        std::vector<int> held;
        for (int i = 0; i < count && ok; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(base + i));
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            held.push_back(fd);
        }
        for (int fd : held) ::close(fd);
        if (ok) return static_cast<WORD>(base);
    }
    return 0;
}

struct Gateway {
    CSmartPtr<CMGManager> manager;
    CSmartPtr<Handler> handler;
    bool ok = false;

    Gateway() {
        manager = new CMGManager(kLines);
        handler = new Handler;
        const WORD base = FreePortRange(2 * kLines);
        CMGStartParameters p;
        p.m_dwFrameMs = kFrameMs;
        p.m_pszLocalAddress = "127.0.0.1";
        p.m_wBasePort = base;
        p.m_dwRTPType = 6;
        p.m_bT38OnRTPPort = TRUE;
        if (base == 0 || manager->Start(p) != 0) return;
        for (DWORD n = 0; n < kLines; ++n) {
            const WORD line = static_cast<WORD>(n);
            const WORD port = static_cast<WORD>(base + 2 * n);
            manager->SetDataChannel(line, CSmartPtr<CDataHandler>(handler.Get()));
            if (manager->StartDataSession(line, 0, 2, 1, "127.0.0.1", port, 0, "127.0.0.1", port, 0, TRUE, 0, 0, 0, 0,
                                          101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                          nullptr) != 0 ||
                manager->EnableDataChannel(line, static_cast<int>(n)) != 0)
                return;
        }
        ok = true;
    }
    ~Gateway() { manager->Stop(); }
    void Tick() {
        manager->RecvData();
        manager->SendData();
    }
};

void BM_MediaTick(benchmark::State& state) {
    Gateway g;
    if (!g.ok) {
        state.SkipWithError("the media gateway did not start");
        return;
    }
    for (int i = 0; i < 50; ++i) g.Tick();  // past the jitter buffers' start
    const long before = g.handler->received.load();
    for (auto _ : state) g.Tick();
    state.counters["frames_in_per_tick"] =
        static_cast<double>(g.handler->received.load() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines * 2);
}

// The floor: 250 sockets on loopback, each sending one packet of the same size to itself and
// reading it back, with nothing else around the two calls.
struct Floor {
    std::vector<int> fds;
    std::vector<sockaddr_in> self;
    unsigned char packet[kPacketBytes] = {0x80};
    unsigned char buffer[1500];
    long received = 0;

    Floor() {
        for (DWORD i = 0; i < kLines; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
                std::perror("floor socket");
                std::abort();
            }
            socklen_t len = sizeof(a);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            fds.push_back(fd);
            self.push_back(a);
        }
    }
    ~Floor() {
        for (int fd : fds) ::close(fd);
        if (epollFd >= 0) ::close(epollFd);
    }
    // The same loop with the sockets in an epoll set and one readiness call a tick, reading
    // only the sockets it reports: what the kernel's readiness bookkeeping adds to the floor.
    void WatchAll() {
        epollFd = ::epoll_create1(0);
        for (DWORD i = 0; i < kLines; ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = i;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fds[i], &e);
        }
    }
    void TickWithReadiness() {
        for (DWORD i = 0; i < kLines; ++i)
            ::sendto(fds[i], packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&self[i]), sizeof(self[i]));
        epoll_event events[kLines];
        const int n = ::epoll_wait(epollFd, events, kLines, 0);
        for (int k = 0; k < n; ++k) {
            sockaddr_in from;
            socklen_t len = sizeof(from);
            if (::recvfrom(fds[events[k].data.u32], buffer, sizeof(buffer), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &len) > 0)
                ++received;
        }
    }
    int epollFd = -1;

    void Tick() {
        for (DWORD i = 0; i < kLines; ++i)
            ::sendto(fds[i], packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&self[i]), sizeof(self[i]));
        for (DWORD i = 0; i < kLines; ++i) {
            sockaddr_in from;
            socklen_t len = sizeof(from);
            if (::recvfrom(fds[i], buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len) > 0)
                ++received;
        }
    }
};

void BM_SendtoRecvfromFloor(benchmark::State& state) {
    Floor f;
    for (auto _ : state) f.Tick();
    state.counters["packets_in_per_tick"] = static_cast<double>(f.received) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines * 2);
}

double ThreadCPUMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Both in the same run, in alternating blocks, so that the load of a shared machine weighs on
// both alike: the median over the blocks of the CPU per tick of each, and of their ratio.
void BM_TickVersusFloor(benchmark::State& state) {
    Gateway g;
    if (!g.ok) {
        state.SkipWithError("the media gateway did not start");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Floor f;
    Floor r;
    r.WatchAll();
    for (int i = 0; i < 50; ++i) g.Tick();
    constexpr int kBlocks = 31;
    constexpr int kTicks = 100;
    std::vector<double> media, floor, ready, ratio;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            double t0 = ThreadCPUMicroseconds();
            for (int i = 0; i < kTicks; ++i) g.Tick();
            const double m = (ThreadCPUMicroseconds() - t0) / kTicks;
            t0 = ThreadCPUMicroseconds();
            for (int i = 0; i < kTicks; ++i) f.Tick();
            const double p = (ThreadCPUMicroseconds() - t0) / kTicks;
            t0 = ThreadCPUMicroseconds();
            for (int i = 0; i < kTicks; ++i) r.TickWithReadiness();
            ready.push_back((ThreadCPUMicroseconds() - t0) / kTicks);
            media.push_back(m);
            floor.push_back(p);
            ratio.push_back(m / p);
        }
    }
    state.counters["floor_with_readiness_us_per_tick"] = median(ready);
    state.counters["media_us_per_tick"] = median(media);
    state.counters["floor_us_per_tick"] = median(floor);
    state.counters["ratio"] = median(ratio);
}

void TimerTick(void* user) { static_cast<Gateway*>(user)->Tick(); }

// The lateness of the tick's start on the media timer while it runs the 250 lines.
void BM_TickLateness(benchmark::State& state) {
    const bool realTime = state.range(0) != 0;
    const char* env = std::getenv("VQ_LATENESS_SECONDS");
    const int seconds = env ? std::atoi(env) : 60;
    for (auto _ : state) {
        Gateway g;
        if (!g.ok) {
            state.SkipWithError("the media gateway did not start");
            return;
        }
        CMediaTimer timer;
        if (timer.Start(kFrameMs, TimerTick, &g, realTime) != 0) {
            state.SkipWithError("the media timer did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up
        timer.ResetStats();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const MediaTimerStats s = timer.Stats();
        timer.Stop();
        state.counters["realtime_granted"] = timer.IsRealTime() ? 1 : 0;
        state.counters["ticks"] = static_cast<double>(s.ullTicks);
        state.counters["skipped"] = static_cast<double>(s.ullSkipped);
        state.counters["late_p50_us"] = static_cast<double>(s.ullLateP50Us);
        state.counters["late_p99_us"] = static_cast<double>(s.ullLateP99Us);
        state.counters["late_max_us"] = static_cast<double>(s.ullLateMaxUs);
    }
}

BENCHMARK(BM_MediaTick)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SendtoRecvfromFloor)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_TickVersusFloor)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickLateness)->Arg(0)->Arg(1)->ArgName("realtime")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.benchmark_name().rfind("BM_TickVersusFloor", 0) != 0) continue;
            m_media = r.counters.at("media_us_per_tick");
            m_floor = r.counters.at("floor_us_per_tick");
            m_ratio = r.counters.at("ratio");
            m_ready = r.counters.at("floor_with_readiness_us_per_tick");
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio() const {
        if (m_ratio == 0) return;
        std::printf(
            "media tick %.1f us CPU per tick vs sendto/recvfrom floor %.1f us: ratio %.2f "
            "(%u lines, %u ms ticks; medians of alternating blocks); the floor with one epoll "
            "readiness call a tick: %.1f us\n",
            m_media, m_floor, m_ratio, kLines, kFrameMs, m_ready);
    }

private:
    double m_media = 0, m_floor = 0, m_ratio = 0, m_ready = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
