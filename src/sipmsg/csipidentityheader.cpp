/*
 * Clears, prints and parses the identity name-address through its base's name-address helpers.
 */
#include "sipmsg/csipidentityheader.h"

void CSIPIdentityHeader::Clear() {
    const BOOL present = m_bPresent;
    *this = CSIPIdentityHeader(m_pszHeaderName);
    m_bPresent = present;
}

void CSIPIdentityHeader::Print(char** cursor, unsigned* remaining) {
    PrintNameAddrStart(m_pszHeaderName, {}, cursor, remaining);
    PrintParamsAndEnd(cursor, remaining);
}

int CSIPIdentityHeader::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;
    ParseTrailingParams(value);
    return 0;
}
