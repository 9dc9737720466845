#include "tester/localtimenow.h"

#include <cstring>

#include "platform/calendartime.h"
#include "platform/systemtime.h"

void LocalTimeNow(std::tm* local, LONG* seconds) {
    const LONGLONG now = static_cast<LONGLONG>(GetSystemTimeAsFileTime() / 10 - FILETIME_UNIX_EPOCH_US) / 1000000;
    *seconds = static_cast<LONG>(now);
    platform::LocalZone zone;
    // The zone's whole offset, minutes included: a zone half an hour off UTC shows its own time.
    // A zone that cannot be read shows UTC, as the system's own clock does then.
    if (!platform::LocalZoneAt(now, &zone)) zone.offsetSeconds = 0;
    if (!platform::UtcCalendar(now + zone.offsetSeconds, local) && !platform::UtcCalendar(now, local))
        std::memset(local, 0, sizeof *local);
}
