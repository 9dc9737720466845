/*
 * Keeps the P-HV-Emergency-Number value as trimmed text, and Print writes the header only when
 * that text is not empty.
 */
#include "sipmsg/sipprivatehvemergencynumber.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVEmergencyNumber::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-Emergency-Number", m_strValue, cursor, remaining);
}

int SIPPrivateHVEmergencyNumber::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
