/*
 * Checks the tick counter and the system time. While a CTestTickClock lives, GetTickCount returns
 * the value it was given and moves only by Advance; once it is destroyed, the real counter
 * returns. The system-time test checks the broken-down UTC fields against file times read just
 * before and just after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "platform/systemtime.h"
#include "platform/tickcount.h"

namespace {

TEST(TickCount, ElapsedSurvivesWrap) {
    CTestTickClock clock(0xFFFFFFF0u);
    const DWORD start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);  // wrapped
    // 0x10 minus 0xFFFFFFF0, taken modulo 2^32, is 0x20: exactly the amount advanced.
    EXPECT_EQ(TickElapsed(GetTickCount(), start), 0x20u);
    // A limit runs out only when the elapsed time is above it.
    const DWORD limit = 0x20;
    EXPECT_FALSE(TickElapsed(GetTickCount(), start) > limit);
    clock.Advance(1);
    EXPECT_TRUE(TickElapsed(GetTickCount(), start) > limit);
}

TEST(TickCount, RealTickFollowsSleep) {
    const DWORD before = GetTickCount();
    Sleep(30);
    const DWORD elapsed = TickElapsed(GetTickCount(), before);
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 5000u);
    {
        CTestTickClock clock(7);
        EXPECT_EQ(GetTickCount(), 7u);
    }
    EXPECT_GE(TickElapsed(GetTickCount(), before), 30u);  // back on the real clock
}

TEST(SystemTime, FieldsAgreeWithFileTime) {
    const ULONGLONG ft = GetSystemTimeAsFileTime();
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    const ULONGLONG ft2 = GetSystemTimeAsFileTime();
    // File time counts 100-nanosecond units: dividing by 10 gives microseconds, and subtracting
    // the Unix epoch offset then dividing by a million gives whole Unix seconds.
    const long long unixBefore = static_cast<long long>(ft / 10 - FILETIME_UNIX_EPOCH_US) / 1000000;
    const long long unixAfter = static_cast<long long>(ft2 / 10 - FILETIME_UNIX_EPOCH_US) / 1000000;
    const long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(unixBefore, now);
    // now is read after ft2 and both are cut to whole seconds, so now may lead unixAfter by one
    // second boundary.
    EXPECT_LE(now - unixAfter, 1);

    std::tm fields{};
    fields.tm_year = utc.wYear - 1900;
    fields.tm_mon = utc.wMonth - 1;
    fields.tm_mday = utc.wDay;
    fields.tm_hour = utc.wHour;
    fields.tm_min = utc.wMinute;
    fields.tm_sec = utc.wSecond;
    // timegm reads the fields as UTC and also fills in tm_wday, which the day-of-week check below
    // relies on.
    const long long fromFields = static_cast<long long>(timegm(&fields));
    EXPECT_GE(fromFields, unixBefore);
    EXPECT_LE(fromFields, unixAfter);
    EXPECT_LT(utc.wMilliseconds, 1000);
    EXPECT_EQ(utc.wDayOfWeek, fields.tm_wday);

    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_GE(local.wMonth, 1);
    EXPECT_LE(local.wMonth, 12);
    EXPECT_LT(local.wMilliseconds, 1000);
}

}  // namespace
