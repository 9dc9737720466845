// The DazuraVuvev sockets' demultiplexer, in its two-byte and one-byte port forms.
#include "mgdemuxfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DWORD kTypes[] = {7};
    return RunDemuxFuzz(DemuxKind::DazuraVuvev, kTypes, 1, data, size);
}
