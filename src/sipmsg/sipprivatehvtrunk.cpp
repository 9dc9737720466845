/*
 * Keeps the P-HV-Trunk value as trimmed text, and Print writes the header only when that text is
 * not empty.
 */
#include "sipmsg/sipprivatehvtrunk.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVTrunk::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-Trunk", m_strValue, cursor, remaining);
}

int SIPPrivateHVTrunk::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
