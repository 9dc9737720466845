#include "platform/systemtime.h"

#include <time.h>

namespace {

void Fill(const tm& t, long nsec, SYSTEMTIME* out) {
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec);
    out->wMilliseconds = static_cast<WORD>(nsec / 1000000L);
}

}  // namespace

void GetSystemTime(SYSTEMTIME* out) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    gmtime_r(&ts.tv_sec, &t);
    Fill(t, ts.tv_nsec, out);
}

void GetLocalTime(SYSTEMTIME* out) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    Fill(t, ts.tv_nsec, out);
}

ULONGLONG GetSystemTimeAsFileTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const ULONGLONG us = static_cast<ULONGLONG>(ts.tv_sec) * 1000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 1000ull;
    return (us + FILETIME_UNIX_EPOCH_US) * 10ull + static_cast<ULONGLONG>(ts.tv_nsec % 1000) / 100ull;
}
