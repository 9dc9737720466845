#include "sipmsg/sipfwdext.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPFwdext::SIPFwdext() = default;

SIPFwdext::SIPFwdext(const SIPFwdext& other) : SIPHeader(other) { *this = other; }

SIPFwdext::~SIPFwdext() = default;

SIPFwdext& SIPFwdext::operator=(const SIPFwdext& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strValue = other.m_strValue;
    m_Params.Copy(other.m_Params);
    return *this;
}

void SIPFwdext::Print(char** cursor, unsigned* remaining) {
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
