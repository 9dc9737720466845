#include "media/dynamicjitterbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "toolkit/eventlog.h"

namespace {

constexpr const char* kModule = "MediaGateway";
constexpr const char* kSourceFile = "dynamicjitterbuffer";
constexpr DWORD kSeverityError = 0xC0000002;

using jitter::SeqLess;
using jitter::SeqLessEq;

// A packet this many numbers ahead or more is not given slots for the numbers in between: the
// list starts again at it (more than this many back restarts the stream).
constexpr DWORD kMaxJump = 30;
// A jump ahead below this (RFC 3550's MAX_DROPOUT) is a burst of lost packets in the same
// stream; from here on it is a new stream.
constexpr DWORD kMaxDropout = 3000;
// A change of the transit (arrival clock - timestamp) between two packets of this many samples
// (10 s) or more is a jump of the sender's timestamps, not delay: the estimate starts again.
constexpr DWORD kTimestampJump = 80000;
constexpr DWORD kSequenceCycle = 65536;  // one turn of the 16-bit RTP numbers
constexpr WORD kSequenceHalf = 0x8000;   // distances from here on point backwards
// A pause between fetches of this many samples or more does not move the buffer clock.
constexpr DWORD kMaxClockStep = 2400;
// Every packet is taken as 160 samples (20 ms) in the estimate of the jitter in packets.
constexpr DWORD kSamplesPerPacket = 160;
// The extremes of the transit creep towards each other by 1/2^18 of the envelope (and one
// sample) at every packet that does not push them out.
using jitter::kEnvelopeShift;
constexpr DWORD kCreepShift = 18;
// The nodes' blocks start on cache lines.
constexpr std::size_t kCacheLine = 64;
// Transits are kept this far from the ends of the 32-bit range by moving their offset.
constexpr LONG kWrapGuard = 0x40000000;
// The playout keeps this many packets beyond the estimate before it drops inserted frames.
constexpr DWORD kInsertedHeadroom = 2;

// The "jitter buffer is full" reports: with no node left for the first packet of an empty
// list, while a packet goes in before the head or behind the tail, and while a fetch fills
// a gap in front of the head. Each text takes the line number and the figures given with it.
constexpr const char kFullWhenEmpty[] =
    "Line %d, jitter buffer is full, CopyInFrameCount=%d, CopyOutFrameCount=%d, "
    "THIS SHOULD NOT HAPPEN - THE JITTER BUFFER SHOULD BE EMPTY";
constexpr const char kFullAtFirst[] =
    "Line %d, jitter buffer is full, CopyInFrameCount=%d, CopyOutFrameCount=%d, "
    "FirstPacketSequenceNumber=%d, CurrentRecvSequenceNumber=%d";
constexpr const char kFullAtLast[] =
    "Line %d, jitter buffer is full, CopyInFrameCount=%d, CopyOutFrameCount=%d, "
    "LastPacketSequenceNumber=%d, CurrentRecvSequenceNumber=%d";
constexpr const char kFullAtFetch[] =
    "Line %d, jitter buffer is full, CopyInFrameCount=%d, CopyOutFrameCount=%d, "
    "FirstPacketSequenceNumber=%d, m_dwMaxFetchSequenceNumber=%d";

// The number of conversions of a report text, "%%" not counted.
constexpr int Conversions(const char* text) {
    int n = 0;
    for (; *text; ++text) {
        if (*text != '%') continue;
        if (text[1] == '%') {
            ++text;
            continue;
        }
        ++n;
    }
    return n;
}
static_assert(Conversions(kFullWhenEmpty) == 3, "line and two figures");
static_assert(Conversions(kFullAtFirst) == 5 && Conversions(kFullAtLast) == 5 && Conversions(kFullAtFetch) == 5,
              "line and four figures");

// Every report of the buffer goes to the media gateway's report entry point.
template <class... Args>
void Report(int line, const char* format, const Args&... args) {
    WriteEventLogStub(kModule, kSeverityError, kSourceFile, line, nullptr, nullptr, 0, format, args...);
}

CMediaGatewaySettings StoreSettings() {
    CMediaGatewaySettings settings;
    settings.Read(kModule, nullptr, TRUE);
    return settings;
}

inline LONG Saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DynamicJitterPacket

DynamicJitterPacket::DynamicJitterPacket(DWORD capacity)
    : m_dwCapacity(capacity), m_pOwnData(new BYTE[capacity > 0 ? capacity : 1]), m_pData(m_pOwnData.get()) {}

void DynamicJitterPacket::Link(DynamicJitterPacket* next, DynamicJitterPacket* prev) {
    m_pNext = next;
    m_pPrev = prev;
    if (next) next->m_pPrev = this;
    if (prev) prev->m_pNext = this;
}

DWORD DynamicJitterPacket::Claim(State state, DWORD sequence, DynamicJitterPacket* next, DynamicJitterPacket* prev) {
    if (m_wState != Free) return kNotFree;
    m_wState = state;
    m_dwSequence = sequence;
    m_wActive = 0;
    m_dwLength = 0;
    Link(next, prev);
    return kOk;
}

DWORD DynamicJitterPacket::Reserve(DWORD sequence, DynamicJitterPacket* next, DynamicJitterPacket* prev) {
    return Claim(Reserved, sequence, next, prev);
}

DWORD DynamicJitterPacket::MarkInserted(DWORD sequence, DynamicJitterPacket* next, DynamicJitterPacket* prev) {
    return Claim(Inserted, sequence, next, prev);
}

// Header and data together must fit: a 12-byte rebuilt header in front of a full-size frame
// would otherwise run past the end of the buffer.
DWORD DynamicJitterPacket::CheckFits(DWORD headerLength, DWORD dataLength) const {
    if (static_cast<uint64_t>(headerLength) + dataLength <= m_dwCapacity) return kOk;
    Report(__LINE__, "DynamicJitterPacket::CopyInPacket failed, packet size(%d) > max size (%d)",
           headerLength + dataLength, m_dwCapacity);
    return kTooLong;
}

void DynamicJitterPacket::Store(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength,
                                DWORD sequence, DWORD timestamp, WORD active) {
    m_wState = Filled;
    m_dwSequence = sequence;
    m_dwTimestamp = timestamp;
    m_wActive = active;
    m_dwLength = headerLength + dataLength;
    if (headerLength) std::memcpy(m_pData, header, headerLength);
    if (dataLength) std::memcpy(m_pData + headerLength, data, dataLength);
}

DWORD DynamicJitterPacket::CopyInPacket(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength,
                                        DWORD sequence, DWORD timestamp, WORD active, DynamicJitterPacket* next,
                                        DynamicJitterPacket* prev) {
    if (m_wState == Filled) {
        Report(__LINE__, "DynamicJitterPacket::CopyInPacket failed, packet is used");
        return kInUse;
    }
    if (CheckFits(headerLength, dataLength) != kOk) return kTooLong;
    Store(header, headerLength, data, dataLength, sequence, timestamp, active);
    Link(next, prev);
    return kOk;
}

DWORD DynamicJitterPacket::FillPacket(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength,
                                      DWORD sequence, DWORD timestamp, WORD active) {
    if (m_wState != Reserved) {
        Report(__LINE__, "DynamicJitterPacket::FillPacket failed, packet is not reserved");
        return kNotReserved;
    }
    if (m_dwSequence != sequence) {
        Report(__LINE__, "DynamicJitterPacket::CopyInPacket failed, sequence number doesn't match %d != %d",
               m_dwSequence, sequence);
        return kWrongSequence;
    }
    if (CheckFits(headerLength, dataLength) != kOk) return kTooLong;
    Store(header, headerLength, data, dataLength, sequence, timestamp, active);
    return kOk;
}

DWORD DynamicJitterPacket::Read(BYTE** data, DWORD* length) {
    switch (m_wState) {
    case Filled:
        *data = m_pData;
        *length = m_dwLength;
        return kOk;
    case Reserved:
    case Inserted: *length = 0; return kOk;
    case Deleted: return kDeletedNode;
    default: return kNotFree;
    }
}

void DynamicJitterPacket::Clear() {
    m_wState = Free;
    m_dwSequence = 0;
    m_dwTimestamp = 0;
    m_dwLength = 0;
    m_wActive = 0;
    m_pNext = nullptr;
    m_pPrev = nullptr;
}

// ---------------------------------------------------------------------------------------------
// DynamicJitterBuffer: construction and the node pool

DynamicJitterBuffer::DynamicJitterBuffer(DWORD capacity, DWORD numberOfNodes, DWORD logLevel,
                                         const CMediaGatewaySettings& settings)
    : m_settings(settings), m_dwCapacity(capacity), m_dwLogLevel(logLevel) {
    const DWORD count = numberOfNodes > 0 ? numberOfNodes : 1;
    const std::size_t header = (sizeof(DynamicJitterPacket) + kCacheLine - 1) / kCacheLine * kCacheLine;
    const std::size_t stride = (header + (capacity > 0 ? capacity : 1) + kCacheLine - 1) / kCacheLine * kCacheLine;
    m_pPool.reset(static_cast<BYTE*>(::operator new[](stride* count, std::align_val_t(kCacheLine))));
    m_dwNodeStride = static_cast<DWORD>(stride);
    for (DWORD i = 0; i < count; ++i) {
        BYTE* at = m_pPool.get() + stride * i;
        DynamicJitterPacket* node = new (at) DynamicJitterPacket(capacity, at + header);
        ++m_dwNodeCount;
        node->m_pNext = m_pFree;
        m_pFree = node;
        ++m_dwFreeCount;
    }
}

void DynamicJitterBuffer::PoolDelete::operator()(BYTE* pool) const {
    ::operator delete[](pool, std::align_val_t(kCacheLine));
}

DynamicJitterBuffer::DynamicJitterBuffer(DWORD capacity, DWORD numberOfNodes, DWORD logLevel)
    : DynamicJitterBuffer(capacity, numberOfNodes, logLevel, StoreSettings()) {}

DynamicJitterBuffer::~DynamicJitterBuffer() {
    for (DWORD i = 0; i < m_dwNodeCount; ++i)
        reinterpret_cast<DynamicJitterPacket*>(m_pPool.get() + std::size_t(m_dwNodeStride) * i)->~DynamicJitterPacket();
}

DynamicJitterPacket* DynamicJitterBuffer::TakeNode() {
    DynamicJitterPacket* node = m_pFree;
    if (!node) return nullptr;
    m_pFree = node->m_pNext;
    node->m_pNext = nullptr;
    --m_dwFreeCount;
    ++m_dwDepth;
    return node;
}

void DynamicJitterBuffer::ReturnNode(DynamicJitterPacket* node) {
    node->Clear();
    node->m_pNext = m_pFree;
    m_pFree = node;
    ++m_dwFreeCount;
    --m_dwDepth;
}

void DynamicJitterBuffer::ReleaseNode(DynamicJitterPacket* node) {
    DynamicJitterPacket* next = node->m_pNext;
    DynamicJitterPacket* prev = node->m_pPrev;
    if (prev)
        prev->m_pNext = next;
    else
        m_pHead = next;
    if (next)
        next->m_pPrev = prev;
    else
        m_pTail = prev;
    ReturnNode(node);
    if (m_dwDepth == 0) m_pHead = m_pTail = nullptr;
}

void DynamicJitterBuffer::ReleaseAll() {
    while (m_pHead) ReleaseNode(m_pHead);
}

template <class... Figures>
void DynamicJitterBuffer::ReportFull(int line, const char* format, Figures... figures) {
    if (m_dwLogLevel < 1) return;
    Report(line, format, static_cast<int>(m_wLine), figures...);
}

// ---------------------------------------------------------------------------------------------
// Sequence tracking and the jitter estimate

void DynamicJitterBuffer::StartStream(WORD sequence) {
    // The number before the first one, modulo 2^32: expected = highest - base counts the first
    // packet too, also for a stream that begins at 0.
    const DWORD base = static_cast<DWORD>(sequence) - 1;
    m_statistics.OnStreamStart(m_dwHighestSequenceNumber, base);
    m_bStartOnNext = false;
    m_dwProbation = 1;
    m_dwStreamState = kProbation;
    m_dwHighestSequenceNumber = sequence;
    m_dwCurrentSequenceNumber = sequence;
    m_dwMaxFetchSequenceNumber = base;
    m_dwLastPlayedSequenceNumber = base;
}

DynamicJitterBuffer::Track DynamicJitterBuffer::TrackSequence(WORD sequence, DWORD timestamp) {
    m_statistics.OnPacket();

    if (m_dwStreamState == kNoStream) {
        StartStream(sequence);
    } else if (m_bStartOnNext) {
        Reset();
        StartStream(sequence);
    } else if (m_dwStreamState == kProbation) {
        if (sequence == static_cast<WORD>(m_dwHighestSequenceNumber + 1)) {
            ++m_dwHighestSequenceNumber;
            ++m_dwCurrentSequenceNumber;
            if (--m_dwProbation == 0) {
                m_dwMaxFetchSequenceNumber = m_dwCurrentSequenceNumber - 1;
                m_dwLastPlayedSequenceNumber = m_dwCurrentSequenceNumber - 1;
                m_dwStreamState = kRunning;
            }
        } else {
            StartStream(sequence);
        }
    } else {
        const WORD d = static_cast<WORD>(sequence - static_cast<WORD>(m_dwHighestSequenceNumber));
        if (d == 0) {
            m_statistics.OnDuplicate();
            return Track::Duplicate;
        }
        if (d < kMaxJump) {
            m_dwHighestSequenceNumber += d;
            m_dwCurrentSequenceNumber = m_dwHighestSequenceNumber;
            UpdateEstimate(timestamp);
        } else if (d < kMaxDropout) {
            // A burst of lost packets: the numbers in between count as expected and lost, as
            // for a short gap. Their slots are not worth reserving: the list starts again at
            // this packet, which plays next, and the stream's figures go on.
            m_dwHighestSequenceNumber += d;
            m_dwCurrentSequenceNumber = m_dwHighestSequenceNumber;
            ReleaseAll();
            m_dwMaxFetchSequenceNumber = m_dwCurrentSequenceNumber - 1;
            UpdateEstimate(timestamp);
        } else if (d >= kSequenceCycle - kMaxJump) {
            m_statistics.OnOutOfOrder();
            const WORD e = static_cast<WORD>(sequence - static_cast<WORD>(m_dwCurrentSequenceNumber));
            if (e < kSequenceHalf)
                m_dwCurrentSequenceNumber += e;
            else
                m_dwCurrentSequenceNumber -= kSequenceCycle - e;
            UpdateEstimate(timestamp);
        } else {
            Reset();
            StartStream(sequence);
        }
    }
    m_statistics.OnSequence(sequence, m_dwStreamState == kRunning);
    return Track::Placed;
}

void DynamicJitterBuffer::UpdateEstimate(DWORD timestamp) {
    // Transit of this packet against the buffer clock; the offset keeps it away from the ends
    // of the 32-bit range.
    LONG transit = static_cast<LONG>(m_dwClock - timestamp - m_dwTransitOffset);
    // The sender's timestamps jumped (a new time base under the same SSRC): the spread of the
    // old and new transits is no jitter, and the depth would follow it without end. The
    // estimate starts again from this packet.
    if (m_bHaveTransit) {
        const int64_t change = static_cast<int64_t>(transit) - m_lLastTransit;
        if (change >= static_cast<int64_t>(kTimestampJump) || -change >= static_cast<int64_t>(kTimestampJump)) {
            ResetJitterEstimate();
            transit = static_cast<LONG>(m_dwClock - timestamp);
        }
    }
    m_bHaveTransit = true;

    const int64_t creep = static_cast<int64_t>(m_lEnvelope >> kCreepShift) + 1;
    if (transit < m_lMinTransit)
        m_lMinTransit = transit;
    else
        m_lMinTransit = Saturate(m_lMinTransit + creep);
    if (transit > m_lMaxTransit)
        m_lMaxTransit = transit;
    else
        m_lMaxTransit = Saturate(m_lMaxTransit - creep);

    const int64_t spread = static_cast<int64_t>(m_lMaxTransit) - m_lMinTransit;
    if (spread >= 0 && spread > (m_lEnvelope >> kEnvelopeShift))
        m_lEnvelope = Saturate(spread << kEnvelopeShift);
    else if (m_lEnvelope > 0)
        m_lEnvelope = Saturate(static_cast<int64_t>(m_lEnvelope) - m_settings.m_dwJitterDecayFactor);

    // The spread in whole packets, rounded to the nearest.
    const int64_t rounded = static_cast<int64_t>(m_lEnvelope >> kEnvelopeShift) + kSamplesPerPacket / 2;
    m_dwJitterEstimate =
        (m_dwSamplesPerPacket == 0 || rounded <= 0) ? 0 : static_cast<DWORD>(rounded / kSamplesPerPacket);

    if (transit > kWrapGuard || transit < -kWrapGuard) {
        const LONG move = transit > 0 ? kWrapGuard : -kWrapGuard;
        m_dwTransitOffset += static_cast<DWORD>(move);
        transit -= move;
        m_lMinTransit = Saturate(static_cast<int64_t>(m_lMinTransit) - move);
        m_lMaxTransit = Saturate(static_cast<int64_t>(m_lMaxTransit) - move);
    }

    m_lLastTransit = transit;
    m_statistics.OnArrival(m_dwClock - timestamp, m_dwDepth);
}

// ---------------------------------------------------------------------------------------------
// Packets in

DWORD DynamicJitterBuffer::PlaceOutside(bool inFront, const Arrival& p, DWORD current) {
    const DWORD edge = inFront ? m_pHead->m_dwSequence : m_pTail->m_dwSequence;
    auto full = [&] {
        ReportFull(__LINE__, inFront ? kFullAtFirst : kFullAtLast, m_dwCopyInFrameCount, m_statistics.GetFetches(),
                   edge, current);
        return kFull;
    };
    // The new end of the list; a node in front lowers the fetch number below it, so that it
    // plays next.
    auto attach = [&](DynamicJitterPacket* node) {
        if (!inFront) {
            m_pTail = node;
            return;
        }
        m_pHead = node;
        if (!SeqLess(node->m_dwSequence, m_dwMaxFetchSequenceNumber))
            m_dwMaxFetchSequenceNumber = node->m_dwSequence - 1;
    };
    const DWORD step = inFront ? static_cast<DWORD>(-1) : 1u;
    for (DWORD s = edge + step; s != current; s += step) {
        DynamicJitterPacket* node = TakeNode();
        if (!node) return full();
        node->Reserve(s, inFront ? m_pHead : nullptr, inFront ? nullptr : m_pTail);
        attach(node);
    }
    DynamicJitterPacket* node = TakeNode();
    if (!node) return full();
    if (node->CopyInPacket(p.header, p.headerLength, p.data, p.dataLength, current, p.timestamp, p.active,
                           inFront ? m_pHead : nullptr, inFront ? nullptr : m_pTail) != DynamicJitterPacket::kOk) {
        ReturnNode(node);
        return 0;
    }
    attach(node);
    return 0;
}

DWORD DynamicJitterBuffer::CopyInFrame(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength,
                                       WORD sequence, DWORD timestamp, WORD active) {
    ++m_dwCopyInFrameCount;
    m_statistics.OnDepth(m_dwDepth);

    if (TrackSequence(sequence, timestamp) == Track::Duplicate) return 0;

    const DWORD current = m_dwCurrentSequenceNumber;
    // Not newer than what already went out: a second copy of the last packet played is late
    // too, so that it cannot play twice.
    if (SeqLessEq(current, m_dwLastPlayedSequenceNumber)) {
        ++m_dwLateCount;
        return 0;
    }

    const Arrival packet{header, headerLength, data, dataLength, timestamp, active};
    if (!m_pHead) {
        DynamicJitterPacket* node = TakeNode();
        if (!node) {
            ReportFull(__LINE__, kFullWhenEmpty, m_dwCopyInFrameCount, m_statistics.GetFetches());
            return kFull;
        }
        if (node->CopyInPacket(header, headerLength, data, dataLength, current, timestamp, active, nullptr, nullptr) !=
            DynamicJitterPacket::kOk) {
            ReturnNode(node);
            return 0;
        }
        m_pHead = m_pTail = node;
        return 0;
    }

    const DWORD first = m_pHead->m_dwSequence;
    if (SeqLess(current, first)) return PlaceOutside(true, packet, current);
    if (SeqLess(m_pTail->m_dwSequence, current)) return PlaceOutside(false, packet, current);

    // Inside the list: search from the nearer end.
    DynamicJitterPacket* node = nullptr;
    if (SeqLess(current, first + m_dwDepth / 2)) {
        for (node = m_pHead; node && node->m_dwSequence != current; node = node->m_pNext) {
        }
    } else {
        for (node = m_pTail; node && node->m_dwSequence != current; node = node->m_pPrev) {
        }
    }
    if (!node) return kNotFound;
    node->FillPacket(header, headerLength, data, dataLength, current, timestamp, active);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Packets out

DWORD DynamicJitterBuffer::CopyOutFrame(BYTE** data, DWORD* length, DWORD clock) {
    m_statistics.OnFetch();
    m_statistics.OnDepth(m_dwDepth);

    const DWORD step = clock - m_dwLastFetchClock;
    m_dwLastFetchClock = clock;
    if (step < kMaxClockStep) m_dwClock += step;

    ++m_dwInsertTimer;
    ++m_dwDeleteTimer;

    *length = 0;
    if (!m_pHead) {
        m_statistics.OnEmptyFetch();
        ++m_dwMaxFetchSequenceNumber;
        return 0;
    }

    // Extra frames at the head are not worth playing while the buffer is deeper than needed.
    while (m_dwDepth > m_dwJitterEstimate + kInsertedHeadroom && m_pHead->m_wState == DynamicJitterPacket::Inserted)
        ReleaseNode(m_pHead);

    const DWORD due = m_dwMaxFetchSequenceNumber + 1;
    if (m_pHead->m_wState == DynamicJitterPacket::Inserted) {
        ++m_dwInsertedPlayedCount;
    } else if (m_pHead->m_dwSequence == due) {
        if (m_dwAdaptationEnabled) Adapt();
    } else if (SeqLess(due, m_pHead->m_dwSequence)) {
        // A gap in front of the head that no packet announced: a slot for each number.
        const DWORD first = m_pHead->m_dwSequence;
        for (DWORD s = first - 1; !SeqLess(s, due); --s) {
            DynamicJitterPacket* node = TakeNode();
            if (!node) {
                ReportFull(__LINE__, kFullAtFetch, m_dwCopyInFrameCount, m_statistics.GetFetches(), first,
                           m_dwMaxFetchSequenceNumber);
                m_statistics.OnEmptyFetch();
                return kFull;
            }
            node->Reserve(s, m_pHead, nullptr);
            m_pHead = node;
        }
    } else {
        m_dwMaxFetchSequenceNumber = m_pHead->m_dwSequence - 1;
    }

    while (m_pHead && m_pHead->m_wState == DynamicJitterPacket::Deleted) {
        m_dwMaxFetchSequenceNumber = m_pHead->m_dwSequence;
        if (m_pHead->m_dwLength > 0) m_dwLastPlayedSequenceNumber = m_pHead->m_dwSequence;
        ReleaseNode(m_pHead);
    }

    DWORD result;
    if (m_pHead) {
        DynamicJitterPacket* node = m_pHead;
        result = node->Read(data, length);
        if (result == DynamicJitterPacket::kOk) {
            m_dwMaxFetchSequenceNumber = node->m_dwSequence;
            if (*length > 0) {
                m_dwLastPlayedSequenceNumber = node->m_dwSequence;
                m_statistics.OnPlayed(node->m_dwSequence);
            }
            ReleaseNode(node);
        } else {
            *length = 0;
            ++m_dwMaxFetchSequenceNumber;
        }
    } else {
        ++m_dwMaxFetchSequenceNumber;
        result = kNoNode;
    }
    if (*length == 0) m_statistics.OnEmptyFetch();
    return result;
}

void DynamicJitterBuffer::Adapt() {
    const CMediaGatewaySettings& s = m_settings;
    const uint64_t j = m_dwJitterEstimate;
    const uint64_t n = m_dwDepth;

    if (n < j * s.m_dwInsertPacketFactor + s.m_dwInsertPacketMinDelay && s.m_dwInsertPacketNotActiveTimeout > 0 &&
        m_dwInsertTimer > s.m_dwInsertPacketNotActiveTimeout) {
        if (!m_pFree) return;
        DynamicJitterPacket* after = nullptr;
        for (DynamicJitterPacket* p = m_pHead; p; p = p->m_pNext) {
            if (p->m_wState == DynamicJitterPacket::Filled && p->m_wActive == 0) {
                after = p;
                break;
            }
        }
        if (!after) {
            if (!(m_pTail && m_dwAdaptActiveFrames && s.m_dwInsertPacketActiveTimeout > 0 &&
                  m_dwInsertTimer > s.m_dwInsertPacketActiveTimeout))
                return;
            after = m_pTail;
        }
        m_dwInsertTimer = 0;
        DynamicJitterPacket* node = TakeNode();
        node->MarkInserted(after->m_dwSequence, after->m_pNext, after);
        if (m_pTail == after) m_pTail = node;
        return;
    }

    if (!(n > j * s.m_dwDeletePacketFactor + s.m_dwDeletePacketMinDelay && s.m_dwDeletePacketNotActiveTimeout > 0 &&
          m_dwDeleteTimer > s.m_dwDeletePacketNotActiveTimeout))
        return;

    // The silent candidate is the second of two filled, inactive nodes in a row; the reserved
    // candidate the first reserved slot before it.
    DynamicJitterPacket* silent = nullptr;
    DynamicJitterPacket* reserved = nullptr;
    bool previousSilent = false;
    for (DynamicJitterPacket* p = m_pHead; p; p = p->m_pNext) {
        const bool isSilent = p->m_wState == DynamicJitterPacket::Filled && p->m_wActive == 0;
        if (isSilent && previousSilent) {
            silent = p;
            break;
        }
        if (!reserved && p->m_wState == DynamicJitterPacket::Reserved) reserved = p;
        previousSilent = isSilent;
    }

    DynamicJitterPacket* victim = nullptr;
    if (silent) {
        victim = silent;
    } else if (reserved && s.m_dwDeletePacketReservedTimeout > 0 &&
               m_dwDeleteTimer > s.m_dwDeletePacketReservedTimeout) {
        victim = reserved;
    } else if (m_dwAdaptActiveFrames && s.m_dwDeletePacketActiveTimeout > 0 &&
               m_dwDeleteTimer > s.m_dwDeletePacketActiveTimeout && m_pHead->m_wState != DynamicJitterPacket::Deleted) {
        victim = m_pHead;
    }
    if (!victim) return;
    m_dwDeleteTimer = 0;
    ++m_dwDeletedCount;
    victim->m_wState = DynamicJitterPacket::Deleted;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

DWORD DynamicJitterBuffer::StartSession(const CMediaGatewaySettings* settings) {
    m_statistics.StartSession(m_dwHighestSequenceNumber);
    m_dwHighestSequenceNumber = 0;
    m_dwCopyInFrameCount = 0;
    if (settings) m_settings = *settings;
    return 0;
}

DWORD DynamicJitterBuffer::Restart(WORD line) {
    m_dwSamplesPerPacket = kSamplesPerPacket;
    if (line != kKeepLine) m_wLine = line;
    return Reset();
}

DWORD DynamicJitterBuffer::Reset() {
    m_statistics.Reset(m_dwHighestSequenceNumber);
    ReleaseAll();
    m_dwStreamState = kNoStream;
    m_bStartOnNext = false;
    m_dwMaxFetchSequenceNumber = 0;
    m_dwLastPlayedSequenceNumber = 0;
    m_dwHighestSequenceNumber = 0;
    m_dwCurrentSequenceNumber = 0;
    m_dwClock = 0;
    m_dwLastFetchClock = 0;
    ResetJitterEstimate();
    m_dwLateCount = 0;
    m_dwInsertedPlayedCount = 0;
    m_dwDeletedCount = 0;
    m_dwInsertTimer = 0;
    m_dwDeleteTimer = 0;
    m_dwAdaptActiveFrames = 1;
    return 0;
}

DWORD DynamicJitterBuffer::SetAdaptation(DWORD activeFrames, DWORD enable) {
    m_dwAdaptActiveFrames = activeFrames;
    m_dwAdaptationEnabled = enable;
    return 0;
}

DWORD DynamicJitterBuffer::StartRTCPStatistics() {
    m_statistics.StartRTCP();
    return 0;
}

DWORD DynamicJitterBuffer::ResetJitterEstimate() {
    m_dwJitterEstimate = 0;
    m_lEnvelope = 0;
    m_dwTransitOffset = 0;
    m_bHaveTransit = false;
    m_lLastTransit = 0;
    m_lMinTransit = INT32_MAX;
    m_lMaxTransit = INT32_MIN;
    m_statistics.ResetInterarrival();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Figures

DWORD DynamicJitterBuffer::GetReportBlock(JitterReportBlock* out) {
    m_statistics.GetReportBlock(m_dwHighestSequenceNumber, out);
    return 0;
}

DWORD DynamicJitterBuffer::GetPeriodStatistics(JitterPeriodStatistics* out) {
    m_statistics.GetPeriod(out);
    return 0;
}

DWORD DynamicJitterBuffer::GetSessionStatistics(MGSessionStatistics* out) {
    const DWORD msPerPacket = m_dwSamplesPerPacket >> jitter::kSamplesPerMsShift;
    m_statistics.GetSession(m_dwHighestSequenceNumber, msPerPacket, m_lEnvelope, out);
    return 0;
}

DWORD DynamicJitterBuffer::GetSNMPStatistics(SNMPStatistics* out, BOOL clear) {
    if (clear) {
        // The highest number is forgotten too, so that the next packet starts a stream.
        m_statistics.ClearSNMP(m_dwHighestSequenceNumber);
        m_dwHighestSequenceNumber = 0;
        m_bStartOnNext = true;
        return 0;
    }
    m_statistics.GetSNMP(m_dwHighestSequenceNumber, out);
    return 0;
}
