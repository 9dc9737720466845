/*
 * Fills a buffer from getrandom in a loop, because one call may return fewer bytes than asked or
 * be interrupted by a signal.
 */
#include "platform/osrandom.h"

#include <sys/random.h>

#include <cerrno>

BOOL GetOSRandomBytes(void* buffer, std::size_t length) {
    if (length == 0) return TRUE;
    if (buffer == nullptr) return FALSE;
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(p + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        done += static_cast<std::size_t>(n);
    }
    return TRUE;
}
