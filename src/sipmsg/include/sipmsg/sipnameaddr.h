// Name-address values (an optional display name and a URI, usually in angle brackets), shared
// by every header class whose value starts with one.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"

// The display name (quoted: '"' name '" '; bare: name ' '), when not empty, then the URI,
// between '<' and '>' when angle is set or when the URI has parameters or headers of its own.
void PrintNameAddr(const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle,
                   char** cursor, unsigned* remaining);

// Whether a URI parsed without brackets can be printed without them. A '<' in what follows
// the URI (reachable only behind a quoted display name, which an empty name does not print)
// would be read back as the start of a bracketed address; restHoldsAngle says whether the
// parameters or comment printed after the URI hold one.
inline BOOL PrintAngle(BOOL angle, const eString& displayName, bool restHoldsAngle) {
    return angle || (displayName.GetLength() == 0 && restHoldsAngle);
}

// Takes the display name and the address off the front of value (ParseDisplayName,
// ParseAddrSpec) and parses the address into url. 0, or 1 when any of the three fails.
int ParseNameAddr(eString& value, eString& displayName, BOOL* quoted, SIPURL& url,
                  BOOL* angle);
