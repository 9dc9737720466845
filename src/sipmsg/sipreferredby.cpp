#include "sipmsg/sipreferredby.h"

#include "sipmsg/sipnameaddr.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPReferredBy::SIPReferredBy() = default;

SIPReferredBy::SIPReferredBy(const SIPReferredBy& other) : SIPHeader(other) { *this = other; }

SIPReferredBy::~SIPReferredBy() = default;

SIPReferredBy& SIPReferredBy::operator=(const SIPReferredBy& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strDisplayName = other.m_strDisplayName;
    m_URL = other.m_URL;
    m_Params.Copy(other.m_Params);
    m_bQuoted = other.m_bQuoted;
    m_bAngle = other.m_bAngle;
    return *this;
}

void SIPReferredBy::Print(char** cursor, unsigned* remaining) {
    AppendString("Referred-By", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params), cursor,
                  remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPReferredBy::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    value.TrimLeft();
    if (value.GetAt(0) == ';') {
        value = value.Mid(1);
        ReadParams(value, [this](const eString& name, const eString& val) { AddPair(m_Params, name, val); });
    }
    return 0;
}
