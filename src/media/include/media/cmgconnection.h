// The aggregation buffer shared by the lines of an aggregated packet kind that send to one
// remote address and port. The manager keeps connections in a table keyed by that address and
// port and counts their users; each is created with one user and deleted when the last one
// leaves.
#pragma once

#include <memory>

#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "toolkit/ctkstring.h"

class CMGConnection {
public:
    static constexpr DWORD MAX_PACKET_SIZE = 1500;

    // Throws the DWORD 0xC0000002 for a NULL or empty address, or a text that is not a dotted
    // address other than 0.0.0.0.
    CMGConnection(const char* address, WORD port, SOCKET aggregatedSocket, SOCKET duderarIrarudSocket,
                  SOCKET dazuraVuvevSocket, SOCKET xrtpSocket, DWORD kind, DWORD controlInterval);
    ~CMGConnection();
    CMGConnection(const CMGConnection&) = delete;
    CMGConnection& operator=(const CMGConnection&) = delete;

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

    // Users, counted by the manager under its connection-table lock.
    DWORD GetUsers() const { return m_dwUsers; }
    void AddUser() { ++m_dwUsers; }
    DWORD RemoveUser() { return m_dwUsers > 0 ? --m_dwUsers : 0; }

    // The per-tick work the manager runs on every connection: flush the records written this
    // tick, send the control packet when due, and restart the record count.
    DWORD SendPacket(DWORD clock);
    DWORD SendControlPacket(DWORD clock);
    void ResetRecordCount() { m_dwRecords = 0; }

    LONG GetMeanRoundTrip() const { return m_lMeanRoundTrip; }
    LONG GetPeakRoundTrip() const { return m_lPeakRoundTrip; }

    // Links of the manager's chain.
    CMGConnection* m_pPrev = nullptr;
    CMGConnection* m_pNext = nullptr;

private:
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
    DWORD m_dwKind;
    DWORD m_dwControlInterval;
    DWORD m_dwLastControlTime = 0;
    DWORD m_dwReceiptClock = 0;
    DWORD m_dwPeerTime = 0;
    LONG m_lMeanRoundTrip = -1;
    LONG m_lPeakRoundTrip = 0;
    DWORD m_dwRecordsPerDatagram = 0;  // 16.16 fixed point
    DWORD m_dwRecords = 0;
    DWORD m_dwOverheadBits = 0;
    WORD m_wDuderarIrarudRecords = 0;
};
