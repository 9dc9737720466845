/*
 * Checks the values entered in the settings (Test Code, server name, SIP and RTP port ranges) and
 * builds the message shown when a port range cannot be opened.
 */
#include "tester/settingsvalidation.h"

#include <cstdio>
#include <cstring>

#include "platform/socketaddress.h"

namespace {

std::string PortRangeMessage(const char* kind, long start, long end) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Failed to open %s ports (%ld to %ld).\r\nSelect a free %s port range in Advanced Settings\r\n", kind,
                  start, end, kind);
    return text;
}

bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// A Test Code is 1 to TEST_CODE_MAX_LENGTH characters of ASCII letters, digits, '-' and '_'; null
// is invalid.
bool IsValidTestCode(const char* code) {
    if (!code) return false;
    const std::size_t length = std::strlen(code);
    if (length == 0 || length > static_cast<std::size_t>(TEST_CODE_MAX_LENGTH)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = code[i];
        if (!IsAsciiLetterOrDigit(c) && c != '-' && c != '_') return false;
    }
    return true;
}

// A strict dotted IPv4 address passes at once; otherwise the name must be at most 253 characters
// whose labels are 1 to 63 letters, digits or hyphens, none starting or ending with a hyphen.
bool IsValidServerName(const char* name) {
    if (!name) return false;
    DWORD address = 0;
    if (ParseIPv4Address(name, &address)) return true;
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > 253) return false;
    bool allDigitsAndDots = true;
    std::size_t labelStart = 0;
    // The loop runs onto the terminating NUL so that it also closes the last label; "a..b" or a
    // trailing dot gives an empty label and fails.
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = name[i];
        if (c == '.' || c == '\0') {
            const std::size_t labelLength = i - labelStart;
            if (labelLength == 0 || labelLength > 63) return false;
            if (name[labelStart] == '-' || name[i - 1] == '-') return false;
            labelStart = i + 1;
            continue;
        }
        if (!IsAsciiLetterOrDigit(c) && c != '-') return false;
        if (c < '0' || c > '9') allDigitsAndDots = false;
    }
    // "10.1" or "010.0.0.1" are not host names but lenient address forms, which resolvers read
    // differently; only the strict dotted form above is an address here.
    return !allDigitsAndDots;
}

bool IsValidSipPortRange(long start, long end) { return start >= 1 && start <= end && end <= 65534; }

// An RTP range must also leave room for RTP_PORT_WALK_STEP above its end within 65535.
bool IsValidRtpPortRange(long start, long end) {
    return IsValidSipPortRange(start, end) && end + static_cast<long>(RTP_PORT_WALK_STEP) <= 65535;
}

std::string SipPortRangeMessage(long start, long end) { return PortRangeMessage("SIP", start, end); }

std::string RtpPortRangeMessage(long start, long end) { return PortRangeMessage("RTP", start, end); }
