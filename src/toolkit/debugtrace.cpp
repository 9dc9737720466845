/*
 * Formats each trace message into an eString and writes it as one debugger-output record tagged
 * ToolKit.
 */
#include "debugtrace.h"

#include "platform/syslogsink.h"
#include "toolkit/estring.h"

void DebugTraceV(const char* format, va_list args) {
    eString text;
    text.FormatV(format, args);
    DebugOutputWrite("ToolKit", text);
}

void DebugTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugTraceV(format, args);
    va_end(args);
}
