// Feeds one fax receiver in pass-through a stream of UDPTL packets with playouts and restarts in between,
// and checks its invariants after every step. A packet that is queued plays out as a T.38
// packet frame holding the packet as received, except for the octets of a DIS in its primary
// IFP, whose rewrite only clears bits.
#include <cstring>

#include "t38fuzz.h"

namespace {

void CheckRelayed(CMGT38Receiver& rx, const std::vector<BYTE>& p) {
    if (rx.GetNextFrame(160) != 0) t38fuzz::Fail("a queued packet did not play out");
    const BYTE* f = rx.GetFrame();
    if (f[0] != 0 || f[1] != FaxSignal::kFrameTypeT38 || f[2] != p.size()) t38fuzz::Fail("pass-through frame header");
    T38::UDPTLHead head;
    if (!T38::ReadUDPTLHead(p.data(), static_cast<DWORD>(p.size()), &head))
        t38fuzz::Fail("queued a packet that does not parse");
    const BYTE* relayed = f + FaxSignal::kHeaderLength;
    // Outside the primary IFP's data, not a byte changes.
    const DWORD fixed = head.ifp + (head.ifpLength < 2 ? head.ifpLength : 2);
    if (std::memcmp(relayed, p.data(), fixed) != 0) t38fuzz::Fail("packet head changed");
    if (std::memcmp(relayed + head.end, p.data() + head.end, p.size() - head.end) != 0)
        t38fuzz::Fail("bytes after the primary IFP changed");
    for (DWORD i = fixed; i < head.end; ++i) {
        const BYTE was = p[i], now = relayed[i];
        if (was == now) continue;
        // DIS rewrites take capabilities away: V.8, error correction, two-dimensional coding, and
        // rate codes (13 to 12 or 4, 12 to 4) that only lose bits.
        if ((now & ~was) != 0) t38fuzz::Fail("a rewrite that sets bits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    t38fuzz::Run(data, size, [](CMGT38Receiver& rx, const std::vector<BYTE>& p) {
        // Every packet queued is played out and checked at once, so the queue is empty here.
        if (rx.GetQueue().GetUsed() != 0) t38fuzz::Fail("a frame was queued besides the packets relayed");
        const DWORD r = rx.ReceivePassThrough(p.data(), static_cast<DWORD>(p.size()));
        t38fuzz::Check(rx);
        if (r == 0 && p.size() >= 256) t38fuzz::Fail("a packet of 256 bytes or more was queued");
        if (r == 0) CheckRelayed(rx, p);
    });
    return 0;
}
