#include "sipmsg/sipwarning.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPWarning::Print(char** cursor, unsigned* remaining) {
    AppendString("Warning", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nCode, cursor, remaining);
    AppendChar(' ', cursor, remaining);
    AppendString(m_strAgent, cursor, remaining);
    AppendChar(' ', cursor, remaining);
    // warn-text is a quoted-string: a quote or a backslash of the text goes out escaped.
    eString quoted("\"");
    const char* text = m_strText;
    for (int i = 0; i < m_strText.GetLength(); ++i) {
        if (text[i] == '"' || text[i] == '\\') quoted += '\\';
        quoted += text[i];
    }
    quoted += '"';
    AppendString(quoted, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

namespace {
// The text of a quoted-string without its quotes, every quoted-pair taken as the character it
// escapes.
eString Unescaped(const eString& inner) {
    eString out("");
    const char* p = inner;
    for (int i = 0; i < inner.GetLength(); ++i) {
        if (p[i] == '\\' && i + 1 < inner.GetLength()) ++i;
        out += p[i];
    }
    return out;
}
}  // namespace

int SIPWarning::Parse(eString& value) {
    m_bPresent = 1;
    value.TrimLeft();
    eString code;
    SplitOff(value, ' ', code);
    Trim(code);
    m_nCode = code.ToInt();
    SplitOff(value, ' ', m_strAgent);
    Trim(m_strAgent);
    Trim(value);
    eString inner;
    m_strText = Unquote(value, inner) ? Unescaped(inner) : value;
    return 0;
}
