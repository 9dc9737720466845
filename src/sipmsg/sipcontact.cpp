#include "sipmsg/sipcontact.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/sipnameaddr.h"
#include "sipmsg/siptext.h"

using namespace siptext;
using std::string_view;

void SIPContact::Print(char** cursor, unsigned* remaining) {
    AppendString("Contact", cursor, remaining);
    AppendString(": ", cursor, remaining);
    if (m_bWildcard) {
        AppendString("*", cursor, remaining);
        AppendString("\r\n", cursor, remaining);
        return;
    }
    // A q that prints as 0.500 is the default and is left out, so that the printed text
    // parses back to a value that prints the same.
    char q[64] = "";
    bool printQ = false;
    if (m_fQ != 0.5f) {
        std::snprintf(q, sizeof q, "%.3f", static_cast<double>(m_fQ));
        printQ = std::strcmp(q, "0.500") != 0;
    }
    const bool printRPort = m_wRPort != 0 && m_wRPort != 0xFFFF;
    const bool anyParameter = printQ || printRPort || m_strAction.GetLength() > 0 || m_strExpires.GetLength() > 0 ||
                              m_strReceived.GetLength() > 0 || m_Params.GetCount() > 0;
    // A URI without angle brackets ends at the first ';' or ','; with no parameter after it,
    // a comment would be read as part of the URI, so the URI is then written in brackets.
    const bool restHoldsAngle = m_strAction.Find('<') >= 0 || m_strExpires.Find('<') >= 0 ||
                                m_strReceived.Find('<') >= 0 || ListHolds(m_Params, '<') || m_strComment.Find('<') >= 0;
    const BOOL angle = PrintAngle(m_bAngle, m_strDisplayName, m_bQuoted, restHoldsAngle) ||
                       (m_strComment.GetLength() > 0 && !anyParameter);
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL, angle, cursor, remaining);
    if (printQ) {
        AppendString(";q=", cursor, remaining);
        AppendString(q, cursor, remaining);
    }
    AppendParam(";action=", m_strAction, cursor, remaining);
    AppendParam(";expires=", m_strExpires, cursor, remaining);
    AppendParam(";received=", m_strReceived, cursor, remaining);
    if (printRPort) {
        AppendString(";rport=", cursor, remaining);
        AppendInt(m_wRPort, cursor, remaining);
    }
    AppendParams(m_Params, cursor, remaining);
    AppendComment(m_strComment, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPContact::Parse(eString& value) {
    m_bPresent = 1;
    if (value == "*") {
        m_bWildcard = 1;
        value = eString();
        return 0;
    }
    m_bWildcard = 0;
    if (ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle) != 0) return 1;

    // The first character after the address is the separator, whatever it is.
    string_view v = View(value);
    char separator = TakeFirstSeparator(v);
    while (separator == ';') {
        v = TrimLeft(v);
        bool hasValue;
        const string_view name = TakeParamName(v, hasValue);
        v = TrimLeft(v);
        string_view val;
        if (hasValue && !v.empty() && v[0] == '"') {
            const std::size_t close = v.find('"', 1);
            if (close == npos || close == 1) return 1;
            val = v.substr(0, close + 1);
            v.remove_prefix(close + 1);
            TakeUntil(v, ";(,", separator);
        } else {
            val = TakeUntil(v, ";(,", separator);
        }
        val = Trim(val);

        if (name == "q" || name == "Q") {
            m_fQ = ToFloat(val);
        } else if (EqualsNoCase(name, "action")) {
            m_strAction = Make(val);
        } else if (EqualsNoCase(name, "expires")) {
            m_strExpires = Make(val);
        } else if (EqualsNoCase(name, "received")) {
            m_strReceived = Make(val);
        } else if (EqualsNoCase(name, "rport") && !val.empty()) {
            if (!ToPort(val, m_wRPort)) return 1;
        } else {  // a bare ";rport" stays a flag among the other parameters
            AddParam(m_Params, name, val);
        }
        if (v.empty()) break;
    }

    return TakeCommentAndNext(v, separator, m_strComment, value);
}
