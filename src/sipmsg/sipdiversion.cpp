#include "sipmsg/sipdiversion.h"

#include "sipmsg/sipnameaddr.h"
#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPDiversion::SIPDiversion() { Clear(); }

SIPDiversion::SIPDiversion(const SIPDiversion& other) : SIPHeader(other), SIPListLinks<SIPDiversion>() { *this = other; }

SIPDiversion::~SIPDiversion() = default;

SIPDiversion& SIPDiversion::operator=(const SIPDiversion& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strDisplayName = other.m_strDisplayName;
    m_URL = other.m_URL;
    m_strScreen = other.m_strScreen;
    m_strReason = other.m_strReason;
    m_nCounter = other.m_nCounter;
    m_strPrivacy = other.m_strPrivacy;
    m_Params.Copy(other.m_Params);
    m_bQuoted = other.m_bQuoted;
    m_bAngle = other.m_bAngle;
    return *this;
}

void SIPDiversion::Clear() {
    m_strDisplayName = "";
    m_URL.Clear();
    m_strScreen = "";
    m_strReason = "";
    m_nCounter = -1;
    m_strPrivacy = "";
    m_Params.RemoveAll();
    m_bQuoted = 1;
    m_bAngle = 1;
}

void SIPDiversion::Print(char** cursor, unsigned* remaining) {
    AppendString("Diversion", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params, {&m_strPrivacy, &m_strScreen, &m_strReason}), cursor,
                  remaining);
    PrintParamIfSet(";privacy=", m_strPrivacy, cursor, remaining);
    PrintParamIfSet(";screen=", m_strScreen, cursor, remaining);
    PrintParamIfSet(";reason=", m_strReason, cursor, remaining);
    if (m_nCounter >= 0) {
        AppendString(";counter=", cursor, remaining);
        siptext::AppendInt(m_nCounter, cursor, remaining);
    }
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPDiversion::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    return ReadListParams(value, TakeSeparator(value), [this](const eString& name, const eString& val) {
        if (name == "screen")
            m_strScreen = val;
        else if (EqualsNoCase(name, "reason"))
            m_strReason = val;
        else if (EqualsNoCase(name, "privacy"))
            m_strPrivacy = val;
        else if (EqualsNoCase(name, "counter"))
            m_nCounter = val.GetLength() > 0 ? val.ToInt() : -1;
        else
            AddPair(m_Params, name, val);
    });
}
