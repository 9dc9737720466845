#include "sipmsg/sipprivacy.h"

#include "sipparamtext.h"

using namespace sipparamtext;

SIPPrivacy::SIPPrivacy() = default;

SIPPrivacy::SIPPrivacy(const SIPPrivacy& other) : SIPHeader(other) { *this = other; }

SIPPrivacy::~SIPPrivacy() = default;

SIPPrivacy& SIPPrivacy::operator=(const SIPPrivacy& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_Values.Copy(other.m_Values);
    m_strText = other.m_strText;
    return *this;
}

void SIPPrivacy::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("Privacy", m_strText, cursor, remaining);
}

int SIPPrivacy::Parse(eString& value) {
    m_bPresent = 1;
    ParseSeparatedValues(value, ';', m_strText, m_Values);
    return 0;
}
