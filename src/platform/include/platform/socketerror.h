// Error codes of the socket, readiness and name-resolution calls.
//
// Every failing call of the platform's socket API stores a code for the calling thread, read
// with WSAGetLastError(); a successful call leaves it as it was. The codes keep the values of
// the Windows Sockets numbering that the framework's callers compare against and print in
// their reports, so that a would-block is 10035 and an address in use 10048 in every log. An
// operating-system error without such an equivalent is reported as
// WSA_OS_ERROR_BASE + errno.
#pragma once

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;  // nothing to read, or no room to send, right now
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;  // a datagram too long for the buffer (dropped) or to send
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
// On a connected socket: the peer's port answered "unreachable" to an earlier datagram.
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;  // the name does not exist (or has no IPv4 address)
inline constexpr int WSATRY_AGAIN = 11002;       // the resolver could not be reached; may work later
inline constexpr int WSANO_RECOVERY = 11003;     // the resolver failed for good

inline constexpr int WSA_OS_ERROR_BASE = 20000;

// The code of the calling thread's last failed socket, readiness or resolver call.
int WSAGetLastError();
