#include "sipmsg/siptimestamp.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPTimestamp::Print(char** cursor, unsigned* remaining) {
    AppendString("Timestamp", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    PrintParamIfSet(" ", m_strDelay, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPTimestamp::Parse(eString& value) {
    m_bPresent = 1;
    value.TrimLeft();
    if (SplitOff(value, ' ', m_strValue)) {
        Trim(value);
        m_strDelay = value;
    }
    return 0;
}
