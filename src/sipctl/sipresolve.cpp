/*
 * Turns host text into IPv4 addresses. ParseDottedIPv4 accepts only strict dotted-decimal text.
 * ResolveIPv4 falls back to the platform resolver unless the calling thread has forbidden it
 * through a thread-local flag. DottedText formats an address back to text.
 */
#include "sipctl/sipresolve.h"

#include <cstring>

#include "platform/hostname.h"
#include "sipmsg/sipdef.h"

namespace sipctl {

namespace {
// Kept per thread, so forbidding the resolver on one thread leaves the others unaffected. It
// starts false.
thread_local bool t_resolverForbidden = false;
}  // namespace

bool ParseDottedIPv4(const char* text, DWORD* address) {
    if (!text) return false;
    BYTE parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (++digits > 3 || value > 255) return false;
            ++p;
        }
        parts[i] = static_cast<BYTE>(value);
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    if (address) {
        // Network byte order: the first part is the first byte in memory.
        std::memcpy(address, parts, sizeof parts);
    }
    return true;
}

eString DottedText(DWORD address) {
    char buffer[16];
    return eString(FormatIPAddress(address, buffer));
}

void ForbidResolverOnThisThread(bool forbid) { t_resolverForbidden = forbid; }
bool IsResolverForbiddenOnThisThread() { return t_resolverForbidden; }

}  // namespace sipctl

namespace sipctl {

// Returns 1 for a null or empty host. Dotted text returns 0 without the resolver. On a thread that
// forbids resolving, a name returns 1 without being tried.
int ResolveIPv4(const char* host, DWORD* address) {
    if (!host || !*host) return 1;
    if (ParseDottedIPv4(host, address)) return 0;
    if (t_resolverForbidden) return 1;
    return ResolveIPv4Address(host, address) == 0 ? 0 : 1;
}

}  // namespace sipctl
