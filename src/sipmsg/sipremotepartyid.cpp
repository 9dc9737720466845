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

// A URI that holds a user and nothing else that "<sip:" user ">" would lose: no host, password,
// user parameters, port other than the default, URI parameters or headers, and not "sips:".
// Port 0 is no port: the call controller builds its paging party that way.
bool UserOnly(const SIPURL& u) {
    return u.m_strHost.GetLength() == 0 && u.m_strPassword.GetLength() == 0 && u.m_strUserInfoParams.GetLength() == 0 &&
           !u.m_bSips && (u.m_wPort == 5060 || u.m_wPort == 0) && u.m_nTransport == 0 && u.m_nTTL == 1 &&
           u.m_strMaddr.GetLength() == 0 && u.m_strUserParam.GetLength() == 0 && u.m_nMethod == 0 && !u.m_bLR &&
           u.m_strLRValue.GetLength() == 0 && u.m_strDialplan.GetLength() == 0 && u.m_nIsupOli == -1 &&
           u.m_strRoute.GetLength() == 0 && u.m_strProxy.GetLength() == 0 && u.m_strLastDevice.GetLength() == 0 &&
           u.m_strTgrp.GetLength() == 0 && !u.m_bHallocal && u.m_Params.GetCount() == 0 && u.m_Headers.GetCount() == 0;
}
}  // namespace

void SIPRemotePartyID::Print(char** cursor, unsigned* remaining) {
    // A number without a host is written as "<sip:number>"; a user that could not be read back
    // so (an at sign, brackets, quotes, blanks...), or a URI that holds more than its user
    // (password, port, parameters, headers), takes the full URI form.
    if (UserOnly(m_URL) && PlainUser(m_URL.GetUser())) {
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
