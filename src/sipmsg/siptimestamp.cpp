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
    const bool delayGiven = SplitOff(value, ' ', m_strValue) != 0;
    // The blanks at the value's end (before the separating space, a folded line break among
    // them) belong to neither part: a value that kept a line break at its end would print it as
    // the end of its line, and the empty line after it would end a built message's headers
    // there. Without a space too: the delay an earlier line left is printed after the value and
    // a space, and a blank kept at the value's end would then read back as part of neither.
    m_strValue.TrimRight();
    if (delayGiven) {
        Trim(value);
        m_strDelay = value;
    }
    return 0;
}
