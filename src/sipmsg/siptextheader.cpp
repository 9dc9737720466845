/*
 * Keeps a header's value with its leading blanks dropped and writes it back as one line under
 * m_pszHeaderName.
 */
#include "sipmsg/siptextheader.h"

#include "sipmsg/siptext.h"

void SIPTextHeader::Print(char** cursor, unsigned* remaining) {
    AppendString(m_pszHeaderName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPTextHeader::Parse(eString& value) {
    m_bPresent = 1;
    m_strValue = siptext::Make(siptext::TrimLeft(siptext::View(value)));
    return 0;
}
