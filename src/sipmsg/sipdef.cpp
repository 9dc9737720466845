/*
 * Holds the lookup tables and text helpers shared by the SIP message code: user-agent identity
 * strings built from one domain, reason phrases for status codes, names for methods, transports
 * and transaction states, and small parsers and formatters. The Take* functions split a
 * string_view in place, moving it past what they consume, and the Parse* wrappers apply them to an
 * eString. The IP helpers keep addresses in network byte order, so a ParseIPAddress result can go
 * straight to FormatIPAddress.
 */
#include "sipmsg/sipdef.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sipmsg/siptext.h"
#include "toolkit/ctkstring.h"
#include "toolkit/registry.h"

using namespace siptext;

namespace {

const char kVersion[] = "15.5.0 EC";
const char kDefaultDomain[] = "Halvern";

// The five user-agent texts; SetUserAgentDomain rebuilds all of them together from one domain.
struct Identity {
    eString gatewayName;
    eString gatewayUserAgent;
    eString proxyUserAgent;
    eString quintumUserAgent;
    eString tlsProxyUserAgent;
};

// Built on first use, so that static constructors of other units may read it safely.
Identity& Ids() {
    static Identity ids;
    return ids;
}

struct ReasonPhrase {
    int code;
    char text[64];
};

// Searched front to back by GetReasonPhrase; the last entry, with code 0, stops the search and is
// the answer for any code not listed.
const ReasonPhrase kReasonPhrases[] = {
    {100, "Trying"},
    {101, "Route Info"},
    {180, "Ringing"},
    {181, "Call is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {200, "OK"},
    {202, "Accepted"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Request Entry Too Large"},
    {415, "Unsupported Media Type"},
    {420, "Bad Extension"},
    {422, "Session Interval Too Small"},
    {480, "Temporarily not available"},
    {481, "Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {491, "Request Pending"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timed-out"},
    {505, "Version Not Supported"},
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Does Not Exist Anywhere"},
    {606, "Not Acceptable"},
    {0, "Unknown"},
};

// Indexed by method code, from 1 for INVITE to 18; GetMethodCode searches only 1 to 18, so entries
// 0 and 19 are never matched.
const char* const kMethods[20] = {
    "",          "INVITE", "ACK",     "BYE",   "CANCEL",  "OPTIONS",          "REGISTER", "INFO", "COMET",  "PRACK",
    "SUBSCRIBE", "NOTIFY", "PUBLISH", "REFER", "MESSAGE", "REGISTER_GATEWAY", "UPDATE",   "PING", "MORVEL", "",
};

// GetTransportCode searches indexes 1 to 4 only, so "udp" and an unknown name both give 0, while
// GetTransportName(0) gives "udp".
const char* const kTransports[5] = {"udp", "tcp", "sctp", "tls", ""};

// Indexed by transaction state code, 0 to 12, as GetTransactionStateName checks.
const char* const kTransactionStates[13] = {
    "SIP_TS_IDLE",
    "SIP_TS_CALLING",
    "SIP_TS_CALL_TRYING",
    "SIP_TS_CALL_PROCEEDING",
    "SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE",
    "SIP_TS_CONFIRMING",
    "SIP_TS_COMPLETED",
    "SIP_TS_REQUEST_RECEIVED",
    "SIP_TS_PROCEEDING",
    "SIP_TS_SUCCESS",
    "SIP_TS_FAILURE",
    "SIP_TS_CONFIRMED",
    "SIP_TS_TERMINATED",
};

}  // namespace

// A null or empty domain falls back to kDefaultDomain. With domain "Acme", gatewayName becomes
// "Acme SIP Gateway" and gatewayUserAgent is that text, a space and kVersion.
void SetUserAgentDomain(const char* domain) {
    const char* d = (domain && *domain) ? domain : kDefaultDomain;
    Identity& ids = Ids();
    ids.gatewayName = eString(d) + " SIP Gateway";
    ids.gatewayUserAgent = ids.gatewayName + " " + kVersion;
    ids.proxyUserAgent = eString(d) + " SIP Proxy " + kVersion;
    ids.quintumUserAgent = eString("Quintum (") + ids.gatewayName + " " + kVersion + ")";
    ids.tlsProxyUserAgent = eString(d) + " SIP TLS Proxy " + kVersion;
}

void SetUserAgentDomainFromRegistry() {
    CSmartPtr<CTKString> domain;
    // A failed registry read or a null result falls back to the default domain.
    if (GetStringFromRegistry("SIP", "UserAgentDomain", domain, nullptr, FALSE) == 0 && domain)
        SetUserAgentDomain(*domain);
    else
        SetUserAgentDomain(nullptr);
}

// Each getter returns the text of a string held in Ids(), so it shows the result of the most
// recent SetUserAgentDomain call.
const char* GetSIPGatewayName() { return Ids().gatewayName; }
const char* GetSIPGatewayUserAgent() { return Ids().gatewayUserAgent; }
const char* GetSIPProxyUserAgent() { return Ids().proxyUserAgent; }
const char* GetQuintumUserAgent() { return Ids().quintumUserAgent; }
const char* GetSIPTLSProxyUserAgent() { return Ids().tlsProxyUserAgent; }

// Linear scan: 487 gives "Request Terminated", while 499 runs into the sentinel and gives
// "Unknown".
const char* GetReasonPhrase(int statusCode) {
    const ReasonPhrase* p = kReasonPhrases;
    for (; p->code > 0; ++p) {
        if (p->code == statusCode) return p->text;
    }
    return p->text;
}

// The match is exact and case-sensitive, so "invite" gives 0. A one-letter name stops at the
// second-character test, because its terminator differs from every entry's second letter.
int GetMethodCode(const char* name) {
    if (!name) return 0;
    // Called for every received request: the first character rules out most names before
    // any comparison.
    for (int i = 1; i <= 18; ++i) {
        if (kMethods[i][0] == name[0] && kMethods[i][1] == name[1] && std::strcmp(name, kMethods[i]) == 0) return i;
    }
    return 0;
}

const char* GetMethodName(int code) {
    // Out-of-range codes give an empty name instead of reading past the table.
    if (code < 0 || code > 18) return "";
    return kMethods[code];
}

int GetTransportCode(const char* name) {
    if (!name) return 0;
    for (int i = 1; i <= 4; ++i) {
        if (std::strcmp(name, kTransports[i]) == 0) return i;
    }
    return 0;
}

const char* GetTransportName(int code) {
    if (code < 0 || code > 4) return "";
    return kTransports[code];
}

const char* GetTransactionStateName(int state) {
    if (state < 0 || state > 12) return "";
    return kTransactionStates[state];
}

// A quoted name is returned without its quotes, with any backslash escapes left in, and text moves
// past the closing quote. An unclosed quote returns 1 with an empty name and text at the opening
// quote. Otherwise the name is the text before '<' or before the scheme: "Bob <sip:b@x>" gives
// "Bob" and leaves "<sip:b@x>".
int TakeDisplayName(std::string_view& text, eString& displayName, BOOL* quoted) {
    *quoted = FALSE;
    std::string_view v = TrimLeft(text);
    if (!v.empty() && v[0] == '"') {
        // The first quote not preceded by a backslash.
        std::size_t close = FindOneOf(v, "\"", 1);
        while (close != npos && v[close - 1] == '\\') close = FindOneOf(v, "\"", close + 1);
        text = v;
        if (close == npos) {
            displayName = eString();
            return 1;
        }
        displayName = Make(v.substr(1, close - 1));
        text = v.substr(close + 1);
        *quoted = TRUE;
        return 0;
    }
    std::size_t p = v.find('<');
    if (p == npos) {
        // The earlier of the two schemes: a "sips:" URI that holds "sip:" further on is not
        // split there.
        p = std::min(v.find("sip:"), v.find("sips:"));
    }
    // No name before the address: an empty name, with text only trimmed on the left.
    if (p == npos || p == 0) {
        displayName = eString();
        text = v;
        return 0;
    }
    displayName = Make(TrimRight(v.substr(0, p)));
    text = v.substr(p);
    return 0;
}

// "<sip:a@b>;tag=1" gives uri "sip:a@b" and leaves ";tag=1". A bare address stops at the first ';'
// or ',', so "sip:a@b;tag=1" gives the same uri. A '<' with no '>' returns 1 with an empty uri.
int TakeAddrSpec(std::string_view& text, std::string_view& uri, BOOL* angle) {
    std::string_view v = TrimLeft(text);
    if (!v.empty() && v[0] == '<') {
        *angle = TRUE;
        const std::size_t close = v.find('>');
        text = v;
        if (close == npos || close == 0) {
            uri = std::string_view();
            return 1;
        }
        uri = v.substr(1, close - 1);
        text = v.substr(close + 1);
        return 0;
    }
    *angle = FALSE;
    const std::size_t sep = FindOneOf(v, ";,");
    // substr with npos takes the rest of the view, so an address with no separator is taken whole
    // and text becomes empty.
    uri = v.substr(0, sep);
    text = sep == npos ? std::string_view() : v.substr(sep);
    return 0;
}

int ParseDisplayName(eString& text, eString& displayName, BOOL* quoted) {
    // The view points into text's buffer, so text is rebuilt only after the name has been copied
    // into its own string.
    std::string_view v = View(text);
    eString name;
    const int r = TakeDisplayName(v, name, quoted);
    displayName = std::move(name);
    text = Make(v);
    return r;
}

int ParseAddrSpec(eString& text, eString& uri, BOOL* angle) {
    std::string_view v = View(text), u;
    const int r = TakeAddrSpec(v, u, angle);
    // The uri view also points into text, so it is copied out before text is reassigned.
    eString address = Make(u);
    text = Make(v);
    uri = std::move(address);
    return r;
}

// Expects text just after an opening '(' and finds its matching ')'. For "a(b)c) rest" the nested
// pair is counted, the comment is "a(b)c" and text becomes " rest". A character after a backslash
// is skipped; with no match it returns 1 and leaves both arguments as they were.
int ParseComment(eString& text, eString& comment) {
    const std::string_view v = View(text);
    if (!v.empty() && v[0] == ')') {
        comment = eString();
        text = Make(v.substr(1));
        return 0;
    }
    // The loop starts at index 1, so a '(' at index 0 is counted here in advance.
    int opened = (!v.empty() && v[0] == '(') ? 2 : 1;
    int closed = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] == '\\') continue;
        if (v[i] == ')')
            ++closed;
        else if (v[i] == '(')
            ++opened;
        if (opened == closed) {
            eString c = Make(v.substr(0, i));
            text = Make(v.substr(i + 1));
            comment = c;
            return 0;
        }
    }
    return 1;
}

// Two lowercase digits per byte, high nibble first: {0x1F, 0xA0} gives "1fa0". A null or empty
// input gives an empty string.
void HexEncode(eString& out, const BYTE* data, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    if (length == 0 || !data) {
        out = eString();
        return;
    }
    char* buf = new char[2 * static_cast<std::size_t>(length) + 1];
    for (unsigned i = 0; i < length; ++i) {
        buf[2 * i] = digits[data[i] >> 4];
        buf[2 * i + 1] = digits[data[i] & 0x0F];
    }
    buf[2 * static_cast<std::size_t>(length)] = '\0';
    out = buf;
    delete[] buf;
}

// Reads 2 * count characters and writes count bytes, with no terminator. '0'-'9', 'A'-'F' and
// 'a'-'f' map to 0 to 15 (for example 'A' - 55 = 10 and 'a' - 87 = 10), so "1F" gives 0x1F. Other
// characters are not checked.
unsigned HexDecode(char* out, const BYTE* hexPairs, unsigned count) {
    auto value = [](int c) { return c < 'A' ? c - '0' : (c <= 'F' ? c - 55 : c - 87); };
    for (unsigned i = 0; i < count; ++i) {
        const int h = value(hexPairs[2 * i]);
        const int l = value(hexPairs[2 * i + 1]);
        out[i] = static_cast<char>(static_cast<unsigned>(h * 16 + l) & 0xFF);
    }
    return count;
}

char* FormatIPAddress(DWORD address, char* buffer) {
    // Network byte order: the bytes in memory are the dotted parts in reading order.
    // Written by hand: this runs for every transaction, and the formatted-output machinery
    // costs many times the work itself.
    BYTE b[4];
    std::memcpy(b, &address, 4);
    char* p = buffer;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *p++ = '.';
        p = std::to_chars(p, buffer + 15, b[i]).ptr;
    }
    *p = '\0';
    return buffer;
}

// Always 16 lowercase, zero-padded digits plus a terminator, so the buffer needs 17 characters:
// 255 gives "00000000000000ff".
char* FormatHex16(unsigned long long value, char* buffer) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        buffer[i] = kDigits[value & 0xFu];
        value >>= 4;
    }
    buffer[16] = '\0';
    return buffer;
}

DWORD ParseIPAddress(const char* text) {
    if (!text) return 0;
    // Up to four parts, each decimal, octal (leading 0) or hexadecimal (0x); the last part
    // fills the remaining bytes.
    unsigned long long parts[4];
    int n = 0;
    const char* p = text;
    for (;;) {
        if (*p < '0' || *p > '9') return 0;
        int base = 10;
        if (*p == '0') {
            base = 8;
            ++p;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                ++p;
            }
        }
        unsigned long long v = 0;
        // The leading '0' has already been consumed as an octal digit; after "0x" at least one hex
        // digit must follow.
        bool digits = base == 8;  // a lone "0" is a number
        for (;; ++p) {
            int d;
            if (*p >= '0' && *p <= '9')
                d = *p - '0';
            else if (base == 16 && *p >= 'a' && *p <= 'f')
                d = *p - 'a' + 10;
            else if (base == 16 && *p >= 'A' && *p <= 'F')
                d = *p - 'A' + 10;
            else
                break;
            if (d >= base) return 0;
            v = v * base + d;
            // Checked after each digit, so a long run of digits is rejected before the value can
            // wrap.
            if (v > 0xFFFFFFFFULL) return 0;
            digits = true;
        }
        if (!digits) return 0;
        parts[n++] = v;
        if (*p == '.') {
            // A dot after the fourth part would begin a fifth, which is rejected.
            if (n == 4) return 0;
            ++p;
            continue;
        }
        if (*p != '\0' && *p != ' ' && *p != '\t') return 0;
        break;
    }
    unsigned long long host = 0;
    switch (n) {
    case 1: host = parts[0]; break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return 0;
        host = (parts[0] << 24) | parts[1];
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return 0;
        host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
        break;
    default:
        for (int i = 0; i < 4; ++i) {
            if (parts[i] > 0xFF) return 0;
        }
        host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
        break;
    }
    // The high byte goes first in memory, which gives network byte order, the same order
    // FormatIPAddress reads.
    const BYTE b[4] = {static_cast<BYTE>(host >> 24), static_cast<BYTE>(host >> 16), static_cast<BYTE>(host >> 8),
                       static_cast<BYTE>(host)};
    DWORD address;
    std::memcpy(&address, b, 4);
    return address;
}

// Needs at least 10 characters in all. An optional '+' and '1' are skipped, then an 8 must be
// followed by two equal digits from 0 and 2 to 8: "+18885551234" passes, "8995551234" does not.
BOOL IsTollFreeNumber(const char* number) {
    if (!number || std::strlen(number) < 10) return FALSE;
    const char* p = number;
    if (*p == '+') ++p;
    if (*p == '1') ++p;
    if (p[0] != '8') return FALSE;
    if (p[1] != p[2]) return FALSE;
    return std::strchr("08765432", p[1]) != nullptr && p[1] != '\0' ? TRUE : FALSE;
}
