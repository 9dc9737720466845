#include "sipmsg/sipsupported.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPSupported::SIPSupported() = default;

SIPSupported::SIPSupported(const SIPSupported& other) : SIPHeader(other) { *this = other; }

SIPSupported::~SIPSupported() = default;

SIPSupported& SIPSupported::operator=(const SIPSupported& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_OptionTags.Copy(other.m_OptionTags);
    m_strValue = other.m_strValue;
    return *this;
}

void SIPSupported::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("Supported", m_strValue, cursor, remaining);
}

int SIPSupported::Parse(eString& value) {
    m_bPresent = 1;
    ParseTokenList(value, m_strValue, m_OptionTags, TRUE);
    return 0;
}
