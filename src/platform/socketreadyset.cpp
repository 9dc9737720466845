/*
 * Keeps sockets in an epoll instance, each under a caller-chosen 64-bit tag, and reports the tags
 * of the readable ones. The constructor makes the event array and the epoll descriptor; Add and
 * Remove change membership, and Wait copies the ready tags out. Failures return SOCKET_ERROR and
 * set the thread's socket error.
 */
#include "platform/socketreadyset.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "platform/waitresult.h"
#include "socketlasterror.h"

CSocketReadySet::CSocketReadySet(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {
    // Capacity bounds how many events one Wait can return. Zero becomes 1, and values above
    // INT_MAX are cut because epoll_wait takes an int count.
    if (m_capacity > INT_MAX) m_capacity = INT_MAX;
    m_events = new (std::nothrow) epoll_event[m_capacity];
    if (!m_events) {
        platform::SetSocketError(WSAENOBUFS);
        return;
    }
    m_fd = epoll_create1(EPOLL_CLOEXEC);
    if (m_fd < 0) platform::SetSocketErrorFromErrno(errno);
}

CSocketReadySet::~CSocketReadySet() {
    if (m_fd >= 0) close(m_fd);
    delete[] static_cast<epoll_event*>(m_events);
}

int CSocketReadySet::Add(SOCKET socket, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;  // level triggered; errors and hang-ups are always reported
    ev.data.u64 = tag;
    if (epoll_ctl(m_fd, EPOLL_CTL_ADD, socket, &ev) != 0) {
        // "Already there" is EEXIST, which has no socket error of its own.
        platform::SetSocketErrorFromErrno(errno == EEXIST ? EINVAL : errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int CSocketReadySet::Remove(SOCKET socket) {
    if (epoll_ctl(m_fd, EPOLL_CTL_DEL, socket, nullptr) != 0) {
        // Removing a socket that was never added fails with ENOENT, which is reported as
        // WSAEINVAL.
        platform::SetSocketErrorFromErrno(errno == ENOENT ? EINVAL : errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int CSocketReadySet::Wait(std::uint64_t* tags, std::size_t maxTags, DWORD timeoutMs) {
    if (!tags || maxTags == 0) {
        platform::SetSocketError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    auto* events = static_cast<epoll_event*>(m_events);
    // Example: maxTags 100 with capacity 16 asks for at most 16 events; the rest stay pending for
    // the next call, since the set is level triggered.
    const int most = static_cast<int>(maxTags < m_capacity ? maxTags : m_capacity);
    const int wait = timeoutMs == INFINITE ? -1 : (timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs));
    int n;
    do {
        n = epoll_wait(m_fd, events, most, wait);
    } while (n < 0 && errno == EINTR && wait == 0);
    if (n < 0) {
        // A signal during a timed wait ends it early as if it timed out: the caller's loop
        // comes round again.
        if (errno == EINTR) return 0;
        platform::SetSocketErrorFromErrno(errno);
        return SOCKET_ERROR;
    }
    for (int i = 0; i < n; ++i) tags[i] = events[i].data.u64;
    return n;
}
