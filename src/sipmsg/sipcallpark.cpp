#include "sipmsg/sipcallpark.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPCallPark::SIPCallPark() = default;

SIPCallPark::SIPCallPark(const SIPCallPark& other) : SIPHeader(other) { *this = other; }

SIPCallPark::~SIPCallPark() = default;

SIPCallPark& SIPCallPark::operator=(const SIPCallPark& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strValue = other.m_strValue;
    m_strCallPark = other.m_strCallPark;
    m_strTrunk = other.m_strTrunk;
    m_strExt = other.m_strExt;
    m_Params.Copy(other.m_Params);
    return *this;
}

void SIPCallPark::Print(char** cursor, unsigned* remaining) {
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
    value.TrimLeft();
    BOOL first = TRUE;
    ReadParams(value, [&](const eString& name, const eString& val) {
        if (first && val.GetLength() == 0)
            m_strValue = name;
        else if (name == "call_park")
            m_strCallPark = val;
        else if (name == "trunk")
            m_strTrunk = val;
        else if (name == "ext")
            m_strExt = val;
        else
            AddPair(m_Params, name, val);
        first = FALSE;
    });
    return 0;
}
