#include "sipmsg/sipreferto.h"

#include "sipmsg/sipnameaddr.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPReferTo::SIPReferTo() = default;

SIPReferTo::SIPReferTo(const SIPReferTo& other) : SIPHeader(other) { *this = other; }

SIPReferTo::~SIPReferTo() = default;

SIPReferTo& SIPReferTo::operator=(const SIPReferTo& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strDisplayName = other.m_strDisplayName;
    m_URL = other.m_URL;
    m_Params.Copy(other.m_Params);
    m_Replaces = other.m_Replaces;
    m_bQuoted = other.m_bQuoted;
    m_bAngle = other.m_bAngle;
    return *this;
}

void SIPReferTo::Clear() {
    m_strDisplayName = "";
    m_URL.Clear();
    m_Params.RemoveAll();
    m_bQuoted = 1;
    m_bAngle = 1;
}

void SIPReferTo::Print(char** cursor, unsigned* remaining) {
    AppendString("Refer-To", cursor, remaining);
    AppendString(": ", cursor, remaining);
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params), cursor,
                  remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPReferTo::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    ParseReplaces();
    value.TrimLeft();
    if (value.GetAt(0) == ';') {
        value = value.Mid(1);
        ReadParams(value, [this](const eString& name, const eString& val) { AddPair(m_Params, name, val); });
    }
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
    if (!FindReplaces(m_URL.m_Headers, text) && !FindReplaces(m_URL.m_Params, text)) return 1;
    text.Unescape();
    return m_Replaces.Parse(text);
}
