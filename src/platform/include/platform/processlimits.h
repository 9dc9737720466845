// The process's limit on open descriptors, which every socket counts against: 250 lines with
// their RTP, RTCP and T.38 sockets need more than the usual default soft limit of 1024.
#pragma once

#include "platform/wintypes.h"

// Raises the soft limit on open files to at least needed, capped at the hard limit (never
// lowers it). TRUE when the soft limit is now at least needed; FALSE when the hard limit is
// lower or the limit could not be changed. *current (may be NULL) receives the soft limit in
// force afterwards (DWORD maximum for "unlimited").
BOOL RaiseOpenFileLimit(DWORD needed, DWORD* current);
