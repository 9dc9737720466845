// Shared body of the demultiplexer fuzz targets: the first two input bytes choose the
// settings (RTP type, number of lines, base port and port offset, a port offset of 0
// included), the rest is one datagram from any sender. Every record handed over must satisfy
// the demultiplexer oracle; anything else aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/media/demuxoracle.h"

inline int RunDemuxFuzz(DemuxKind kind, const DWORD* rtpTypes, size_t rtpTypeCount, const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    MGDemuxSettings s;
    s.dwRTPType = rtpTypes[data[0] % rtpTypeCount];
    s.dwNumberOfLines = 1u + (data[1] & 0x3F) * 8u;
    s.wBasePort = (data[0] & 0x80) ? 0x2700 : 20000;
    s.dwPortOffset = (data[1] >> 6);  // 0 to 3
    const BYTE* datagram = data + 2;
    const DWORD length = static_cast<DWORD>(size - 2);
    RecordingSink sink;
    DWORD result = 1;
    switch (kind) {
    case DemuxKind::Aggregated: result = MGDemuxAggregatedPacket(s, datagram, length, 0x0100007F, 4000, sink); break;
    case DemuxKind::DazuraVuvev: result = MGDemuxDazuraVuvevPacket(s, datagram, length, 0x0100007F, 4000, sink); break;
    case DemuxKind::XRTP: result = MGDemuxXRTPPacket(s, datagram, length, 0x0100007F, 4000, sink); break;
    }
    const std::string error = DemuxOracleError(kind, s, datagram, length, result, sink.m_deliveries);
    if (!error.empty()) {
        std::fprintf(stderr, "demultiplexer oracle: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
