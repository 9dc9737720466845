/*
 * Thin wrappers that send the controller's log reports and alarm traps through CSIPLog. The
 * printf-style report text is formatted once and passed on as a plain string argument.
 */
#include "sipctl/sipreport.h"

#include <cstdarg>

#include "sipmsg/siplog.h"
#include "toolkit/estring.h"

namespace sipctl {

void Report(const char* module, DWORD severity, const char* file, int line, const char* callId, const void* data,
            DWORD dataLength, const char* format, ...) {
    // A closed log writes nothing, so nothing is formatted for it either.
    if (!CSIPLog::IsEnabled()) return;
    eString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // Passing the text through "%s" keeps any '%' inside it from being read as a format again. A
    // null data pointer is sent with a length of 0.
    CSIPLog().WriteReport(callId ? callId : "", 1, module, severity, file, line, nullptr, data, data ? dataLength : 0,
                          "%s", static_cast<const char*>(text));
}

void Alarm(const char* category, const char* callId, const char* text) {
    CSIPLog().SendTrap(category, 2, 0, 0, "", "", 0, callId ? callId : "", 0, "%s", text ? text : "");
}

}  // namespace sipctl
