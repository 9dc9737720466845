/*
 * The Require header keeps its option tags both as the trimmed whole value, which Print writes
 * back, and as a list of ',' pieces that are not trimmed.
 */
#include "sipmsg/siprequire.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPRequire::SIPRequire() = default;

// The base is copied here, then operator= copies it again along with the fields.
SIPRequire::SIPRequire(const SIPRequire& other) : SIPHeader(other) { *this = other; }

SIPRequire::~SIPRequire() = default;

SIPRequire& SIPRequire::operator=(const SIPRequire& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_bSend = other.m_bSend;
    m_OptionTags.Copy(other.m_OptionTags);
    m_strValue = other.m_strValue;
    return *this;
}

void SIPRequire::Print(char** cursor, unsigned* remaining) {
    AppendString("Require", cursor, remaining);
    AppendString(": ", cursor, remaining);
    // An empty value is written as "100rel", so the header line is never printed without a tag.
    AppendString(m_strValue.GetLength() > 0 ? (const char*)m_strValue : "100rel", cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPRequire::Parse(eString& value) {
    m_bPresent = 1;
    // Pieces are appended to tags already held, while m_strValue keeps only the latest value. An
    // empty value empties the list.
    ParseTokenList(value, m_strValue, m_OptionTags, FALSE);
    return 0;
}
