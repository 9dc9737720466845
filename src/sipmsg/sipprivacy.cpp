/*
 * The Privacy header: the trimmed value is kept whole for printing and also cut at ';' into
 * trimmed tokens.
 */
#include "sipmsg/sipprivacy.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivacy::Print(char** cursor, unsigned* remaining) { PrintTextHeader("Privacy", m_strText, cursor, remaining); }

int SIPPrivacy::Parse(eString& value) {
    m_bPresent = 1;
    ParseSeparatedValues(value, ';', m_strText, m_Values);
    return 0;
}
