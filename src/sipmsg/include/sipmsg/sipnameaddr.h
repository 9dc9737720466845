// Name-address values (an optional display name and a URI, usually in angle brackets), shared
// by every header class whose value starts with one.
#pragma once

#include <initializer_list>

#include "platform/wintypes.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

// The display name (quoted: '"' name '" '; bare: name ' '), when not empty, then the URI,
// between '<' and '>' when angle is set or when the URI has parameters or headers of its own.
void PrintNameAddr(const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle, char** cursor,
                   unsigned* remaining);

// Whether a URI parsed without brackets can be printed without them. Unless a quoted display
// name comes first, a '<' in what follows the URI would be read back as the start of a
// bracketed address (the reader of an unquoted display name looks for the first '<');
// restHoldsAngle says whether the parameters or comment printed after the URI hold one.
inline BOOL PrintAngle(BOOL angle, const eString& displayName, BOOL quoted, bool restHoldsAngle) {
    const bool quotedName = displayName.GetLength() > 0 && quoted;
    return angle || (!quotedName && restHoldsAngle);
}

// PrintAngle for a name-address followed by the given texts and a parameter list: whether any
// of them holds '<'.
BOOL PrintAngleBefore(BOOL angle, const eString& displayName, BOOL quoted, eStringList& params,
                      std::initializer_list<const eString*> fields = {});

// Takes the display name and the address off the front of value (ParseDisplayName,
// ParseAddrSpec) and parses the address into url. 0, or 1 when any of the three fails.
int ParseNameAddr(eString& value, eString& displayName, BOOL* quoted, SIPURL& url, BOOL* angle);
