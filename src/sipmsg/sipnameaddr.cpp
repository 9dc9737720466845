#include "sipmsg/sipnameaddr.h"

#include "sipmsg/sipdef.h"
#include "sipmsg/sipheader.h"
#include "sipparamtext.h"

void PrintNameAddr(const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle,
                   char** cursor, unsigned* remaining) {
    sipparamtext::PrintDisplayName(displayName, quoted, cursor, remaining);
    if (angle) AppendChar('<', cursor, remaining);
    url.Print(cursor, remaining);
    if (angle) AppendChar('>', cursor, remaining);
}

int ParseNameAddr(eString& value, eString& displayName, BOOL* quoted, SIPURL& url,
                  BOOL* angle) {
    if (ParseDisplayName(value, displayName, quoted) != 0) return 1;
    eString addrSpec;
    if (ParseAddrSpec(value, addrSpec, angle) != 0) return 1;
    // An address without brackets cannot hold '<' or '>': printed back, '<' would read as the
    // start of a bracketed address, and '>' would end one early when the address is printed in
    // brackets.
    if (!*angle && addrSpec.FindOneOf("<>", 0) >= 0) return 1;
    return url.Parse(addrSpec) != 0 ? 1 : 0;
}
