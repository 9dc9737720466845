// Calendar conversions of times in seconds since 1970 through the C library, in 64 bits.
//
// The local zone is the process's (the TZ environment variable, else the system's zone);
// ReloadTimeZone makes a change of TZ take effect.
#pragma once

#include <ctime>

#include "platform/wintypes.h"

namespace platform {

// UTC broken-down time of t (gmtime_r). False, with every field of out 0, when the C library
// cannot represent t.
bool UtcCalendar(LONGLONG t, std::tm* out);

// The instant that the local calendar fields of in name (mktime; tm_isdst -1 lets the library
// decide daylight saving time). False when the fields name no representable time.
bool LocalCalendarToTime(const std::tm& in, LONGLONG* out);

// The instant that the UTC calendar fields of in name (timegm). False when not representable.
bool UtcCalendarToTime(const std::tm& in, LONGLONG* out);

// The local zone at instant t.
struct LocalZone {
    LONG offsetSeconds = 0;      // east of UTC, daylight saving time included
    bool daylight = false;       // daylight saving time in force at t
    char standardName[32] = {};  // the zone's standard-time name, e.g. "CET"
};
// False, with offset 0 and empty name, when the C library cannot convert t.
bool LocalZoneAt(LONGLONG t, LocalZone* out);

// Seconds since 1970 now, from the wall clock.
LONGLONG WallClockSeconds();

// Re-reads the TZ environment variable (tzset).
void ReloadTimeZone();

}  // namespace platform
