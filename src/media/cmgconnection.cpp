/*
 * Batches records bound for one remote IPv4 address and port into a single datagram buffer, and
 * sends it on the socket that matches the connection's kind. Writers take the write pointer and
 * free space, write in place, then call IncrementWriteIndex. That call also notes where each
 * record starts and which writer made it, so a writer's latest record can be reopened and moved to
 * the end. SendPacket fills the kind-specific header, sends, rewinds the buffer to just past the
 * header and updates a smoothed per-record overhead figure. Control packets (aggregated kinds
 * only) echo the last peer time, and round-trip figures are smoothed separately; most methods take
 * the connection's Guard.
 */
#include "media/cmgconnection.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/mgaggregatedformat.h"
#include "mgreport.h"
#include "platform/socketerror.h"

namespace {
constexpr const char* kSourceFile = "cmgconnection";
constexpr DWORD kThrowCode = 0xC0000002;
constexpr LONG kOne = 65536;  // one record per datagram, 16.16
}  // namespace

CMGConnection::CMGConnection(const char* address, WORD port, SOCKET aggregatedSocket, SOCKET duderarIrarudSocket,
                             SOCKET dazuraVuvevSocket, SOCKET xrtpSocket, DWORD kind, DWORD controlInterval)
    : m_hAggregatedSocket(aggregatedSocket),
      m_hDuderarIrarudSocket(duderarIrarudSocket),
      m_hDazuraVuvevSocket(dazuraVuvevSocket),
      m_hXRTPSocket(xrtpSocket),
      m_strAddress(address),
      m_wPort(port),
      m_dwKind(kind),
      m_dwControlInterval(controlInterval) {
    // Construction failures throw this DWORD code instead of returning, so a caller must catch it;
    // AddConnection catches any exception and returns null.
    if (!address || !*address) {
        MG_ERROR("The IP address is NULL or empty");
        throw kThrowCode;
    }
    DWORD netAddress = 0;
    // An address that parses but yields 0 is refused like one that does not parse.
    if (!ParseIPv4Address(address, &netAddress) || netAddress == 0) {
        MG_ERROR("inet_addr(%s) returned INADDR_NONE or 0", address);
        throw kThrowCode;
    }
    m_remote = CSocketAddress(netAddress, port);
    // The six-byte key is the address in host order followed by the port. IsAddress compares it,
    // and the manager picks a hash chain from it.
    MakeKey(netAddress, port, m_abKey);
    m_pBuffer.reset(new (std::nothrow) BYTE[MAX_PACKET_SIZE]);
    if (!m_pBuffer) {
        MG_ERROR("Memory allocation failed");
        throw kThrowCode;
    }
    m_dwHeaderLength = MGFormat::DatagramHeaderLength(kind);
    // The write index starts past the header, so the header bytes stay reserved until SendPacket
    // fills them. SendPacket rewinds to this same value after every send.
    m_dwWriteIndex = m_dwHeaderLength;
}

CMGConnection::~CMGConnection() = default;

void CMGConnection::MakeKey(DWORD netAddress, WORD port, BYTE key[6]) {
    MGFormat::Write32(key, NetToHost32(netAddress));
    MGFormat::Write16(key + 4, port);
}

bool CMGConnection::IsAddress(const BYTE key[6]) const { return std::memcmp(key, m_abKey, 6) == 0; }

BYTE* CMGConnection::GetWritePointer() {
    Guard guard(*this);
    // An index equal to MAX_PACKET_SIZE still returns a pointer, at the buffer's end with zero
    // free space; only an index beyond it returns null.
    return m_dwWriteIndex > MAX_PACKET_SIZE ? nullptr : m_pBuffer.get() + m_dwWriteIndex;
}

DWORD CMGConnection::GetFreeSpace() {
    Guard guard(*this);
    return m_dwWriteIndex > MAX_PACKET_SIZE ? 0 : MAX_PACKET_SIZE - m_dwWriteIndex;
}

DWORD CMGConnection::IncrementWriteIndex(DWORD bytes, BOOL countRecord, BOOL extendsLastRecord, const void* writer) {
    Guard guard(*this);
    // The first test also stops a huge count from wrapping the sum. For example, index 20 plus
    // 0xFFFFFFF0 would wrap to 4. On refusal nothing changes and 1 is returned.
    if (bytes > MAX_PACKET_SIZE || m_dwWriteIndex + bytes > MAX_PACKET_SIZE) {
        MG_ERROR(
            "CMGConnection::IncrementWriteIndex():  m_dwWriteIndex(%d) + dwNumberBytes(%d) exceeds MAX_PACKET_SIZE.",
            static_cast<int>(m_dwWriteIndex), static_cast<int>(bytes));
        return 1;
    }
    // Bytes that extend the last record add no entry, so each entry's record runs to the next
    // entry's offset or to the write index. A full table sets the overflow flag, which disables
    // GetLastRecord and ReopenLastRecordOf until SendPacket clears it.
    if (!extendsLastRecord && bytes > 0) {
        if (m_dwRecordEntries < kMaxRecords)
            m_aRecords[m_dwRecordEntries++] = RecordEntry{writer, m_dwWriteIndex};
        else
            m_bRecordsOverflowed = true;
    }
    m_dwWriteIndex += bytes;
    // This count is kept apart from the entries and goes into the DuderarIrarud datagram header.
    if (countRecord) ++m_wDuderarIrarudRecords;
    return 0;
}

BYTE* CMGConnection::GetLastRecord() {
    Guard guard(*this);
    if (m_dwRecordEntries == 0 || m_bRecordsOverflowed) return nullptr;
    return m_pBuffer.get() + m_aRecords[m_dwRecordEntries - 1].offset;
}

BYTE* CMGConnection::ReopenLastRecordOf(const void* writer) {
    Guard guard(*this);
    if (!writer || m_bRecordsOverflowed) return nullptr;
    DWORD k = m_dwRecordEntries;
    while (k > 0 && m_aRecords[k - 1].writer != writer) --k;
    // The post-decrement turns the one-based search position into the entry's index. A zero
    // position means the writer has no record in this datagram.
    if (k-- == 0) return nullptr;
    const DWORD last = m_dwRecordEntries - 1;
    // Only a record that is not already last is moved. Example: A (10 bytes) at 4, B at 14, write
    // index 30. A's bytes rotate to 20..30, B's entry becomes offset 4, and A's entry is rewritten
    // last at offset 20.
    if (k < last) {
        // [record][later records] becomes [later records][record].
        BYTE* const base = m_pBuffer.get();
        const DWORD start = m_aRecords[k].offset;
        const DWORD length = m_aRecords[k + 1].offset - start;
        std::rotate(base + start, base + start + length, base + m_dwWriteIndex);
        for (DWORD j = k; j < last; ++j)
            m_aRecords[j] = RecordEntry{m_aRecords[j + 1].writer, m_aRecords[j + 1].offset - length};
        m_aRecords[last] = RecordEntry{writer, m_dwWriteIndex - length};
    }
    // The writer gets the start of its record, now last, so it can append with extendsLastRecord.
    return m_pBuffer.get() + m_aRecords[last].offset;
}

void CMGConnection::AddRecord() {
    Guard guard(*this);
    // SendPacket reads this count as the records per datagram but never clears it; only
    // ResetRecordCount does.
    ++m_dwRecords;
}

void CMGConnection::ResetRecordCount() {
    Guard guard(*this);
    m_dwRecords = 0;
}

DWORD CMGConnection::GetOverheadBits() {
    Guard guard(*this);
    return m_dwOverheadBits;
}

SOCKET CMGConnection::SocketOfKind() const {
    switch (m_dwKind) {
    case MGFormat::kKindDazuraVuvev: return m_hDazuraVuvevSocket;
    case MGFormat::kKindXRTP: return m_hXRTPSocket;
    case MGFormat::kKindDuderarIrarud: return m_hDuderarIrarudSocket;
    default: return m_hAggregatedSocket;
    }
}

DWORD CMGConnection::Send(SOCKET socket, const BYTE* data, DWORD length) {
    // A kind whose socket was never opened sends nothing and still reports success. A short send
    // counts as a failure, like a socket error.
    if (socket == INVALID_SOCKET) return 0;
    const int sent = SocketSendTo(socket, data, length, m_remote);
    if (sent == SOCKET_ERROR) {
        MG_ERROR("Sendto failed, WSAGetLastError=%d, IPAddr=%s, port=%d", WSAGetLastError(),
                 static_cast<const char*>(m_strAddress), static_cast<int>(m_wPort));
        return 1;
    }
    if (static_cast<DWORD>(sent) != length) {
        MG_ERROR("Sendto sent %d bytes expected %d bytes", sent, static_cast<int>(length));
        return 1;
    }
    return 0;
}

DWORD CMGConnection::SendPacket(DWORD clock) {
    Guard guard(*this);
    DWORD result = 0;
    // A buffer holding only the header sends nothing. The buffer state is still reset and the
    // estimate still updated below.
    if (m_dwWriteIndex > m_dwHeaderLength) {
        BYTE* p = m_pBuffer.get();
        switch (m_dwKind) {
        case MGFormat::kKindAggregatedV1: p[0] = MGFormat::kKindAggregatedV1; break;
        case MGFormat::kKindAggregatedV2:
            p[0] = MGFormat::kKindAggregatedV2;
            MGFormat::Write32(p + 1, clock);
            break;
        case MGFormat::kKindDuderarIrarud:
            // The header takes the total length, header included, and the count since the last
            // send, which is then cleared.
            MGFormat::WriteDuderarIrarudDatagramHeader(p, static_cast<WORD>(m_dwWriteIndex), m_wDuderarIrarudRecords);
            m_wDuderarIrarudRecords = 0;
            break;
        case MGFormat::kKindDazuraVuvev:
            p[0] = MGFormat::kDazuraVuvevMagic;
            p[1] = MGFormat::kDazuraVuvevMagic2;
            break;
        case MGFormat::kKindXRTP:
            p[0] = MGFormat::kXRTPMagic;
            p[1] = MGFormat::kXRTPMagic2;
            break;
        default: break;
        }
        result = Send(SocketOfKind(), p, m_dwWriteIndex);
    }
    // The reset happens whether the send worked or not, so a failed datagram is dropped. A failure
    // returns before the estimate is touched.
    m_dwWriteIndex = m_dwHeaderLength;
    m_dwRecordEntries = 0;
    m_bRecordsOverflowed = false;
    if (result) return 1;

    // Records per datagram, smoothed by an eighth of each difference.
    const LONG records = static_cast<LONG>(m_dwRecords > 0x7FFF ? 0x7FFF : m_dwRecords) * kOne;
    if (m_lRecordsPerDatagram == 0)
        m_lRecordsPerDatagram = records;
    else
        m_lRecordsPerDatagram += (records - m_lRecordsPerDatagram) >> 3;
    // A zero average, reached when no records were counted, becomes one record, so the division
    // below never divides by zero.
    if (m_lRecordsPerDatagram <= 0) m_lRecordsPerDatagram = kOne;
    const ULONGLONG bits = static_cast<ULONGLONG>(m_dwHeaderLength + MGFormat::kIPUDPHeaderBytes) * 8 * kOne;
    // The 16.16 scales cancel, leaving header plus IP/UDP bits per record. With 32 such bytes and
    // an average of 2.0, this gives 32*8*65536/131072 = 128 bits.
    m_dwOverheadBits = static_cast<DWORD>(bits / static_cast<ULONGLONG>(m_lRecordsPerDatagram));
    return 0;
}

DWORD CMGConnection::SendControlPacket(DWORD clock) {
    // Only the two aggregated kinds send control packets; the rest return 0 without taking the
    // lock.
    if (m_dwKind != MGFormat::kKindAggregatedV1 && m_dwKind != MGFormat::kKindAggregatedV2) return 0;
    Guard guard(*this);
    // The unsigned difference stays right across a clock wrap. The manager sets the interval as
    // seconds times 8000.
    if (clock - m_dwLastControlTime < m_dwControlInterval) return 0;
    m_dwLastControlTime = clock;
    MGFormat::ControlPacket packet;
    packet.dwSenderTime = clock;
    packet.dwEchoedTime = m_dwPeerTime;
    // With no peer time stored since the last control packet, the delay is 0. Otherwise it is the
    // time since that peer packet arrived. Both values are then cleared, so each peer time is
    // echoed once.
    packet.dwDelay = (m_dwReceiptClock == 0 && m_dwPeerTime == 0) ? 0 : clock - m_dwReceiptClock;
    BYTE bytes[MGFormat::kControlPacketLength];
    MGFormat::WriteControlPacket(bytes, packet);
    m_dwReceiptClock = 0;
    m_dwPeerTime = 0;
    return Send(m_hAggregatedSocket, bytes, sizeof bytes);
}

void CMGConnection::SetControlPacketTimes(DWORD receiptClock, DWORD peerTime) {
    Guard guard(*this);
    // The first pair after a control packet is kept; later ones are ignored until
    // SendControlPacket clears it.
    if (m_dwReceiptClock != 0 || m_dwPeerTime != 0) return;
    m_dwReceiptClock = receiptClock;
    m_dwPeerTime = peerTime;
}

void CMGConnection::UpdateRoundTrip(int samples) {
    Guard guard(*this);
    // Negative samples count as 0, and a negative mean is taken as no sample yet. The peak jumps
    // up at once and decays by an eighth: a peak of 80 with a sample of 40 becomes 75.
    const LONG rtt = samples < 0 ? 0 : samples;
    if (m_lMeanRoundTrip < 0)
        m_lMeanRoundTrip = rtt;
    else
        m_lMeanRoundTrip += (rtt - m_lMeanRoundTrip) >> 3;
    if (rtt > m_lPeakRoundTrip)
        m_lPeakRoundTrip = rtt;
    else
        m_lPeakRoundTrip += (rtt - m_lPeakRoundTrip) >> 3;
}

LONG CMGConnection::GetMeanRoundTrip() {
    Guard guard(*this);
    return m_lMeanRoundTrip;
}

LONG CMGConnection::GetPeakRoundTrip() {
    Guard guard(*this);
    return m_lPeakRoundTrip;
}
