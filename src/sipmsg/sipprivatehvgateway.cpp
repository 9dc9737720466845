#include "sipmsg/sipprivatehvgateway.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPPrivateHVGateway::SIPPrivateHVGateway() = default;

SIPPrivateHVGateway::SIPPrivateHVGateway(const SIPPrivateHVGateway& other) : SIPHeader(other) {
    *this = other;
}

SIPPrivateHVGateway::~SIPPrivateHVGateway() = default;

SIPPrivateHVGateway& SIPPrivateHVGateway::operator=(const SIPPrivateHVGateway& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_Values.Copy(other.m_Values);
    m_strText = other.m_strText;
    return *this;
}

void SIPPrivateHVGateway::Print(char** cursor, unsigned* remaining) {
    if (m_strText.GetLength() == 0) return;
    AppendString("P-HV-Gateway", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strText, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVGateway::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strText = value;
    if (value.GetLength() == 0) {
        m_Values.RemoveAll();
        return 0;
    }
    eString token;
    while (value.GetLength() > 0) {
        SplitOff(value, ',', token);
        Trim(token);
        m_Values.Add(token);
    }
    return 0;
}
