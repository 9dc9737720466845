// The local time of the test application's texts: start times, the running clock, the
// activity log's first line.
#pragma once

#include <ctime>

#include "platform/wintypes.h"

// *seconds = now in seconds since 1970 UTC (from the system clock that tests can set, see
// CTestSystemClock); *local = that instant in the process's time zone, in UTC when the zone
// cannot be read, every field 0 only when the instant cannot be converted at all.
void LocalTimeNow(std::tm* local, LONG* seconds);
