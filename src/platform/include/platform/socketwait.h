// Waiting for sockets to become readable, for threads that own one socket or a few. Built on
// poll(), so socket numbers of any size work (a process holds 500 and more media sockets).
//
// Thread safety: any thread; a socket may be waited on while other threads send on it.
#pragma once

#include <cstddef>

#include "platform/udpsocket.h"
#include "platform/wintypes.h"

// Waits at most timeoutMs milliseconds (0: just look; INFINITE from platform/waitresult.h: no
// limit) until the socket has a datagram or an error to report. 1 readable (a receive will not
// block: it returns the datagram or the socket's error), 0 time-out, SOCKET_ERROR (WSAENOTSOCK
// for a closed or invalid socket, WSAEINVAL for INVALID_SOCKET). A signal does not cut the
// wait short.
int SocketWaitReadable(SOCKET socket, DWORD timeoutMs);

struct SocketWaitEntry {
    SOCKET socket;
    bool readable;  // out: set by SocketWaitReadableAny
};

// The same for count sockets (at most SOCKET_WAIT_MAX): sets each entry's readable flag and
// returns the number of readable sockets, 0 on time-out, or SOCKET_ERROR.
inline constexpr std::size_t SOCKET_WAIT_MAX = 16;
int SocketWaitReadableAny(SocketWaitEntry* entries, std::size_t count, DWORD timeoutMs);
