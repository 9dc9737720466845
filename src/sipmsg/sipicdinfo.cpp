/*
 * Prints and parses the ICD-Info header, a list of parameters with no leading value: group and
 * name have their own fields, and others are kept as pairs.
 */
#include "sipmsg/sipicdinfo.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPICDInfo::Print(char** cursor, unsigned* remaining) {
    // Nothing is printed when all three are empty.
    if (m_strGroup.GetLength() == 0 && m_strName.GetLength() == 0 && m_Params.GetCount() == 0) return;
    AppendString("ICD-Info", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintParamIfSet("group=", m_strGroup, cursor, remaining);
    if (m_strName.GetLength() > 0) {
        // The ';' goes only between group and name, so the list never starts with a separator.
        if (m_strGroup.GetLength() > 0) AppendChar(';', cursor, remaining);
        AppendString("name=", cursor, remaining);
        AppendString(m_strName, cursor, remaining);
    }
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPICDInfo::Parse(eString& value) {
    m_bPresent = 1;
    value.TrimLeft();
    ReadParams(value, [this](const eString& name, const eString& val) {
        if (name == "group")
            m_strGroup = val;
        else if (name == "name")
            m_strName = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
