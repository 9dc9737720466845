/*
 * Waits with poll() until one socket, or any of up to SOCKET_WAIT_MAX sockets, has data, an error
 * or a hang-up. Both entry points go through PollFor, which keeps a monotonic deadline so that
 * signals do not stretch the time-out. 0 means timed out, a positive value counts ready sockets,
 * and SOCKET_ERROR sets the thread's socket error.
 */
#include "platform/socketwait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

#include "platform/waitresult.h"
#include "socketlasterror.h"

namespace {

// Milliseconds on the monotonic clock, so changes to wall-clock time never move a deadline.
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll() with the time-out kept across signals: an interrupted wait resumes for the time left.
int PollFor(pollfd* fds, nfds_t count, DWORD timeoutMs) {
    const bool forever = timeoutMs == INFINITE;
    const long long deadline = forever ? 0 : NowMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (!forever) {
            const long long left = deadline - NowMs();
            // Example: a 500 ms wait interrupted after 320 ms polls again for 180 ms; once the
            // deadline has passed, it polls once with 0.
            wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        const int rc = poll(fds, count, wait);
        if (rc >= 0) return rc;
        if (errno != EINTR) {
            platform::SetSocketErrorFromErrno(errno);
            return SOCKET_ERROR;
        }
    }
}

constexpr short kReady = POLLIN | POLLERR | POLLHUP;

}  // namespace

int SocketWaitReadable(SOCKET socket, DWORD timeoutMs) {
    if (socket < 0) {
        platform::SetSocketError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    pollfd fd{socket, POLLIN, 0};
    const int rc = PollFor(&fd, 1, timeoutMs);
    if (rc <= 0) return rc;
    // POLLNVAL means the descriptor is not open; it is reported as WSAENOTSOCK rather than as
    // readable.
    if (fd.revents & POLLNVAL) {
        platform::SetSocketError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    return (fd.revents & kReady) ? 1 : 0;
}

int SocketWaitReadableAny(SocketWaitEntry* entries, std::size_t count, DWORD timeoutMs) {
    if (!entries || count == 0 || count > SOCKET_WAIT_MAX) {
        platform::SetSocketError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    pollfd fds[SOCKET_WAIT_MAX];
    for (std::size_t i = 0; i < count; ++i) {
        // Cleared first so that a time-out leaves every entry marked not readable.
        entries[i].readable = false;
        if (entries[i].socket < 0) {
            platform::SetSocketError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        fds[i] = pollfd{entries[i].socket, POLLIN, 0};
    }
    const int rc = PollFor(fds, count, timeoutMs);
    if (rc <= 0) return rc;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) {
            platform::SetSocketError(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
        if (fds[i].revents & kReady) {
            entries[i].readable = true;
            ++ready;
        }
    }
    return ready;
}
