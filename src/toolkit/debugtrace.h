// Diagnostic trace lines of the toolkit for a developer (internal; not installed). They carry no
// behaviour and go to the debugger output under the tag "ToolKit", one record per call.
#pragma once

#include <cstdarg>

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugTraceV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
