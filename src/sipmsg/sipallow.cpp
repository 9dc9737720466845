#include "sipmsg/sipallow.h"

#include "siptokenlist.h"

void SIPAllow::Print(char** cursor, unsigned* remaining) {
    AppendString("Allow", cursor, remaining);
    AppendString(": ", cursor, remaining);
    if (m_strValue.GetLength() > 0) {
        AppendString(m_strValue, cursor, remaining);
    } else {
        AppendString("INVITE, ACK, CANCEL, BYE, REGISTER, OPTIONS, PRACK, SUBSCRIBE, NOTIFY, "
                     "INFO, UPDATE, REFER",
                     cursor, remaining);
    }
    AppendString("\r\n", cursor, remaining);
}

int SIPAllow::Parse(eString& value) {
    m_bPresent = 1;
    siptext::ParseTokenList(value, m_strValue, m_Methods);
    return 0;
}

BOOL SIPAllow::Contains(const char* method) { return siptext::ListContains(m_Methods, method); }
