/*
 * Keeps the Supported header value as text, printed unchanged, and splits it into option tags when
 * read.
 */
#include "sipmsg/sipsupported.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPSupported::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("Supported", m_strValue, cursor, remaining);
}

int SIPSupported::Parse(eString& value) {
    m_bPresent = 1;
    ParseTokenList(value, m_strValue, m_OptionTags, TRUE);
    return 0;
}
