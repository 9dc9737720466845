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

BOOL PrintAngleBefore(BOOL angle, const eString& displayName, BOOL quoted, eStringList& params,
                      std::initializer_list<const eString*> fields) {
    bool holds = siptext::ListHolds(params, '<');
    for (const eString* field : fields) holds = holds || field->Find('<') >= 0;
    return PrintAngle(angle, displayName, quoted, holds);
}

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

// The display name and the address are read as ParseDisplayName and ParseAddrSpec read them,
// through views of the value: nothing but the display name is copied, and the URI is parsed
// straight from the text.
int ParseNameAddr(eString& value, eString& displayName, BOOL* quoted, SIPURL& url,
                  BOOL* angle) {
    using siptext::npos;
    std::string_view v = siptext::TrimLeft(siptext::View(value));
    *quoted = FALSE;
    if (!v.empty() && v[0] == '"') {
        std::size_t close = npos;
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '"' && v[i - 1] != '\\') {
                close = i;
                break;
            }
        }
        if (close == npos) {
            displayName = eString();
            return 1;
        }
        displayName = siptext::Make(v.substr(1, close - 1));
        v.remove_prefix(close + 1);
        *quoted = TRUE;
    } else {
        std::size_t p = v.find('<');
        // The earlier of the two schemes: a "sips:" URI that holds "sip:" further on is not
        // split there.
        if (p == npos) p = std::min(v.find("sip:"), v.find("sips:"));
        if (p == npos || p == 0) {
            displayName = eString();
        } else {
            displayName = siptext::Make(siptext::TrimRight(v.substr(0, p)));
            v.remove_prefix(p);
        }
    }

    v = siptext::TrimLeft(v);
    std::string_view addrSpec;
    if (!v.empty() && v[0] == '<') {
        *angle = TRUE;
        const std::size_t close = v.find('>');
        if (close == npos || close == 0) return 1;
        addrSpec = v.substr(1, close - 1);
        v.remove_prefix(close + 1);
    } else {
        *angle = FALSE;
        const std::size_t sep = siptext::FindOneOf(v, ";,");
        addrSpec = v.substr(0, sep);
        v = sep == npos ? std::string_view() : v.substr(sep);
        // An address without brackets cannot hold '<' or '>': printed back, '<' would read as
        // the start of a bracketed address, and '>' would end one early when the address is
        // printed in brackets.
        if (siptext::FindOneOf(addrSpec, "<>") != npos) return 1;
    }
    if (url.Parse(addrSpec) != 0) return 1;
    siptext::SetText(value, v);  // the rest, in value's own array
    return 0;
}
