/*
 * The Referred-By name-address header. A failed name-address read fails the parse, otherwise the
 * remaining text goes to ParseTrailingParams.
 */
#include "sipmsg/sipreferredby.h"

void SIPReferredBy::Print(char** cursor, unsigned* remaining) {
    PrintNameAddrStart("Referred-By", {}, cursor, remaining);
    PrintParamsAndEnd(cursor, remaining);
}

int SIPReferredBy::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;
    ParseTrailingParams(value);
    return 0;
}
