/*
 * A plain text header whose name comes from m_pszHeaderName. The trimmed value is kept and written
 * back only when not empty.
 */
#include "sipmsg/sipprivatehvtextheader.h"

#include "sipparamtext.h"

void SIPPrivateHVTextHeader::Print(char** cursor, unsigned* remaining) {
    sipparamtext::PrintTextHeader(m_pszHeaderName, m_strValue, cursor, remaining);
}

int SIPPrivateHVTextHeader::Parse(eString& value) {
    m_bPresent = 1;
    sipparamtext::Trim(value);
    m_strValue = value;
    return 0;
}
