#include "sipmsg/sipremotepartyid.h"

#include <cctype>
#include <cstring>

#include "sipparamtext.h"

using namespace sipparamtext;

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
    // A number without a host is written as "<sip:number>"; a user that could not be read back
    // so (an at sign, brackets, quotes, blanks...) takes the full URI form.
    if (m_URL.GetHost()[0] == '\0' && PlainUser(m_URL.GetUser())) {
        AppendString("Remote-Party-ID", cursor, remaining);
        AppendString(": ", cursor, remaining);
        PrintDisplayName(m_strDisplayName, m_bQuoted, cursor, remaining);
        AppendString("<sip:", cursor, remaining);
        AppendString(m_URL.GetUser(), cursor, remaining);
        AppendChar('>', cursor, remaining);
    } else {
        PrintNameAddrStart("Remote-Party-ID", {&m_strParty, &m_strIdType, &m_strPrivacy}, cursor, remaining);
    }
    AppendString(m_bScreen ? ";screen=yes" : ";screen=no", cursor, remaining);
    PrintParamIfSet(";party=", m_strParty, cursor, remaining);
    PrintParamIfSet(";id-type=", m_strIdType, cursor, remaining);
    PrintParamIfSet(";privacy=", m_strPrivacy, cursor, remaining);
    PrintParamsAndEnd(cursor, remaining);
}

int SIPRemotePartyID::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;
    return ParseListParams(value, [this](const eString& name, const eString& val) {
        if (name == "screen")
            m_bScreen = EqualsNoCase(val, "yes") ? 1 : 0;
        else if (EqualsNoCase(name, "party"))
            m_strParty = val;
        else if (EqualsNoCase(name, "id-type"))
            m_strIdType = val;
        else if (EqualsNoCase(name, "privacy"))
            m_strPrivacy = val;
        else
            KeepParam(name, val);
    });
}
