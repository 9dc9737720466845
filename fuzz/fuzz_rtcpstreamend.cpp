// A line's stream end fed received RTCP, RTP and report ticks decoded from the input, on a
// gateway clock that the input moves. After every step: a report from a host that is not the
// peer changed nothing; a block whose LSR names none of the last reports built left the round
// trip as it was; the ring's position stays inside it; every record holds figures in their
// ranges; and each report built reads back with this side's SSRC, the clock's instant and the
// last sender report taken.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/cmgtermination.h"
#include "media/rtcppacket.h"
#include "platform/settingsstore.h"
#include "platform/socketaddress.h"
#include "platform/systemtime.h"
#include "toolkit/registry.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Empty() const { return m_p >= m_end; }
    uint8_t Byte() { return m_p < m_end ? *m_p++ : 0; }
    uint32_t Dword() { return (uint32_t(Byte()) << 24) | (uint32_t(Byte()) << 16) | (uint32_t(Byte()) << 8) | Byte(); }
    // At most n bytes of what is left.
    std::vector<uint8_t> Take(size_t n) {
        const size_t left = static_cast<size_t>(m_end - m_p);
        if (n > left) n = left;
        std::vector<uint8_t> out(m_p, m_p + n);
        m_p += n;
        return out;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_rtcpstreamend: %s\n", what);
    std::abort();
}

constexpr DWORD kRing = 8;
constexpr WORD kPeerPort = 40000;

DWORD Peer() {
    DWORD a = 0;
    ParseIPv4Address("127.0.0.1", &a);
    return a;
}

DWORD Foreign() {
    DWORD a = 0;
    ParseIPv4Address("192.0.2.7", &a);
    return a;
}

// A ring of kRing records, so that inputs wrap it: the stream end reads its size from the
// settings store when it is built.
void UseSmallRing() {
    static bool done = false;
    if (done) return;
    done = true;
    char path[] = "/tmp/fuzz_rtcpstreamend-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) Fail("no settings file");
    FILE* f = fdopen(fd, "w");
    std::fprintf(f,
                 "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\MediaGateway\\CurrentVersion]\n"
                 "\"MaxRTCPRecords\"=dword:%08x\n",
                 static_cast<unsigned>(kRing));
    std::fclose(f);
    CSettingsStore::Instance().UseFile(path);
    DeleteRegistryCache();
    std::remove(path);  // read once and held in memory
}

void CheckRecords(CMGTermination& t) {
    std::vector<RTCPRecord> records(kRing);
    DWORD count = kRing;
    // Reading the ring builds one more report: its record is checked with the rest.
    t.GetRTCPRecords(records.data(), &count, nullptr);
    if (count > kRing) Fail("more records than the ring holds");
    for (DWORD i = 0; i < count; ++i) {
        const RTCPRecord& r = records[i];
        if (r.dwSent > 1) Fail("direction out of range");
        if (r.bFractionLost > 255 || r.dwCumulativeNumberOfPacketsLost > 0xFFFFFF) Fail("loss out of range");
        if (r.dwRoundTripDelay > kRTCPMaxRoundTripMs) Fail("round trip above the limit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    Input in(data, size);
    const uint8_t mode = in.Byte();
    ULONGLONG now = (ULONGLONG(in.Dword()) * 1000000 + FILETIME_UNIX_EPOCH_US) * 10;
    CTestSystemClock clock(now);

    UseSmallRing();
    auto t = std::make_unique<CMGTermination>(0, TRUE, FALSE, 0, 50000, 0, nullptr, 0, 0, 184, nullptr, 10);
    CMediaGatewaySettings settings;
    settings.m_dwRTCPInterval = 80000;
    const DWORD kind = (mode & 1) ? 7 : 0;  // DazuraVuvev reads the far end's SSRC from its reports
    const DWORD direction = (mode & 2) ? 3 : 2;
    if (t->Start(kind, direction, 1, "127.0.0.1", kPeerPort, "127.0.0.1", kPeerPort, 0, 0, 160, 0, 0, 0, 0, 101, 101, 1,
                 1, 0, 1, 0x01020304, 0, &settings, 0, nullptr) != 0)
        Fail("start");  // a new stream end with valid addresses always starts

    DWORD lastSR = 0;
    DWORD ours[CMGTermination::kSentReportsKept] = {};  // the last reports built, as LSRs
    DWORD oursNext = 0;
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 4) {
        case 0: {  // a datagram on the RTCP socket, from the peer or another host
            const bool foreign = (op & 0x10) != 0;
            // The peer's RTCP port, or another port of the peer's host: on a plain RTP line
            // with a fixed peer, only the first is the peer's.
            const WORD port = (op & 0x20) ? static_cast<WORD>(40001 + op) : static_cast<WORD>(kPeerPort + 1);
            const bool otherStream = kind == 0 && direction == 2 && port != kPeerPort + 1;
            const std::vector<uint8_t> packet = in.Take(in.Byte() + 4u);
            DWORD figuresBefore[6];
            DWORD zero = 0;
            t->GetRTCPRecords(nullptr, &zero, figuresBefore);
            const DWORD result = t->ProcessRTCPPacket(packet.data(), static_cast<DWORD>(packet.size()),
                                                      foreign ? Foreign() : Peer(), port);
            DWORD figuresAfter[6];
            t->GetRTCPRecords(nullptr, &zero, figuresAfter);
            if ((foreign || otherStream) &&
                (result != 1 || std::memcmp(figuresBefore, figuresAfter, sizeof(figuresAfter)) != 0))
                Fail("a foreign report was taken");
            RTCPReceivedReport parsed;
            if (!foreign && !otherStream && result == 0) {
                if (ParseRTCPPacket(packet.data(), static_cast<DWORD>(packet.size()), &parsed) != kRTCPParsed)
                    Fail("took a report the reader refuses");
                if (parsed.bPacketType == kRTCPSenderReport)
                    lastSR = RTCPMiddleBits(parsed.dwNTPSeconds, parsed.dwNTPFraction);
                const DWORD lsr = parsed.block.dwLastSR;
                bool answersOurs = false;
                for (const DWORD o : ours) answersOurs = answersOurs || o == lsr;
                if (parsed.bHasBlock && lsr != 0 && !answersOurs && figuresAfter[3] != figuresBefore[3])
                    Fail("a block whose LSR names no report of ours set the round trip");
            }
            break;
        }
        case 1: {  // RTP from the peer
            const std::vector<uint8_t> packet = in.Take(in.Byte());
            t->RecvRTP(packet.data(), static_cast<DWORD>(packet.size()), Peer(), kPeerPort, TRUE);
            break;
        }
        case 2: {  // the gateway clock moves, forwards or back
            const uint32_t step = in.Dword();
            now += (op & 0x10) ? -static_cast<ULONGLONG>(step) : static_cast<ULONGLONG>(step);
            clock.Set(now);
            break;
        }
        default: {  // a report of ours
            BYTE report[CMGTermination::kMaxDatagram];
            const DWORD length = t->BuildRTCPReport(report);
            RTCPReceivedReport parsed;
            if (ParseRTCPPacket(report, length, &parsed) != kRTCPParsed) Fail("own report unreadable");
            DWORD seconds = 0, fraction = 0;
            GetNTPTime(&seconds, &fraction);
            if (parsed.dwNTPSeconds != seconds || parsed.dwNTPFraction != fraction) Fail("report not at the clock");
            const DWORD ssrc = (DWORD(parsed.abSSRC[0]) << 24) | (DWORD(parsed.abSSRC[1]) << 16) |
                               (DWORD(parsed.abSSRC[2]) << 8) | parsed.abSSRC[3];
            if (ssrc != t->GetSSRC()) Fail("report not from our SSRC");
            if (parsed.bHasBlock && parsed.block.dwLastSR != lastSR) Fail("LSR is not the last sender report");
            ours[oursNext] = RTCPMiddleBits(parsed.dwNTPSeconds, parsed.dwNTPFraction);
            oursNext = (oursNext + 1) % CMGTermination::kSentReportsKept;
            break;
        }
        }
        CheckRecords(*t);
    }
    return 0;
}
