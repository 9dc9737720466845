/*
 * Prints and parses the Fwdext header: a leading value followed by parameters kept as pairs.
 */
#include "sipmsg/sipfwdext.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPFwdext::Print(char** cursor, unsigned* remaining) {
    // Nothing is printed when there is neither a value nor a parameter, even if the header was
    // parsed.
    if (m_strValue.GetLength() == 0 && m_Params.GetCount() == 0) return;
    AppendString("Fwdext", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPFwdext::Parse(eString& value) {
    m_bPresent = 1;
    ReadHeadAndParams(value, m_strValue,
                      [this](const eString& name, const eString& val) { AddPair(m_Params, name, val); });
    return 0;
}
