/*
 * Prints and parses the Expires header, which is either a number of seconds or kept text.
 */
#include "sipmsg/sipexpires.h"

#include "sipmsg/siptext.h"

using namespace siptext;

void SIPExpires::Print(char** cursor, unsigned* remaining) {
    AppendString("Expires", cursor, remaining);
    AppendString(": ", cursor, remaining);
    if (m_strValue.GetLength() > 0)
        AppendString(m_strValue, cursor, remaining);
    else
        AppendInt(m_nValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPExpires::Parse(eString& value) {
    m_bPresent = 1;
    const std::string_view v = Trim(View(value));
    m_nValue = ToInt(v);
    // ToInt gives 0 both for "0" and for text that is not a number. Only the second case, such as
    // a date, stores 999999 and keeps the text, which Print then writes back in place of the
    // number.
    if (m_nValue == 0 && (v.empty() || v[0] != '0')) {
        m_nValue = 999999;
        m_strValue = Make(v);
    }
    return 0;
}
