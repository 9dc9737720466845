// The 32-bit millisecond tick, sleeping, and a test clock that replaces the tick.
#pragma once

#include "platform/wintypes.h"

// Milliseconds of the monotonic clock, truncated to 32 bits: it wraps about every 49.7 days, so
// elapsed times are always the unsigned difference of two ticks (TickElapsed), never a compare
// of the ticks themselves.
DWORD GetTickCount();

inline DWORD TickElapsed(DWORD now, DWORD since) { return now - since; }

// Sleeps at least ms milliseconds; 0 gives up the rest of the time slice.
void Sleep(DWORD ms);

// While one exists, GetTickCount() returns its value instead of the real clock. One at a time.
class CTestTickClock {
public:
    explicit CTestTickClock(DWORD start = 0);
    ~CTestTickClock();
    CTestTickClock(const CTestTickClock&) = delete;
    CTestTickClock& operator=(const CTestTickClock&) = delete;

    void Set(DWORD tick);
    void Advance(DWORD ms);  // wraps like the real tick
    DWORD Now() const;
};
