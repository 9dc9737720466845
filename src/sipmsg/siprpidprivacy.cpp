/*
 * Writes and reads the RPID-Privacy header. Parse sorts each ';'-separated item into the party,
 * id-type and privacy fields, or into the list of other pairs. Print writes them back in that
 * fixed order.
 */
#include "sipmsg/siprpidprivacy.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPRPIDPrivacy::Print(char** cursor, unsigned* remaining) {
    // An element that holds nothing (an empty item between commas) writes no empty line.
    if (m_strParty.GetLength() == 0 && m_strIdType.GetLength() == 0 && m_strPrivacy.GetLength() == 0 &&
        m_Params.GetCount() == 0)
        return;
    AppendString("RPID-Privacy", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintParamIfSet("party=", m_strParty, cursor, remaining);
    PrintParamIfSet(";id-type=", m_strIdType, cursor, remaining);
    PrintParamIfSet(";privacy=", m_strPrivacy, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPRPIDPrivacy::Parse(eString& value) {
    // Marked present before reading, so a value that then fails to read still counts as present.
    m_bPresent = 1;
    value.TrimLeft();
    return ReadListParams(value, ';', [this](const eString& name, const eString& val) {
        // Names match without regard to case, and a repeated known name keeps its last value.
        if (EqualsNoCase(name, "party"))
            m_strParty = val;
        else if (EqualsNoCase(name, "id-type"))
            m_strIdType = val;
        else if (EqualsNoCase(name, "privacy"))
            m_strPrivacy = val;
        else
            AddPair(m_Params, name, val);
    });
}
