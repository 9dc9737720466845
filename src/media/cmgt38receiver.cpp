// The receiving engine of the fax relay.
//
// Not built yet: T.38 reception and the fax frame playout come with the fax relay's own work.
// Until then received T.38 packets are refused and no fax frame is played.
#include "media/cmgt38receiver.h"

#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgt38receiver";
}

CMGT38Receiver::CMGT38Receiver() = default;

CMGT38Receiver::~CMGT38Receiver() = default;

void CMGT38Receiver::Restart() {}

DWORD CMGT38Receiver::ReceivePacket(const BYTE* packet, DWORD length) {
    (void)packet, (void)length;
    MG_WARNING("CMGT38Receiver::ReceivePacket: not built");
    return 1;
}

DWORD CMGT38Receiver::ReceivePassThrough(const BYTE* packet, DWORD length) {
    (void)packet, (void)length;
    MG_WARNING("CMGT38Receiver::ReceivePassThrough: not built");
    return 1;
}

DWORD CMGT38Receiver::GetNextFrame(DWORD frameSamples) {
    (void)frameSamples;
    return 1;
}
