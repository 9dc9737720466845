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
    // 1*DIGIT: a sign (a negative length) or any other character is malformed and the
    // stored length stays as it was; a length too large for 32 bits clamps.
    const std::string_view v = siptext::Trim(siptext::View(value));
    if (v.empty()) return 1;
    for (const char c : v)
        if (c < '0' || c > '9') return 1;
    m_nLength = siptext::ToInt(v);
    return 0;
}
