#include "sipmsg/sipprivatehvtrunk.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVTrunk::Print(char** cursor, unsigned* remaining) {
    if (m_strValue.GetLength() == 0) return;
    AppendString("P-HV-Trunk", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVTrunk::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
