// Socket helpers shared by the SIP call controller's sockets (the SIP socket and the proxy lines'
// STUN keep-alive sockets): this computer's address for a socket given none, and the readiness
// wait of a receive thread.
#pragma once

#include "platform/udpsocket.h"
#include "platform/wintypes.h"

namespace sipctl {

// Consecutive socket failures after which a receive thread pauses between turns, so that a
// persistent error cannot keep a time-critical thread spinning on one core.
inline constexpr int kFailuresBeforeBackoff = 5;
inline constexpr DWORD kBackoffMs = 20;

// The longest a receive thread waits in one receive before it looks at its stop flag again.
inline constexpr DWORD kRecvWaitMs = 500;

// The address (network byte order) to bind when none is configured: 0, or 1 with the failure
// reported ("GetComputerName() failed", "Can't gethostbyname(%s), WSAGetLastError()=%d"). May
// block on the resolver.
int GetThisComputersAddress(DWORD* address);

// One readiness wait of a receive thread: SocketWaitReadable's result. A failed wait is reported
// ("select failed: WSAGetLastError = %d") and counted in *failures, with a pause once they
// reach kFailuresBeforeBackoff; the caller resets the count after a success of its own.
int WaitReadableReported(SOCKET socket, DWORD timeoutMs, int* failures);

}  // namespace sipctl
