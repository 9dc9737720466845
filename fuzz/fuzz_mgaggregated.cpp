// The aggregated RTP sockets' demultiplexer: versions 1 and 2, control packets and any other
// first byte (RTP types 1 and 2), and single-port RTP (RTP type 10).
#include "mgdemuxfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DWORD kTypes[] = {1, 2, 10};
    return RunDemuxFuzz(DemuxKind::Aggregated, kTypes, 3, data, size);
}
