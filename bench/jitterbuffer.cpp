// Cost per frame of the adaptive jitter buffer, side by side with the Speex jitter buffer on the
// same packet sequence: 20 ms frames of 172 bytes (RTP header and G.711 payload), 1 % lost,
// delays of 0 to 3 frames with an occasional spike, 2 % of neighbours swapped. Each iteration is
// one frame time: the packets that arrive in it are put, then one frame is taken out (for Speex
// also its tick). Both a single buffer (hot in cache) and 250 lines served round robin, as the
// tester runs them, are measured. Speex runs in its two modes: copying each packet in (its
// default, an allocation per packet) and its no-copy mode (a destroy callback set: it keeps the
// caller's pointer and hands it back). Ours always copies into its node pool.
//
// The rounds of all sides are interleaved, each figure is the median of the rounds, and the
// ratios are peer time / our time: above 1 means this system is faster.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <speex/speex_jitter.h>
}

#include "media/dynamicjitterbuffer.h"

namespace {

constexpr int kFrames = 60000;  // 20 minutes of 20 ms frames per pass
constexpr DWORD kPacketBytes = 172;
constexpr int kLines = 250;

struct Packet {
    uint16_t seq;
    uint32_t ts;
};

// tickStart[t] .. tickStart[t + 1] are the packets that arrive in frame time t.
struct Schedule {
    std::vector<Packet> packets;
    std::vector<uint32_t> tickStart;
};

const Schedule& TheSchedule() {
    static const Schedule s = [] {
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<std::pair<uint32_t, Packet>> arrivals;  // (tick, packet)
        uint32_t last = 0;
        for (int k = 0; k < kFrames; ++k) {
            if (k > 3 && u(rng) < 0.01) continue;
            uint32_t delay = static_cast<uint32_t>(u(rng) * 4);
            if (u(rng) < 0.01) delay = 8;
            last = std::max(last, static_cast<uint32_t>(k) + delay);
            arrivals.push_back({last, {static_cast<uint16_t>(k), 160u * k}});
        }
        for (size_t i = 4; i + 1 < arrivals.size(); ++i) {
            if (u(rng) < 0.02) {
                std::swap(arrivals[i].second, arrivals[i + 1].second);
                ++i;
            }
        }
        Schedule sch;
        const uint32_t ticks = arrivals.back().first + 10;
        size_t next = 0;
        for (uint32_t t = 0; t <= ticks; ++t) {
            sch.tickStart.push_back(static_cast<uint32_t>(sch.packets.size()));
            for (; next < arrivals.size() && arrivals[next].first == t; ++next)
                sch.packets.push_back(arrivals[next].second);
        }
        sch.tickStart.push_back(static_cast<uint32_t>(sch.packets.size()));
        return sch;
    }();
    return s;
}

BYTE g_payload[kPacketBytes] = {0x80, 0x00};
volatile uint64_t g_sink = 0;

class Ours {
public:
    Ours() : m_jb(512, 100, 0, CMediaGatewaySettings()) {
        m_jb.StartSession(nullptr);
        m_jb.Restart(0);
        m_jb.SetAdaptation(1, 1);
        m_jb.StartRTCPStatistics();
    }
    void Put(const Packet& p) {
        if (m_jb.CopyInFrame(nullptr, 0, g_payload, kPacketBytes, p.seq, p.ts, 1) == DynamicJitterBuffer::kFull)
            m_jb.Restart(DynamicJitterBuffer::kKeepLine);
    }
    DWORD Get() {
        m_clock += 160;
        BYTE* data = nullptr;
        DWORD length = 0;
        m_jb.CopyOutFrame(&data, &length, m_clock);
        return length;
    }
    void NewPass() { m_jb.Restart(DynamicJitterBuffer::kKeepLine); }

private:
    DynamicJitterBuffer m_jb;
    DWORD m_clock = 0;
};

class Speex {
public:
    Speex() : m_jb(jitter_buffer_init(160)) {}
    ~Speex() { jitter_buffer_destroy(m_jb); }
    Speex(const Speex&) = delete;
    Speex& operator=(const Speex&) = delete;
    void Put(const Packet& p) {
        JitterBufferPacket packet;
        packet.data = reinterpret_cast<char*>(g_payload);
        packet.len = kPacketBytes;
        packet.timestamp = p.ts;
        packet.span = 160;
        packet.sequence = p.seq;
        packet.user_data = 0;
        jitter_buffer_put(m_jb, &packet);
    }
    DWORD Get() {
        JitterBufferPacket packet;
        packet.data = m_out;
        packet.len = sizeof m_out;
        spx_int32_t offset = 0;
        const int r = jitter_buffer_get(m_jb, &packet, 160, &offset);
        jitter_buffer_tick(m_jb);
        return r == JITTER_BUFFER_OK ? packet.len : 0;
    }
    void NewPass() { jitter_buffer_reset(m_jb); }

protected:
    JitterBuffer* m_jb;
    char m_out[600];
};

// Speex in its no-copy mode: with a destroy callback set it stores the pointer it is given and
// returns it from get, so the caller's packet must outlive its stay (here one shared payload
// that nothing frees).
class SpeexNoCopy : public Speex {
public:
    SpeexNoCopy() {
        static void (*const keep)(void*) = [](void*) {};
        jitter_buffer_ctl(m_jb, JITTER_BUFFER_SET_DESTROY_CALLBACK, reinterpret_cast<void*>(keep));
    }
    DWORD Get() {
        JitterBufferPacket packet;
        packet.data = nullptr;
        packet.len = 0;
        spx_int32_t offset = 0;
        const int r = jitter_buffer_get(m_jb, &packet, 160, &offset);
        jitter_buffer_tick(m_jb);
        return r == JITTER_BUFFER_OK ? packet.len : 0;
    }
};

constexpr int kRounds = 7;

// ns per frame of every round, by figure name.
std::map<std::string, std::vector<double>>& Rounds() {
    static std::map<std::string, std::vector<double>> rounds;
    return rounds;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Thread CPU time: other processes on the machine do not count against either side.
double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Buffer>
void PerFrame(benchmark::State& state, const std::string& side, int lines) {
    const Schedule& sch = TheSchedule();
    const uint32_t ticks = static_cast<uint32_t>(sch.tickStart.size() - 1);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < lines; ++i) buffers.push_back(std::make_unique<Buffer>());
    uint32_t t = 0;
    uint64_t bytes = 0;
    double paused = 0;
    const double start = CpuSeconds();
    for (auto _ : state) {
        const Packet* first = sch.packets.data() + sch.tickStart[t];
        const Packet* end = sch.packets.data() + sch.tickStart[t + 1];
        for (auto& b : buffers) {
            for (const Packet* p = first; p != end; ++p) b->Put(*p);
            bytes += b->Get();
        }
        if (++t == ticks) {
            t = 0;
            state.PauseTiming();
            const double pauseStart = CpuSeconds();
            for (auto& b : buffers) b->NewPass();
            paused += CpuSeconds() - pauseStart;
            state.ResumeTiming();
        }
    }
    const double seconds = CpuSeconds() - start - paused;
    // A volatile sink rather than DoNotOptimize on a local: this library version's register-or-
    // memory constraint is miscompiled by g++ -O3 for such a local.
    g_sink = bytes;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
    // Share of the frame times that played a packet: every buffer must be doing the work.
    const double frames = static_cast<double>(state.iterations()) * lines;
    state.counters["played"] = static_cast<double>(bytes) / kPacketBytes / frames;
    if (state.iterations() > 0) Rounds()[side + "/" + std::to_string(lines)].push_back(seconds * 1e9 / frames);
}

const char* const kSides[] = {"ours", "speex", "speex-nocopy"};

void Register() {
    for (int round = 0; round < kRounds; ++round) {
        for (int lines : {1, kLines}) {
            const std::string suffix = "/lines/" + std::to_string(lines) + "/round" + std::to_string(round);
            benchmark::RegisterBenchmark(("DynamicJitterBuffer" + suffix).c_str(),
                                         [lines](benchmark::State& st) { PerFrame<Ours>(st, "ours", lines); });
            benchmark::RegisterBenchmark(("SpeexJitterBuffer" + suffix).c_str(),
                                         [lines](benchmark::State& st) { PerFrame<Speex>(st, "speex", lines); });
            benchmark::RegisterBenchmark(("SpeexJitterBufferNoCopy" + suffix).c_str(), [lines](benchmark::State& st) {
                PerFrame<SpeexNoCopy>(st, "speex-nocopy", lines);
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\nmedian of %d interleaved rounds, CPU ns per frame; ratio = peer time / our time "
        "(above 1: this system is faster)\n",
        kRounds);
    for (int lines : {1, kLines}) {
        const std::string l = "/" + std::to_string(lines);
        const double ours = Median(Rounds()["ours" + l]);
        if (ours <= 0) continue;
        const double speex = Median(Rounds()["speex" + l]), nocopy = Median(Rounds()["speex-nocopy" + l]);
        std::printf("  lines=%-3d ours %7.1f ns  Speex %7.1f ns (%.1f)  Speex no-copy %7.1f ns (%.1f)\n", lines, ours,
                    speex, speex / ours, nocopy, nocopy / ours);
    }
    const double ours250 = Median(Rounds()["ours/" + std::to_string(kLines)]);
    std::printf("  %d lines at 50 frames/s cost %.4f %% of a core\n", kLines, ours250 * kLines * 50 / 1e9 * 100);
    return 0;
}
