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
    if (m_strText.GetLength() == 0) return;
    AppendString("Privacy", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strText, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivacy::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strText = value;
    if (value.GetLength() == 0) {
        m_Values.RemoveAll();
        return 0;
    }
    eString token;
    while (value.GetLength() > 0) {
        SplitOff(value, ';', token);
        Trim(token);
        m_Values.Add(token);
    }
    return 0;
}
