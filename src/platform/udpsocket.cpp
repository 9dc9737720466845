/*
 * Wraps IPv4 UDP sockets behind a WinSock-style API: calls return SOCKET_ERROR or INVALID_SOCKET
 * and leave a code in a thread-local slot that WSAGetLastError reads. ErrnoToSocketError turns
 * errno values into those codes. The platform::SetSocketError pair defined here is also what the
 * ready-set and wait code use. Addresses travel as CSocketAddress and are converted to sockaddr_in
 * at each call, while Receive, Send and RecvMany hold the shared retry-on-EINTR loops.
 */
#include "platform/udpsocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socketlasterror.h"

namespace {

// Per-thread, so one thread's failure never overwrites the code another thread is about to read.
thread_local int t_lastSocketError = 0;

int ErrnoToSocketError(int err) {
    switch (err) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK is the same value on Linux
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Codes with no named equivalent keep the errno value offset by WSA_OS_ERROR_BASE, so
    // subtracting it gives back the errno.
    default: return WSA_OS_ERROR_BASE + err;
    }
}

int Fail(int err) {
    platform::SetSocketErrorFromErrno(err);
    return SOCKET_ERROR;
}

sockaddr_in ToSockaddr(const CSocketAddress& a) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    // Address() is already in network byte order and goes in as is; only the port needs
    // converting, which PortNetworkOrder does.
    sa.sin_addr.s_addr = a.Address();
    sa.sin_port = a.PortNetworkOrder();
    return sa;
}

// The port is turned back to host order while the address stays in network order, mirroring
// ToSockaddr.
CSocketAddress FromSockaddr(const sockaddr_in& sa) { return CSocketAddress(sa.sin_addr.s_addr, ntohs(sa.sin_port)); }

int OptionName(SocketBuffer which) { return which == SocketBuffer::Receive ? SO_RCVBUF : SO_SNDBUF; }

// One datagram off the queue; MSG_TRUNC makes the kernel return the datagram's real length,
// so a datagram longer than the buffer is told apart from one that just fits.
int Receive(SOCKET s, void* buffer, std::size_t capacity, sockaddr_in* from) {
    for (;;) {
        socklen_t len = sizeof(sockaddr_in);
        const ssize_t n =
            recvfrom(s, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(from), from ? &len : nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        // Example: a 1500-byte datagram read into 1024 bytes returns n = 1500. The first 1024
        // bytes are in the buffer, the datagram is gone from the queue, and the call fails with
        // WSAEMSGSIZE.
        if (static_cast<std::size_t>(n) > capacity) {
            platform::SetSocketError(WSAEMSGSIZE);
            return SOCKET_ERROR;
        }
        return static_cast<int>(n);
    }
}

int Send(SOCKET s, const void* data, std::size_t length, const sockaddr_in* to) {
    for (;;) {
        // MSG_DONTWAIT keeps a send from blocking even on a blocking socket, so a full send buffer
        // fails with WSAEWOULDBLOCK. MSG_NOSIGNAL prevents SIGPIPE. A null to sends to the
        // connected peer.
        const ssize_t n = sendto(s, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(to),
                                 to ? sizeof(sockaddr_in) : 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        return static_cast<int>(n);
    }
}

}  // namespace

namespace platform {

void SetSocketError(int code) { t_lastSocketError = code; }

int SetSocketErrorFromErrno(int err) {
    const int code = ErrnoToSocketError(err);
    t_lastSocketError = code;
    return code;
}

}  // namespace platform

int WSAGetLastError() { return t_lastSocketError; }

SOCKET SocketOpenUdp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        platform::SetSocketErrorFromErrno(errno);
        return INVALID_SOCKET;
    }
    return fd;
}

int SocketClose(SOCKET& s) {
    if (s == INVALID_SOCKET) return 0;
    const int fd = s;
    // The caller's handle is cleared before closing, so a second SocketClose on it does nothing.
    s = INVALID_SOCKET;
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (close(fd) != 0 && errno != EINTR) return Fail(errno);
    return 0;
}

int SocketBind(SOCKET s, const CSocketAddress& local) {
    const sockaddr_in sa = ToSockaddr(local);
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) return Fail(errno);
    return 0;
}

int SocketBindText(SOCKET s, const char* dottedOrEmpty, WORD port) {
    DWORD address = IPV4_ANY;
    // A null or empty address binds to IPV4_ANY; only non-empty text that fails to parse is
    // refused.
    if (dottedOrEmpty && *dottedOrEmpty && !ParseIPv4Address(dottedOrEmpty, &address)) {
        platform::SetSocketError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return SocketBind(s, CSocketAddress(address, port));
}

int SocketGetLocalAddress(SOCKET s, CSocketAddress* local) {
    if (!local) {
        platform::SetSocketError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail(errno);
    // Only IPv4 addresses fit in a CSocketAddress.
    if (sa.sin_family != AF_INET) {
        platform::SetSocketError(WSAEAFNOSUPPORT);
        return SOCKET_ERROR;
    }
    *local = FromSockaddr(sa);
    return 0;
}

int SocketSetNonBlocking(SOCKET s, bool nonBlocking) {
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0) return Fail(errno);
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // F_SETFL is skipped when the flag is already in the wanted state.
    if (wanted != flags && fcntl(s, F_SETFL, wanted) != 0) return Fail(errno);
    return 0;
}

int SocketSetReceiveTimeout(SOCKET s, DWORD timeoutMs) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    // Example: 1500 ms becomes 1 s and 500000 us. A value of 0 leaves receives with no time-out
    // under the SO_RCVTIMEO rules.
    limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) return Fail(errno);
    return 0;
}

int SocketSetBufferSize(SOCKET s, SocketBuffer which, DWORD bytes) {
    // The kernel takes an int; larger requests are capped at its maximum anyway.
    const int value = bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(bytes);
    if (setsockopt(s, SOL_SOCKET, OptionName(which), &value, sizeof(value)) != 0) return Fail(errno);
    return 0;
}

int SocketGetBufferSize(SOCKET s, SocketBuffer which, DWORD* bytes) {
    if (!bytes) {
        platform::SetSocketError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    int value = 0;
    socklen_t len = sizeof(value);
    if (getsockopt(s, SOL_SOCKET, OptionName(which), &value, &len) != 0) return Fail(errno);
    *bytes = value < 0 ? 0 : static_cast<DWORD>(value);
    return 0;
}

int SocketSendTo(SOCKET s, const void* data, std::size_t length, const CSocketAddress& to) {
    const sockaddr_in sa = ToSockaddr(to);
    return Send(s, data, length, &sa);
}

int SocketRecvFrom(SOCKET s, void* buffer, std::size_t capacity, CSocketAddress* from) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    const int n = Receive(s, buffer, capacity, &sa);
    // From is filled only on success; a failed call leaves it unchanged.
    if (n >= 0 && from) *from = FromSockaddr(sa);
    return n;
}

namespace {

// One batch receive; flags say whether the first datagram is waited for.
int RecvMany(SOCKET s, SocketDatagram* datagrams, std::size_t count, int flags) {
    if (!datagrams || count == 0) return Fail(EINVAL);
    // Requests above SOCKET_MAX_BATCH are cut to it, and the result tells how many entries were
    // filled.
    if (count > SOCKET_MAX_BATCH) count = SOCKET_MAX_BATCH;
    mmsghdr messages[SOCKET_MAX_BATCH];
    iovec vectors[SOCKET_MAX_BATCH];
    sockaddr_in sources[SOCKET_MAX_BATCH];
    // Room for the receive time of a socket that asked for it; other sockets get none.
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(timespec))];
    };
    Control controls[SOCKET_MAX_BATCH];
    // Only the first count headers are zeroed, since only those are passed to recvmmsg.
    std::memset(messages, 0, sizeof(mmsghdr) * count);
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i].iov_base = datagrams[i].pBuffer;
        vectors[i].iov_len = datagrams[i].nCapacity;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[i].msg_hdr.msg_control = controls[i].bytes;
        messages[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
    }
    for (;;) {
        // MSG_TRUNC: each length is the datagram's real one, so a long one is told apart.
        const int n = recvmmsg(s, messages, static_cast<unsigned>(count), flags | MSG_TRUNC, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        for (int i = 0; i < n; ++i) {
            SocketDatagram& d = datagrams[i];
            d.nLength = static_cast<int>(messages[i].msg_len);
            // nLength holds the real length, which can exceed nCapacity when bTruncated is set;
            // only nCapacity bytes are in the buffer.
            d.bTruncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || messages[i].msg_len > d.nCapacity;
            d.from = FromSockaddr(sources[i]);
            // Stays 0 unless SocketEnableReceiveTime was called on the socket.
            d.qwReceivedNs = 0;
            msghdr& header = messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec at;
                std::memcpy(&at, CMSG_DATA(c), sizeof(at));
                // Nanoseconds since the Unix epoch, from the kernel's receive timestamp. Entries
                // past the returned count are left untouched.
                d.qwReceivedNs = static_cast<uint64_t>(at.tv_sec) * 1000000000u + static_cast<uint64_t>(at.tv_nsec);
            }
        }
        return n;
    }
}

}  // namespace

int SocketRecvFromMany(SOCKET s, SocketDatagram* datagrams, std::size_t count) {
    return RecvMany(s, datagrams, count, MSG_DONTWAIT);
}

int SocketWaitRecvFromMany(SOCKET s, SocketDatagram* datagrams, std::size_t count) {
    return RecvMany(s, datagrams, count, MSG_WAITFORONE);
}

int SocketEnableReceiveTime(SOCKET s) {
    const int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) return Fail(errno);
    return 0;
}

int SocketConnect(SOCKET s, const CSocketAddress& peer) {
    const sockaddr_in sa = ToSockaddr(peer);
    // After connecting, SocketSend and SocketRecv need no address, and the kernel drops datagrams
    // from other sources.
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) return Fail(errno);
    return 0;
}

int SocketSend(SOCKET s, const void* data, std::size_t length) { return Send(s, data, length, nullptr); }

int SocketRecv(SOCKET s, void* buffer, std::size_t capacity) { return Receive(s, buffer, capacity, nullptr); }
