// The adaptive jitter buffer of a receiving stream end. It feeds its statistics calculator
// (jitterbufferstatistics.h), from which the RTCP reports, the QoS records and the line
// statistics take their figures, and hands out those figures through its own readers.
//
// Packets are kept in a doubly linked list ordered by extended sequence number, with a node
// for every number between the oldest (head) and the newest (tail): a slot whose packet has not
// come is a reserved node and plays as "no data". The playout takes one slot per fetch. The
// depth follows the measured jitter: nodes are marked for deletion when the buffer holds more
// than the jitter needs and, when the settings ask for it, extra empty frames are inserted
// when it holds less.
//
// All nodes and their data buffers are built by the constructor; nothing is allocated while
// packets flow. The buffer has no lock: its owner calls it with the line session's lock held.
//
// Sequence numbers given in are 16-bit RTP numbers; inside, numbers are extended to 32 bits
// (cycles of 65536 added) and compared with wrap-aware arithmetic. Clocks and timestamps are
// 32-bit counts of 8 kHz samples, taken modulo 2^32.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/jitterbufferstatistics.h"
#include "media/mgsessionstatistics.h"
#include "media/snmpstatistics.h"
#include "platform/wintypes.h"
#include "toolkit/cmediagatewaysettings.h"

// One node of the buffer: a slot for one sequence number and a data buffer of fixed capacity.
class DynamicJitterPacket {
public:
    enum State : WORD {
        Free = 0,
        Reserved = 1,  // a slot waiting for its packet
        Inserted = 2,  // an extra empty frame added by adaptation
        Deleted = 3,   // marked by adaptation, skipped at playout
        Filled = 4,    // holds a packet
    };

    // Answers of the node operations.
    static constexpr DWORD kOk = 0;
    static constexpr DWORD kDeletedNode = 1;
    static constexpr DWORD kTooLong = 2;
    static constexpr DWORD kInUse = 3;
    static constexpr DWORD kNotFree = 4;
    static constexpr DWORD kNotReserved = 6;
    static constexpr DWORD kWrongSequence = 7;

    explicit DynamicJitterPacket(DWORD capacity);
    ~DynamicJitterPacket() = default;
    DynamicJitterPacket(const DynamicJitterPacket&) = delete;
    DynamicJitterPacket& operator=(const DynamicJitterPacket&) = delete;

    // Makes a free node a reserved (or inserted) slot with the given number, inactive, and
    // links it between prev and next (either may be NULL). A node that is not free: kNotFree.
    DWORD Reserve(DWORD sequence, DynamicJitterPacket* next, DynamicJitterPacket* prev);
    DWORD MarkInserted(DWORD sequence, DynamicJitterPacket* next, DynamicJitterPacket* prev);

    // Stores header then data in a free node and links it. A filled node: kInUse. Header plus
    // data longer than the capacity: kTooLong, nothing stored and the node left as it was.
    DWORD CopyInPacket(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength, DWORD sequence,
                       DWORD timestamp, WORD active, DynamicJitterPacket* next, DynamicJitterPacket* prev);

    // Stores a packet in a reserved slot of the same number; the links are kept.
    // Not reserved: kNotReserved; another number: kWrongSequence; too long: kTooLong.
    DWORD FillPacket(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength, DWORD sequence,
                     DWORD timestamp, WORD active);

    // The node's content for playout: a filled node gives its bytes; reserved and inserted
    // nodes give length 0. A free node answers kNotFree, a deleted one kDeletedNode.
    DWORD Read(BYTE** data, DWORD* length);

    // Back to free: state, number, timestamp and length cleared, links cut. The bytes of the
    // data buffer are left as they are.
    void Clear();

    WORD GetState() const { return m_wState; }
    DWORD GetSequence() const { return m_dwSequence; }
    DWORD GetTimestamp() const { return m_dwTimestamp; }
    DWORD GetLength() const { return m_dwLength; }
    WORD GetActive() const { return m_wActive; }
    DWORD GetCapacity() const { return m_dwCapacity; }
    DynamicJitterPacket* GetNext() const { return m_pNext; }
    DynamicJitterPacket* GetPrev() const { return m_pPrev; }

private:
    friend class DynamicJitterBuffer;

    // A node of a buffer's pool, whose data buffer the pool holds.
    DynamicJitterPacket(DWORD capacity, BYTE* data) : m_dwCapacity(capacity), m_pData(data) {}

    void Link(DynamicJitterPacket* next, DynamicJitterPacket* prev);
    DWORD Claim(State state, DWORD sequence, DynamicJitterPacket* next, DynamicJitterPacket* prev);
    // kOk when header and data fit the data buffer; kTooLong, reported, when not.
    DWORD CheckFits(DWORD headerLength, DWORD dataLength) const;
    void Store(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength, DWORD sequence,
               DWORD timestamp, WORD active);

    DWORD m_dwCapacity;
    DWORD m_dwLength = 0;
    std::unique_ptr<BYTE[]> m_pOwnData;  // the data buffer of a node built on its own
    BYTE* m_pData;
    WORD m_wState = Free;
    DWORD m_dwSequence = 0;
    DWORD m_dwTimestamp = 0;
    WORD m_wActive = 0;
    DynamicJitterPacket* m_pNext = nullptr;
    DynamicJitterPacket* m_pPrev = nullptr;
};

class DynamicJitterBuffer {
public:
    static constexpr DWORD kFull = 0x80000001;  // no free node left
    static constexpr DWORD kNotFound = 1;       // CopyInFrame: no slot for a number inside the list
    static constexpr DWORD kNoNode = 1;         // CopyOutFrame: nothing left after deleted nodes
    static constexpr WORD kKeepLine = 0xFFFF;

    // Stream states.
    static constexpr DWORD kNoStream = 0;
    static constexpr DWORD kProbation = 1;
    static constexpr DWORD kRunning = 2;

    // Builds every node with a data buffer of `capacity` bytes (at least one node) and takes
    // `settings` until a session start brings the session's. Reports are made when logLevel is
    // 1 or more.
    DynamicJitterBuffer(DWORD capacity, DWORD numberOfNodes, DWORD logLevel, const CMediaGatewaySettings& settings);
    // The same with the "MediaGateway" values of the settings store.
    DynamicJitterBuffer(DWORD capacity, DWORD numberOfNodes, DWORD logLevel);
    ~DynamicJitterBuffer();
    DynamicJitterBuffer(const DynamicJitterBuffer&) = delete;
    DynamicJitterBuffer& operator=(const DynamicJitterBuffer&) = delete;

    // One received packet: header (NULL and 0 for plain RTP, whose header is in data) and data,
    // its 16-bit RTP number and timestamp, and the activity flag of its frame (1 for plain RTP).
    // 0: placed, or dropped as duplicate, late or unusable; kNotFound: no slot for a number
    // inside the list; kFull: no free node, and the owner is expected to Restart.
    DWORD CopyInFrame(const BYTE* header, DWORD headerLength, const BYTE* data, DWORD dataLength, WORD sequence,
                      DWORD timestamp, WORD active);

    // The slot due at this tick. clock is the session's sample clock. 0 with *length above 0
    // and *data pointing at the packet, or 0 with *length 0 when nothing plays this tick;
    // kNoNode when only deleted nodes were left; kFull when the slots of a gap could not be
    // reserved. The packet bytes stay valid until the next CopyInFrame.
    DWORD CopyOutFrame(BYTE** data, DWORD* length, DWORD clock);

    // Session start: clears the session counters and the loss map; copies the settings when
    // given.
    DWORD StartSession(const CMediaGatewaySettings* settings);
    // 160 samples per packet, the line number (kKeepLine keeps it), then Reset.
    DWORD Restart(WORD line);
    // Empties the list and forgets the stream; cumulative report figures survive.
    DWORD Reset();
    DWORD SetAdaptation(DWORD activeFrames, DWORD enable);
    // New session: restarts the report-block and period figures.
    DWORD StartRTCPStatistics();
    DWORD ResetJitterEstimate();

    DWORD GetReportBlock(JitterReportBlock* out);
    // The figures of the period since the previous call; starts a new period.
    DWORD GetPeriodStatistics(JitterPeriodStatistics* out);
    // Fills words 0 to 6, 9 and 10; the others are left as they are.
    DWORD GetSessionStatistics(MGSessionStatistics* out);
    // Without clear: fills the first five words when out is given. With clear: restarts the
    // line figures and leaves out alone.
    DWORD GetSNMPStatistics(SNMPStatistics* out, BOOL clear);

    // Read-only views for diagnostics and tests.
    const DynamicJitterPacket* GetHead() const { return m_pHead; }
    const DynamicJitterPacket* GetTail() const { return m_pTail; }
    DWORD GetDepth() const { return m_dwDepth; }
    DWORD GetCapacity() const { return m_dwCapacity; }
    DWORD GetNodeCount() const { return m_dwNodeCount; }
    DWORD GetFreeCount() const { return m_dwFreeCount; }
    DWORD GetStreamState() const { return m_dwStreamState; }
    DWORD GetJitterEstimate() const { return m_dwJitterEstimate; }
    DWORD GetLateCount() const { return m_dwLateCount; }
    DWORD GetDeletedCount() const { return m_dwDeletedCount; }
    DWORD GetInsertedPlayedCount() const { return m_dwInsertedPlayedCount; }
    DWORD GetEmptyCount() const { return m_statistics.GetEmptyFetches(); }
    DWORD GetAllReceivedCount() const { return m_statistics.GetAllReceived(); }
    DWORD GetFetchSequenceNumber() const { return m_dwMaxFetchSequenceNumber; }
    DWORD GetLastPlayedSequenceNumber() const { return m_dwLastPlayedSequenceNumber; }
    const CMediaGatewaySettings& GetSettings() const { return m_settings; }

private:
    // Sequence tracking outcome.
    enum class Track { Placed, Duplicate };

    // One packet on its way in.
    struct Arrival {
        const BYTE* header;
        DWORD headerLength;
        const BYTE* data;
        DWORD dataLength;
        DWORD timestamp;
        WORD active;
    };

    DynamicJitterPacket* TakeNode();
    void ReturnNode(DynamicJitterPacket* node);   // an unlinked node back to the pool
    void ReleaseNode(DynamicJitterPacket* node);  // unlink, clear, back to the pool
    void ReleaseAll();
    // A packet newer than the tail (behind) or older than the head (in front): slots for the
    // numbers in between, then the packet.
    DWORD PlaceOutside(bool inFront, const Arrival& packet, DWORD current);

    Track TrackSequence(WORD sequence, DWORD timestamp);
    void StartStream(WORD sequence);
    void UpdateEstimate(DWORD timestamp);
    void Adapt();
    // A "jitter buffer is full" report (only at log level 1 or more): the line number, then the
    // figures its text asks for, in order.
    template <class... Figures>
    void ReportFull(int line, const char* format, Figures... figures);

    // What every packet and fetch touches comes first: the list, the sequence state, the clock
    // and the estimator.
    DynamicJitterPacket* m_pHead = nullptr;
    DynamicJitterPacket* m_pTail = nullptr;
    DynamicJitterPacket* m_pFree = nullptr;  // free nodes: a stack linked through m_pNext
    DWORD m_dwDepth = 0;
    DWORD m_dwFreeCount = 0;

    // Sequence state (extended numbers).
    DWORD m_dwStreamState = kNoStream;
    DWORD m_dwProbation = 0;
    bool m_bStartOnNext = false;  // the line figures were cleared: the next packet starts a stream
    DWORD m_dwHighestSequenceNumber = 0;
    DWORD m_dwCurrentSequenceNumber = 0;
    DWORD m_dwMaxFetchSequenceNumber = 0;
    DWORD m_dwLastPlayedSequenceNumber = 0;

    // Clock and jitter estimator.
    DWORD m_dwClock = 0;  // buffer clock, samples
    DWORD m_dwLastFetchClock = 0;
    DWORD m_dwJitterEstimate = 0;  // packets
    LONG m_lEnvelope = 0;          // transit spread x 1024
    LONG m_lMinTransit = INT32_MAX;
    LONG m_lMaxTransit = INT32_MIN;
    LONG m_lLastTransit = 0;  // of the previous packet, against the current offset
    bool m_bHaveTransit = false;
    DWORD m_dwTransitOffset = 0;

    // Adaptation.
    DWORD m_dwAdaptationEnabled = 1;
    DWORD m_dwAdaptActiveFrames = 1;
    DWORD m_dwInsertTimer = 0;
    DWORD m_dwDeleteTimer = 0;
    DWORD m_dwSamplesPerPacket = 0;

    // Counters of the buffer's own work.
    DWORD m_dwCopyInFrameCount = 0;
    DWORD m_dwInsertedPlayedCount = 0;
    DWORD m_dwDeletedCount = 0;
    DWORD m_dwLateCount = 0;

    // On a cache line of its own, so that its first line holds what every fetch updates.
    alignas(64) JitterBufferStatistics m_statistics;

    // Configuration.
    CMediaGatewaySettings m_settings;
    DWORD m_dwCapacity;
    DWORD m_dwLogLevel;
    WORD m_wLine = kKeepLine;

    // Nodes: all built once, in one block, each node followed by its data buffer, so that a
    // packet's node and bytes share a few neighbouring cache lines.
    struct PoolDelete {
        void operator()(BYTE* pool) const;
    };
    std::unique_ptr<BYTE[], PoolDelete> m_pPool;
    DWORD m_dwNodeCount = 0;
    DWORD m_dwNodeStride = 0;
};
