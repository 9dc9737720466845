#include "media/dynamicjitterbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/eventlog.h"

namespace {

constexpr const char* kModule = "MediaGateway";
constexpr const char* kSourceFile = "dynamicjitterbuffer";
constexpr DWORD kSeverityError = 0xC0000002;

// A jump of this many numbers ahead (or more than this many back) restarts the stream.
constexpr DWORD kMaxJump = 30;
// Arrival differences from this size on are kept out of the interarrival jitter (20 s).
constexpr DWORD kJitterLimit = 160000;
// A pause between fetches of this many samples or more does not move the buffer clock.
constexpr DWORD kMaxClockStep = 2400;
constexpr DWORD kPacketMs = 20;  // depth figures count every packet as 20 ms
constexpr DWORD kNoMinimum = 0x7FFFFFFF;
constexpr LONG kWrapGuard = 0x40000000;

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
    WriteEventLogStub(kModule, kSeverityError, kSourceFile, line, nullptr, nullptr, 0, format,
                      args...);
}

// Wrap-aware order of extended sequence numbers.
inline bool SeqLess(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) < 0; }
inline bool SeqLessEq(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) <= 0; }

inline LONG Saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(v);
}

inline int PopCount128(unsigned __int128 v) {
    return __builtin_popcountll(static_cast<uint64_t>(v)) +
           __builtin_popcountll(static_cast<uint64_t>(v >> 64));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DynamicJitterPacket

DynamicJitterPacket::DynamicJitterPacket(DWORD capacity)
    : m_dwCapacity(capacity), m_pData(new BYTE[capacity > 0 ? capacity : 1]) {}

void DynamicJitterPacket::Link(DynamicJitterPacket* next, DynamicJitterPacket* prev) {
    m_pNext = next;
    m_pPrev = prev;
    if (next) next->m_pPrev = this;
    if (prev) prev->m_pNext = this;
}

DWORD DynamicJitterPacket::Reserve(DWORD sequence, DynamicJitterPacket* next,
                                   DynamicJitterPacket* prev) {
    if (m_wState != Free) return kNotFree;
    m_wState = Reserved;
    m_dwSequence = sequence;
    m_wActive = 0;
    m_dwLength = 0;
    Link(next, prev);
    return kOk;
}

DWORD DynamicJitterPacket::MarkInserted(DWORD sequence, DynamicJitterPacket* next,
                                        DynamicJitterPacket* prev) {
    if (m_wState != Free) return kNotFree;
    m_wState = Inserted;
    m_dwSequence = sequence;
    m_wActive = 0;
    m_dwLength = 0;
    Link(next, prev);
    return kOk;
}

void DynamicJitterPacket::Store(const BYTE* header, DWORD headerLength, const BYTE* data,
                                DWORD dataLength, DWORD sequence, DWORD timestamp, WORD active) {
    m_wState = Filled;
    m_dwSequence = sequence;
    m_dwTimestamp = timestamp;
    m_wActive = active;
    m_dwLength = headerLength + dataLength;
    if (headerLength) std::memcpy(m_pData.get(), header, headerLength);
    if (dataLength) std::memcpy(m_pData.get() + headerLength, data, dataLength);
}

// Header and data together must fit: a 12-byte rebuilt header in front of a full-size frame
// would otherwise run past the end of the buffer.
static bool Fits(DWORD headerLength, DWORD dataLength, DWORD capacity) {
    return static_cast<uint64_t>(headerLength) + dataLength <= capacity;
}

DWORD DynamicJitterPacket::CopyInPacket(const BYTE* header, DWORD headerLength, const BYTE* data,
                                        DWORD dataLength, DWORD sequence, DWORD timestamp,
                                        WORD active, DynamicJitterPacket* next,
                                        DynamicJitterPacket* prev) {
    if (m_wState == Filled) {
        Report(__LINE__, "DynamicJitterPacket::CopyInPacket failed, packet is used");
        return kInUse;
    }
    if (!Fits(headerLength, dataLength, m_dwCapacity)) {
        Report(__LINE__,
               "DynamicJitterPacket::CopyInPacket failed, packet size(%d) > max size (%d)",
               headerLength + dataLength, m_dwCapacity);
        return kTooLong;
    }
    Store(header, headerLength, data, dataLength, sequence, timestamp, active);
    Link(next, prev);
    return kOk;
}

DWORD DynamicJitterPacket::FillPacket(const BYTE* header, DWORD headerLength, const BYTE* data,
                                      DWORD dataLength, DWORD sequence, DWORD timestamp,
                                      WORD active) {
    if (m_wState != Reserved) {
        Report(__LINE__, "DynamicJitterPacket::FillPacket failed, packet is not reserved");
        return kNotReserved;
    }
    if (m_dwSequence != sequence) {
        Report(__LINE__,
               "DynamicJitterPacket::CopyInPacket failed, sequence number doesn't match %d != %d",
               m_dwSequence, sequence);
        return kWrongSequence;
    }
    if (!Fits(headerLength, dataLength, m_dwCapacity)) {
        Report(__LINE__,
               "DynamicJitterPacket::CopyInPacket failed, packet size(%d) > max size (%d)",
               headerLength + dataLength, m_dwCapacity);
        return kTooLong;
    }
    Store(header, headerLength, data, dataLength, sequence, timestamp, active);
    return kOk;
}

DWORD DynamicJitterPacket::Read(BYTE** data, DWORD* length) {
    switch (m_wState) {
        case Filled:
            *data = m_pData.get();
            *length = m_dwLength;
            return kOk;
        case Reserved:
        case Inserted:
            *length = 0;
            return kOk;
        case Deleted:
            return kDeletedNode;
        default:
            return kNotFree;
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

DynamicJitterBuffer::DynamicJitterBuffer(DWORD capacity, DWORD numberOfNodes, DWORD logLevel)
    : m_dwCapacity(capacity), m_dwLogLevel(logLevel) {
    const DWORD count = numberOfNodes > 0 ? numberOfNodes : 1;
    m_nodes.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        m_nodes.push_back(std::make_unique<DynamicJitterPacket>(capacity));
        DynamicJitterPacket* node = m_nodes.back().get();
        node->m_pNext = m_pFree;
        m_pFree = node;
        ++m_dwFreeCount;
    }
    m_settings.Read("MediaGateway", nullptr, TRUE);
}

DynamicJitterBuffer::~DynamicJitterBuffer() = default;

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
    if (prev) prev->m_pNext = next; else m_pHead = next;
    if (next) next->m_pPrev = prev; else m_pTail = prev;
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
// Sequence tracking, jitter and loss map

void DynamicJitterBuffer::StartStream(WORD sequence) {
    m_dwRTCPExpected += m_dwHighestSequenceNumber - m_dwPrevReportHighest;
    m_dwSNMPExpected += m_dwHighestSequenceNumber - m_dwSNMPHighest;
    m_dwProbation = 1;
    m_dwStreamState = kProbation;
    m_dwHighestSequenceNumber = sequence;
    m_dwCurrentSequenceNumber = sequence;
    // The number before the first one, modulo 2^32: expected = highest - base counts the first
    // packet too, also for a stream that begins at 0.
    const DWORD base = static_cast<DWORD>(sequence) - 1;
    m_dwStreamBase = base;
    m_dwSessionBase = base;
    m_dwPrevReportHighest = base;
    m_dwSNMPHighest = base;
    m_dwMaxFetchSequenceNumber = base;
    m_dwLastPlayedSequenceNumber = base;
    m_dwPlayedLossReference = base;
}

DynamicJitterBuffer::Track DynamicJitterBuffer::TrackSequence(WORD sequence, DWORD timestamp) {
    ++m_dwAllReceived;
    ++m_dwRTCPReceived;
    ++m_dwSNMPReceived;

    if (m_dwStreamState == kNoStream) {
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
            ++m_dwDuplicates;
            --m_dwRTCPReceived;
            --m_dwSNMPReceived;
            return Track::Duplicate;
        }
        if (d < kMaxJump) {
            m_dwHighestSequenceNumber += d;
            m_dwCurrentSequenceNumber = m_dwHighestSequenceNumber;
            UpdateJitter(timestamp);
        } else if (d >= 65536 - kMaxJump) {
            ++m_dwOutOfOrder;
            const WORD e =
                static_cast<WORD>(sequence - static_cast<WORD>(m_dwCurrentSequenceNumber));
            if (e < 0x8000)
                m_dwCurrentSequenceNumber += e;
            else
                m_dwCurrentSequenceNumber -= 65536u - e;
            UpdateJitter(timestamp);
        } else {
            Reset();
            StartStream(sequence);
        }
    }
    UpdateLossMap(sequence);
    return Track::Placed;
}

void DynamicJitterBuffer::UpdateJitter(DWORD timestamp) {
    // Transit of this packet against the buffer clock; the offset keeps it away from the ends
    // of the 32-bit range.
    LONG transit = static_cast<LONG>(m_dwClock - timestamp - m_dwTransitOffset);

    const int64_t creep = static_cast<int64_t>(m_lEnvelope >> 18) + 1;
    if (transit < m_lMinTransit)
        m_lMinTransit = transit;
    else
        m_lMinTransit = Saturate(m_lMinTransit + creep);
    if (transit > m_lMaxTransit)
        m_lMaxTransit = transit;
    else
        m_lMaxTransit = Saturate(m_lMaxTransit - creep);

    const int64_t spread = static_cast<int64_t>(m_lMaxTransit) - m_lMinTransit;
    if (spread >= 0 && spread > (m_lEnvelope >> 10))
        m_lEnvelope = Saturate(spread * 1024);
    else if (m_lEnvelope > 0)
        m_lEnvelope =
            Saturate(static_cast<int64_t>(m_lEnvelope) - m_settings.m_dwJitterDecayFactor);

    const int64_t rounded = static_cast<int64_t>(m_lEnvelope >> 10) + 80;
    m_dwJitterEstimate =
        (m_dwSamplesPerPacket == 0 || rounded <= 0) ? 0 : static_cast<DWORD>(rounded / 160);

    if (transit > kWrapGuard) {
        m_dwTransitOffset += kWrapGuard;
        m_lMinTransit = Saturate(static_cast<int64_t>(m_lMinTransit) - kWrapGuard);
        m_lMaxTransit = Saturate(static_cast<int64_t>(m_lMaxTransit) - kWrapGuard);
        transit = static_cast<LONG>(m_dwClock - timestamp - m_dwTransitOffset);
    } else if (transit < -kWrapGuard) {
        m_dwTransitOffset -= kWrapGuard;
        m_lMinTransit = Saturate(static_cast<int64_t>(m_lMinTransit) + kWrapGuard);
        m_lMaxTransit = Saturate(static_cast<int64_t>(m_lMaxTransit) + kWrapGuard);
        transit = static_cast<LONG>(m_dwClock - timestamp - m_dwTransitOffset);
    }
    m_lTransit = transit;

    // RFC 3550 interarrival jitter over consecutive arrivals.
    const LONG arrival = static_cast<LONG>(m_dwClock - timestamp);
    if (!m_bHavePrevArrival) {
        m_lPrevArrival = arrival;
        m_bHavePrevArrival = true;
        return;
    }
    const int32_t diff = static_cast<int32_t>(static_cast<DWORD>(arrival) -
                                              static_cast<DWORD>(m_lPrevArrival));
    const DWORD d = diff < 0 ? 0u - static_cast<DWORD>(diff) : static_cast<DWORD>(diff);
    m_lPrevArrival = arrival;
    if (d < kJitterLimit) m_dwJitter16 += d - ((m_dwJitter16 + 8) >> 4);

    m_dwJitterMin = std::min(m_dwJitterMin, d);
    m_dwJitterMax = std::max(m_dwJitterMax, d);
    m_qwJitterSum += d;
    m_dJitterSumSquares += static_cast<double>(d) * d;
    ++m_dwJitterCount;

    m_dwDepthMin = std::min(m_dwDepthMin, m_dwDepth);
    m_dwDepthMax = std::max(m_dwDepthMax, m_dwDepth);
    m_qwDepthSum += m_dwDepth;

    m_dwSNMPMaxDepth = std::max(m_dwSNMPMaxDepth, m_dwDepth);
    m_qwSNMPSumDepth += m_dwDepth;
    ++m_dwSNMPSamples;
}

void DynamicJitterBuffer::UpdateLossMap(WORD sequence) {
    if (m_dwStreamState != kRunning) {
        m_wLastMapSequence = sequence;
        return;
    }
    const WORD g = static_cast<WORD>(sequence - m_wLastMapSequence);
    if (g == 0 || g > 0x7FFF) return;  // an older number changes nothing
    m_wLastMapSequence = sequence;
    const DWORD lost = g - 1u;
    m_dwLongestGap = std::max(m_dwLongestGap, lost);
    // Shift in `lost` ones, then one zero for this number.
    const DWORD shift = lost + 1;
    const unsigned __int128 all = ~static_cast<unsigned __int128>(0);
    const unsigned __int128 kept = shift >= 128 ? 0 : m_lossMap << shift;
    const unsigned __int128 ones =
        lost >= 128 ? all : (static_cast<unsigned __int128>(1) << lost) - 1;
    m_lossMap = kept | (ones << 1);
    if (lost > 0) {
        const DWORD count = static_cast<DWORD>(PopCount128(m_lossMap));
        m_dwMaxWindowLoss = std::max(m_dwMaxWindowLoss, count);
    }
}

void DynamicJitterBuffer::TrackDepth() {
    m_dwMaxDepth = std::max(m_dwMaxDepth, m_dwDepth);
    m_lSmoothedDepth += (static_cast<LONG>(m_dwDepth) - m_lSmoothedDepth) >> 3;
    if (m_lSmoothedDepth < 0) m_lSmoothedDepth = 0;
}

void DynamicJitterBuffer::CountPlayedLoss(DWORD sequence) {
    const DWORD r = m_dwPlayedLossReference;
    if (sequence == r + 1) {
        m_dwPlayedLossReference = sequence;
    } else if (SeqLess(r + 1, sequence)) {
        m_dwPlayedLoss += sequence - r - 1;
        m_dwPlayedLossReference = sequence;
    }
}

// ---------------------------------------------------------------------------------------------
// Packets in

DWORD DynamicJitterBuffer::CopyInFrame(const BYTE* header, DWORD headerLength, const BYTE* data,
                                       DWORD dataLength, WORD sequence, DWORD timestamp,
                                       WORD active) {
    ++m_dwCopyInFrameCount;
    TrackDepth();

    if (TrackSequence(sequence, timestamp) == Track::Duplicate) return 0;

    const DWORD current = m_dwCurrentSequenceNumber;
    // Not newer than what already went out: a second copy of the last packet played is late
    // too, so that it cannot play twice.
    if (SeqLessEq(current, m_dwLastPlayedSequenceNumber)) {
        ++m_dwLateCount;
        return 0;
    }

    if (!m_pHead) {
        DynamicJitterPacket* node = TakeNode();
        if (!node) {
            ReportFull(__LINE__, kFullWhenEmpty, m_dwCopyInFrameCount, m_dwCopyOutFrameCount);
            return kFull;
        }
        if (node->CopyInPacket(header, headerLength, data, dataLength, current, timestamp, active,
                               nullptr, nullptr) != DynamicJitterPacket::kOk) {
            ReturnNode(node);
            return 0;
        }
        m_pHead = m_pTail = node;
        return 0;
    }

    const DWORD first = m_pHead->m_dwSequence;
    const DWORD last = m_pTail->m_dwSequence;

    if (SeqLess(current, first)) {
        // Older than the head: slots for the numbers in between, then the packet in front.
        for (DWORD s = first - 1; SeqLess(current, s); --s) {
            DynamicJitterPacket* node = TakeNode();
            if (!node) {
                ReportFull(__LINE__, kFullAtFirst, m_dwCopyInFrameCount, m_dwCopyOutFrameCount, first,
                           current);
                return kFull;
            }
            node->Reserve(s, m_pHead, nullptr);
            m_pHead = node;
            if (!SeqLess(s, m_dwMaxFetchSequenceNumber)) m_dwMaxFetchSequenceNumber = s - 1;
        }
        DynamicJitterPacket* node = TakeNode();
        if (!node) {
            ReportFull(__LINE__, kFullAtFirst, m_dwCopyInFrameCount, m_dwCopyOutFrameCount, first,
                       current);
            return kFull;
        }
        if (node->CopyInPacket(header, headerLength, data, dataLength, current, timestamp, active,
                               m_pHead, nullptr) != DynamicJitterPacket::kOk) {
            ReturnNode(node);
            return 0;
        }
        m_pHead = node;
        if (!SeqLess(current, m_dwMaxFetchSequenceNumber))
            m_dwMaxFetchSequenceNumber = current - 1;
        return 0;
    }

    if (SeqLess(last, current)) {
        // Newer than the tail: slots for the numbers in between, then the packet behind.
        for (DWORD s = last + 1; SeqLess(s, current); ++s) {
            DynamicJitterPacket* node = TakeNode();
            if (!node) {
                ReportFull(__LINE__, kFullAtLast, m_dwCopyInFrameCount, m_dwCopyOutFrameCount, last,
                           current);
                return kFull;
            }
            node->Reserve(s, nullptr, m_pTail);
            m_pTail = node;
        }
        DynamicJitterPacket* node = TakeNode();
        if (!node) {
            ReportFull(__LINE__, kFullAtLast, m_dwCopyInFrameCount, m_dwCopyOutFrameCount, last,
                       current);
            return kFull;
        }
        if (node->CopyInPacket(header, headerLength, data, dataLength, current, timestamp, active,
                               nullptr, m_pTail) != DynamicJitterPacket::kOk) {
            ReturnNode(node);
            return 0;
        }
        m_pTail = node;
        return 0;
    }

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
    ++m_dwCopyOutFrameCount;
    TrackDepth();

    const DWORD step = clock - m_dwLastFetchClock;
    m_dwLastFetchClock = clock;
    if (step < kMaxClockStep) m_dwClock += step;

    ++m_dwInsertTimer;
    ++m_dwDeleteTimer;

    *length = 0;
    if (!m_pHead) {
        ++m_dwEmptyCount;
        ++m_dwMaxFetchSequenceNumber;
        return 0;
    }

    // Extra frames at the head are not worth playing while the buffer is deeper than needed.
    while (m_dwDepth > m_dwJitterEstimate + 2 && m_pHead->m_wState == DynamicJitterPacket::Inserted)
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
                ReportFull(__LINE__, kFullAtFetch, m_dwCopyInFrameCount, m_dwCopyOutFrameCount, first,
                           m_dwMaxFetchSequenceNumber);
                ++m_dwEmptyCount;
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
                CountPlayedLoss(node->m_dwSequence);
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
    if (*length == 0) ++m_dwEmptyCount;
    return result;
}

void DynamicJitterBuffer::Adapt() {
    const CMediaGatewaySettings& s = m_settings;
    const uint64_t j = m_dwJitterEstimate;
    const uint64_t n = m_dwDepth;

    if (n < j * s.m_dwInsertPacketFactor + s.m_dwInsertPacketMinDelay &&
        s.m_dwInsertPacketNotActiveTimeout > 0 &&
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

    if (!(n > j * s.m_dwDeletePacketFactor + s.m_dwDeletePacketMinDelay &&
          s.m_dwDeletePacketNotActiveTimeout > 0 &&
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
               m_dwDeleteTimer > s.m_dwDeletePacketActiveTimeout &&
               m_pHead->m_wState != DynamicJitterPacket::Deleted) {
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
    m_dwRTCPExpected += m_dwHighestSequenceNumber - m_dwPrevReportHighest;
    m_dwPrevReportHighest = 0;
    m_dwSNMPExpected += m_dwHighestSequenceNumber - m_dwSNMPHighest;
    m_dwSNMPHighest = 0;
    m_dwAllReceived = 0;
    m_dwAllReceivedBase = 0;
    m_dwHighestSequenceNumber = 0;
    m_dwSessionBase = 0;
    m_dwSessionExpected = 0;
    m_dwLongestGap = 0;
    m_dwCopyInFrameCount = 0;
    m_dwCopyOutFrameCount = 0;
    m_dwCopyOutBase = 0;
    m_dwEmptyCount = 0;
    m_dwEmptyBase = 0;
    m_dwMaxWindowLoss = 0;
    m_lossMap = 0;
    if (settings) m_settings = *settings;
    return 0;
}

DWORD DynamicJitterBuffer::Restart(WORD line) {
    m_dwSamplesPerPacket = 160;
    if (line != kKeepLine) m_wLine = line;
    return Reset();
}

DWORD DynamicJitterBuffer::Reset() {
    m_dwSessionExpected += m_dwHighestSequenceNumber - m_dwSessionBase;
    m_dwRTCPExpected += m_dwHighestSequenceNumber - m_dwPrevReportHighest;
    m_dwSNMPExpected += m_dwHighestSequenceNumber - m_dwSNMPHighest;

    ReleaseAll();

    m_dwSNMPHighest = 0;
    m_dwStreamState = kNoStream;
    m_dwMaxFetchSequenceNumber = 0;
    m_dwLastPlayedSequenceNumber = 0;
    m_dwHighestSequenceNumber = 0;
    m_dwSessionBase = 0;
    m_dwPrevReportHighest = 0;
    m_dwCurrentSequenceNumber = 0;
    m_dwClock = 0;
    m_dwLastFetchClock = 0;
    ResetJitterEstimate();
    m_dwLateCount = 0;
    m_dwInsertedPlayedCount = 0;
    m_dwDeletedCount = 0;
    m_dwInsertTimer = 0;
    m_dwDeleteTimer = 0;
    m_dwStreamBase = 0;
    m_dwMaxDepth = 0;
    m_lSmoothedDepth = 0;
    m_wLastMapSequence = 0;
    m_qwJitterSum = 0;
    m_dJitterSumSquares = 0;
    m_dwJitterCount = 0;
    m_dwDepthMin = kNoMinimum;
    m_dwDepthMax = 0;
    m_qwDepthSum = 0;
    m_dwPlayedLossReference = 0;
    m_dwAdaptActiveFrames = 1;
    return 0;
}

DWORD DynamicJitterBuffer::SetAdaptation(DWORD activeFrames, DWORD enable) {
    m_dwAdaptActiveFrames = activeFrames;
    m_dwAdaptationEnabled = enable;
    return 0;
}

DWORD DynamicJitterBuffer::StartRTCPStatistics() {
    m_dwPrevReportHighest = 0;
    m_dwPrevExpected = 0;
    m_dwPrevReceived = 0;
    m_dwRTCPExpected = 0;
    m_dwRTCPReceived = 0;
    m_dwCumulativeLost = 0;
    m_dwDuplicates = 0;
    m_dwOutOfOrder = 0;
    m_dwPlayedLoss = 0;
    m_dwDuplicatesBase = 0;
    m_dwOutOfOrderBase = 0;
    m_dwPlayedLossBase = 0;
    m_dwJitterMin = kNoMinimum;
    m_dwJitterMax = 0;
    m_dwPlayedLossReference = 0;
    return 0;
}

DWORD DynamicJitterBuffer::ResetJitterEstimate() {
    m_dwJitterEstimate = 0;
    m_lEnvelope = 0;
    m_lTransit = 0;
    m_dwTransitOffset = 0;
    m_lPrevArrival = 0;
    m_bHavePrevArrival = false;
    m_dwJitter16 = 0;
    m_lMinTransit = 0x7FFFFFFF;
    m_lMaxTransit = INT32_MIN;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Figures

DWORD DynamicJitterBuffer::GetReportBlock(JitterReportBlock* out) {
    m_dwRTCPExpected += m_dwHighestSequenceNumber - m_dwPrevReportHighest;
    if (m_dwRTCPReceived >= m_dwRTCPExpected) {
        m_dwRTCPExpected = m_dwRTCPReceived;
    } else {
        const DWORD lost = m_dwRTCPExpected - m_dwRTCPReceived;
        if (lost <= 0xFFFFFF && lost > m_dwCumulativeLost) m_dwCumulativeLost = lost;
    }
    const DWORD expectedInterval = m_dwRTCPExpected - m_dwPrevExpected;
    const DWORD receivedInterval = m_dwRTCPReceived - m_dwPrevReceived;
    const int64_t lostInterval = std::max<int64_t>(
        0, static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval));
    m_dwPrevExpected = m_dwRTCPExpected;
    m_dwPrevReportHighest = m_dwHighestSequenceNumber;
    m_dwPrevReceived = m_dwRTCPReceived;

    DWORD fraction = 0;
    if (expectedInterval != 0)
        fraction = static_cast<DWORD>(
            std::min<int64_t>(255, lostInterval * 256 / static_cast<int64_t>(expectedInterval)));

    if (out) {
        out->bFractionLost = static_cast<BYTE>(fraction);
        out->dwCumulativeLost = m_dwCumulativeLost;
        out->dwExtendedHighest = m_dwHighestSequenceNumber;
        out->dwInterarrivalJitter = m_dwJitter16 >> 4;
        out->dwReceived = m_dwRTCPReceived;
    }
    return 0;
}

DWORD DynamicJitterBuffer::GetPeriodStatistics(JitterPeriodStatistics* out) {
    // Divisions rather than products with 1 / count, so that a whole mean stays whole before it
    // is truncated.
    const DWORD count = m_dwJitterCount;
    const double mean = count ? static_cast<double>(m_qwJitterSum) / count : 0.0;
    const double meanSquare = count ? m_dJitterSumSquares / count : 0.0;
    // Rounding can leave the variance a hair below zero when every sample is equal.
    const double variance = std::max(0.0, meanSquare - mean * mean);
    const double deviation = std::sqrt(variance);

    if (out) {
        out->dwDuplicatePackets = m_dwDuplicates - m_dwDuplicatesBase;
        out->dwOutOfOrderPackets = m_dwOutOfOrder - m_dwOutOfOrderBase;
        out->dwPacketLostJB = m_dwPlayedLoss - m_dwPlayedLossBase;
        out->dwMinJitter = m_dwJitterMin == kNoMinimum ? 0 : m_dwJitterMin >> 3;
        out->dwMaxJitter = m_dwJitterMax >> 3;
        out->dwMeanJitter = static_cast<DWORD>(count ? m_qwJitterSum / count : 0) >> 3;
        out->dwSTDJitter = static_cast<DWORD>(deviation) >> 3;
        out->dwMinJitterBufferSize = m_dwDepthMin == kNoMinimum ? 0 : m_dwDepthMin * kPacketMs;
        out->dwMaxJitterBufferSize = m_dwDepthMax * kPacketMs;
        out->dwAvgJitterBufferSize =
            count ? static_cast<DWORD>(m_qwDepthSum * kPacketMs / count)
                  : 0;
        out->dwMaxConsecutivePacketLost = m_dwLongestGap;
    }

    m_dwLongestGap = 0;
    m_dwDuplicatesBase = m_dwDuplicates;
    m_dwOutOfOrderBase = m_dwOutOfOrder;
    m_dwPlayedLossBase = m_dwPlayedLoss;
    m_dwJitterMin = kNoMinimum;
    m_dwJitterMax = 0;
    m_qwJitterSum = 0;
    m_dJitterSumSquares = 0;
    m_dwJitterCount = 0;
    m_dwDepthMin = kNoMinimum;
    m_dwDepthMax = 0;
    m_qwDepthSum = 0;
    return 0;
}

DWORD DynamicJitterBuffer::GetSessionStatistics(MGSessionStatistics* out) {
    const DWORD msPerPacket = m_dwSamplesPerPacket / 8;
    m_dwSessionExpected += m_dwHighestSequenceNumber - m_dwSessionBase;
    m_dwSessionBase = m_dwHighestSequenceNumber;
    if (out) {
        out->dwReceived = m_dwAllReceived - m_dwAllReceivedBase;
        out->dwExpected = m_dwSessionExpected;
        out->dwFetches = m_dwCopyOutFrameCount - m_dwCopyOutBase;
        out->dwEmptyFetches = m_dwEmptyCount - m_dwEmptyBase;
        out->dwMaxJitterBufferMs = m_dwMaxDepth * msPerPacket;
        out->dwAvgJitterBufferMs = static_cast<DWORD>(m_lSmoothedDepth) * msPerPacket;
        out->dwJitterSpreadMs = m_lEnvelope > 0 ? static_cast<DWORD>(m_lEnvelope >> 13) : 0;
        out->dwMaxConsecutiveLost = m_dwLongestGap;
        out->dwMaxWindowLost = m_dwMaxWindowLoss;
    }
    m_dwAllReceivedBase = m_dwAllReceived;
    m_dwCopyOutBase = m_dwCopyOutFrameCount;
    m_dwEmptyBase = m_dwEmptyCount;
    m_dwMaxDepth = 0;
    return 0;
}

void DynamicJitterBuffer::ClearSNMPStatistics() {
    // The highest number is forgotten too, so that the next packet starts a stream. The report
    // and session counts take their share of it first, as at every other restart, so that
    // their expected counts stay whole.
    m_dwRTCPExpected += m_dwHighestSequenceNumber - m_dwPrevReportHighest;
    m_dwPrevReportHighest = 0;
    m_dwSessionExpected += m_dwHighestSequenceNumber - m_dwSessionBase;
    m_dwSessionBase = 0;
    m_dwHighestSequenceNumber = 0;

    m_dwSNMPReceived = 0;
    m_dwSNMPExpected = 0;
    m_dwSNMPHighest = 0;
    m_dwSNMPMaxDepth = 0;
    m_qwSNMPSumDepth = 0;
    m_dwSNMPSamples = 0;
}

DWORD DynamicJitterBuffer::GetSNMPStatistics(SNMPStatistics* out, BOOL clear) {
    if (clear) {
        ClearSNMPStatistics();
        return 0;
    }
    m_dwSNMPExpected += m_dwHighestSequenceNumber - m_dwSNMPHighest;
    if (m_dwSNMPReceived > m_dwSNMPExpected) m_dwSNMPExpected = m_dwSNMPReceived;
    m_dwSNMPHighest = m_dwHighestSequenceNumber;
    if (out) {
        out->dwReceived = m_dwSNMPReceived;
        out->dwExpected = m_dwSNMPExpected;
        out->dwMaxJitterBufferSize = m_dwSNMPMaxDepth * kPacketMs;
        out->qwSumJitterBufferSize = m_qwSNMPSumDepth * kPacketMs;
        out->dwJitterBufferSamples = m_dwSNMPSamples;
    }
    return 0;
}
