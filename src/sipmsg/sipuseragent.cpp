/*
 * Keeps the User-Agent value with its leading blanks dropped and trailing ones kept, and writes it
 * back as one User-Agent line.
 */
#include "sipmsg/sipuseragent.h"

#include "sipmsg/siptext.h"

void SIPUserAgent::Print(char** cursor, unsigned* remaining) {
    AppendString("User-Agent", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPUserAgent::Parse(eString& value) {
    m_bPresent = 1;
    m_strValue = siptext::Make(siptext::TrimLeft(siptext::View(value)));
    return 0;
}
