#include "sipmsg/sipremotepartyid.h"

#include <cctype>
#include <cstring>

#include "sipmsg/sipnameaddr.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPRemotePartyID::SIPRemotePartyID() { Clear(); }

SIPRemotePartyID::SIPRemotePartyID(const SIPRemotePartyID& other) : SIPHeader(other), SIPListLinks<SIPRemotePartyID>() { *this = other; }

SIPRemotePartyID::~SIPRemotePartyID() = default;

SIPRemotePartyID& SIPRemotePartyID::operator=(const SIPRemotePartyID& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strDisplayName = other.m_strDisplayName;
    m_URL = other.m_URL;
    m_bScreen = other.m_bScreen;
    m_strParty = other.m_strParty;
    m_strIdType = other.m_strIdType;
    m_strPrivacy = other.m_strPrivacy;
    m_Params.Copy(other.m_Params);
    m_bQuoted = other.m_bQuoted;
    m_bAngle = other.m_bAngle;
    return *this;
}

void SIPRemotePartyID::Clear() {
    m_strDisplayName = "";
    m_URL.Clear();
    m_bScreen = 1;
    m_strParty = "";
    m_strIdType = "";
    m_strPrivacy = "";
    m_Params.RemoveAll();
    m_bQuoted = 1;
    m_bAngle = 1;
}

namespace {
// Letters, digits and the marks a dialled number or a plain user name uses.
bool PlainUser(const char* user) {
    for (const char* p = user; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && std::strchr("+-._*#!~%", c) == nullptr) return false;
    }
    return true;
}
}  // namespace

void SIPRemotePartyID::Print(char** cursor, unsigned* remaining) {
    AppendString("Remote-Party-ID", cursor, remaining);
    AppendString(": ", cursor, remaining);
    // A number without a host is written as "<sip:number>"; a user that could not be read back
    // so (an at sign, brackets, quotes, blanks...) takes the full URI form.
    if (m_URL.GetHost()[0] == '\0' && PlainUser(m_URL.GetUser())) {
        PrintDisplayName(m_strDisplayName, m_bQuoted, cursor, remaining);
        AppendString("<sip:", cursor, remaining);
        AppendString(m_URL.GetUser(), cursor, remaining);
        AppendChar('>', cursor, remaining);
    } else {
        PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params, {&m_strParty, &m_strIdType, &m_strPrivacy}), cursor,
                  remaining);
    }
    AppendString(m_bScreen ? ";screen=yes" : ";screen=no", cursor, remaining);
    PrintParamIfSet(";party=", m_strParty, cursor, remaining);
    PrintParamIfSet(";id-type=", m_strIdType, cursor, remaining);
    PrintParamIfSet(";privacy=", m_strPrivacy, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPRemotePartyID::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    return ReadListParams(value, TakeSeparator(value), [this](const eString& name, const eString& val) {
        if (name == "screen")
            m_bScreen = EqualsNoCase(val, "yes") ? 1 : 0;
        else if (EqualsNoCase(name, "party"))
            m_strParty = val;
        else if (EqualsNoCase(name, "id-type"))
            m_strIdType = val;
        else if (EqualsNoCase(name, "privacy"))
            m_strPrivacy = val;
        else
            AddPair(m_Params, name, val);
    });
}
