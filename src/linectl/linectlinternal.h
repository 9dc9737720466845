// Helpers of the line controller and its lines.
//
// Reports go through the SIP log, with the module "SController",
// the severity word as event id, the reporting source's name and line, no Call-ID and no data.
// The log writes only while it is open, so nothing is formatted for a closed log.
#pragma once

#include "platform/systemtime.h"
#include "platform/wintypes.h"
#include "toolkit/ctkarray.h"
#include "toolkit/ctkstring.h"

namespace linectl {

inline constexpr DWORD kSevWarning = 0x80000001;
inline constexpr DWORD kSevCoder = 0x80000002;

// Source names of the reports.
inline constexpr const char* kSourceManager = "csmanager";
inline constexpr const char* kSourceLine = "csline";

void Report(DWORD severity, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Settings of the component "SController", with their defaults when absent.
DWORD ReadSControllerDWORD(const char* name, DWORD defaultValue);
BOOL ReadSControllerBOOL(const char* name, BOOL defaultValue);

// The first ','-separated field of every row of a registry table, at most `limit` rows, appended
// to out; false when the table cannot be read.
bool ReadFirstColumn(const char* component, const char* valueName, int limit, CTKArray<CTKString>& out);

// Seconds since 1970 on the system clock (the clock tests can set).
inline LONGLONG NowSeconds() {
    return static_cast<LONGLONG>((GetSystemTimeAsFileTime() / 10 - FILETIME_UNIX_EPOCH_US) / 1000000);
}

}  // namespace linectl

#define LINECTL_MANAGER_REPORT(...) \
    ::linectl::Report(::linectl::kSevWarning, ::linectl::kSourceManager, __LINE__, __VA_ARGS__)
#define LINECTL_LINE_REPORT(...) \
    ::linectl::Report(::linectl::kSevWarning, ::linectl::kSourceLine, __LINE__, __VA_ARGS__)
