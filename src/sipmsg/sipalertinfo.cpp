/*
 * Prints and parses Alert-Info. The header is a URI followed by parameters. The known ones (line,
 * group, pickup_call, actnum, actname and cid) each get their own field. Any other parameter goes
 * to m_Params in the order read.
 */
#include "sipmsg/sipalertinfo.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPAlertInfo::Print(char** cursor, unsigned* remaining) {
    // With nothing set, Print writes nothing at all, not even the header name.
    if (m_strURI.GetLength() == 0 && m_strLine.GetLength() == 0 && m_strGroup.GetLength() == 0 && !m_bPickupCall &&
        m_strActNum.GetLength() == 0 && m_strActName.GetLength() == 0 && m_strCID.GetLength() == 0 &&
        m_Params.GetCount() == 0)
        return;
    AppendString("Alert-Info", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strURI, cursor, remaining);
    PrintParamIfSet(";line=", m_strLine, cursor, remaining);
    PrintParamIfSet(";group=", m_strGroup, cursor, remaining);
    // pickup_call is written as a bare flag. Parsing sets it whatever value follows the name.
    if (m_bPickupCall) AppendString(";pickup_call", cursor, remaining);
    PrintParamIfSet(";actnum=", m_strActNum, cursor, remaining);
    PrintParamIfSet(";actname=", m_strActName, cursor, remaining);
    PrintParamIfSet(";cid=", m_strCID, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPAlertInfo::Parse(eString& value) {
    m_bPresent = 1;
    // Each parameter goes to its field by name. A repeated one overwrites the earlier value.
    ReadHeadAndParams(value, m_strURI, [this](const eString& name, const eString& val) {
        if (name == "pickup_call")
            m_bPickupCall = 1;
        else if (name == "line")
            m_strLine = val;
        else if (name == "group")
            m_strGroup = val;
        else if (name == "actnum")
            m_strActNum = val;
        else if (name == "actname")
            m_strActName = val;
        else if (name == "cid")
            m_strCID = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
