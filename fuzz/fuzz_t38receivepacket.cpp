// Feeds one fax receiver a stream of UDPTL packets (any sequence numbers, lengths, secondaries
// and IFPs, as they would come off the line's socket) with playouts and restarts in between,
// and checks its invariants after every step. Every primary and secondary IFP that lies within
// its packet also goes through the IFP field codec's round trip.
#include "t38fuzz.h"

namespace {

void RoundTripIFPs(const std::vector<BYTE>& p) {
    T38::UDPTLHead head;
    if (!T38::ReadUDPTLHead(p.data(), static_cast<DWORD>(p.size()), &head)) return;
    t38fuzz::CheckFieldRoundTrip(p.data() + head.ifp, head.ifpLength);
    DWORD pos = head.end;
    if (p.size() - pos < 2 || p[pos] != 0x00) return;
    const DWORD count = p[pos + 1];
    pos += 2;
    DWORD ifp = 0, length = 0;
    for (DWORD i = 0; i < count && T38::ReadIFP(p.data(), static_cast<DWORD>(p.size()), &pos, &ifp, &length); ++i)
        t38fuzz::CheckFieldRoundTrip(p.data() + ifp, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    t38fuzz::Run(data, size, [](CMGT38Receiver& rx, const std::vector<BYTE>& p) {
        rx.ReceivePacket(p.data(), static_cast<DWORD>(p.size()));
        RoundTripIFPs(p);
    });
    return 0;
}
