/*
 * The Proxy-Require header keeps its option tags both as the trimmed whole value, which Print
 * writes back, and as a list of ',' pieces that are not trimmed.
 */
#include "sipmsg/sipproxyrequire.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPProxyRequire::SIPProxyRequire() = default;

// The base is copied here, then operator= copies it again along with the fields.
SIPProxyRequire::SIPProxyRequire(const SIPProxyRequire& other) : SIPHeader(other) { *this = other; }

SIPProxyRequire::~SIPProxyRequire() = default;

SIPProxyRequire& SIPProxyRequire::operator=(const SIPProxyRequire& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_bSend = other.m_bSend;
    m_OptionTags.Copy(other.m_OptionTags);
    m_strValue = other.m_strValue;
    return *this;
}

// Written without any check, even when the value is empty.
void SIPProxyRequire::Print(char** cursor, unsigned* remaining) {
    AppendString("Proxy-Require", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPProxyRequire::Parse(eString& value) {
    m_bPresent = 1;
    // Pieces are not trimmed, so "timer, 100rel" stores " 100rel". They are appended to tags
    // already held, while m_strValue holds only the latest value.
    ParseTokenList(value, m_strValue, m_OptionTags, FALSE);
    return 0;
}
