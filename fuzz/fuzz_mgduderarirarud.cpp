// The DuderarIrarud sockets' demultiplexer (RTP types 5 and 6: the datagram starts at byte 0).
#include "mgdemuxfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DWORD kTypes[] = {5, 6};
    return RunDemuxFuzz(DemuxKind::Aggregated, kTypes, 2, data, size);
}
