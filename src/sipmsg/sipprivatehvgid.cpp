#include "sipmsg/sipprivatehvgid.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVGID::Print(char** cursor, unsigned* remaining) {
    if (m_strValue.GetLength() == 0) return;
    AppendString("P-HV-GID", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVGID::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
