/*
 * Keeps the P-HV-Codec value as trimmed text, and Print writes the header only when that text is
 * not empty.
 */
#include "sipmsg/sipprivatehvcodec.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVCodec::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-Codec", m_strValue, cursor, remaining);
}

int SIPPrivateHVCodec::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
