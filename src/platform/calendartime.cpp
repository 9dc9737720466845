#include "platform/calendartime.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace platform {

namespace {

bool FitsTimeT(LONGLONG t) {
    return t >= static_cast<LONGLONG>(std::numeric_limits<time_t>::min()) &&
           t <= static_cast<LONGLONG>(std::numeric_limits<time_t>::max());
}

}  // namespace

bool UtcCalendar(LONGLONG t, std::tm* out) {
    std::memset(out, 0, sizeof *out);
    if (!FitsTimeT(t)) return false;
    const time_t tt = static_cast<time_t>(t);
    if (gmtime_r(&tt, out) == nullptr) {
        std::memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}

bool LocalCalendarToTime(const std::tm& in, LONGLONG* out) {
    std::tm t = in;
    // mktime answers -1 both for failure and for 1969-12-31 23:59:59 UTC; a weekday it leaves
    // untouched tells the two apart.
    t.tm_wday = -1;
    const time_t r = mktime(&t);
    if (r == static_cast<time_t>(-1) && t.tm_wday == -1) return false;
    *out = static_cast<LONGLONG>(r);
    return true;
}

bool UtcCalendarToTime(const std::tm& in, LONGLONG* out) {
    std::tm t = in;
    t.tm_isdst = 0;
    t.tm_wday = -1;
    const time_t r = timegm(&t);
    if (r == static_cast<time_t>(-1) && t.tm_wday == -1) return false;
    *out = static_cast<LONGLONG>(r);
    return true;
}

bool LocalZoneAt(LONGLONG t, LocalZone* out) {
    *out = LocalZone{};
    if (!FitsTimeT(t)) return false;
    const time_t tt = static_cast<time_t>(t);
    tzset();  // localtime_r need not read TZ or set tzname by itself
    std::tm local;
    if (localtime_r(&tt, &local) == nullptr) return false;
    out->offsetSeconds = static_cast<LONG>(local.tm_gmtoff);
    out->daylight = local.tm_isdst > 0;
    // localtime_r leaves tzname set for the zone in use.
    std::snprintf(out->standardName, sizeof out->standardName, "%s", tzname[0] != nullptr ? tzname[0] : "");
    return true;
}

LONGLONG WallClockSeconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<LONGLONG>(ts.tv_sec);
}

void ReloadTimeZone() { tzset(); }

}  // namespace platform
