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
    PrintTextHeader("P-HV-Gateway", m_strText, cursor, remaining);
}

int SIPPrivateHVGateway::Parse(eString& value) {
    m_bPresent = 1;
    ParseSeparatedValues(value, ',', m_strText, m_Values);
    return 0;
}
