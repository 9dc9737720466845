// The XRTP socket's demultiplexer.
#include "mgdemuxfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Type 4 is the only type, so RunDemuxFuzz gets a count of one.
    static const DWORD kTypes[] = {4};
    return RunDemuxFuzz(DemuxKind::XRTP, kTypes, 1, data, size);
}
