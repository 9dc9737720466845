/*
 * Prints and parses the name-address headers built on SIPAddressHeader, whose header name is held
 * in m_pszName. Parse reads the display name and URI, then the tag and the other parameters, and
 * Print writes them back in that order. Clear and AssignAddress copy the address parts but keep
 * the header's own name and present flag. SameAddress compares user, host, port and tag.
 */
#include "sipmsg/sipaddressheader.h"

#include <cstring>
#include <string_view>

#include "sipmsg/sipnameaddr.h"
#include "sipmsg/siptext.h"

using namespace siptext;
using std::string_view;

void SIPAddressHeader::Print(char** cursor, unsigned* remaining) {
    AppendString(m_pszName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    // A '<' in the tag or in a parameter is passed to PrintAngle together with the display name
    // and quote flag, and PrintAngle decides whether the URI is bracketed.
    const bool restHoldsAngle = m_strTag.Find('<') >= 0 || ListHolds(m_Params, '<');
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngle(m_bAngle, m_strDisplayName, m_bQuoted, restHoldsAngle),
                  cursor, remaining);
    if (m_strTag.GetLength() > 0) {
        AppendString(";tag=", cursor, remaining);
        AppendString(m_strTag, cursor, remaining);
    }
    AppendParams(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPAddressHeader::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    string_view rest = TrimLeft(View(value));
    // Text after the address that does not start with ';' is ignored, and the parse still
    // succeeds.
    if (rest.empty() || rest[0] != ';') return 0;
    rest.remove_prefix(1);
    // Parameters are split at ';' first and then at '=', so that a parameter without a value
    // never takes the next one's name (a bare flag before ";tag=x" keeps the tag).
    while (!rest.empty()) {
        const std::size_t semi = FindOneOf(rest, ";");
        const string_view piece = rest.substr(0, semi);
        rest = semi == npos ? string_view() : rest.substr(semi + 1);
        const std::size_t eq = FindOneOf(piece, "=");
        const string_view name = Trim(piece.substr(0, eq));
        const string_view val = eq == npos ? string_view() : Trim(piece.substr(eq + 1));
        if (name == "tag") {
            m_strTag = Make(val);
        } else {
            AddParam(m_Params, name, val);
        }
    }
    return 0;
}

// Assigning from a fresh header of the same name resets every address field while leaving the
// present flag and the name as they are.
void SIPAddressHeader::Clear() { AssignAddress(SIPAddressHeader(m_pszName)); }

void SIPAddressHeader::AssignAddress(const SIPAddressHeader& other) {
    if (this == &other) return;
    const BOOL present = m_bPresent;
    const char* name = m_pszName;
    *this = other;
    m_bPresent = present;
    m_pszName = name;
}

BOOL SIPAddressHeader::SameAddress(const SIPAddressHeader& o) const {
    if (std::strcmp(m_URL.GetUser(), o.m_URL.GetUser()) != 0) return FALSE;
    if (std::strcmp(m_URL.GetHost(), o.m_URL.GetHost()) != 0) return FALSE;
    if (m_URL.GetPort() != o.m_URL.GetPort()) return FALSE;
    // A tag counts only when both sides have one, so "tag=a" against no tag is still the same
    // address.
    if (m_strTag.GetLength() > 0 && o.m_strTag.GetLength() > 0 && std::strcmp(m_strTag, o.m_strTag) != 0) return FALSE;
    return TRUE;
}
