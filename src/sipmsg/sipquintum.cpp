#include "sipmsg/sipquintum.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPQuintum::Print(char** cursor, unsigned* remaining) {
    if (m_strValue.GetLength() == 0) return;
    AppendString("Quintum", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPQuintum::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
