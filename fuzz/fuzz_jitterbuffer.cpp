// Drives one jitter buffer with a stream of operations decoded from the input (arrivals with
// any sequence number, timestamp, length and activity, fetches with any clock step, report
// reads and session restarts, with settings that switch insertion on) and checks the list's
// invariants and the report figures' ranges after every step.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/media/jitterinvariants.h"
#include "fuzzinput.h"
#include "media/dynamicjitterbuffer.h"

namespace {

// Aborting turns a broken check into a crash, which libFuzzer reports and saves along with the
// input.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// JitterListError returns an empty string when the list is consistent, and otherwise the text of
// what it found broken.
void Check(const DynamicJitterBuffer& jb) {
    const std::string error = JitterListError(jb);
    if (!error.empty()) Fail(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The pool holds 0 to 39 nodes, so a pool with no nodes at all is also tried.
    const DWORD nodes = in.Byte() % 40;  // small pools fill up often
    CMediaGatewaySettings settings;
    // 512 is the node size that the fetch check below holds lengths to; the low bit of the next
    // byte is the third argument.
    DynamicJitterBuffer jb(512, nodes, in.Byte() & 1, settings);
    jb.StartSession(&settings);
    jb.Restart(1);
    jb.SetAdaptation(1, 1);
    jb.StartRTCPStatistics();

    // The starting values come from the input, so a uint16_t wrap such as 65535 + 1 = 0 can happen
    // on the first arrival.
    uint16_t seq = in.Word();
    uint32_t ts = in.Dword();
    uint32_t clock = in.Dword();
    // The header sits at bytes 0 to 11 and the payload from byte 12; the largest payload, 559
    // bytes, ends at 571, inside the 1024.
    static uint8_t packet[1024];

    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {  // arrival: mostly near the previous number, sometimes anywhere
            const uint8_t kind = in.Byte();
            // The byte, cast to int8_t and divided by 4, moves seq by -32 to 31, so 0xF0 (-16)
            // steps back 4; kinds of 200 and up take any number.
            if (kind < 200)
                seq = static_cast<uint16_t>(seq + static_cast<int8_t>(in.Byte()) / 4);
            else
                seq = in.Word();
            // Bit 7 is set in every kind of 200 and up, so a jump in seq always brings any
            // timestamp; otherwise the step is 160 times -128 to 127, and a negative step wraps as
            // unsigned.
            ts += (kind & 0x80) ? in.Dword() : 160u * static_cast<int8_t>(in.Byte());
            const DWORD headerLength = (kind & 1) ? 12 : 0;
            const DWORD dataLength = in.Word() % 560;
            const WORD active = (kind >> 1) & 1;
            const DWORD r =
                jb.CopyInFrame(headerLength ? packet : nullptr, headerLength, packet + 12, dataLength, seq, ts, active);
            if (r == DynamicJitterBuffer::kFull) jb.Restart(DynamicJitterBuffer::kKeepLine);
            break;
        }
        case 4:
        case 5: {  // fetch
            const uint8_t step = in.Byte();
            // Step bytes of 250 and up (six of the 256) replace the 160 tick with any 32-bit step,
            // which may wrap the clock.
            clock += step < 250 ? 160u : in.Dword();
            BYTE* out = nullptr;
            DWORD length = 0;
            jb.CopyOutFrame(&out, &length, clock);
            if (length > 512) Fail("fetched more than a node holds");
            if (length > 0 && out == nullptr) Fail("data without a pointer");
            break;
        }
        case 6: {  // reads
            const uint8_t which = in.Byte() % 4;
            if (which == 0) {
                JitterReportBlock rb{};
                jb.GetReportBlock(&rb);
                // The RTCP cumulative-loss field is 24 bits wide, so a larger count cannot be
                // reported.
                if (rb.dwCumulativeLost > 0xFFFFFF) Fail("cumulative loss beyond 24 bits");
            } else if (which == 1) {
                JitterPeriodStatistics ps{};
                jb.GetPeriodStatistics(&ps);
                if (ps.dwMinJitter > ps.dwMaxJitter) Fail("period jitter minimum above maximum");
                if (ps.dwMinJitterBufferSize > ps.dwMaxJitterBufferSize) Fail("period depth minimum above maximum");
            } else if (which == 2) {
                MGSessionStatistics ss{};
                jb.GetSessionStatistics(&ss);
                if (ss.dwMaxWindowLost > 128) Fail("window loss beyond 128");
            } else {
                SNMPStatistics s{};
                jb.GetSNMPStatistics(&s, in.Byte() & 1);
                if (s.dwReceived > s.dwExpected) Fail("line figures: received above expected");
            }
            break;
        }
        default: {  // lifecycle and settings
            const uint8_t which = in.Byte() % 5;
            if (which == 0) {
                // The insertion and deletion timeouts get the ranges 0 to 3, 0 to 3, 0 to 7, 0 to
                // 29 and 0 to 119.
                settings.m_dwInsertPacketNotActiveTimeout = in.Byte() % 4;
                settings.m_dwInsertPacketActiveTimeout = in.Byte() % 4;
                settings.m_dwInsertPacketMinDelay = in.Byte() % 8;
                settings.m_dwDeletePacketReservedTimeout = in.Byte() % 30;
                settings.m_dwDeletePacketActiveTimeout = in.Byte() % 120;
                // An odd byte picks any 32-bit decay factor, including 0; an even one keeps 1024.
                settings.m_dwJitterDecayFactor = in.Byte() & 1 ? in.Dword() : 1024;
                jb.StartSession(&settings);
                // The new settings go in through StartSession, and then Restart gets any byte
                // value.
                jb.Restart(in.Byte());
            } else if (which == 1) {
                jb.Restart(DynamicJitterBuffer::kKeepLine);
            } else if (which == 2) {
                jb.SetAdaptation(in.Byte() & 1, in.Byte() & 1);
            } else if (which == 3) {
                jb.StartRTCPStatistics();
            } else {
                jb.ResetJitterEstimate();
            }
            break;
        }
        }
        Check(jb);
    }
    return 0;
}
