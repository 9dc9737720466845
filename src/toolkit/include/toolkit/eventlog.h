// Event-log reporting: one record per call in the system log, under a source name.
#pragma once

#include "platform/wintypes.h"

// The message is formatted into this many bytes, its terminating NUL included; a longer message
// is cut.
inline constexpr int EVENTLOG_MESSAGE_SIZE = 8192;

// Writes one record under the source name (the record's ident). The identifier's top two bits
// give the severity: 11 error, 10 warning, 00 and 01 information; the identifier itself, the
// reporting file and line, the formatted message (when format is not NULL) and the raw data
// (when dataLength > 0) make the record's text.
// The format knows %d (int), %s (text), %x (unsigned, lower-case hex) and %%; any other '%'
// sequence is copied as it stands and takes no argument; no widths or flags.
// server names the machine whose log receives the record; only the local log exists here, so it
// is ignored. Returns 0; never throws.
DWORD WriteEventLog(const char* source, DWORD identifier, const char* file, int line, const char* server,
                    const void* data, DWORD dataLength, const char* format, ...);

// The report entry point of code whose reports go nowhere: the same arguments, no effect,
// returns 0. A template so that every call compiles to nothing.
template <class... Args>
inline int WriteEventLogStub(const char* /*source*/, DWORD /*identifier*/, const char* /*file*/, int /*line*/,
                             const char* /*server*/, const void* /*data*/, DWORD /*dataLength*/, const char* /*format*/,
                             const Args&... /*args*/) {
    return 0;
}
