#include "sipmsg/sipprivatechargeinfo.h"

#include "sipmsg/sipnameaddr.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPPrivateChargeInfo::SIPPrivateChargeInfo() { Clear(); }

SIPPrivateChargeInfo::SIPPrivateChargeInfo(const SIPPrivateChargeInfo& other) : SIPHeader(other), SIPListLinks<SIPPrivateChargeInfo>() {
    *this = other;
}

SIPPrivateChargeInfo::~SIPPrivateChargeInfo() = default;

SIPPrivateChargeInfo& SIPPrivateChargeInfo::operator=(const SIPPrivateChargeInfo& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strDisplayName = other.m_strDisplayName;
    m_URL = other.m_URL;
    m_Params.Copy(other.m_Params);
    m_bQuoted = other.m_bQuoted;
    m_bAngle = other.m_bAngle;
    return *this;
}

void SIPPrivateChargeInfo::Clear() {
    m_strDisplayName = "";
    m_URL.Clear();
    m_Params.RemoveAll();
    m_bQuoted = 0;
    m_bAngle = 0;
}

void SIPPrivateChargeInfo::Print(char** cursor, unsigned* remaining) {
    if (m_URL.GetUser()[0] == '\0') return;
    AppendString("P-Charge-Info", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params), cursor,
                  remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateChargeInfo::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    return ReadListParams(value, TakeSeparator(value),
                          [this](const eString& name, const eString& val) { AddPair(m_Params, name, val); });
}
