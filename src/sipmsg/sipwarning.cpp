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
    AppendString(" \"", cursor, remaining);
    AppendString(m_strText, cursor, remaining);
    AppendChar('"', cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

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
    if (!Unquote(value, m_strText)) m_strText = value;
    return 0;
}
