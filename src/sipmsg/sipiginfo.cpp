/*
 * Prints and parses the IG-Info header: a leading value, a CallForward parameter with its own
 * field, and other parameters kept as pairs.
 */
#include "sipmsg/sipiginfo.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPIGInfo::Print(char** cursor, unsigned* remaining) {
    // Nothing is printed when value, CallForward and parameters are all empty.
    if (m_strValue.GetLength() == 0 && m_strCallForward.GetLength() == 0 && m_Params.GetCount() == 0) return;
    AppendString("IG-Info", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintSecondParam(m_strValue, "CallForward=", m_strCallForward, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPIGInfo::Parse(eString& value) {
    m_bPresent = 1;
    ReadLeadAndParams(value, m_strValue, [this](const eString& name, const eString& val) {
        // Exact match, so "callforward" is kept among the pairs instead.
        if (name == "CallForward")
            m_strCallForward = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
