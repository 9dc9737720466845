#include "sipmsg/sipiginfo.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPIGInfo::SIPIGInfo() = default;

SIPIGInfo::SIPIGInfo(const SIPIGInfo& other) : SIPHeader(other) { *this = other; }

SIPIGInfo::~SIPIGInfo() = default;

SIPIGInfo& SIPIGInfo::operator=(const SIPIGInfo& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strValue = other.m_strValue;
    m_strCallForward = other.m_strCallForward;
    m_Params.Copy(other.m_Params);
    return *this;
}

void SIPIGInfo::Print(char** cursor, unsigned* remaining) {
    if (m_strValue.GetLength() == 0 && m_strCallForward.GetLength() == 0 && m_Params.GetCount() == 0) return;
    AppendString("IG-Info", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintSecondParam(m_strValue, "CallForward=", m_strCallForward, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPIGInfo::Parse(eString& value) {
    m_bPresent = 1;
    value.TrimLeft();
    BOOL first = TRUE;
    ReadParams(value, [&](const eString& name, const eString& val) {
        if (first && val.GetLength() == 0)
            m_strValue = name;
        else if (name == "CallForward")
            m_strCallForward = val;
        else
            AddPair(m_Params, name, val);
        first = FALSE;
    });
    return 0;
}
