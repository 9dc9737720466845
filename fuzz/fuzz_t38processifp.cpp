// Feeds one fax receiver a stream of IFPs (indicators, V.21 HDLC, page data and ECM fields of
// any shape) with playouts and restarts in between, and checks its invariants after every step;
// every IFP also goes through the IFP field codec's round trip.
#include "t38fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    t38fuzz::Run(data, size, [](CMGT38Receiver& rx, const std::vector<BYTE>& ifp) {
        rx.ProcessIFP(ifp.data(), static_cast<DWORD>(ifp.size()));
        t38fuzz::CheckFieldRoundTrip(ifp.data(), static_cast<DWORD>(ifp.size()));
    });
    return 0;
}
