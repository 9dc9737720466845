// Wall-clock time: as calendar fields with milliseconds (UTC or local) and as a 64-bit count.
#pragma once

#include "platform/wintypes.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;        // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

void GetSystemTime(SYSTEMTIME* out);  // UTC
void GetLocalTime(SYSTEMTIME* out);   // the process's time zone (TZ)

// 100-nanosecond intervals since 1 January 1601 UTC (the file-time epoch, which the clock
// computations of the media and test code start from).
ULONGLONG GetSystemTimeAsFileTime();

// Microseconds from 1601 to 1970.
inline constexpr ULONGLONG FILETIME_UNIX_EPOCH_US = 11644473600000000ull;

// While one exists, GetSystemTimeAsFileTime() returns its value instead of the real clock, so
// that tests can read clocks built on it at a chosen instant. GetSystemTime and GetLocalTime
// are not affected. One at a time.
class CTestSystemClock {
public:
    explicit CTestSystemClock(ULONGLONG fileTime);
    ~CTestSystemClock();
    CTestSystemClock(const CTestSystemClock&) = delete;
    CTestSystemClock& operator=(const CTestSystemClock&) = delete;

    void Set(ULONGLONG fileTime);
};
