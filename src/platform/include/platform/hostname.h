// Host names: this computer's name and local IPv4 address, and the resolution of a host name
// to an IPv4 address.
//
// Resolution BLOCKS for as long as the system's resolver takes (a DNS server that does not
// answer costs seconds). Never resolve on a thread with a deadline: the SIP receive thread, the
// media tick or the user-interface thread. Dotted addresses are never handed to the resolver,
// so they cost nothing.
//
// Thread safety: every call may be made from any thread.
#pragma once

#include <cstddef>

#include "platform/socketerror.h"
#include "platform/wintypes.h"

// Room for any host name and its NUL (the system allows 64 characters, DNS 253).
inline constexpr std::size_t HOST_NAME_TEXT_SIZE = 256;

// This computer's host name, whole, into buffer (size bytes). FALSE when the name does not fit
// or cannot be read (buffer then holds ""); WSAGetLastError() tells why.
BOOL GetHostName(char* buffer, std::size_t size);

// The IPv4 address (network order) of host: a dotted address is parsed (ParseIPv4Address) and
// never resolved; any other text is a name, resolved through the system's resolver (or the
// test resolver below) and the first IPv4 address of its answer is taken. 0, or the error code
// (also left for WSAGetLastError()): WSAHOST_NOT_FOUND (no such name, no IPv4 address, an
// empty or NULL text), WSATRY_AGAIN (the resolver did not answer), WSANO_RECOVERY.
int ResolveIPv4Address(const char* host, DWORD* netAddress);

// Every IPv4 address of host, in the resolver's order, at most max of them into netAddresses;
// *count tells how many. A dotted address gives itself. 0, or an error code as
// ResolveIPv4Address gives it (*count is then 0).
int ResolveIPv4Addresses(const char* host, DWORD* netAddresses, int max, int* count);

// The local IPv4 address to bind and announce when no address is configured: the address of
// this computer's host name. When the name resolves to a loopback address (as Debian maps it,
// to 127.0.1.1) or does not resolve, the first non-loopback IPv4 address of an interface that
// is up is taken instead; when there is none either, the loopback address the name resolved
// to. 0, or an error code as ResolveIPv4Address gives it (or of GetHostName). Blocks as
// resolution does.
int GetLocalIPv4Address(DWORD* netAddress);

// Tests replace the system's resolver for names (never for dotted addresses) with their own:
// a function with the contract of ResolveIPv4Address for a name. NULL puts the system's back.
// Returns the one replaced. Install it before the threads that resolve start.
using HostResolverFunction = int (*)(const char* name, DWORD* netAddress);
HostResolverFunction SetHostResolverForTest(HostResolverFunction resolver);
// The same for the whole answer of a name (ResolveIPv4Addresses): a function that fills at most
// max addresses and their count. It takes precedence over the single-address resolver above.
using HostAddressListResolverFunction = int (*)(const char* name, DWORD* netAddresses, int max, int* count);
HostAddressListResolverFunction SetHostAddressListResolverForTest(HostAddressListResolverFunction resolver);
