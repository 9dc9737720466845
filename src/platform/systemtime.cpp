/*
 * Reads wall-clock time as broken-down UTC or local fields, or as a 64-bit count of 100-nanosecond
 * units offset by FILETIME_UNIX_EPOCH_US. While a CTestSystemClock exists, only the 64-bit reading
 * returns its set value; the broken-down readings keep using the real clock.
 */
#include "platform/systemtime.h"

#include <time.h>

#include <atomic>
#include <cassert>

namespace {

std::atomic<bool> g_testClock{false};
std::atomic<ULONGLONG> g_testFileTime{0};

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
    if (g_testClock.load(std::memory_order_acquire)) return g_testFileTime.load(std::memory_order_relaxed);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const ULONGLONG us = static_cast<ULONGLONG>(ts.tv_sec) * 1000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 1000ull;
    // Example: tv_nsec 123456789 gives 123456 whole microseconds. After the microseconds are
    // scaled by 10, the remainder 789 adds 7 hundred-nanosecond units.
    return (us + FILETIME_UNIX_EPOCH_US) * 10ull + static_cast<ULONGLONG>(ts.tv_nsec % 1000) / 100ull;
}

CTestSystemClock::CTestSystemClock(ULONGLONG fileTime) {
    // The value is stored before the flag is raised with release order, so a reader that sees the
    // flag through its acquire load also sees the value.
    g_testFileTime.store(fileTime, std::memory_order_relaxed);
    [[maybe_unused]] const bool wasActive = g_testClock.exchange(true, std::memory_order_release);
    assert(!wasActive && "only one CTestSystemClock at a time");
}

CTestSystemClock::~CTestSystemClock() { g_testClock.store(false, std::memory_order_release); }

void CTestSystemClock::Set(ULONGLONG fileTime) { g_testFileTime.store(fileTime, std::memory_order_relaxed); }
