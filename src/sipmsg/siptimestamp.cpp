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
        // The blanks before the separating space (a folded line break among them) belong to
        // neither part: a value that kept a line break at its end would print it as the end of
        // its line, and the empty line after it would end a built message's headers there.
        m_strValue.TrimRight();
        Trim(value);
        m_strDelay = value;
    }
    return 0;
}
