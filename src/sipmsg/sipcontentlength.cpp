#include "sipmsg/sipcontentlength.h"

#include "sipmsg/siptext.h"

void SIPContentLength::Print(char** cursor, unsigned* remaining) {
    AppendString("Content-Length", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nLength, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPContentLength::Parse(eString& value) {
    m_bPresent = 1;
    m_nLength = siptext::ToInt(siptext::Trim(siptext::View(value)));
    return 0;
}
