// The local time of the test application's texts under good and unusable time zones.
#include "tester/localtimenow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/calendartime.h"
#include "platform/systemtime.h"

namespace {

TEST(LocalTimeNow, AZoneThatCannotBeReadShowsUtc) {
    // 2026-12-14 12:36:10 UTC.
    constexpr LONGLONG kNow = 1797251770;
    CTestSystemClock clock((static_cast<ULONGLONG>(kNow) * 1000000ull + FILETIME_UNIX_EPOCH_US) * 10ull);
    struct Case {
        const char* tz;
        int hour;
        int minute;
    } const cases[] = {
        {"UTC", 12, 36},
        {"Nowhere/Nope", 12, 36},             // no such zone
        {"/nonexistent/zone/file", 12, 36},  // a zone file that cannot be read
        {"Asia/Kolkata", 18, 6},              // a zone that can: +5:30
    };
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        platform::ReloadTimeZone();
        std::tm local{};
        LONG seconds = 0;
        LocalTimeNow(&local, &seconds);
        EXPECT_EQ(seconds, kNow);
        EXPECT_EQ(local.tm_year + 1900, 2026);
        EXPECT_EQ(local.tm_mon + 1, 12);
        EXPECT_EQ(local.tm_mday, 14);
        EXPECT_EQ(local.tm_hour, c.hour);
        EXPECT_EQ(local.tm_min, c.minute);
        EXPECT_EQ(local.tm_sec, 10);
    }
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    platform::ReloadTimeZone();
}

}  // namespace
