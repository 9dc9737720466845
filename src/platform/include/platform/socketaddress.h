// IPv4 socket addresses as a small value type, byte-order helpers and dotted-text conversion,
// usable by every layer without operating-system headers.
#pragma once

#include <bit>
#include <cstddef>

#include "platform/wintypes.h"

// Host to network byte order and back (network order is big-endian).
constexpr WORD HostToNet16(WORD v) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<WORD>((v << 8) | (v >> 8));
    return v;
}
constexpr DWORD HostToNet32(DWORD v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}
constexpr WORD NetToHost16(WORD v) { return HostToNet16(v); }
constexpr DWORD NetToHost32(DWORD v) { return HostToNet32(v); }

// Addresses in network byte order, as they sit in a socket address.
inline constexpr DWORD IPV4_ANY = 0;                              // 0.0.0.0
inline constexpr DWORD IPV4_LOOPBACK = HostToNet32(0x7F000001u);  // 127.0.0.1

// Room for the longest dotted text, "255.255.255.255", and its NUL.
inline constexpr std::size_t IPV4_TEXT_SIZE = 16;

// Parses a strict dotted quad: four decimal parts 0..255 without leading zeros, nothing before
// or after. TRUE and *netAddress (network order) set, or FALSE and *netAddress untouched.
// Never consults a resolver. "255.255.255.255" is a valid address here.
BOOL ParseIPv4Address(const char* text, DWORD* netAddress);

// Writes the dotted text of a network-order address into buffer (IPV4_TEXT_SIZE bytes);
// returns buffer.
char* FormatIPv4Address(DWORD netAddress, char* buffer);

// True for 127.0.0.0/8.
constexpr bool IsLoopbackIPv4(DWORD netAddress) { return (NetToHost32(netAddress) >> 24) == 127; }

// An IPv4 address and UDP port. Both are held in network byte order, as in the operating
// system's socket address; Port() and SetPort() speak host order.
class CSocketAddress {
public:
    constexpr CSocketAddress() = default;
    constexpr CSocketAddress(DWORD netAddress, WORD hostPort)
        : m_dwAddress(netAddress), m_wPort(HostToNet16(hostPort)) {}

    // From dotted text (ParseIPv4Address) and a host-order port; FALSE leaves *this as it was.
    BOOL SetFromText(const char* dotted, WORD hostPort);

    constexpr DWORD Address() const { return m_dwAddress; }  // network order
    constexpr WORD Port() const { return NetToHost16(m_wPort); }
    constexpr WORD PortNetworkOrder() const { return m_wPort; }
    constexpr void SetAddress(DWORD netAddress) { m_dwAddress = netAddress; }
    constexpr void SetPort(WORD hostPort) { m_wPort = HostToNet16(hostPort); }

    // The address as dotted text in buffer (IPV4_TEXT_SIZE bytes); returns buffer.
    char* AddressText(char* buffer) const { return FormatIPv4Address(m_dwAddress, buffer); }

    friend constexpr bool operator==(const CSocketAddress&, const CSocketAddress&) = default;

private:
    DWORD m_dwAddress = IPV4_ANY;
    WORD m_wPort = 0;
};
