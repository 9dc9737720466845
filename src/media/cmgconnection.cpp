#include "media/cmgconnection.h"

#include <cstring>
#include <new>

#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgconnection";
constexpr DWORD kThrowCode = 0xC0000002;

DWORD HeaderLength(DWORD kind) {
    switch (kind) {
        case 1: return 1;
        case 2: return 5;
        case 5: return 4;
        case 7: return 2;
        case 4: return 2;
        default: return 0;
    }
}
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
    if (!address || !*address) {
        MG_ERROR("The IP address is NULL or empty");
        throw kThrowCode;
    }
    DWORD netAddress = 0;
    if (!ParseIPv4Address(address, &netAddress) || netAddress == 0) {
        MG_ERROR("inet_addr(%s) returned INADDR_NONE or 0", address);
        throw kThrowCode;
    }
    m_remote = CSocketAddress(netAddress, port);
    MakeKey(netAddress, port, m_abKey);
    m_pBuffer.reset(new (std::nothrow) BYTE[MAX_PACKET_SIZE]);
    if (!m_pBuffer) {
        MG_ERROR("Memory allocation failed, GetLastError=%d", 0);
        throw kThrowCode;
    }
    m_dwHeaderLength = HeaderLength(kind);
    m_dwWriteIndex = m_dwHeaderLength;
}

CMGConnection::~CMGConnection() = default;

void CMGConnection::MakeKey(DWORD netAddress, WORD port, BYTE key[6]) {
    const DWORD host = NetToHost32(netAddress);
    key[0] = static_cast<BYTE>(host >> 24);
    key[1] = static_cast<BYTE>(host >> 16);
    key[2] = static_cast<BYTE>(host >> 8);
    key[3] = static_cast<BYTE>(host);
    key[4] = static_cast<BYTE>(port >> 8);
    key[5] = static_cast<BYTE>(port);
}

bool CMGConnection::IsAddress(const BYTE key[6]) const { return std::memcmp(key, m_abKey, 6) == 0; }

// Not built yet: the flush and the control packet come with the aggregated packet formats.
// Until then nothing is written into a connection's buffer, so there is nothing to send.
DWORD CMGConnection::SendPacket(DWORD clock) {
    (void)clock;
    m_dwWriteIndex = m_dwHeaderLength;
    return 0;
}

DWORD CMGConnection::SendControlPacket(DWORD clock) {
    (void)clock;
    return 0;
}
