/*
 * Prints and parses the History-Info header. Privacy and a cause code travel as escaped headers
 * inside the URI: Print puts them into the URL before writing it, and Parse reads them back from
 * the URL's headers, then takes the index parameter and keeps other parameters.
 */
#include "sipmsg/siphistoryinfo.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPHistoryInfo::Print(char** cursor, unsigned* remaining) {
    eStringList headers;
    if (m_strPrivacy.GetLength() > 0) AddPair(headers, eString("Privacy"), m_strPrivacy);
    // Cause 302 gives the header value SIP%3Bcause%3D302, the escaped form of SIP;cause=302.
    if (m_nCause != 0) AddPair(headers, eString("Reason"), eString("SIP%3Bcause%3D") + eString(m_nCause));
    // The URL's headers are set only when there is something to add, so with no privacy and cause
    // 0 the URL is left as it was.
    if (headers.GetCount() > 0) m_URL.SetHeaders(headers);

    PrintNameAddrStart("History-Info", {&m_strIndex}, cursor, remaining);
    PrintParamIfSet(";index=", m_strIndex, cursor, remaining);
    PrintParamsAndEnd(cursor, remaining);
}

namespace {

// "SIP;cause=302" (after unescaping) gives 302; FALSE when the text is not of that form.
BOOL ReadReasonCause(const char* reason, int& cause) {
    eString text(reason);
    text.Unescape();
    // Text without a ';', such as a bare "SIP", is not the cause form.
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
    // Only a non-empty value after "cause=" reaches ToInt, so a missing number never changes
    // cause.
    cause = right.ToInt();
    return TRUE;
}

}  // namespace

int SIPHistoryInfo::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;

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

    return ParseListParams(value, [this](const eString& name, const eString& val) {
        if (EqualsNoCase(name, "index"))
            m_strIndex = val;
        else
            KeepParam(name, val);
    });
}
