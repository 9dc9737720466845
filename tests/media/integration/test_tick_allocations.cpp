// The media tick allocates nothing: 2 x 10 lines on loopback in G.711 and G.729, some of them
// following their peer, one sending a digit, run through both halves while every allocation
// made with new on the tick's thread is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../mgtestutil.h"
#include "aggregatedgateway.h"
#include "mgsockettest.h"

namespace {
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
// Counting on every thread at once: the tick's and the gateway's receive threads.
std::atomic<bool> g_countingAll{false};
std::atomic<size_t> g_allocationsAll{0};
}  // namespace

void* operator new(std::size_t n) {
    if (t_counting) ++t_allocations;
    if (g_countingAll.load(std::memory_order_relaxed)) g_allocationsAll.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (t_counting) ++t_allocations;
    if (g_countingAll.load(std::memory_order_relaxed)) g_allocationsAll.fetch_add(1);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace mgtest;

namespace {

// A data handler that allocates nothing itself: plays one frame per tick per channel, and a
// digit on channel 0 while asked to, and counts what it is given.
class QuietHandler : public CDataHandler {
public:
    int GetData(BYTE* buffer, DWORD channel, DWORD, DWORD* dataType, char*) override {
        *dataType = 0;
        const bool g729 = channel % 2 == 1;
        if (channel == 0 && digitTicks > 0) {
            --digitTicks;
            Dralux::SetHeader(buffer, digitTicks == 0 ? 0x85 : 5, Dralux::kTypeDigit, 0);
            return 4 | kLastFrame;
        }
        const BYTE n = g729 ? 10 : 80;
        Dralux::SetHeader(buffer, 0, g729 ? Dralux::kTypeG729 : Dralux::kTypeG711, n);
        for (BYTE i = 0; i < n; ++i) buffer[4 + i] = static_cast<BYTE>(channel + i);
        return (4 + n) | kLastFrame;
    }
    int PutData(DWORD*, const BYTE* frame, DWORD) override {
        ++received;
        return 0;
    }
    int EnableChannel(DWORD) override { return 0; }
    int DisableChannel(DWORD) override { return 0; }

    int digitTicks = 0;
    std::atomic<long> received{0};
};

TEST(MGTick, AllocatesNothing) {
    const DWORD lines = 10;
    CSmartPtr<CMGManager> a(new CMGManager(lines));
    CSmartPtr<CMGManager> b(new CMGManager(lines));
    const WORD baseA = StartOnFreePorts(a, lines, 10);
    const WORD baseB = StartOnFreePorts(b, lines, 10);
    ASSERT_NE(baseA, 0);
    ASSERT_NE(baseB, 0);
    CSmartPtr<QuietHandler> handlerA(new QuietHandler);
    CSmartPtr<QuietHandler> handlerB(new QuietHandler);
    for (DWORD n = 0; n < lines; ++n) {
        const WORD line = static_cast<WORD>(n);
        const DWORD coder = n % 2 == 1 ? 18 : 0;
        const DWORD termType = n % 3 == 0 ? 3 : 2;
        for (auto [m, handler, peerPort] : {std::tuple{a.Get(), handlerA.Get(), static_cast<WORD>(baseB + 2 * n)},
                                            std::tuple{b.Get(), handlerB.Get(), static_cast<WORD>(baseA + 2 * n)}}) {
            ASSERT_EQ(m->SetDataChannel(line, CSmartPtr<CDataHandler>(handler)), 0u);
            ASSERT_EQ(m->StartDataSession(line, 0, termType, 2, "127.0.0.1", peerPort, 0, "127.0.0.1", peerPort, 0,
                                          TRUE, coder, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr,
                                          nullptr, 0, 0, nullptr, nullptr),
                      0u);
            ASSERT_EQ(m->EnableDataChannel(line, static_cast<int>(n)), 0u);
        }
    }
    auto tick = [&] {
        a->RecvData();
        a->SendData();
        b->RecvData();
        b->SendData();
    };
    for (int i = 0; i < 50; ++i) tick();
    handlerA->digitTicks = 20;
    t_allocations = 0;
    t_counting = true;
    int* volatile probe = new int(1);  // the count sees what it should
    delete probe;
    ASSERT_EQ(t_allocations, 1u);
    t_allocations = 0;
    for (int i = 0; i < 200; ++i) tick();
    t_counting = false;
    EXPECT_EQ(t_allocations, 0u);
    EXPECT_GT(handlerB->received.load(), 200L * static_cast<long>(lines) * 8 / 10);
    a->Stop();
    b->Stop();
}

// The aggregated kinds allocate nothing either, on the tick (records written into the shared
// buffers, flushed, frames pulled) nor on the receive threads (demultiplexing and delivery to
// the lines): every allocation of the process is counted while they run.
TEST(MGTick, AggregatedKindsAndReceiveThreadsAllocateNothing) {
    using namespace MGFormat;
    for (DWORD kind : {kKindAggregatedV2, kKindDuderarIrarud, kKindDazuraVuvev, kKindXRTP}) {
        const DWORD lines = 4;
        Gateway a, b;
        ASSERT_TRUE(a.Start(kind, lines));
        ASSERT_TRUE(b.Start(kind, lines));
        CSmartPtr<QuietHandler> handlerA(new QuietHandler);
        CSmartPtr<QuietHandler> handlerB(new QuietHandler);
        for (WORD line = 0; line < lines; ++line) {
            const DWORD coder = line % 2 == 1 ? 18 : 0;
            ASSERT_EQ(a.manager->SetDataChannel(line, CSmartPtr<CDataHandler>(handlerA.Get())), 0u);
            ASSERT_EQ(b.manager->SetDataChannel(line, CSmartPtr<CDataHandler>(handlerB.Get())), 0u);
            ASSERT_EQ(a.Connect(line, b, coder, kind), 0u);
            ASSERT_EQ(b.Connect(line, a, coder, kind), 0u);
        }
        for (int i = 0; i < 50; ++i) TickBoth(a, b, lines - 1, 1);
        handlerA.Get()->digitTicks = 20;
        const long before = handlerB->received.load();
        g_allocationsAll = 0;
        g_countingAll = true;
        int* volatile probe = new int(1);  // the count sees what it should
        delete probe;
        ASSERT_EQ(g_allocationsAll.load(), 1u);
        g_allocationsAll = 0;
        for (int i = 0; i < 100; ++i) TickBoth(a, b, lines - 1, 1);
        g_countingAll = false;
        EXPECT_EQ(g_allocationsAll.load(), 0u) << kind;
        // Media flowed: the G.711 lines' 80-byte frames come out as half as many 160-byte ones.
        EXPECT_GT(handlerB->received.load() - before, 250L) << kind;
    }
}

}  // namespace
