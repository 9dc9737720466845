// The SIP receive path after the socket: classification, the STUN answer, decoding, the
// mandatory-header checks, routing by Call-ID to lines, transactions and dialogs, new calls on
// free lines and the manager's fixed answers. The manager is never started, so everything it
// sends fails at its closed socket, which the path must survive as well.
//
// Invariants after every input, once every call line is released: no line is in use and the
// Call-ID table is empty (what a line registered, its release removed).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"

namespace {

constexpr int kLines = 4;

SIPManager& Manager() {
    static SIPManager* manager = new SIPManager(kLines, 5060, "", "", TRUE, FALSE, FALSE, FALSE, "");
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 3071) return 0;  // the receive path reads at most 3071 bytes
    SIPManager& m = Manager();
    char buffer[3072];
    std::memcpy(buffer, data, size);
    m.HandleDatagram(buffer, static_cast<int>(size), 0x0100007Fu, 5070);
    m.ProcessTransactionTimers();
    for (WORD line = 0; line < kLines; ++line)
        if (m.IsLocked(line)) m.GetLine(line)->Release();
    if (m.GetLinesInUse() != 0) std::abort();
    if (m.GetCallIDEntryCount() != 0) std::abort();
    return 0;
}
