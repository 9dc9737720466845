/*
 * Raises the soft open-file limit toward needed, capped by the hard limit, and reports the
 * resulting soft limit through current; an infinite limit or one above 32 bits is reported as
 * 0xFFFFFFFF.
 */
#include "platform/processlimits.h"

#include <sys/resource.h>

BOOL RaiseOpenFileLimit(DWORD needed, DWORD* current) {
    auto report = [current](rlim_t v) {
        if (current) *current = (v == RLIM_INFINITY || v > 0xFFFFFFFFu) ? 0xFFFFFFFFu : static_cast<DWORD>(v);
    };
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        if (current) *current = 0;
        return FALSE;
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= needed) {
        report(lim.rlim_cur);
        return TRUE;
    }
    // For example, soft 1024, hard 4096 and needed 8192: the soft limit rises to 4096 and FALSE is
    // returned.
    const rlim_t wanted = (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < needed) ? lim.rlim_max : needed;
    if (wanted > lim.rlim_cur) {
        rlimit raised = lim;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim.rlim_cur = wanted;
    }
    report(lim.rlim_cur);
    return lim.rlim_cur >= needed ? TRUE : FALSE;
}
