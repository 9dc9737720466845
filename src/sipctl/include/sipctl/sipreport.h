// How the SIP call controller reports: through the SIP log (CSIPLog::WriteReport), with a module
// tag, a severity word, the reporting source file and line, the Call-ID where there is one and
// optionally the raw datagram; protocol, call, proxy and configuration failures also go to the
// alarm hook with their category.
#pragma once

#include "platform/wintypes.h"

namespace sipctl {

// Severity words of reports.
inline constexpr DWORD kSevError = 0xC0000002;
inline constexpr DWORD kSevWarning = 0x80000001;
inline constexpr DWORD kSevInfo = 0;

// Module tags.
inline constexpr const char* kModController = "SIPController";
inline constexpr const char* kModTransaction = "SIPTransaction";

// Alarm categories: dotted identifiers under the documentation enterprise number.
inline constexpr const char* kAlarmProxy = "1.3.6.1.4.1.32473.3.1";          // registration, reachability
inline constexpr const char* kAlarmProtocol = "1.3.6.1.4.1.32473.3.2";       // SIP message, transaction faults
inline constexpr const char* kAlarmCall = "1.3.6.1.4.1.32473.3.3";           // call failures
inline constexpr const char* kAlarmConfiguration = "1.3.6.1.4.1.32473.3.4";  // configuration problems
inline constexpr const char* kAlarmServer = "1.3.6.1.4.1.32473.3.5";         // transactions in server mode

// One report record. callId and data may be NULL. Level 1 (a failure report).
void Report(const char* module, DWORD severity, const char* file, int line, const char* callId, const void* data,
            DWORD dataLength, const char* format, ...) __attribute__((format(printf, 8, 9)));

// The alarm hook with its category and a description (the hook itself keeps nothing).
void Alarm(const char* category, const char* callId, const char* text);

}  // namespace sipctl

// The reporting file's own name, without its folder.
#define SIPCTL_SOURCE __FILE_NAME__
