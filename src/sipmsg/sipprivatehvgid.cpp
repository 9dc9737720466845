/*
 * Keeps the P-HV-GID value as trimmed text, and Print writes the header only when that text is not
 * empty.
 */
#include "sipmsg/sipprivatehvgid.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVGID::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-GID", m_strValue, cursor, remaining);
}

int SIPPrivateHVGID::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
