#include "sipmsg/sipnameaddr.h"

#include <algorithm>
#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siptext.h"
#include "sipparamtext.h"

namespace {

bool HoldsSeparator(const eString& text) { return text.FindOneOf(";,?", 0) >= 0; }

// Whether the printed URI holds ';', ',' or '?': without brackets, what follows the first of
// them would be read back as header parameters or the next list element, not as part of the
// URI.
bool NeedsBrackets(const SIPURL& u) {
    if (u.m_strUser.GetLength() > 0 &&
        (u.m_strUserInfoParams.GetLength() > 0 || HoldsSeparator(u.m_strUser) || HoldsSeparator(u.m_strPassword.Text())))
        return true;
    if (HoldsSeparator(u.m_strHost)) return true;
    return u.m_nIsupOli != -1 || u.m_nTransport != 0 || u.m_nTTL != 1 || u.m_strMaddr.GetLength() > 0 ||
           u.m_strUserParam.GetLength() > 0 || u.m_nMethod != 0 || u.m_strDialplan.GetLength() > 0 ||
           u.m_strRoute.GetLength() > 0 || u.m_strProxy.GetLength() > 0 || u.m_strLastDevice.GetLength() > 0 ||
           u.m_strTgrp.GetLength() > 0 || u.m_bLR || u.m_bHallocal || u.m_Params.GetCount() > 0 ||
           u.m_Headers.GetCount() > 0;
}

}  // namespace

BOOL PrintAngleBefore(BOOL angle, const eString& displayName, BOOL quoted, eStringList& params,
                      std::initializer_list<const eString*> fields) {
    bool holds = siptext::ListHolds(params, '<');
    for (const eString* field : fields) holds = holds || field->Find('<') >= 0;
    return PrintAngle(angle, displayName, quoted, holds);
}

void PrintNameAddr(const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle, char** cursor,
                   unsigned* remaining) {
    // A URI with parameters or headers is always written in brackets (however it was read, or
    // set): outside them its ';' and '?' parts would read back as header parameters.
    if (!angle && NeedsBrackets(url)) angle = TRUE;
    sipparamtext::PrintDisplayName(displayName, quoted, cursor, remaining);
    if (angle) AppendChar('<', cursor, remaining);
    url.Print(cursor, remaining);
    if (angle) AppendChar('>', cursor, remaining);
}

// The display name and the address are read as ParseDisplayName and ParseAddrSpec read them,
// through views of the value: nothing but the display name is copied, and the URI is parsed
// straight from the text.
int ParseNameAddr(eString& value, eString& displayName, BOOL* quoted, SIPURL& url, BOOL* angle) {
    std::string_view v = siptext::View(value), addrSpec;
    if (TakeDisplayName(v, displayName, quoted) != 0) return 1;
    if (TakeAddrSpec(v, addrSpec, angle) != 0) return 1;
    // An address without brackets cannot hold '<' or '>': printed back, '<' would read as the
    // start of a bracketed address, and '>' would end one early when the address is printed in
    // brackets.
    if (!*angle && siptext::FindOneOf(addrSpec, "<>") != siptext::npos) return 1;
    if (url.Parse(addrSpec) != 0) return 1;
    siptext::SetText(value, v);  // the rest, in value's own array
    return 0;
}
