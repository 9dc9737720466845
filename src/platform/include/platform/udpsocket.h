// UDP sockets over IPv4: the calls the SIP, media and test code make, with the framework's
// conventions: a socket is an int, INVALID_SOCKET (-1) means "no socket", and a failing call
// returns SOCKET_ERROR (or INVALID_SOCKET) and leaves its code for WSAGetLastError()
// (platform/socketerror.h).
//
// Thread safety: every call may be made from any thread; two threads may send and receive on
// one socket at once. Closing a socket while another thread still uses it is the caller's
// fault, as with any descriptor (the number may already belong to a new socket).
//
// The send and receive calls allocate nothing and format no text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socketaddress.h"
#include "platform/socketerror.h"
#include "platform/wintypes.h"

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// A new IPv4 datagram socket (blocking until SocketSetNonBlocking, closed on exec), or
// INVALID_SOCKET (WSAEMFILE when the process is out of descriptors: see
// RaiseOpenFileLimit in platform/processlimits.h).
SOCKET SocketOpenUdp();

// Closes a socket that is not INVALID_SOCKET and sets the caller's handle to INVALID_SOCKET,
// so that a second close is harmless. 0, or SOCKET_ERROR (the handle is cleared all the same).
int SocketClose(SOCKET& socket);

// Binds to an address and port. Port 0 lets the system choose one; read it back with
// SocketGetLocalAddress. A port held by another socket fails with WSAEADDRINUSE; an address
// that is not this host's with WSAEADDRNOTAVAIL. No address reuse option is set.
int SocketBind(SOCKET socket, const CSocketAddress& local);
// The same from dotted text: NULL or "" binds every local address. A text that is not a
// dotted IPv4 address fails with WSAEINVAL without touching the socket (no name resolution).
int SocketBindText(SOCKET socket, const char* dottedOrEmpty, WORD port);

// The address and port the socket is bound to.
int SocketGetLocalAddress(SOCKET socket, CSocketAddress* local);

// Non-blocking on: receives and sends that cannot complete at once fail with WSAEWOULDBLOCK.
int SocketSetNonBlocking(SOCKET socket, bool nonBlocking);

// On a blocking socket, a receive that finds nothing queued waits at most timeoutMs (0: without
// limit) and then fails with WSAEWOULDBLOCK.
int SocketSetReceiveTimeout(SOCKET socket, DWORD timeoutMs);

enum class SocketBuffer { Receive, Send };
// Asks for a receive or send buffer of bytes. The system caps the size at its own maximum
// without failing; read the result back with SocketGetBufferSize.
int SocketSetBufferSize(SOCKET socket, SocketBuffer which, DWORD bytes);
// The buffer size as the system reports it: on Linux twice the size granted, the second half
// being its bookkeeping allowance. A request of n bytes therefore reads back as at least n
// unless the system capped it.
int SocketGetBufferSize(SOCKET socket, SocketBuffer which, DWORD* bytes);

// Sends one datagram, never waiting: on a blocking socket too, a send that cannot go at once
// fails. The number of bytes sent (all of them for a datagram socket), or
// SOCKET_ERROR: WSAEWOULDBLOCK when the send buffer is full,
// WSAEMSGSIZE when the datagram is too long for UDP, WSAECONNREFUSED on a connected socket
// whose peer reported its port unreachable.
int SocketSendTo(SOCKET socket, const void* data, std::size_t length, const CSocketAddress& to);

// Receives one datagram into buffer (at most capacity bytes) and its source into *from (may be
// NULL). Returns its length, or SOCKET_ERROR: WSAEWOULDBLOCK when nothing is queued on a
// non-blocking socket; WSAEMSGSIZE when the datagram was longer than capacity: it has been
// taken off the queue and must be dropped (the buffer holds only its beginning).
int SocketRecvFrom(SOCKET socket, void* buffer, std::size_t capacity, CSocketAddress* from);

// One datagram of a batch receive: the caller gives the buffer and its capacity; the call
// fills in the length, the source, and truncated for a datagram longer than the buffer (to be
// dropped: the buffer holds only its beginning, and length is its real size).
struct SocketDatagram {
    void* pBuffer = nullptr;
    std::size_t nCapacity = 0;
    int nLength = 0;
    bool bTruncated = false;
    CSocketAddress from;
    // When the kernel took the datagram in, in ns since 1970 (the system clock), on a socket
    // with SocketEnableReceiveTime; 0 when the kernel gave no time.
    uint64_t qwReceivedNs = 0;
};

// Asks the kernel to stamp every datagram the socket receives with the time it arrived
// (SocketRecvFromMany gives it). 0, or SOCKET_ERROR.
int SocketEnableReceiveTime(SOCKET socket);

// The most datagrams one batch receive takes.
inline constexpr std::size_t SOCKET_MAX_BATCH = 64;

// Receives, in one call and without waiting, up to count (at most SOCKET_MAX_BATCH) of the
// datagrams queued on the socket. The number received, at least 1; fewer than count means the
// queue was empty at that moment. SOCKET_ERROR: WSAEWOULDBLOCK when nothing is queued,
// WSAEINVAL for no datagrams to fill. For a reader that takes what a readiness wait found: it
// needs no further call to learn that the queue is empty.
int SocketRecvFromMany(SOCKET socket, SocketDatagram* datagrams, std::size_t count);

// The same for a reader that waits in the receive itself: on a blocking socket the call waits
// for the first datagram (up to the socket's receive timeout, then WSAEWOULDBLOCK), then takes
// whatever else is queued, up to count, without waiting for more. One system call per batch
// where a readiness wait and a receive take two. On a non-blocking socket it does not wait.
int SocketWaitRecvFromMany(SOCKET socket, SocketDatagram* datagrams, std::size_t count);

// Connects a datagram socket to one peer: later sends without an address go there, only
// datagrams from there are received, and an "unreachable" answer of the peer shows as
// WSAECONNREFUSED on a later send or receive.
int SocketConnect(SOCKET socket, const CSocketAddress& peer);
// Send and receive on a connected socket, with the results of SocketSendTo and SocketRecvFrom.
// SocketSend on a socket that is not connected fails with WSAEDESTADDRREQ.
int SocketSend(SOCKET socket, const void* data, std::size_t length);
int SocketRecv(SOCKET socket, void* buffer, std::size_t capacity);
