// Reports of the SIP user agent, its lines, its data handler and its prompt files.
//
// They go through the SIP log with the module "SIPUA", the severity word as event id and the
// source name "sipuamanager", no Call-ID and no data. The log writes only while it is open (the
// tester never opens it), so nothing is formatted for a closed log. No report carries the
// service password.
#pragma once

#include "platform/wintypes.h"

namespace sipua {

inline constexpr DWORD kSevWarning = 0x80000001;

void Report(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sipua

#define SIPUA_REPORT(...) ::sipua::Report(__LINE__, __VA_ARGS__)
