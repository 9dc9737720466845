/*
 * Keeps the P-HV-Source-RTP value as trimmed text, and Print writes the header only when that text
 * is not empty.
 */
#include "sipmsg/sipprivatehvsourcertp.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVSourceRTP::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-Source-RTP", m_strValue, cursor, remaining);
}

int SIPPrivateHVSourceRTP::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
