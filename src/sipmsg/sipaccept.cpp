/*
 * Reads and writes the Accept header: Parse keeps the text as received along with its media types,
 * and Print writes that text back.
 */
#include "sipmsg/sipaccept.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPAccept::Print(char** cursor, unsigned* remaining) {
    AppendString("Accept", cursor, remaining);
    AppendString(": ", cursor, remaining);
    // An empty value prints a fixed default list of three media types instead.
    AppendString(m_strValue.GetLength() > 0 ? (const char*)m_strValue
                                            : "application/sdp, application/dtmf, application/dtmf-relay",
                 cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPAccept::Parse(eString& value) {
    m_bPresent = 1;
    ParseTokenList(value, m_strValue, m_MediaTypes, TRUE);
    return 0;
}
