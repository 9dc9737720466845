#include "sipmsg/sipnameaddr.h"

#include "sipmsg/sipdef.h"
#include "sipmsg/sipheader.h"
#include "sipparamtext.h"

namespace {

bool HoldsSeparator(const eString& text) { return text.FindOneOf(";,?", 0) >= 0; }

// Whether the printed URI holds ';', ',' or '?': without brackets, what follows the first of
// them would be read back as header parameters or the next list element, not as part of the
// URI.
bool NeedsBrackets(const SIPURL& u) {
    if (u.m_strUser.GetLength() > 0 &&
        (u.m_strUserInfoParams.GetLength() > 0 || HoldsSeparator(u.m_strUser) || HoldsSeparator(u.m_strPassword)))
        return true;
    if (HoldsSeparator(u.m_strHost)) return true;
    return u.m_nIsupOli != -1 || u.m_nTransport != 0 || u.m_nTTL != 1 || u.m_strMaddr.GetLength() > 0 ||
           u.m_strUserParam.GetLength() > 0 || u.m_nMethod != 0 || u.m_strDialplan.GetLength() > 0 ||
           u.m_strRoute.GetLength() > 0 || u.m_strProxy.GetLength() > 0 || u.m_strLastDevice.GetLength() > 0 ||
           u.m_strTgrp.GetLength() > 0 || u.m_bLR || u.m_bHallocal || u.m_Params.GetCount() > 0 ||
           u.m_Headers.GetCount() > 0;
}

}  // namespace

void PrintNameAddr(const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle,
                   char** cursor, unsigned* remaining) {
    // A URI with parameters or headers is always written in brackets (however it was read, or
    // set): outside them its ';' and '?' parts would read back as header parameters.
    if (!angle && NeedsBrackets(url)) angle = TRUE;
    sipparamtext::PrintDisplayName(displayName, quoted, cursor, remaining);
    if (angle) AppendChar('<', cursor, remaining);
    url.Print(cursor, remaining);
    if (angle) AppendChar('>', cursor, remaining);
}

int ParseNameAddr(eString& value, eString& displayName, BOOL* quoted, SIPURL& url,
                  BOOL* angle) {
    if (ParseDisplayName(value, displayName, quoted) != 0) return 1;
    eString addrSpec;
    if (ParseAddrSpec(value, addrSpec, angle) != 0) return 1;
    // An address without brackets cannot hold '<' or '>': printed back, '<' would read as the
    // start of a bracketed address, and '>' would end one early when the address is printed in
    // brackets.
    if (!*angle && addrSpec.FindOneOf("<>", 0) >= 0) return 1;
    return url.Parse(addrSpec) != 0 ? 1 : 0;
}
