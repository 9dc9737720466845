// A set of sockets asked, once per media tick, which of them have datagrams waiting (epoll).
// Each socket is added with a caller's tag; Wait fills a caller-owned array with the tags of
// the readable sockets. A socket stays reported on every Wait while it has data (level
// triggered), so a reader that takes only a bounded number of datagrams per tick finds the
// rest on the next tick.
//
// Thread safety: Add and Remove may be called from any thread, also while another thread is
// in Wait; Wait itself by one thread at a time. Wait allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/udpsocket.h"
#include "platform/wintypes.h"

class CSocketReadySet {
public:
    // capacity: the most tags one Wait reports (at least 1).
    explicit CSocketReadySet(std::size_t capacity = 1024);
    ~CSocketReadySet();
    CSocketReadySet(const CSocketReadySet&) = delete;
    CSocketReadySet& operator=(const CSocketReadySet&) = delete;

    // FALSE when the set could not be created (WSAGetLastError() after the construction tells
    // why); every call then fails.
    bool IsValid() const { return m_fd >= 0; }

    // Watches a socket for readability and errors. 0, or SOCKET_ERROR (WSAEINVAL when the
    // socket is already in the set, WSAENOTSOCK for a descriptor that is not open).
    int Add(SOCKET socket, std::uint64_t tag);
    // Stops watching. Remove before closing a socket; a closed socket leaves the set by itself.
    // 0, or SOCKET_ERROR (WSAEINVAL when it was not in the set).
    int Remove(SOCKET socket);

    // Waits at most timeoutMs (0: just look) and writes the tags of up to maxTags readable
    // sockets (and of sockets with an error to report) to tags. Returns their count (0 when
    // none), or SOCKET_ERROR. With more ready sockets than maxTags or the capacity, the rest
    // are reported by the next Wait.
    int Wait(std::uint64_t* tags, std::size_t maxTags, DWORD timeoutMs);

private:
    int m_fd = -1;
    std::size_t m_capacity;
    void* m_events = nullptr;  // the operating system's event array, capacity entries
};
