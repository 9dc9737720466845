#include "sipmsg/sipprivatehvcodec.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVCodec::Print(char** cursor, unsigned* remaining) {
    if (m_strValue.GetLength() == 0) return;
    AppendString("P-HV-Codec", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVCodec::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
