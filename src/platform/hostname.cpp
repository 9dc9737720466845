/*
 * Turns host names into IPv4 addresses and finds this computer's own name and address. Text goes
 * through a fixed order of checks: a strict dotted quad is parsed, a numeric-looking text is
 * refused, and only then is a name handed to a test hook when one is installed, or else to
 * getaddrinfo, whose failures are mapped to socket error codes. Every failure is also stored
 * through SetSocketError. GetLocalIPv4Address combines the host-name lookup with a scan of the
 * network interfaces.
 */
#include "platform/hostname.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/socketaddress.h"
#include "socketlasterror.h"

namespace {

// Test hooks, where null selects the system resolver; they are atomics, so a swap on one thread
// never tears a pointer that a resolving thread is reading.
std::atomic<HostResolverFunction> g_testResolver{nullptr};
std::atomic<HostAddressListResolverFunction> g_testListResolver{nullptr};

// Every IPv4 address of the answer for name, in its order, at most max of them into netAddresses
// (*count of them); WSAHOST_NOT_FOUND when it holds none.
int SystemResolveAll(const char* name, DWORD* netAddresses, int max, int* count) {
    *count = 0;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // SOCK_DGRAM limits the answer to one entry per address; with no socket type, getaddrinfo
    // lists each address once per type, and the copies would fill max with duplicates.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
        switch (rc) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_MEMORY: return WSAENOBUFS;
        // EAI_SYSTEM leaves its cause in errno, so that errno is folded into the OS error range
        // instead of being given a fixed code.
        case EAI_SYSTEM: return WSA_OS_ERROR_BASE + errno;
        default: return WSANO_RECOVERY;
        }
    }
    // Stays WSAHOST_NOT_FOUND when the answer holds no AF_INET entry of full size; the first
    // copied address turns it to 0, and the addrlen check keeps the cast from reading past a short
    // address.
    int code = WSAHOST_NOT_FOUND;
    for (const addrinfo* ai = result; ai && *count < max; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            netAddresses[(*count)++] = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            code = 0;
        }
    }
    freeaddrinfo(result);
    return code;
}

int SystemResolve(const char* name, DWORD* netAddress) {
    int count = 0;
    // A max of 1 stops the copy loop after the first IPv4 address of the answer.
    return SystemResolveAll(name, netAddress, 1, &count);
}

// A text whose last label is a number, decimal or 0x-hexadecimal: no host name (a top-level
// label is never numeric), but the system's resolver would read it as an address in one of
// the lenient forms ("10.1", "010.0.0.1", "2130706433"). Such a text is refused instead, so
// that only strict dotted quads count as addresses.
bool LooksNumeric(const char* text) {
    const char* dot = std::strrchr(text, '.');
    const char* label = dot ? dot + 1 : text;
    // A trailing dot is judged by the label before it: "10.1." is cut to "10.1" and checked again,
    // giving true, while a lone "." gives false.
    if (*label == '\0') return dot != nullptr && dot != text && LooksNumeric(std::string(text, dot).c_str());
    // "0x" with nothing after it counts as numeric, because the digit loop below runs zero times.
    if (label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (const char* p = label + 2; *p; ++p)
            if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        return true;
    }
    for (const char* p = label; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// The first IPv4 address of an interface that is up and not a loopback.
bool FirstInterfaceAddress(DWORD* netAddress) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const DWORD a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // An interface without the loopback flag can still carry an address that IsLoopbackIPv4
        // accepts; such an address is skipped too.
        if (IsLoopbackIPv4(a)) continue;
        *netAddress = a;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

BOOL GetHostName(char* buffer, std::size_t size) {
    if (!buffer || size == 0) {
        platform::SetSocketError(WSAEFAULT);
        return FALSE;
    }
    buffer[0] = '\0';
    // The buffer is one byte beyond HOST_NAME_TEXT_SIZE, and a NUL is forced into that byte below,
    // because gethostname need not terminate a name it truncated.
    char name[HOST_NAME_TEXT_SIZE + 1];
    if (gethostname(name, sizeof(name)) != 0) {
        platform::SetSocketErrorFromErrno(errno);
        return FALSE;
    }
    name[HOST_NAME_TEXT_SIZE] = '\0';
    const std::size_t len = std::strlen(name);
    // A name that does not fit with its NUL is refused whole rather than cut, and buffer keeps the
    // "" set above.
    if (len >= size) {
        platform::SetSocketError(WSAEFAULT);
        return FALSE;
    }
    std::memcpy(buffer, name, len + 1);
    return TRUE;
}

int ResolveIPv4Address(const char* host, DWORD* netAddress) {
    if (!netAddress) {
        platform::SetSocketError(WSAEFAULT);
        return WSAEFAULT;
    }
    if (!host || !*host) {
        platform::SetSocketError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    if (ParseIPv4Address(host, netAddress)) return 0;
    // Text such as "10.1" or "2130706433" fails the strict parse and is stopped here, before it
    // reaches a resolver that would accept it as an address.
    if (LooksNumeric(host)) {
        platform::SetSocketError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    const HostResolverFunction hook = g_testResolver.load(std::memory_order_acquire);
    DWORD address = 0;
    // The result lands in the local variable and reaches the caller only on success, so a failing
    // hook or lookup leaves *netAddress unchanged.
    const int code = hook ? hook(host, &address) : SystemResolve(host, &address);
    if (code != 0) {
        platform::SetSocketError(code);
        return code;
    }
    *netAddress = address;
    return 0;
}

int ResolveIPv4Addresses(const char* host, DWORD* netAddresses, int max, int* count) {
    if (!netAddresses || !count || max <= 0) {
        if (count) *count = 0;
        platform::SetSocketError(WSAEFAULT);
        return WSAEFAULT;
    }
    *count = 0;
    if (host && *host && !ParseIPv4Address(host, netAddresses) && !LooksNumeric(host)) {
        int code;
        if (const HostAddressListResolverFunction list = g_testListResolver.load(std::memory_order_acquire)) {
            code = list(host, netAddresses, max, count);
            // A count from the list hook that falls outside 0..max is reset to 0.
            if (*count < 0 || *count > max) *count = 0;
        } else if (g_testResolver.load(std::memory_order_acquire) != nullptr) {
            // When only the single-address hook is installed, the list holds that one answer.
            code = ResolveIPv4Address(host, netAddresses);
            *count = code == 0 ? 1 : 0;
        } else {
            code = SystemResolveAll(host, netAddresses, max, count);
        }
        if (code != 0) {
            *count = 0;
            platform::SetSocketError(code);
        }
        return code;
    }
    // A dotted address stands for itself; anything else here is no host.
    const int code = ResolveIPv4Address(host, netAddresses);
    // ResolveIPv4Address has already stored the error for a failure, so only the count is left to
    // set.
    if (code == 0) *count = 1;
    return code;
}

int GetLocalIPv4Address(DWORD* netAddress) {
    if (!netAddress) {
        platform::SetSocketError(WSAEFAULT);
        return WSAEFAULT;
    }
    // A host name of HOST_NAME_TEXT_SIZE characters or more makes GetHostName fail here with
    // WSAEFAULT.
    char name[HOST_NAME_TEXT_SIZE];
    if (!GetHostName(name, sizeof(name))) return WSAGetLastError();
    DWORD resolved = 0;
    const int code = ResolveIPv4Address(name, &resolved);
    // A name that resolves to a loopback address falls through to the interface scan, as does a
    // failed lookup.
    if (code == 0 && !IsLoopbackIPv4(resolved)) {
        *netAddress = resolved;
        return 0;
    }
    DWORD found = 0;
    if (FirstInterfaceAddress(&found)) {
        *netAddress = found;
        return 0;
    }
    // As a last resort, a loopback answer is returned with 0, while a failed lookup returns its
    // code and leaves *netAddress untouched.
    if (code == 0) *netAddress = resolved;
    return code;
}

// exchange hands back the previous hook, so a test can put it back afterwards.
HostResolverFunction SetHostResolverForTest(HostResolverFunction resolver) {
    return g_testResolver.exchange(resolver, std::memory_order_acq_rel);
}

HostAddressListResolverFunction SetHostAddressListResolverForTest(HostAddressListResolverFunction resolver) {
    return g_testListResolver.exchange(resolver, std::memory_order_acq_rel);
}
