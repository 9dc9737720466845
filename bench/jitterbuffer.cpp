// Cost per frame of the adaptive jitter buffer, side by side with the Speex jitter buffer on the
// same packet sequence: 20 ms frames of 172 bytes (RTP header and G.711 payload), 1 % lost,
// delays of 0 to 3 frames with an occasional spike, 2 % of neighbours swapped. Each iteration is
// one frame time: the packets that arrive in it are put, then one frame is taken out (for Speex
// also its tick). Both a single buffer (hot in cache) and 250 lines served round robin, as the
// tester runs them, are measured; the program ends by printing the ratio of the two costs.
#include <benchmark/benchmark.h>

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
        if (m_jb.CopyInFrame(nullptr, 0, g_payload, kPacketBytes, p.seq, p.ts, 1) ==
            DynamicJitterBuffer::kFull)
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

private:
    JitterBuffer* m_jb;
    char m_out[600];
};

template <class Buffer>
void BM_PerFrame(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const Schedule& sch = TheSchedule();
    const uint32_t ticks = static_cast<uint32_t>(sch.tickStart.size() - 1);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < lines; ++i) buffers.push_back(std::make_unique<Buffer>());
    uint32_t t = 0;
    uint64_t bytes = 0;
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
            for (auto& b : buffers) b->NewPass();
            state.ResumeTiming();
        }
    }
    // A volatile sink rather than DoNotOptimize on a local: this library version's register-or-
    // memory constraint is miscompiled by g++ -O3 for such a local.
    g_sink = bytes;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
    // Share of the frame times that played a packet: both buffers must be doing the work.
    state.counters["played"] =
        static_cast<double>(bytes) / kPacketBytes / static_cast<double>(state.iterations() * lines);
}

BENCHMARK_TEMPLATE(BM_PerFrame, Ours)->Name("DynamicJitterBuffer/lines")->Arg(1)->Arg(kLines);
BENCHMARK_TEMPLATE(BM_PerFrame, Speex)->Name("SpeexJitterBuffer/lines")->Arg(1)->Arg(kLines);

// Keeps the console output and remembers the CPU time per frame of each run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const double perIteration = r.GetAdjustedCPUTime();  // ns
            const std::string name = r.benchmark_name();
            const int lines = name.substr(name.rfind('/') + 1) == "1" ? 1 : kLines;
            m_nsPerFrame[name] = perIteration / lines;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const char* arg : {"1", "250"}) {
            const auto ours = m_nsPerFrame.find(std::string("DynamicJitterBuffer/lines/") + arg);
            const auto speex = m_nsPerFrame.find(std::string("SpeexJitterBuffer/lines/") + arg);
            if (ours == m_nsPerFrame.end() || speex == m_nsPerFrame.end()) continue;
            std::printf(
                "lines=%s: %.1f ns per frame vs Speex %.1f ns: ratio %.2f; 250 lines at 50 "
                "frames/s cost %.4f %% of a core\n",
                arg, ours->second, speex->second, ours->second / speex->second,
                ours->second * kLines * 50 / 1e9 * 100);
        }
    }

private:
    std::map<std::string, double> m_nsPerFrame;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
