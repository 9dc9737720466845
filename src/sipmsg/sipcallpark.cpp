/*
 * Prints and parses Call-Park: a leading value, then call_park, trunk and ext, each in its own
 * field. Any other parameter is kept in m_Params.
 */
#include "sipmsg/sipcallpark.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPCallPark::Print(char** cursor, unsigned* remaining) {
    // With nothing set, no line is printed at all.
    if (m_strValue.GetLength() == 0 && m_strCallPark.GetLength() == 0 && m_strTrunk.GetLength() == 0 &&
        m_strExt.GetLength() == 0 && m_Params.GetCount() == 0)
        return;
    AppendString("Call-Park", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintSecondParam(m_strValue, "call_park=", m_strCallPark, cursor, remaining);
    PrintParamIfSet(";trunk=", m_strTrunk, cursor, remaining);
    PrintParamIfSet(";ext=", m_strExt, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPCallPark::Parse(eString& value) {
    m_bPresent = 1;
    // Each parameter after the lead goes to its field by name. A repeated one overwrites the
    // earlier value, and unknown names are added to m_Params.
    ReadLeadAndParams(value, m_strValue, [this](const eString& name, const eString& val) {
        if (name == "call_park")
            m_strCallPark = val;
        else if (name == "trunk")
            m_strTrunk = val;
        else if (name == "ext")
            m_strExt = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
