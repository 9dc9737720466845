// The local time of the test application's texts: start times, the running clock, the
// activity log's first line.
#pragma once

#include <ctime>

#include "platform/wintypes.h"

// *seconds = now in seconds since 1970 UTC (from the system clock that tests can set, see
// CTestSystemClock); *local = that instant in the process's time zone, every field 0 when it
// cannot be converted.
void LocalTimeNow(std::tm* local, LONG* seconds);
