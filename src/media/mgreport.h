// The media gateway's reports: module "MediaGateway", the severity word, the source file and
// line. They go to WriteEventLogStub, which does nothing: no report costs a formatted text on
// the media path.
#pragma once

#include "platform/hostname.h"
#include "platform/wintypes.h"
#include "toolkit/eventlog.h"

namespace mg {

inline constexpr const char* kModule = "MediaGateway";
inline constexpr DWORD kError = 0xC0000002;
inline constexpr DWORD kWarning = 0x80000001;
inline constexpr DWORD kInformation = 0;

template <class... Args>
inline void Report(DWORD severity, const char* file, int line, const char* format, const Args&... args) {
    WriteEventLogStub(kModule, severity, file, line, nullptr, nullptr, 0, format, args...);
}

template <class... Args>
inline void ReportData(DWORD severity, const char* file, int line, const void* data, DWORD length, const char* format,
                       const Args&... args) {
    WriteEventLogStub(kModule, severity, file, line, nullptr, data, length, format, args...);
}

// This computer's address for a socket given no address text; false after a report.
inline bool FindLocalAddress(DWORD* address, const char* file, int line) {
    const int rc = GetLocalIPv4Address(address);
    if (rc == 0) return true;
    char name[HOST_NAME_TEXT_SIZE] = "";
    GetHostName(name, sizeof(name));
    Report(kError, file, line, "Can't gethostbyname(%s), WSAGetLastError()=%d", name, rc);
    return false;
}

}  // namespace mg

#define MG_ERROR(...) ::mg::Report(::mg::kError, kSourceFile, __LINE__, __VA_ARGS__)
#define MG_WARNING(...) ::mg::Report(::mg::kWarning, kSourceFile, __LINE__, __VA_ARGS__)
#define MG_INFO(...) ::mg::Report(::mg::kInformation, kSourceFile, __LINE__, __VA_ARGS__)
