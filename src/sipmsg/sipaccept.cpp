#include "sipmsg/sipaccept.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPAccept::SIPAccept() = default;

SIPAccept::SIPAccept(const SIPAccept& other) : SIPHeader(other) { *this = other; }

SIPAccept::~SIPAccept() = default;

SIPAccept& SIPAccept::operator=(const SIPAccept& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_bSend = other.m_bSend;
    m_MediaTypes.Copy(other.m_MediaTypes);
    m_strValue = other.m_strValue;
    return *this;
}

void SIPAccept::Print(char** cursor, unsigned* remaining) {
    AppendString("Accept", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue.GetLength() > 0 ? (const char*)m_strValue
                                            : "application/sdp, application/dtmf, application/dtmf-relay",
                 cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPAccept::Parse(eString& value) {
    m_bPresent = 1;
    ParseTokenList(value, m_strValue, m_MediaTypes, TRUE);
    return 0;
}
