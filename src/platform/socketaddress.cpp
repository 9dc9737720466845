#include "platform/socketaddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

BOOL ParseIPv4Address(const char* text, DWORD* netAddress) {
    if (!text || !netAddress) return FALSE;
    in_addr a;
    // inet_pton takes exactly four decimal parts and rejects leading zeros, so "010.0.0.1"
    // cannot mean 8.0.0.1 to one reader and 10.0.0.1 to another.
    if (inet_pton(AF_INET, text, &a) != 1) return FALSE;
    *netAddress = a.s_addr;
    return TRUE;
}

char* FormatIPv4Address(DWORD netAddress, char* buffer) {
    BYTE b[4];
    std::memcpy(b, &netAddress, 4);
    std::snprintf(buffer, IPV4_TEXT_SIZE, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buffer;
}

BOOL CSocketAddress::SetFromText(const char* dotted, WORD hostPort) {
    DWORD a;
    if (!ParseIPv4Address(dotted, &a)) return FALSE;
    m_dwAddress = a;
    SetPort(hostPort);
    return TRUE;
}
