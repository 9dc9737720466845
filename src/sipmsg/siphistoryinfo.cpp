#include "sipmsg/siphistoryinfo.h"

#include "sipmsg/sipnameaddr.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPHistoryInfo::SIPHistoryInfo() { Clear(); }

SIPHistoryInfo::SIPHistoryInfo(const SIPHistoryInfo& other) : SIPHeader(other), SIPListLinks<SIPHistoryInfo>() { *this = other; }

SIPHistoryInfo::~SIPHistoryInfo() = default;

SIPHistoryInfo& SIPHistoryInfo::operator=(const SIPHistoryInfo& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_strDisplayName = other.m_strDisplayName;
    m_URL = other.m_URL;
    m_strPrivacy = other.m_strPrivacy;
    m_nCause = other.m_nCause;
    m_strIndex = other.m_strIndex;
    m_Params.Copy(other.m_Params);
    m_bQuoted = other.m_bQuoted;
    m_bAngle = other.m_bAngle;
    return *this;
}

void SIPHistoryInfo::Clear() {
    m_strDisplayName = "";
    m_URL.Clear();
    m_strPrivacy = "";
    m_nCause = 0;
    m_strIndex = "";
    m_Params.RemoveAll();
    m_bQuoted = 1;
    m_bAngle = 1;
}

void SIPHistoryInfo::Print(char** cursor, unsigned* remaining) {
    AppendString("History-Info", cursor, remaining);
    AppendString(": ", cursor, remaining);
    eStringList headers;
    if (m_strPrivacy.GetLength() > 0) AddPair(headers, eString("Privacy"), m_strPrivacy);
    if (m_nCause != 0) AddPair(headers, eString("Reason"), eString("SIP%3Bcause%3D") + eString(m_nCause));
    if (headers.GetCount() > 0) m_URL.SetHeaders(headers);

    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params, {&m_strIndex}), cursor,
                  remaining);
    PrintParamIfSet(";index=", m_strIndex, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

namespace {

// "SIP;cause=302" (after unescaping) gives 302; FALSE when the text is not of that form.
BOOL ReadReasonCause(const char* reason, int& cause) {
    eString text(reason);
    text.Unescape();
    int semicolon = text.Find(';', 0);
    if (semicolon < 0) return FALSE;
    eString protocol = text.Left(semicolon);
    Trim(protocol);
    if (protocol != "SIP") return FALSE;  // the protocol token whole, not a prefix of it
    eString left, right;
    if (!text.Mid(semicolon + 1).Split('=', left, right)) return FALSE;
    Trim(left);
    Trim(right);
    if (!EqualsNoCase(left, "cause") || right.GetLength() == 0) return FALSE;
    cause = right.ToInt();
    return TRUE;
}

}  // namespace

int SIPHistoryInfo::Parse(eString& value) {
    m_bPresent = 1;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;
    char separator = TakeSeparator(value);

    eStringList* headers = m_URL.GetHeaders();
    if (headers != nullptr) {
        ForEachPair(*headers, [this](const char* name, const char* val) {
            eString headerName(name);
            if (EqualsNoCase(headerName, "Privacy"))
                m_strPrivacy = val;
            else if (EqualsNoCase(headerName, "Reason"))
                ReadReasonCause(val, m_nCause);
        });
    }

    return ReadListParams(value, separator, [this](const eString& name, const eString& val) {
        if (EqualsNoCase(name, "index"))
            m_strIndex = val;
        else
            AddPair(m_Params, name, val);
    });
}
