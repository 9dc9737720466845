/*
 * The Refer-To name-address header, whose URI may carry a Replaces value that is parsed into
 * m_Replaces.
 */
#include "sipmsg/sipreferto.h"

#include <utility>

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPReferTo::Clear() {
    // Every field is reset to a default SIPReferTo, but m_Replaces is moved out first and back
    // afterwards, so it survives the reset.
    SIPReplaces replaces = std::move(m_Replaces);
    AssignValue(*this, SIPReferTo());
    m_Replaces = std::move(replaces);
}

void SIPReferTo::Print(char** cursor, unsigned* remaining) {
    PrintNameAddrStart("Refer-To", {}, cursor, remaining);
    PrintParamsAndEnd(cursor, remaining);
}

int SIPReferTo::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;
    // The result is ignored, so a missing or unreadable Replaces never fails Refer-To.
    ParseReplaces();
    ParseTrailingParams(value);
    return 0;
}

namespace {

// The value of the first pair named exactly "Replaces"; FALSE when there is none.
BOOL FindReplaces(eStringList& pairs, eString& found) {
    BOOL hit = FALSE;
    ForEachPair(pairs, [&](const char* name, const char* value) {
        if (!hit && eString(name) == "Replaces") {
            found = value;
            hit = TRUE;
        }
    });
    return hit;
}

}  // namespace

int SIPReferTo::ParseReplaces() {
    eString text;
    // URI headers are searched before URI parameters, and the first pair named exactly "Replaces"
    // is used.
    if (!FindReplaces(m_URL.m_Headers, text) && !FindReplaces(m_URL.m_Params, text)) return 1;
    // The value sits inside the URI in escaped form, so it is unescaped before it is parsed.
    text.Unescape();
    return m_Replaces.Parse(text);
}
