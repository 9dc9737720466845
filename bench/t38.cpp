// Cost of the fax relay's packet work per 30 ms frame of page data at V.17 14400 (54 bytes),
// side by side with spandsp's T.38 core on the part both do:
// - building: this system turns the local fax frame into its IFP and the UDPTL packet around it;
//   spandsp builds the IFP from the data;
// - reading: this system takes the UDPTL packet (sequence check, IFP, fields), queues the fax
//   frame and plays it out; spandsp reads the IFP (sequence check, fields) into its callback.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
// telephony.h first: the other spandsp headers use what it defines.
#include <spandsp/telephony.h>

#include <spandsp/logging.h>
#include <spandsp/t38_core.h>
}

#include "media/cmgt38receiver.h"
#include "media/cmgt38sender.h"

namespace {

constexpr int kPage = 54;

std::vector<BYTE> PageFrame() {
    std::vector<BYTE> f = {14, 2, kPage, 255 - kPage};
    for (int i = 0; i < kPage; ++i) f.push_back(static_cast<BYTE>(i * 7));
    return f;
}

int Ignore(t38_core_state_t*, void*, int) { return 0; }
int IgnoreData(t38_core_state_t*, void*, int, int, const uint8_t*, int) { return 0; }
int IgnoreMissing(t38_core_state_t*, void*, int, int) { return 0; }
int KeepPacket(t38_core_state_t*, void* user, const uint8_t* buf, int len, int) {
    auto* sink = static_cast<std::vector<BYTE>*>(user);
    sink->assign(buf, buf + len);
    return 0;
}

void BM_BuildThisSystem(benchmark::State& state) {
    CMGT38Sender tx(1);
    tx.Reset();
    const std::vector<BYTE> frame = PageFrame();
    BOOL newSignal = 0;
    tx.BuildPacket(frame.data(), static_cast<DWORD>(frame.size()), &newSignal);  // the training
    for (auto _ : state) {
        tx.BuildPacket(frame.data(), static_cast<DWORD>(frame.size()), &newSignal);
        benchmark::DoNotOptimize(tx.GetPacket());
    }
}
BENCHMARK(BM_BuildThisSystem);

void BM_BuildSpandsp(benchmark::State& state) {
    std::vector<BYTE> sink;
    t38_core_state_t* s = t38_core_init(nullptr, Ignore, IgnoreData, IgnoreMissing, nullptr, KeepPacket, &sink);
    t38_set_t38_version(s, 0);
    const std::vector<BYTE> frame = PageFrame();
    for (auto _ : state) {
        t38_core_send_data(s, T38_DATA_V17_14400, T38_FIELD_T4_NON_ECM_DATA, frame.data() + 4, kPage,
                           T38_PACKET_CATEGORY_IMAGE_DATA);
        benchmark::DoNotOptimize(sink.data());
    }
    t38_core_free(s);
}
BENCHMARK(BM_BuildSpandsp);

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

void BM_ReadThisSystem(benchmark::State& state) {
    CMGT38Receiver rx;
    rx.SetEnableECM(0);
    rx.Restart();
    std::vector<BYTE> packet = PagePacket();
    const BYTE training = 0x1E;
    rx.ProcessIFP(&training, 1);
    WORD seq = 0;
    for (auto _ : state) {
        packet[0] = static_cast<BYTE>(seq >> 8);
        packet[1] = static_cast<BYTE>(seq++);
        rx.ReceivePacket(packet.data(), static_cast<DWORD>(packet.size()));
        while (rx.GetQueue().GetUsed() > 2) rx.GetNextFrame(240);
        benchmark::DoNotOptimize(rx.GetFrame());
    }
}
BENCHMARK(BM_ReadThisSystem);

void BM_ReadSpandsp(benchmark::State& state) {
    t38_core_state_t* s = t38_core_init(nullptr, Ignore, IgnoreData, IgnoreMissing, nullptr, KeepPacket, nullptr);
    t38_set_t38_version(s, 0);
    const std::vector<BYTE> packet = PagePacket();
    const BYTE* ifp = packet.data() + 3;
    const int length = packet[2];
    uint16_t seq = 0;
    for (auto _ : state) benchmark::DoNotOptimize(t38_core_rx_ifp_packet(s, ifp, length, seq++));
    t38_core_free(s);
}
BENCHMARK(BM_ReadSpandsp);

}  // namespace
