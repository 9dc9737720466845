/*
 * Keeps the Server header value as one text, written back after the header name.
 */
#include "sipmsg/sipserver.h"

#include "sipmsg/siptext.h"

void SIPServer::Print(char** cursor, unsigned* remaining) {
    AppendString("Server", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPServer::Parse(eString& value) {
    m_bPresent = 1;
    // Only leading blanks are dropped.
    m_strValue = siptext::Make(siptext::TrimLeft(siptext::View(value)));
    return 0;
}
