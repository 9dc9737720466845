// Two media gateways on loopback speaking one of the aggregated kinds, every line of one sending
// to the same line of the other through the shared sockets and receive threads: what each
// line's data handler gives arrives at the other's, in order and at its own line; digits travel
// as the kind carries them. Also: the threads and sockets of every family end with Stop.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>

#include "aggregatedgateway.h"

using namespace mgtest;
using namespace MGFormat;

namespace {

struct KindCase {
    const char* name;
    DWORD kind;
    DWORD lines;
    DWORD coder;  // payload type
    BYTE frameType;
    size_t frameBytes;  // per frame
    int framesPerTick;  // at 20 ms ticks
    DWORD records;      // records (or packets) per line and tick
    bool digits;        // the last line sends a digit, which arrives as digit frames
};

const KindCase kKinds[] = {
    {"aggregated RTP v1, G.711", kKindAggregatedV1, 3, 0, Dralux::kTypeG711, 160, 1, 1, true},
    // The tick's two G.729 frames grow one record.
    {"aggregated RTP v2, G.729", kKindAggregatedV2, 3, 18, Dralux::kTypeG729, 10, 2, 1, true},
    {"DuderarIrarud, G.729", kKindDuderarIrarud, 3, 18, Dralux::kTypeG729, 10, 2, 1, false},
    // 160-byte records take DazuraVuvev's long length form.
    {"DazuraVuvev, G.711", kKindDazuraVuvev, 3, 0, Dralux::kTypeG711, 160, 1, 1, true},
    {"XRTP, G.729", kKindXRTP, 3, 18, Dralux::kTypeG729, 10, 2, 2, true},
    // A binding is one remote address and port: one line per peer.
    {"single-port RTP, G.711", kKindSinglePort, 1, 0, Dralux::kTypeG711, 160, 1, 1, false},
};

class AggregatedLoopback : public ::testing::TestWithParam<KindCase> {};

TEST_P(AggregatedLoopback, EveryLinesFramesArriveInOrderAtTheSameLine) {
    const KindCase& c = GetParam();
    Gateway a, b;
    ASSERT_TRUE(a.Start(c.kind, c.lines));
    ASSERT_TRUE(b.Start(c.kind, c.lines));
    for (WORD line = 0; line < c.lines; ++line) {
        ASSERT_EQ(a.Connect(line, b, c.coder, c.kind), 0u) << line;
        ASSERT_EQ(b.Connect(line, a, c.coder, c.kind), 0u) << line;
    }
    const WORD digitLine = c.digits ? static_cast<WORD>(c.lines - 1) : 0xFFFF;
    const int ticks = 150;
    for (int tick = 0; tick < ticks; ++tick) {
        for (Gateway* g : {&a, &b}) {
            for (WORD line = 0; line < c.lines; ++line) {
                if (line == digitLine) {
                    // A digit held for ten ticks, then its end, then silence from the handler.
                    if (tick >= 20 && tick < 30) g->handlers[line]->Queue(Digit(5));
                    if (tick == 30) g->handlers[line]->Queue(Digit(5, true));
                    continue;
                }
                for (int f = 0; f < c.framesPerTick; ++f) {
                    const WORD n = static_cast<WORD>(tick * c.framesPerTick + f);
                    g->handlers[line]->Queue(Numbered(c.frameType, c.frameBytes, n, line), f == c.framesPerTick - 1);
                }
            }
        }
        TickBoth(a, b, 0, c.records);
    }
    for (Gateway* g : {&a, &b}) {
        const std::string side = g == &a ? "A" : "B";
        for (WORD line = 0; line < c.lines; ++line) {
            const std::string what = std::string(c.name) + ", " + side + " line " + std::to_string(line);
            if (line == digitLine) {
                // Aggregated RTP carries the digit frames themselves; an RFC 2833 event plays as
                // a digit frame a tick and two end frames.
                Bytes digits;
                for (const Bytes& f : g->handlers[line]->Received())
                    if (f[1] == Dralux::kTypeDigit) digits.push_back(f[0]);
                const size_t ends = c.kind == kKindAggregatedV1 || c.kind == kKindAggregatedV2 ? 1 : 2;
                ASSERT_GE(digits.size(), 10 + ends) << what;
                EXPECT_EQ(Bytes(digits.begin(), digits.end() - ends), Bytes(digits.size() - ends, 0x05)) << what;
                EXPECT_EQ(Bytes(digits.end() - ends, digits.end()), Bytes(ends, 0x85)) << what;
                continue;
            }
            ExpectInOrder(Numbers(*g->handlers[line], c.frameType, line),
                          static_cast<size_t>(ticks - 30) * c.framesPerTick, what);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, AggregatedLoopback, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p && *p != ','; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Every family's sockets and threads, and the workers, end with Stop: the process is back to
// its descriptors and threads. A DuderarIrarud port without an explicit local address opens
// nothing and starts no thread; Stop does not wait for one.
TEST(AggregatedThreads, EveryFamilyEndsWithStop) {
    static char loopback[] = "127.0.0.1";
    static char* addresses[] = {loopback};
    struct Case {
        const char* name;
        DWORD rtpType;
        bool duderarIrarud, dazuraVuvev, xrtp;
        DWORD workers;
        DWORD addressCount;
        int threads;
    } cases[] = {
        {"aggregated RTP", 2, false, false, false, 0, 1, 1},
        {"every family and two workers", 1, true, true, true, 2, 1, 6},
        {"single-port RTP reads the aggregated socket", 10, true, false, false, 0, 1, 2},
        {"DuderarIrarud without a local address list", 6, true, false, false, 0, 0, 0},
    };
    std::thread([] {}).join();  // a sanitizer's own helper thread starts with the first thread
    for (const Case& c : cases) {
        const int descriptors = OpenDescriptors();
        const int threads = BaselineThreads();
        CSmartPtr<CMGManager> manager(new CMGManager(2));
        CMGStartParameters p;
        p.m_pszLocalAddress = "127.0.0.1";
        p.m_dwRTPType = c.rtpType;
        p.m_bT38OnRTPPort = TRUE;
        p.m_wBasePort = c.rtpType == 6 ? testsupport::FreeUdpPortRange(4, true) : kUnboundBasePort;
        p.m_dwWorkerThreads = c.workers;
        p.m_dwLocalAddressCount = c.addressCount;
        p.m_ppszLocalAddresses = c.addressCount ? addresses : nullptr;
        if (c.duderarIrarud) p.m_wDuderarIrarudPort = testsupport::FreeUdpPort();
        if (c.dazuraVuvev) p.m_wDazuraVuvevPort = testsupport::FreeUdpPort();
        if (c.xrtp) p.m_wXRTPPort = testsupport::FreeUdpPort();
        ASSERT_EQ(manager->Start(p), 0u) << c.name;
        EXPECT_EQ(Threads(), threads + c.threads) << c.name;
        EXPECT_EQ(manager->GetDuderarIrarudSocket(0) != INVALID_SOCKET, c.duderarIrarud && c.addressCount > 0)
            << c.name;
        EXPECT_EQ(manager->GetXRTPSocket() != INVALID_SOCKET, c.xrtp) << c.name;
        for (int tick = 0; tick < 5; ++tick) {
            EXPECT_EQ(manager->RecvData(), 0u);
            EXPECT_EQ(manager->SendData(), 0u);
        }
        const DWORD before = GetTickCount();
        EXPECT_EQ(manager->Stop(), 0u) << c.name;
        EXPECT_LT(GetTickCount() - before, 5000u) << c.name;
        EXPECT_TRUE(ThreadsBackTo(threads)) << c.name << ": " << Threads() << " threads, " << threads << " before";
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
    }
}

}  // namespace
