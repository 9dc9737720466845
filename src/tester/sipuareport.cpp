/*
 * Formats a printf-style report and writes it to the SIP log as a warning.
 */
#include "sipuareport.h"

#include <cstdarg>

#include "sipmsg/siplog.h"
#include "toolkit/estring.h"

namespace sipua {

void Report(int line, const char* format, ...) {
    if (!CSIPLog::IsEnabled()) return;
    eString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // The formatted text goes through "%s" so that percent signs in it are not read as directives.
    CSIPLog().WriteReport("", 0, "SIPUA", kSevWarning, "sipuamanager", line, nullptr, nullptr, 0, "%s",
                          static_cast<const char*>(text));
}

}  // namespace sipua
