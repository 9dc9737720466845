#include "sipmsg/sipurl.h"

#include <cstring>
#include <string>
#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siptext.h"

using namespace siptext;
using std::string_view;

namespace {

// URI headers after '?': name before '=', value up to the next '&' (trailing blanks removed).
void ParseHeaders(string_view rest, eStringList& headers) {
    while (!rest.empty()) {
        string_view name, value;
        const std::size_t eq = rest.find('=');
        if (eq == npos) {
            name = rest;
            rest = {};
        } else {
            name = rest.substr(0, eq);
            rest.remove_prefix(eq + 1);
            const std::size_t amp = rest.find('&');
            value = rest.substr(0, amp);
            rest = amp == npos ? string_view() : rest.substr(amp + 1);
        }
        headers.Add(Make(name));
        headers.Add(Make(TrimRight(value)));
    }
}

// A telephone number as the user part of a "sip:" URI: every character that RFC 3261's user
// grammar does not allow, and '?' (which would start the URI headers), is escaped as %XX, and
// so is a '%' that does not start an escape. The URI printed then reads back with the same user
// and nothing else: "fax:12:34" gives the user "12%3A34", not the user 12 with the password 34.
eString EscapeNumber(string_view number) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(number.size());
    for (std::size_t i = 0; i < number.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(number[i]);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c != '\0' && std::strchr("-_.!~*'()&=+$,/", c) != nullptr);
        const bool escape = c == '%' && i + 2 < number.size() && hex(number[i + 1]) && hex(number[i + 2]);
        if (plain || escape) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return Make(out);
}

}  // namespace

void SIPURL::Print(char** cursor, unsigned* remaining) {
    AppendString(m_bSips ? "sips:" : "sip:", cursor, remaining);
    if (m_strUser.GetLength() > 0) {
        AppendString(m_strUser, cursor, remaining);
        if (m_strUserInfoParams.GetLength() > 0) {
            AppendChar(';', cursor, remaining);
            AppendString(m_strUserInfoParams, cursor, remaining);
        }
        if (m_strPassword.GetLength() > 0) {
            AppendChar(':', cursor, remaining);
            AppendString(m_strPassword, cursor, remaining);
        }
        AppendChar('@', cursor, remaining);
    }
    AppendString(m_strHost, cursor, remaining);
    const WORD defaultPort = (m_bSips || m_nTransport == SIP_TRANSPORT_TLS) ? 5061 : 5060;
    if (m_wPort != defaultPort || m_bExplicitPort) {
        AppendChar(':', cursor, remaining);
        AppendInt(m_wPort, cursor, remaining);
    }
    if (m_nIsupOli != -1) {
        AppendString(";isup-oli=", cursor, remaining);
        AppendInt(m_nIsupOli, cursor, remaining);
    }
    if (m_nTransport != 0) {
        AppendString(";transport=", cursor, remaining);
        AppendString(GetTransportName(m_nTransport), cursor, remaining);
    }
    if (m_nTTL != 1) {
        AppendString(";ttl=", cursor, remaining);
        AppendInt(m_nTTL, cursor, remaining);
    }
    // Most URIs carry none of these: each is looked at in place, and written only when set.
    const auto param = [cursor, remaining](const char* prefix, const SIPURLText& value) {
        if (value.GetLength() <= 0) return;
        AppendString(prefix, cursor, remaining);
        AppendString(value, cursor, remaining);
    };
    param(";maddr=", m_strMaddr);
    param(";user=", m_strUserParam);
    if (m_nMethod != 0) {
        AppendString(";method=", cursor, remaining);
        AppendString(GetMethodName(m_nMethod), cursor, remaining);
    }
    param(";dialplan=", m_strDialplan);
    param(";route=", m_strRoute);
    param(";proxy=", m_strProxy);
    param(";last-device=", m_strLastDevice);
    param(";tgrp=", m_strTgrp);
    if (m_bLR) {
        AppendString(";lr", cursor, remaining);
        if (m_strLRValue.GetLength() > 0) {
            AppendChar('=', cursor, remaining);
            AppendString(m_strLRValue, cursor, remaining);
        }
    }
    if (m_bHallocal) AppendString(";hallocal", cursor, remaining);
    if (m_Params.GetCount() > 0) AppendParams(m_Params, cursor, remaining);
    if (m_Headers.GetCount() == 0) return;
    m_Headers.Rewind();
    bool first = true;
    for (;;) {
        const char* name = m_Headers.Next();
        if (!name) break;
        const char* value = m_Headers.Next();
        AppendChar(first ? '?' : '&', cursor, remaining);
        AppendString(name, cursor, remaining);
        AppendChar('=', cursor, remaining);
        AppendString(value ? value : "", cursor, remaining);
        first = false;
    }
}

int SIPURL::Parse(eString& value) { return Parse(View(value)); }

int SIPURL::Parse(string_view text) {
    string_view v = TrimLeft(text);

    // "sip:" and "sips:" first: they are what nearly every URI holds.
    bool sips;
    if (StartsWith(v, "sip:")) {
        sips = false;
        v.remove_prefix(4);
    } else if (StartsWith(v, "sips:")) {
        sips = true;
        v.remove_prefix(5);
    } else {
        return ParseOtherScheme(v);
    }
    return ParseSip(v, sips);
}

// "tel:", "fax:", "modem:" and "mailto:"; 1 for any other scheme.
int SIPURL::ParseOtherScheme(string_view v) {
    if (StartsWith(v, "tel:") || StartsWith(v, "fax:") || StartsWith(v, "modem:")) {
        v = TrimLeft(v.substr(v.find(':') + 1));
        // Held as the user of the "sip:" URI this one prints as.
        m_strUser = EscapeNumber(v.substr(0, v.find(';')));
        return 0;
    }
    if (StartsWith(v, "mailto:")) {
        v = TrimLeft(v.substr(7));
        const std::size_t at = v.find('@');
        if (at != npos) {
            m_strUser = Make(TrimRight(v.substr(0, at)));
            v = TrimLeft(v.substr(at + 1));
        } else {
            m_strUser = eString();
        }
        const std::size_t q = v.find('?');
        if (q == npos) {
            m_strHost = Make(v);
        } else {
            m_strHost = Make(TrimRight(v.substr(0, q)));
            ParseHeaders(v.substr(q + 1), m_Headers);
        }
        return 0;
    }
    return 1;
}

int SIPURL::ParseSip(string_view v, bool sips) {
    m_bSips = sips ? 1 : 0;
    v = TrimLeft(v);

    // User information: everything before the last at sign that comes before any URI
    // header ('?'). An at sign inside a header value (an unescaped Replaces call-id) is not
    // taken for the end of the user information, and what follows the user information
    // (host, port, parameters) never holds an at sign, so the URI prints back as it parsed.
    const std::size_t question = FindOneOf(v, "?");
    const std::size_t before = question == npos ? v.size() : question;
    const void* lastAt = before > 0 ? memrchr(v.data(), '@', before) : nullptr;
    const std::size_t at = lastAt ? static_cast<std::size_t>(static_cast<const char*>(lastAt) - v.data()) : npos;
    if (at != npos) {
        string_view info = v.substr(0, at);
        v.remove_prefix(at + 1);
        string_view user = info, password;
        const std::size_t colon = FindOneOf(info, ":");
        if (colon != npos) {
            user = info.substr(0, colon);
            password = Trim(info.substr(colon + 1));
        }
        user = TrimRight(user);
        const std::size_t semi = FindOneOf(user, ";");
        if (semi != npos) {
            m_strUserInfoParams = Make(user.substr(semi + 1));
            user = TrimRight(user.substr(0, semi));
        } else {
            m_strUserInfoParams = eString();
        }
        // A password or user parameters need a user: printed without one they would be lost
        // (an empty "sip:@h" itself holds nothing and stays accepted).
        if (user.empty() && (!password.empty() || semi != npos)) return 1;
        m_strUser = Make(user);
        m_strPassword = Make(password);
    } else {
        // No user information: the user parameters go with the user (kept, they could not be
        // printed, since a URI without a user writes none).
        m_strUser = eString();
        m_strPassword = eString();
        m_strUserInfoParams = eString();
    }
    v = TrimLeft(v);

    // Host and port. A bracketed IPv6 reference keeps its colons; an IPv6 address without
    // brackets leaves a port text with colons in it, which is refused.
    std::size_t from = 0;
    if (!CheckBracketedHost(v, ":;?", from)) return 1;
    std::size_t sep = FindOneOf(v, ":;?", from);
    char separator = '\0';
    string_view host;
    if (sep != npos && v[sep] == ':') {
        host = v.substr(0, sep);
        v.remove_prefix(sep + 1);
        const string_view port = TakeUntil(v, ";?", separator);
        if (!ToPort(port, m_wPort)) return 1;
        m_bExplicitPort = 1;
    } else {
        m_wPort = sips ? 5061 : 5060;
        m_bExplicitPort = 0;
        host = v.substr(0, sep);
        if (sep != npos) {
            separator = v[sep];
            v.remove_prefix(sep + 1);
        } else {
            v = {};
        }
    }
    m_strHost = Make(Trim(host));
    if (v.empty()) return 0;

    // URI parameters, one per pass.
    while (separator == ';') {
        v = TrimLeft(v);
        string_view name, val;
        const std::size_t first = FindOneOf(v, "=;?");
        const bool hasEquals = first != npos && v[first] == '=';
        if (hasEquals) {
            name = TrimRight(v.substr(0, first));
            v.remove_prefix(first + 1);
        }
        val = TrimRight(TakeUntil(v, ";?", separator));
        // A bare parameter ("lr") is a name without a value. A parameter written "=x" keeps
        // its empty name, so that it prints back as it came.
        if (!hasEquals) {
            name = val;
            val = {};
        }
        if (name == "lr") {
            m_bLR = 1;
            m_strLRValue = Make(val);
        } else if (name == "hallocal") {
            m_bHallocal = 1;
        } else if (name == "transport") {
            m_nTransport = GetTransportCode(Make(val));
        } else if (name == "ttl") {
            m_nTTL = ToInt(val);
        } else if (name == "isup-oli") {
            m_nIsupOli = ToInt(val);
        } else if (name == "maddr") {
            m_strMaddr = Make(val);
        } else if (name == "user") {
            m_strUserParam = Make(val);
        } else if (name == "dialplan") {
            m_strDialplan = Make(val);
        } else if (name == "route") {
            m_strRoute = Make(val);
        } else if (name == "proxy") {
            m_strProxy = Make(val);
        } else if (name == "last-device") {
            m_strLastDevice = Make(val);
        } else if (name == "tgrp") {
            m_strTgrp = Make(val);
        } else if (name == "method") {
            m_nMethod = GetMethodCode(Make(val));
        } else {
            AddParam(m_Params, name, val);
        }
        if (v.empty()) break;
    }
    if (separator == '?') ParseHeaders(v, m_Headers);
    return 0;
}
