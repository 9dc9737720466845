// The aggregation buffer shared by the lines of an aggregated packet kind that send to one
// remote address and port. The manager keeps connections in a table keyed by that address and
// port and counts their users; each is created with one user and deleted when the last one
// leaves. Terminations write their records into the buffer on the send half of the media tick;
// the manager flushes it at the end of the tick, and a termination flushes it when its record
// would not fit. Kinds 1 and 2 also send a control packet at the control interval, through
// which both ends measure the round trip of the trunk.
//
// Lines that share a connection may be served by different media workers at once, so every
// operation on the buffer and the round-trip figures takes the connection's own lock. A writer
// that needs several steps to stay together (room, write, advance) holds it across them with a
// CMGConnection::Guard; the lock is recursive. It is the innermost lock: nothing else is taken
// while it is held.
#pragma once

#include <memory>

#include "platform/criticalsection.h"
#include "platform/socketaddress.h"
#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "toolkit/ctkstring.h"

class CMGConnection {
public:
    static constexpr DWORD MAX_PACKET_SIZE = 1500;

    // Throws the DWORD 0xC0000002 for a NULL or empty address, or a text that is not a dotted
    // address other than 0.0.0.0. A socket of -1 sends nothing. controlInterval in 8 kHz samples.
    CMGConnection(const char* address, WORD port, SOCKET aggregatedSocket, SOCKET duderarIrarudSocket,
                  SOCKET dazuraVuvevSocket, SOCKET xrtpSocket, DWORD kind, DWORD controlInterval);
    ~CMGConnection();
    CMGConnection(const CMGConnection&) = delete;
    CMGConnection& operator=(const CMGConnection&) = delete;

    class Guard {
    public:
        explicit Guard(CMGConnection& c) : m_c(c) { m_c.m_lock.Enter(); }
        ~Guard() { m_c.m_lock.Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CMGConnection& m_c;
    };

    // The table key of an address (network order) and port: the address bytes, most
    // significant first, then the port, high byte first.
    static void MakeKey(DWORD netAddress, WORD port, BYTE key[6]);
    static BYTE KeyChain(const BYTE key[6]) {
        return static_cast<BYTE>(key[0] ^ key[1] ^ key[2] ^ key[3] ^ key[4] ^ key[5]);
    }
    bool IsAddress(const BYTE key[6]) const;
    const BYTE* GetKey() const { return m_abKey; }

    const char* GetAddressText() const { return m_strAddress; }
    WORD GetPort() const { return m_wPort; }
    DWORD GetKind() const { return m_dwKind; }
    DWORD GetHeaderLength() const { return m_dwHeaderLength; }

    // Users, counted by the manager under its connection-table lock.
    DWORD GetUsers() const { return m_dwUsers; }
    void AddUser() { ++m_dwUsers; }
    DWORD RemoveUser() { return m_dwUsers > 0 ? --m_dwUsers : 0; }

    // --- writing records (hold a Guard across these) ------------------------------------
    bool HasBuffer() const { return m_pBuffer != nullptr; }
    // buffer + write index, NULL when the index is past the buffer.
    BYTE* GetWritePointer();
    // MAX_PACKET_SIZE - write index, 0 when over.
    DWORD GetFreeSpace();
    // Advances the write index past bytes just written: 0, or 1 after a report when that would
    // pass MAX_PACKET_SIZE (nothing changes). countRecord counts a DuderarIrarud record in the
    // datagram header. extendsLastRecord: the bytes grew the last record instead of starting
    // a new one. writer names who wrote a new record (see ReopenLastRecordOf).
    DWORD IncrementWriteIndex(DWORD bytes, BOOL countRecord, BOOL extendsLastRecord = FALSE,
                              const void* writer = nullptr);
    // The last record written into the current datagram, NULL after a flush.
    BYTE* GetLastRecord();
    // The last record that writer wrote into the current datagram, made the buffer's last
    // record so that it can grow: records that other writers added after it (lines served by
    // another worker) move in front of it, each writer's records keeping their order. NULL
    // when writer has none there, as after a flush; a writer's pointer to its record from
    // before a flush may equal the address of another writer's record in the next datagram,
    // so only the connection can say which record is the writer's.
    BYTE* ReopenLastRecordOf(const void* writer);
    // One more record for the records-per-datagram figure.
    void AddRecord();
    void ResetRecordCount();
    // Bits of datagram header and IP/UDP overhead per record, from the smoothed number of
    // records per datagram.
    DWORD GetOverheadBits();

    // --- the per-tick work ------------------------------------------------------------
    // The flush: sends what was written (if anything) and restarts the buffer. 0, or 1 when
    // the send failed or was short (the records are lost).
    DWORD SendPacket(DWORD clock);
    // Kinds 1 and 2: the control packet when the interval has passed. 0, or 1 on a failed send.
    DWORD SendControlPacket(DWORD clock);

    // --- round trip from received control packets ---------------------------------------
    // The receipt clock and sender time of a control packet from this connection's address;
    // kept only when none is held (the next control packet sent echoes it).
    void SetControlPacketTimes(DWORD receiptClock, DWORD peerTime);
    // One measurement in samples (a negative one counts as 0): smoothed mean and decaying peak.
    void UpdateRoundTrip(int samples);
    // In samples; the mean is -1 until the first measurement.
    LONG GetMeanRoundTrip();
    LONG GetPeakRoundTrip();

    // Links of the manager's chain.
    CMGConnection* m_pPrev = nullptr;
    CMGConnection* m_pNext = nullptr;

private:
    DWORD Send(SOCKET socket, const BYTE* data, DWORD length);
    SOCKET SocketOfKind() const;

    CRITICAL_SECTION m_lock;
    DWORD m_dwUsers = 1;
    SOCKET m_hAggregatedSocket;
    SOCKET m_hDuderarIrarudSocket;
    SOCKET m_hDazuraVuvevSocket;
    SOCKET m_hXRTPSocket;
    CTKString m_strAddress;
    WORD m_wPort;
    CSocketAddress m_remote;
    BYTE m_abKey[6] = {};
    std::unique_ptr<BYTE[]> m_pBuffer;
    DWORD m_dwWriteIndex = 0;
    DWORD m_dwHeaderLength = 0;
    // The records of the current datagram in buffer order: who wrote each and where it
    // starts. A record is a header of at least 4 bytes and a payload of at least one, so the
    // table holds a full datagram's; should it overflow all the same, no record of that
    // datagram is reopened.
    struct RecordEntry {
        const void* writer;
        DWORD offset;
    };
    static constexpr DWORD kMaxRecords = MAX_PACKET_SIZE / 5;
    RecordEntry m_aRecords[kMaxRecords] = {};
    DWORD m_dwRecordEntries = 0;
    bool m_bRecordsOverflowed = false;
    DWORD m_dwKind;
    DWORD m_dwControlInterval;
    DWORD m_dwLastControlTime = 0;
    DWORD m_dwReceiptClock = 0;
    DWORD m_dwPeerTime = 0;
    LONG m_lMeanRoundTrip = -1;
    LONG m_lPeakRoundTrip = 0;
    LONG m_lRecordsPerDatagram = 0;  // 16.16 fixed point
    DWORD m_dwRecords = 0;
    DWORD m_dwOverheadBits = 0;
    WORD m_wDuderarIrarudRecords = 0;
};
