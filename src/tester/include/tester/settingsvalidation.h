// Checks on values that reach the test engine from outside (the user, the settings file, the
// test server) before they name a file, enter a SIP message, a settings line or a port walk.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Longest Test Code: the called number of a SIP line holds 23 digits.
inline constexpr int TEST_CODE_MAX_LENGTH = 23;

// A Test Code as it must be, already trimmed: 1 to 23 characters, each a letter, a digit, '-'
// or '_'. Such a code is a safe file name, SIP user part and settings value.
bool IsValidTestCode(const char* code);

// A host name (RFC 1123 labels of letters, digits and '-', not starting or ending with '-',
// 1 to 63 characters each, at most 253 in all, no trailing dot) or a strict dotted IPv4
// address. What a test server may name as the next server to use.
bool IsValidServerName(const char* name);

// Port ranges of the settings. Both: 1 <= start <= end <= 65534. The RTP range also keeps the
// whole port block of a base at its end inside 16 bits: end + RTP_PORT_WALK_STEP <= 65535.
inline constexpr DWORD RTP_PORT_WALK_STEP = 500;  // 250 lines, an RTP and an RTCP port each
bool IsValidSipPortRange(long start, long end);
bool IsValidRtpPortRange(long start, long end);

// What the engine tells the user when it refuses a port range at the start: the range as it
// stands and where to change it, lines ended with CR LF.
std::string SipPortRangeMessage(long start, long end);
std::string RtpPortRangeMessage(long start, long end);
