// Helpers of the tests that run two media gateways on loopback with a shared packet kind: a
// gateway started for the kind on ports found free, lines connected to the other gateway's
// lines, numbered frames, and ticks that wait until the other side's receive thread has
// delivered what was sent.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../mgtestutil.h"
#include "media/mgaggregatedformat.h"
#include "mgsockettest.h"
#include "platform/tickcount.h"
#include "testsupport/waituntil.h"

namespace mgtest {

// The RTP port of line 0 on the gateways whose lines own no sockets (DazuraVuvev and XRTP
// records address a line by it); nothing is bound there.
inline constexpr WORD kUnboundBasePort = 20000;

// A frame whose payload starts with a 16-bit counter and the line: the receiver can tell which
// it got and whose it is.
inline Bytes Numbered(BYTE type, size_t bytes, WORD n, WORD line, BYTE byte0 = 0) {
    Bytes payload(bytes, static_cast<BYTE>(0x10 + n % 7));
    payload[0] = static_cast<BYTE>(n >> 8);
    payload[1] = static_cast<BYTE>(n);
    payload[2] = static_cast<BYTE>(line);
    return Frame(byte0, type, payload);
}

struct Gateway {
    CSmartPtr<CMGManager> manager;
    std::vector<CSmartPtr<TestHandler>> handlers;  // one per line
    DWORD kind = 0;
    WORD peerPort = 0;  // where the other gateway sends this kind, and where this one sends from
    WORD basePort = kUnboundBasePort;

    ~Gateway() {
        if (manager) manager->Stop();
    }

    // Starts lines lines for kind (RTP type 6 with a DuderarIrarud port when plainToo is set),
    // trying other ports when one was taken meanwhile.
    bool Start(DWORD packetKind, DWORD lines, DWORD workers = 0, bool plainToo = false) {
        using namespace MGFormat;
        kind = packetKind;
        static char loopback[] = "127.0.0.1";
        static char* addresses[] = {loopback};
        for (int attempt = 0; attempt < 5; ++attempt) {
            manager = new CMGManager(lines);
            CMGStartParameters p;
            p.m_dwFrameMs = 20;
            p.m_pszLocalAddress = "127.0.0.1";
            p.m_dwRTPType = plainToo ? kKindRTPWithDuderarIrarud : kind;
            p.m_bT38OnRTPPort = TRUE;
            p.m_dwWorkerThreads = workers;
            p.m_dwLocalAddressCount = 1;
            p.m_ppszLocalAddresses = addresses;
            basePort = kUnboundBasePort;
            if (plainToo) {
                basePort = testsupport::FreeUdpPortRange(2 * lines, true);
                if (basePort == 0) continue;
            }
            p.m_wBasePort = basePort;
            const WORD port = testsupport::FreeUdpPort();
            if (kind == kKindDuderarIrarud) p.m_wDuderarIrarudPort = port;
            if (kind == kKindDazuraVuvev) p.m_wDazuraVuvevPort = port;
            if (kind == kKindXRTP) p.m_wXRTPPort = port;
            if (manager->Start(p) != 0) continue;
            const bool aggregatedSocket =
                kind == kKindAggregatedV1 || kind == kKindAggregatedV2 || kind == kKindSinglePort;
            peerPort = aggregatedSocket ? BoundPort(manager->GetAggregatedRTPSocket()) : port;
            handlers.clear();
            for (DWORD n = 0; n < lines; ++n) {
                handlers.emplace_back(new TestHandler);
                if (manager->SetDataChannel(static_cast<WORD>(n), CSmartPtr<CDataHandler>(handlers.back().Get())) != 0)
                    return false;
            }
            return true;
        }
        return false;
    }

    // Line line sends its kind to the same line of to, and expects it from there; plain RTP
    // lines of a gateway started with plainToo send to the other's line port.
    DWORD Connect(WORD line, const Gateway& to, DWORD coder, DWORD lineKind, BOOL cont = FALSE) {
        using namespace MGFormat;
        WORD port = to.peerPort;
        WORD remoteId = line;
        if (lineKind == kKindDazuraVuvev || lineKind == kKindXRTP) remoteId = static_cast<WORD>(to.basePort + 2 * line);
        if (lineKind == kKindRTP) port = static_cast<WORD>(to.basePort + 2 * line), remoteId = 0;
        const DWORD result = manager->StartDataSession(line, lineKind, 2, 1, "127.0.0.1", port, remoteId, "127.0.0.1",
                                                       port, remoteId, TRUE, coder, 0, 0, 0, 101, 101, 1, 1, cont, 1,
                                                       FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr);
        if (result != 0 || handlers[line]->enableCalls) return result;
        return manager->EnableDataChannel(line, line);
    }

    DWORD Received(WORD line) {
        SNMPStatistics s{};
        manager->GetSNMPStatistics(line, &s, FALSE);
        return s.dwReceived;
    }
};

// One tick of both gateways, then a wait (bounded) until each side's line watch has received
// at least records more packets or records: delivery goes through the receive threads.
inline void TickBoth(Gateway& a, Gateway& b, WORD watch, DWORD records) {
    const DWORD beforeA = a.Received(watch);
    const DWORD beforeB = b.Received(watch);
    a.manager->RecvData();
    a.manager->SendData();
    b.manager->RecvData();
    b.manager->SendData();
    // Delivery goes through the receive threads, which a loaded machine can hold back: a frame
    // still on its way when the next tick sends its successor may be played out of turn.
    testsupport::WaitUntil(
        [&] { return a.Received(watch) >= beforeA + records && b.Received(watch) >= beforeB + records; },
        testsupport::Millis(1000), testsupport::Millis(1));
}

// The numbers of the received voice frames of type that carry line, in the order received;
// a frame of another line fails the test.
inline std::vector<WORD> Numbers(TestHandler& handler, BYTE type, WORD line) {
    std::vector<WORD> out;
    for (const Bytes& f : handler.Received()) {
        if (f[1] != type || (f[0] & 0x0F) != 0 || f[2] < 3) continue;
        EXPECT_EQ(f[6], line) << "a frame of line " << int(f[6]) << " reached line " << line;
        out.push_back(static_cast<WORD>((f[4] << 8) | f[5]));
    }
    return out;
}

// Every number from the first received on, none missing, none twice, and at least most.
inline void ExpectInOrder(const std::vector<WORD>& numbers, size_t most, const std::string& what) {
    ASSERT_GE(numbers.size(), most) << what;
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<WORD>(numbers[i - 1] + 1)) << what << " at " << i;
}

}  // namespace mgtest
