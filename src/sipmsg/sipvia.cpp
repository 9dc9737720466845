/*
 * Reads and writes one Via value. Parse checks the SIP/2.0 prefix and takes the transport up to a
 * space. It then reads the sent-by host, an optional port and the ';' parameters into the fields
 * that Print writes back. Flags such as m_bExplicitPort and m_nRPortMode record how a value was
 * written, so Print repeats that form. Parse hands the rest to TakeCommentAndNext and returns its
 * result.
 */
#include "sipmsg/sipvia.h"

#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/siptext.h"

using namespace siptext;
using std::string_view;

void SIPVia::Print(char** cursor, unsigned* remaining) {
    AppendString("Via", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString("SIP/2.0/", cursor, remaining);
    AppendString(m_strTransport, cursor, remaining);
    AppendChar(' ', cursor, remaining);
    AppendString(m_strHost, cursor, remaining);
    const WORD defaultPort = m_strTransport == "TLS" ? 5061 : 5060;
    // A port equal to the default is left out unless it was written: "h:5060" over UDP keeps
    // ":5060", while "h" prints no port.
    if (m_wPort != defaultPort || m_bExplicitPort) {
        AppendChar(':', cursor, remaining);
        AppendInt(m_wPort, cursor, remaining);
    }
    if (m_bHidden) AppendString(";hidden", cursor, remaining);
    if (m_nTTL != 1) {
        AppendString(";ttl=", cursor, remaining);
        AppendInt(m_nTTL, cursor, remaining);
    }
    AppendParam(";maddr=", m_strMaddr, cursor, remaining);
    // The port always follows the address; Parse sets 5060 when none was written.
    if (m_strInboundAddress.GetLength() > 0) {
        AppendString(";hvinbound=", cursor, remaining);
        AppendString(m_strInboundAddress, cursor, remaining);
        AppendChar(':', cursor, remaining);
        AppendInt(m_wInboundPort, cursor, remaining);
    }
    AppendParam(";branch=", m_strBranch, cursor, remaining);
    // Mode 1 is a bare rport and mode 2 is one with a port; any other mode prints nothing.
    if (m_nRPortMode == 1) {
        AppendString(";rport", cursor, remaining);
    } else if (m_nRPortMode == 2) {
        AppendString(";rport=", cursor, remaining);
        AppendInt(m_wRPort, cursor, remaining);
    }
    AppendParam(";received=", m_strReceived, cursor, remaining);
    AppendParams(m_Params, cursor, remaining);
    AppendComment(m_strComment, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

namespace {
// Takes the text before the first '/' off v; false when there is none.
bool TakeProtocolPiece(string_view& v, string_view& piece) {
    const std::size_t slash = v.find('/');
    if (slash == npos) return false;
    piece = TrimRight(v.substr(0, slash));
    v = TrimLeft(v.substr(slash + 1));
    return true;
}
}  // namespace

int SIPVia::Parse(eString& value) {
    m_bPresent = 1;
    string_view v = View(value);
    if (StartsWith(v, "SIP/2.0/")) {
        // The form every peer writes, read at once.
        v = TrimLeft(v.substr(8));
    } else {
        // Read piece by piece, blanks around the slashes are allowed, so "SIP / 2.0 / UDP" reads
        // like "SIP/2.0/UDP".
        string_view piece;
        if (!TakeProtocolPiece(v, piece) || piece != "SIP") return 1;
        if (!TakeProtocolPiece(v, piece) || piece != "2.0") return 1;
    }
    // Without a space there is no sent-by, and the header is refused.
    const std::size_t space = v.find(' ');
    if (space == npos) return 1;
    m_strTransport = Make(TrimRight(v.substr(0, space)));
    v = TrimLeft(v.substr(space + 1));

    // Sent-by host and port. A bracketed IPv6 reference keeps its colons; an IPv6 address
    // without brackets leaves a port text with colons in it, which is refused.
    std::size_t from = 0;
    // CheckBracketedHost sets where the separator search starts, so colons inside brackets are not
    // taken for the port's.
    if (!CheckBracketedHost(v, ":;(,", from)) return 1;
    char separator = '\0';
    const std::size_t sep = FindOneOf(v, ":;(,", from);
    if (sep == npos) {
        m_strHost = Make(TrimRight(v));
        v = {};
        m_wPort = 5060;
        m_bExplicitPort = 0;
    } else {
        m_strHost = Make(TrimRight(v.substr(0, sep)));
        separator = v[sep];
        v.remove_prefix(sep + 1);
        // The port runs up to the next ';', '(' or ','; TakeUntil leaves in separator the
        // character that ended it.
        if (separator == ':') {
            const string_view port = Trim(TakeUntil(v, ";(,", separator));
            if (!ToPort(port, m_wPort)) return 1;
            m_bExplicitPort = 1;
        } else {
            m_wPort = 5060;
            m_bExplicitPort = 0;
        }
    }

    // A '(' or ',' in separator ends this loop and leaves the rest for the comment step.
    while (separator == ';') {
        v = TrimLeft(v);
        // Names are matched whole: ";rportal=1" is an unknown parameter, not rport.
        bool hasValue;
        const string_view name = TakeParamName(v, hasValue);
        const string_view val = Trim(TakeUntil(v, ";(,", separator));

        if (EqualsNoCase(name, "branch")) {
            m_strBranch = Make(val);
        } else if (EqualsNoCase(name, "hvinbound")) {
            // The inbound address and port of the gateway: without an address the parameter
            // says nothing it could print back, so it is malformed.
            const std::size_t colon = val.find(':');
            // ";hvinbound=gw:5070" gives address gw and port 5070, while ";hvinbound=:5070" fails
            // the whole header.
            if (TrimRight(val.substr(0, colon)).empty()) return 1;
            if (colon == npos) {
                m_strInboundAddress = Make(val);
                m_wInboundPort = 5060;
            } else {
                m_strInboundAddress = Make(TrimRight(val.substr(0, colon)));
                if (!ToPort(val.substr(colon + 1), m_wInboundPort)) return 1;
            }
        } else if (EqualsNoCase(name, "hidden")) {
            m_bHidden = 1;
        } else if (EqualsNoCase(name, "ttl")) {
            m_nTTL = ToInt(val);
        } else if (EqualsNoCase(name, "maddr")) {
            m_strMaddr = Make(val);
        } else if (EqualsNoCase(name, "received")) {
            m_strReceived = Make(val);
        } else if (EqualsNoCase(name, "rport")) {
            // A bare ";rport" is mode 1 with port 0, ";rport=5062" is mode 2, and a value that is
            // no port fails Parse.
            if (val.empty()) {
                m_nRPortMode = 1;
                m_wRPort = 0;
            } else {
                if (!ToPort(val, m_wRPort)) return 1;
                m_nRPortMode = 2;
            }
        } else {
            AddParam(m_Params, name, val);
        }
        // A trailing ';' leaves separator at ';' with nothing left to read, so the loop stops
        // here.
        if (v.empty()) break;
    }

    // Whatever follows a '(' or ',' goes to TakeCommentAndNext with value, and its result is
    // Parse's.
    return TakeCommentAndNext(v, separator, m_strComment, value);
}
