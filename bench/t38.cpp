// Cost of the fax relay's packet work per 30 ms frame of page data at V.17 14400 (54 bytes),
// side by side with spandsp's T.38 core doing the same work. spandsp's library stops at the
// IFP, so its side here is completed with what a gateway over it adds, written plainly:
// - build: the fax frame becomes its IFP (this system's encoder / t38_core_send_data) and the
//   UDPTL packet around it: sequence number, the IFP's length, the IFP, and the redundancy
//   part with up to one earlier IFP of at most 10 bytes;
// - read: the UDPTL packet's head is read (sequence number, the IFP's length), the IFP is
//   checked against the expected sequence number and its fields read (this system's receiver /
//   t38_core_rx_ifp_packet), the page data is cut into 30 ms frames of 54 bytes that are queued
//   as length-prefixed records (this system's ring buffer / spandsp's message queue), and the
//   queue is played out, one frame at a time.
// The build pairs and the read pairs each do the same work on both sides; ours / spandsp is
// printed at the end, with the medians of interleaved repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
// telephony.h first: the other spandsp headers use what it defines.
#include <spandsp/telephony.h>

#include <spandsp/logging.h>
#include <spandsp/queue.h>
#include <spandsp/t38_core.h>
}

#include "media/cmgt38receiver.h"
#include "media/cmgt38sender.h"

namespace {

constexpr int kPage = 54;                // bytes of page data per 30 ms frame at 14400
constexpr int kBatch = 20000;            // frames per side in one repetition
constexpr size_t kMaxSecondaryIfp = 10;  // the longest IFP carried again, as this system's sender does

std::vector<BYTE> PageFrame() {
    std::vector<BYTE> f = {14, 2, kPage, 255 - kPage};
    for (int i = 0; i < kPage; ++i) f.push_back(static_cast<BYTE>(i * 7));
    return f;
}

int Ignore(t38_core_state_t*, void*, int) { return 0; }
int IgnoreMissing(t38_core_state_t*, void*, int, int) { return 0; }

size_t PutLength(uint8_t* out, size_t n) {
    if (n < 0x80) {
        out[0] = static_cast<uint8_t>(n);
        return 1;
    }
    out[0] = static_cast<uint8_t>(0x80 | n >> 8);
    out[1] = static_cast<uint8_t>(n);
    return 2;
}

// The UDPTL packet around each IFP spandsp builds, with redundancy depth 1.
struct UdptlFramer {
    uint16_t sequence = 0xFFFF;
    uint8_t packet[2048] = {};
    size_t length = 0;
    uint8_t previous[kMaxSecondaryIfp] = {};
    size_t previousLength = 0;  // 0: none worth repeating

    static int Frame(t38_core_state_t*, void* user, const uint8_t* ifp, int len, int) {
        auto* f = static_cast<UdptlFramer*>(user);
        const size_t n = static_cast<size_t>(len);
        uint8_t* p = f->packet;
        size_t at = 0;
        ++f->sequence;
        p[at++] = static_cast<uint8_t>(f->sequence >> 8);
        p[at++] = static_cast<uint8_t>(f->sequence);
        at += PutLength(p + at, n);
        std::memcpy(p + at, ifp, n);
        at += n;
        p[at++] = 0x00;  // secondary IFPs follow
        p[at++] = f->previousLength ? 1 : 0;
        if (f->previousLength) {
            at += PutLength(p + at, f->previousLength);
            std::memcpy(p + at, f->previous, f->previousLength);
            at += f->previousLength;
        }
        f->previousLength = n <= kMaxSecondaryIfp ? n : 0;
        if (f->previousLength) std::memcpy(f->previous, ifp, n);
        f->length = at;
        return 0;
    }
};

// Page data from spandsp's IFP reader cut into 30 ms frames, queued as records of the same
// 4-byte head this system queues, and played out.
struct PagePlayout {
    queue_state_t* queue = queue_init(nullptr, CMGT38Receiver::kQueueSize, QUEUE_READ_ATOMIC | QUEUE_WRITE_ATOMIC);
    uint8_t pending[64] = {};
    size_t pendingLength = 0;
    uint8_t frame[CMGT38Receiver::kMaxFrame] = {};
    ~PagePlayout() { queue_free(queue); }

    static int Data(t38_core_state_t*, void* user, int, int fieldType, const uint8_t* buf, int len) {
        if (fieldType != T38_FIELD_T4_NON_ECM_DATA && fieldType != T38_FIELD_T4_NON_ECM_SIG_END) return 0;
        auto* q = static_cast<PagePlayout*>(user);
        for (int i = 0; i < len;) {
            const size_t take = std::min<size_t>(kPage - q->pendingLength, static_cast<size_t>(len - i));
            std::memcpy(q->pending + q->pendingLength, buf + i, take);
            q->pendingLength += take;
            i += static_cast<int>(take);
            if (q->pendingLength == kPage) {
                uint8_t record[4 + kPage] = {14, 2, kPage, 255 - kPage};
                std::memcpy(record + 4, q->pending, kPage);
                if (queue_free_space(q->queue) >= static_cast<int>(sizeof record) + 2)
                    queue_write_msg(q->queue, record, sizeof record);
                q->pendingLength = 0;
            }
        }
        return 0;
    }
    size_t PlayOut() {
        size_t frames = 0;
        while (queue_contents(queue) > 2)
            if (queue_read_msg(queue, frame, sizeof frame) > 0) ++frames;
        return frames;
    }
};

// One UDPTL packet of page data as this system sends it.
std::vector<BYTE> PagePacket() {
    CMGT38Sender tx(1);
    tx.Reset();
    const std::vector<BYTE> frame = PageFrame();
    BOOL newSignal = 0;
    tx.BuildPacket(frame.data(), static_cast<DWORD>(frame.size()), &newSignal);
    tx.BuildPacket(frame.data(), static_cast<DWORD>(frame.size()), &newSignal);
    return std::vector<BYTE>(tx.GetPacket(), tx.GetPacket() + tx.GetPacketLength());
}

// The two sides of one comparison, each running kBatch frames per call.
struct Side {
    std::function<void()> run;
};

class BuildThisSystem {
public:
    BuildThisSystem() {
        m_tx.Reset();
        m_tx.BuildPacket(m_frame.data(), static_cast<DWORD>(m_frame.size()), &m_newSignal);  // the training
    }
    size_t Run() {
        size_t bytes = 0;
        for (int i = 0; i < kBatch; ++i) {
            m_tx.BuildPacket(m_frame.data(), static_cast<DWORD>(m_frame.size()), &m_newSignal);
            benchmark::DoNotOptimize(m_tx.GetPacket()[m_tx.GetPacketLength() - 1]);
            bytes += m_tx.GetPacketLength();
        }
        return bytes;
    }

private:
    CMGT38Sender m_tx{1};
    std::vector<BYTE> m_frame = PageFrame();
    BOOL m_newSignal = 0;
};

class BuildSpandsp {
public:
    BuildSpandsp() { t38_set_t38_version(m_s, 0); }
    ~BuildSpandsp() { t38_core_free(m_s); }
    size_t Run() {
        size_t bytes = 0;
        for (int i = 0; i < kBatch; ++i) {
            t38_core_send_data(m_s, T38_DATA_V17_14400, T38_FIELD_T4_NON_ECM_DATA, m_frame.data() + 4, kPage,
                               T38_PACKET_CATEGORY_IMAGE_DATA);
            benchmark::DoNotOptimize(m_framer.packet[m_framer.length - 1]);
            bytes += m_framer.length;
        }
        return bytes;
    }

private:
    UdptlFramer m_framer;
    t38_core_state_t* m_s =
        t38_core_init(nullptr, Ignore, nullptr, IgnoreMissing, nullptr, UdptlFramer::Frame, &m_framer);
    std::vector<BYTE> m_frame = PageFrame();
};

class ReadThisSystem {
public:
    ReadThisSystem() {
        m_rx.SetEnableECM(0);
        m_rx.Restart();
        const BYTE training = 0x1E;
        m_rx.ProcessIFP(&training, 1);
    }
    size_t Run() {
        size_t frames = 0;
        for (int i = 0; i < kBatch; ++i) {
            m_packet[0] = static_cast<BYTE>(m_seq >> 8);
            m_packet[1] = static_cast<BYTE>(m_seq++);
            m_rx.ReceivePacket(m_packet.data(), static_cast<DWORD>(m_packet.size()));
            while (m_rx.GetQueue().GetUsed() > 2)
                if (m_rx.GetNextFrame(240) == 0) ++frames;
            benchmark::DoNotOptimize(m_rx.GetFrame()[4]);
        }
        return frames;
    }

private:
    CMGT38Receiver m_rx;
    std::vector<BYTE> m_packet = PagePacket();
    WORD m_seq = 0;
};

class ReadSpandsp {
public:
    ReadSpandsp() { t38_set_t38_version(m_s, 0); }
    ~ReadSpandsp() { t38_core_free(m_s); }
    size_t Run() {
        size_t frames = 0;
        for (int i = 0; i < kBatch; ++i) {
            m_packet[0] = static_cast<uint8_t>(m_seq >> 8);
            m_packet[1] = static_cast<uint8_t>(m_seq++);
            // The UDPTL head: sequence number and the primary IFP's length.
            const uint8_t* p = m_packet.data();
            const size_t size = m_packet.size();
            const uint16_t seq = static_cast<uint16_t>(p[0] << 8 | p[1]);
            size_t at = 2, n = p[at++];
            if (n & 0x80) n = (n & 0x3F) << 8 | p[at++];
            if (at + n > size) continue;
            t38_core_rx_ifp_packet(m_s, p + at, static_cast<int>(n), seq);
            frames += m_playout.PlayOut();
            benchmark::DoNotOptimize(m_playout.frame[4]);
        }
        return frames;
    }

private:
    PagePlayout m_playout;
    t38_core_state_t* m_s =
        t38_core_init(nullptr, Ignore, PagePlayout::Data, IgnoreMissing, &m_playout, nullptr, nullptr);
    std::vector<BYTE> m_packet = PagePacket();
    uint16_t m_seq = 0;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
    std::string name;
    std::vector<double> oursNs, peerNs;  // per frame
    std::string loadBefore, loadAfter;
    size_t oursWork = 0, peerWork = 0;  // bytes built or frames played out by one batch
};
std::vector<Figures>& AllPairs() {
    static std::vector<Figures> all;
    return all;
}

// A batch of spandsp's side, then a batch of ours, in every iteration, after one warm batch of
// each; the iteration's time is the pair's.
template <class Ours, class Peer>
void RunPairs(benchmark::State& state, const char* name) {
    Ours ours;
    Peer peer;
    Figures p;
    p.name = name;
    p.loadBefore = LoadAverage();
    p.peerWork = peer.Run();
    p.oursWork = ours.Run();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        peer.Run();
        const auto t1 = std::chrono::steady_clock::now();
        ours.Run();
        const auto t2 = std::chrono::steady_clock::now();
        p.peerNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
        p.oursNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    p.loadAfter = LoadAverage();
    std::vector<double> ratio;
    for (size_t i = 0; i < p.oursNs.size(); ++i) ratio.push_back(p.oursNs[i] / p.peerNs[i]);
    state.counters["ours_ns"] = Median(p.oursNs);
    state.counters["spandsp_ns"] = Median(p.peerNs);
    state.counters["ratio_med"] = Median(ratio);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBatch);
    AllPairs().push_back(p);
}

void BM_Build(benchmark::State& state) { RunPairs<BuildThisSystem, BuildSpandsp>(state, "build"); }
void BM_Read(benchmark::State& state) { RunPairs<ReadThisSystem, ReadSpandsp>(state, "read"); }

}  // namespace

BENCHMARK(BM_Build)->Iterations(21)->UseManualTime();
BENCHMARK(BM_Read)->Iterations(21)->UseManualTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nours / spandsp per 30 ms frame of page data, the same work on both sides (see the source):\n");
    for (const Figures& p : AllPairs()) {
        std::vector<double> ratio;
        for (size_t i = 0; i < p.oursNs.size(); ++i) ratio.push_back(p.oursNs[i] / p.peerNs[i]);
        if (ratio.empty()) continue;
        std::printf("%-6s ours/spandsp min %.2f median %.2f max %.2f; ours %.0f ns, spandsp %.0f ns; load %s -> %s\n",
                    p.name.c_str(), *std::min_element(ratio.begin(), ratio.end()), Median(ratio),
                    *std::max_element(ratio.begin(), ratio.end()), Median(p.oursNs), Median(p.peerNs),
                    p.loadBefore.c_str(), p.loadAfter.c_str());
        std::printf("%-6s per batch of %d frames: ours %zu, spandsp %zu %s\n", "", kBatch, p.oursWork, p.peerWork,
                    p.name == "build" ? "bytes of UDPTL packets built" : "frames played out");
    }
    return 0;
}
