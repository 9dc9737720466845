#include "sipmsg/sipcallid.h"

#include "sipmsg/siptext.h"

void SIPCallID::Print(char** cursor, unsigned* remaining) {
    AppendString("Call-ID", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPCallID::Parse(eString& value) {
    m_bPresent = 1;
    m_strValue = siptext::Make(siptext::TrimLeft(siptext::View(value)));
    return 0;
}

void SIPCallID::Set(const char* id, const char* host) {
    eString v(id ? id : "");
    if (host) {
        v += "@";
        v += host;
    }
    m_strValue = v;
}
