// The demultiplexers of the shared receive sockets: each splits one datagram, from any sender,
// into the records of the individual lines and hands every record to a sink, in datagram
// order. A record is handed over only once its header fits in it, it fits in the datagram and
// its line is one of the gateway's; the first bad record ends the datagram (reported, result
// 1), the records before it having been handed over and those after it lost.
//
// The overhead handed with each record is its share of the datagram's overhead in bits: the
// datagram's own header bytes x 8 plus 224 bits of IP and UDP headers, divided by the number
// of records.
//
// Nothing here allocates or takes a lock; the sink decides what a delivery costs.
#pragma once

#include "media/mgaggregatedformat.h"
#include "platform/wintypes.h"

class IMGRecordSink {
public:
    virtual ~IMGRecordSink() = default;
    // An aggregated RTP record (header included) for line; version 1 or 2, timestamp the v2
    // datagram's (0 for v1).
    virtual void OnAggregatedRTP(WORD line, const BYTE* record, DWORD length, DWORD address, WORD port, DWORD version,
                                 DWORD timestamp, DWORD overhead) = 0;
    // A DuderarIrarud record (header included) for line.
    virtual void OnDuderarIrarud(WORD line, const BYTE* record, DWORD length, DWORD address, WORD port,
                                 DWORD overhead) = 0;
    // A DazuraVuvev record for line, its payload inside the datagram.
    virtual void OnDazuraVuvev(WORD line, const MGFormat::DazuraVuvevRecord& record, DWORD address, WORD port,
                               DWORD overhead) = 0;
    // The packet of an XRTP record (after its 4-byte record header) for line.
    virtual void OnXRTP(WORD line, const BYTE* packet, DWORD length, DWORD address, WORD port) = 0;
    // A datagram of kind 3 (control packet), any length.
    virtual void OnControlPacket(const BYTE* data, DWORD length, DWORD address, WORD port) = 0;
    // A single-port RTP datagram, whose line the sink finds from its source.
    virtual void OnSinglePort(const BYTE* data, DWORD length, DWORD address, WORD port) = 0;
};

struct MGDemuxSettings {
    DWORD dwRTPType = 0;        // decides how ProcessAggregatedPacket reads a datagram
    DWORD dwNumberOfLines = 0;  // a record's line must be below it
    WORD wBasePort = 0;         // the RTP port of line 0 (DazuraVuvev, XRTP)
    DWORD dwPortOffset = 2;     // distance between the RTP ports of consecutive lines
};

// Plain RTP datagrams counted as 12 bytes of header and 28 of IP and UDP: 320 bits.
inline constexpr DWORD kMGSinglePortOverhead = 320;

// The line of an RTP port: (port - base) / offset. FALSE for a port below the base, a line not
// below the number of lines, or an offset of 0 (no division takes place).
bool MGLineFromPort(WORD port, WORD basePort, DWORD portOffset, DWORD numberOfLines, WORD* line);

// The aggregated RTP and DuderarIrarud sockets' demultiplexer. RTP type 10: the datagram is
// single-port RTP; RTP types 5 and 6: DuderarIrarud from byte 0; any other: the kind is byte 0
// (1 and 2 aggregated RTP, 3 a control packet, 5 DuderarIrarud) and the datagram starts after
// it. Address in network order, port in host order. 0, or 1 when the datagram or a record was
// refused.
DWORD MGDemuxAggregatedPacket(const MGDemuxSettings& settings, const BYTE* data, DWORD length, DWORD address, WORD port,
                              IMGRecordSink& sink);
// The DazuraVuvev sockets' demultiplexer: 0, or 1 when refused.
DWORD MGDemuxDazuraVuvevPacket(const MGDemuxSettings& settings, const BYTE* data, DWORD length, DWORD address,
                               WORD port, IMGRecordSink& sink);
// The XRTP socket's demultiplexer: 0, or 1 when refused.
DWORD MGDemuxXRTPPacket(const MGDemuxSettings& settings, const BYTE* data, DWORD length, DWORD address, WORD port,
                        IMGRecordSink& sink);
