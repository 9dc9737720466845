// The SIP fuzz oracles' own reading of header values: what every header class must hold after
// reading a value, worked out from the classes' written contracts and RFC 3261's grammar with
// plain standard C++ (nothing of the product's readers, text helpers or printers is used). A
// target reads its input with these and compares every decoded field with what they read.
//
// The reading is grammar-driven and split-then-classify: a value is first cut into its parts
// by the grammar of its header family (a URI into the regions of its user information, host,
// port, parameters and headers by one pass with explicit states; an element's parameters by a
// small state machine; ';' items, ','-tokens and authentication parameters likewise), and only
// then is each part classified: a table per class names the parameters it keeps in fields of
// their own, and everything else goes to the class's parameter list.
//
// A header's contents are a Fields map: one text per field, under the names the product side
// (sipfields.h) writes them with. Lists are kept as one text of length-prefixed items, so
// that two lists are equal exactly when their items are; an address is flattened into the
// fields of its header under a prefix ("uri.host"). Only flags that choose between equal
// spellings (quotes around a display name, angle brackets, whether a default port is written)
// are left out, on both sides.
//
// Each reader takes the fields the header held before (a new object's fields, or what an
// earlier line of the same header left: a parse never clears what its value does not
// mention) and the value as the message parser hands it over (the text after the name's ':',
// blanks off its front). It returns 0 when the class accepts the value and 1 when it refuses
// it. A reader of a list element takes the first element off the value and leaves the rest
// in it, as the list's own walk expects.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace model {

using std::string;
using std::string_view;
constexpr std::size_t npos = string_view::npos;

// ---- Fields ----------------------------------------------------------------------------------

// Field names and their texts, in name order. A header holds a few dozen fields at most, so
// they sit in one sorted array (a map's node per field was a large part of the oracles'
// cost), and names are compared character by character: there are many of them, all short.
class Fields {
public:
    using Item = std::pair<string, string>;
    using iterator = std::vector<Item>::iterator;
    using const_iterator = std::vector<Item>::const_iterator;

    // The text of a field; a new, empty one when the map has none of that name.
    string& operator[](const string& name) {
        const auto it = LowerBound(name);
        if (it != m_items.end() && it->first == name) return it->second;
        return m_items.insert(it, Item(name, string()))->second;
    }
    const_iterator find(const string& name) const {
        const auto it = std::lower_bound(m_items.begin(), m_items.end(), name, Before);
        return (it != m_items.end() && it->first == name) ? it : m_items.end();
    }
    // The text of a field the map must hold.
    const string& at(const string& name) const {
        const auto it = find(name);
        if (it == m_items.end()) std::abort();
        return it->second;
    }
    iterator erase(iterator it) { return m_items.erase(it); }
    void erase(const string& name) {
        const auto it = LowerBound(name);
        if (it != m_items.end() && it->first == name) m_items.erase(it);
    }
    void clear() { m_items.clear(); }
    bool empty() const { return m_items.empty(); }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    bool operator==(const Fields& other) const { return m_items == other.m_items; }
    bool operator!=(const Fields& other) const { return !(*this == other); }

private:
    static bool Before(const Item& item, const string& name) {
        return std::lexicographical_compare(item.first.begin(), item.first.end(), name.begin(), name.end());
    }
    iterator LowerBound(const string& name) { return std::lower_bound(m_items.begin(), m_items.end(), name, Before); }

    std::vector<Item> m_items;
};

// One list item as a list text holds it: its length, ':', the item, and a blank.
inline string Item(string_view item) { return std::to_string(item.size()) + ":" + string(item) + " "; }

// The items of a list text, in order.
inline std::vector<string> Items(const string& list) {
    std::vector<string> out;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t colon = list.find(':', at);
        if (colon == string::npos) break;
        const std::size_t n = std::stoul(list.substr(at, colon - at));
        out.push_back(list.substr(colon + 1, n));
        at = colon + 1 + n + 1;
    }
    return out;
}

inline void Put(Fields& f, const string& key, string_view value) { f[key] = string(value); }
inline void Put(Fields& f, const string& key, long long value) { f[key] = std::to_string(value); }
inline void Append(Fields& f, const string& key, string_view item) { f[key] += Item(item); }
// A name and its value appended to a parameter list; an empty parameter (no name, no value)
// holds nothing and is not kept.
inline void AddPair(Fields& f, const string& key, string_view name, string_view value) {
    if (name.empty() && value.empty()) return;
    Append(f, key, name);
    Append(f, key, value);
}

// The fields written out, one "name=value" line each, for failure messages.
inline string Text(const Fields& f) {
    string out;
    for (const auto& [key, value] : f) out += key + "=" + value + "\n";
    return out;
}

// The fields whose key starts with prefix, without it (an address kept under "uri.").
inline Fields Sub(const Fields& f, const string& prefix) {
    Fields out;
    for (const auto& [key, value] : f)
        if (key.compare(0, prefix.size(), prefix) == 0) out[key.substr(prefix.size())] = value;
    return out;
}

// ---- Characters ------------------------------------------------------------------------------
// A blank is a character from 9 (tab) to 13 (carriage return) or the space: the layer trims
// exactly these wherever a contract says "blanks".

inline bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }
inline bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline string_view TrimL(string_view v) {
    const auto first = std::find_if_not(v.begin(), v.end(), Blank);
    return v.substr(static_cast<std::size_t>(first - v.begin()));
}
inline string_view TrimR(string_view v) {
    const auto kept = std::find_if_not(v.rbegin(), v.rend(), Blank);
    return v.substr(0, static_cast<std::size_t>(v.rend() - kept));
}
inline string_view Trim(string_view v) { return TrimL(TrimR(v)); }
inline bool Starts(string_view v, string_view prefix) { return v.substr(0, prefix.size()) == prefix; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
// ASCII letters compared without case.
inline bool NoCase(string_view a, string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The text before the first c and the text after it; without a c, all of v and no rest.
struct Cut {
    string_view before, after;
    bool found = false;
};
inline Cut CutAt(string_view v, char c) {
    const std::size_t at = v.find(c);
    if (at == npos) return {v, {}, false};
    return {v.substr(0, at), v.substr(at + 1), true};
}

// ---- Numbers ---------------------------------------------------------------------------------

// The C library's decimal conversion: blanks, one sign, then the digits up to the first other
// character (none: 0), held in the 32-bit range.
inline long long Number(string_view v) {
    v = TrimL(v);
    const bool negative = !v.empty() && v.front() == '-';
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
    const auto end = std::find_if_not(v.begin(), v.end(), Digit);
    long long magnitude = 0;
    for (auto it = v.begin(); it != end; ++it) magnitude = std::min(magnitude * 10 + (*it - '0'), 1LL << 33);
    return std::clamp<long long>(negative ? -magnitude : magnitude, INT_MIN, INT_MAX);
}

// A port, as the layer reads one where RFC 3261 writes one: blanks at both ends, then decimal
// digits only, 65535 at most. false for anything else (an empty text included).
inline bool Port(string_view v, long long& port) {
    v = Trim(v);
    unsigned long long n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n > 65535) return false;
    port = static_cast<long long>(n);
    return true;
}

// A Contact's q: the single-precision value of the decimal number at the front of the text
// (blanks first; a sign, digits with an optional fraction, an optional exponent), written with
// three decimals; 0 when the text does not start with such a number ("inf" and "nan" are
// none), and for a number beyond the float's range or too small for any double (neither
// holds a qvalue).
inline string Decimals3(string_view v) {
    v = TrimL(v);
    std::size_t n = 0;
    const auto digits = [&] {
        const std::size_t from = n;
        while (n < v.size() && Digit(v[n])) ++n;
        return n - from;
    };
    if (n < v.size() && (v[n] == '+' || v[n] == '-')) ++n;
    std::size_t mantissa = digits();
    if (n < v.size() && v[n] == '.') {
        ++n;
        mantissa += digits();
    }
    double value = 0;
    if (mantissa > 0) {
        if (n < v.size() && (v[n] == 'e' || v[n] == 'E')) {
            const std::size_t mark = n++;
            if (n < v.size() && (v[n] == '+' || v[n] == '-')) ++n;
            if (digits() == 0) n = mark;
        }
        const string number(v.substr(0, n));
        errno = 0;
        value = std::strtod(number.c_str(), nullptr);
        if (std::fabs(value) > FLT_MAX || (errno == ERANGE && value == 0)) value = 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(static_cast<float>(value)));
    return text;
}

// ---- Escapes ---------------------------------------------------------------------------------

inline int HexValue(char c) {
    if (Digit(c)) return c - '0';
    const char l = Lower(c);
    return (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
}

// Percent escapes decoded: "%hh" with two hex digits becomes its byte, but for "%00", which
// would end the text; any other '%' stays as written.
inline string Unescape(string_view v) {
    string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const int hi = (v[i] == '%' && i + 2 < v.size()) ? HexValue(v[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(v[i + 2]) : -1;
        if (lo >= 0 && (hi | lo) != 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

// A telephone number held as the user of a sip URI. RFC 3261's user grammar allows unreserved
// characters, escapes and "&=+$,;?/"; of those, ';' and '?' would read back as user parameters
// or URI headers, so they are escaped too, as is everything the grammar does not allow (a '%'
// that starts no escape among them), as %XX.
inline string EscapedNumber(string_view number) {
    constexpr string_view kKept = "-_.!~*'()&=+$,/";
    constexpr string_view kHex = "0123456789ABCDEF";
    string out;
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        const bool escape =
            c == '%' && i + 2 < number.size() && HexValue(number[i + 1]) >= 0 && HexValue(number[i + 2]) >= 0;
        if (Digit(c) || Letter(c) || kKept.find(c) != npos || escape) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte / 16];
        out += kHex[byte % 16];
    }
    return out;
}

// ---- Vocabulary ------------------------------------------------------------------------------

// The method names by code: an exact, case-sensitive match gives 1 to 18, anything else 0.
inline int MethodCode(string_view name) {
    static constexpr std::array<string_view, 18> kMethods = {
        "INVITE",    "ACK",    "BYE",     "CANCEL", "OPTIONS", "REGISTER",         "INFO",   "COMET", "PRACK",
        "SUBSCRIBE", "NOTIFY", "PUBLISH", "REFER",  "MESSAGE", "REGISTER_GATEWAY", "UPDATE", "PING",  "MORVEL"};
    const auto it = std::find(kMethods.begin(), kMethods.end(), name);
    return it == kMethods.end() ? 0 : static_cast<int>(it - kMethods.begin()) + 1;
}

// A URI's transport code: "tcp" 1, "sctp" 2, "tls" 3, the empty text 4 (exact); anything
// else, "udp" too, 0.
inline int TransportCode(string_view name) {
    static constexpr std::array<string_view, 4> kTransports = {"tcp", "sctp", "tls", ""};
    const auto it = std::find(kTransports.begin(), kTransports.end(), name);
    return it == kTransports.end() ? 0 : static_cast<int>(it - kTransports.begin()) + 1;
}

// The media types a Content-Type code stands for, by code from 1 ("application/sdp" is
// recognised in any case, the others only as written here).
inline constexpr std::array<string_view, 6> kMediaTypes = {"application/sdp",        "text/plain",
                                                           "message/sipfrag",        "application/dtmf",
                                                           "application/dtmf-relay", "application/x-sipura"};
inline int ContentTypeCode(string_view v) {
    if (NoCase(v, kMediaTypes[0])) return 1;
    const auto it = std::find(kMediaTypes.begin() + 1, kMediaTypes.end(), v);
    return it == kMediaTypes.end() ? 0 : static_cast<int>(it - kMediaTypes.begin()) + 1;
}
// The text a message writes for a type code: the table's media type, or the value as received.
inline string_view MediaTypeText(int code, string_view received) {
    return (code >= 1 && code <= static_cast<int>(kMediaTypes.size())) ? kMediaTypes[static_cast<std::size_t>(code - 1)]
                                                                       : received;
}

// ---- Classifying parameters ------------------------------------------------------------------
// What a class does with a parameter it names, by a table per class: the name (compared
// exactly, or without case), the field it goes to, and how its value is kept there. A name
// the table lacks goes to the class's parameter list, name and value as read.

enum class As {
    Text,       // the value
    Number,     // the value's decimal conversion
    Set,        // 1, whatever the value
    YesNo,      // 1 for "yes" in any case, else 0
    One,        // 1 for exactly "1", else 0
    Counter,    // -1 for an empty value, else its decimal conversion
    Refresher,  // "uac" 1, "uas" 2, anything else 0
    Q,          // the single-precision number, three decimals
    RPort,      // a Contact's rport: a port when a value is given (none: not taken)
    ViaRPort,   // a Via's rport: mode 1 without a value, mode 2 with a port
    Inbound,    // a Via's hvinbound: an address and an optional port
    Transport,  // TransportCode
    Method,     // MethodCode
    Loose,      // a URI's lr: the flag, and the value beside it
};

struct Named {
    string_view name;
    bool anyCase;
    const char* field;
    As as = As::Text;
};
using Names = std::span<const Named>;

enum class Taken { Yes, Refused, No };

inline Taken Take(Fields& f, const string& p, Names names, string_view name, string_view value) {
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const Named& n) { return n.anyCase ? NoCase(n.name, name) : n.name == name; });
    if (named == names.end()) return Taken::No;
    const string field = p + named->field;
    long long port = 0;
    switch (named->as) {
    case As::Text: Put(f, field, value); break;
    case As::Number: Put(f, field, Number(value)); break;
    case As::Set: Put(f, field, 1); break;
    case As::YesNo: Put(f, field, NoCase(value, "yes") ? 1 : 0); break;
    case As::One: Put(f, field, value == "1" ? 1 : 0); break;
    case As::Counter: Put(f, field, value.empty() ? -1 : Number(value)); break;
    case As::Refresher: Put(f, field, value == "uac" ? 1 : value == "uas" ? 2 : 0); break;
    case As::Q: Put(f, field, Decimals3(value)); break;
    case As::Transport: Put(f, field, TransportCode(value)); break;
    case As::Method: Put(f, field, MethodCode(value)); break;
    case As::Loose:
        Put(f, field, 1);
        Put(f, field + "value", value);
        break;
    case As::RPort:
        if (value.empty()) return Taken::No;
        if (!Port(value, port)) return Taken::Refused;
        Put(f, field, port);
        break;
    case As::ViaRPort:
        if (value.empty()) {
            Put(f, p + "rportmode", 1);
            Put(f, field, 0);
        } else {
            if (!Port(value, port)) return Taken::Refused;
            Put(f, p + "rportmode", 2);
            Put(f, field, port);
        }
        break;
    case As::Inbound: {
        // An address, and after its first ':' a port (none: 5060); an address is required.
        const Cut c = CutAt(value, ':');
        const string_view address = TrimR(c.before);
        if (address.empty() || (c.found && !Port(c.after, port))) return Taken::Refused;
        Put(f, field, address);
        Put(f, field + "port", c.found ? port : 5060);
        break;
    }
    }
    return Taken::Yes;
}

// A parameter classified by names; one it lacks goes to the "params" list. 1 when its value
// is refused.
inline int Param(Fields& f, const string& p, Names names, string_view name, string_view value) {
    const Taken t = Take(f, p, names, name, value);
    if (t == Taken::No) AddPair(f, p + "params", name, value);
    return t == Taken::Refused ? 1 : 0;
}

// ---- ';' items -------------------------------------------------------------------------------
// The parameters of the headers without list elements or comments (From and To, the identity
// and transfer headers, the session-timer, event and vendor headers): the text is cut into
// items at every ';' first, and only then each item at its first '=' into a name and a value,
// both trimmed (no '=': the whole item is the name). A parameter without a value so never
// takes the next one's name; that reading is RFC 3261's generic-param list, where the written
// stream reading ("a;tag=1" as the name "a;tag") lost a following tag or id.

template <class Sink>
void EachItem(string_view v, Sink&& sink) {
    while (!v.empty()) {
        const Cut item = CutAt(v, ';');
        const Cut pair = CutAt(item.before, '=');
        sink(Trim(pair.before), Trim(pair.after));
        v = item.after;
    }
}

// Items whose names a table classifies, the rest into "params".
inline void ItemsInto(Fields& f, const string& p, Names names, string_view v) {
    EachItem(v, [&](string_view n, string_view val) { Param(f, p, names, n, val); });
}

// ---- URI -------------------------------------------------------------------------------------

// URI headers after '?', as pairs: a name up to the next '=' (the whole rest without one), a
// value from there up to the next '&', its trailing blanks off.
inline void UriHeaders(Fields& f, const string& p, string_view v) {
    while (!v.empty()) {
        const Cut name = CutAt(v, '=');
        const Cut value = CutAt(name.after, '&');
        Append(f, p + "headers", name.before);
        Append(f, p + "headers", TrimR(value.before));
        v = name.found ? value.after : string_view();
    }
}

// The URI parameters kept in fields of their own (names compared exactly).
inline constexpr Named kUriNames[] = {
    {"lr", false, "lr", As::Loose},
    {"hallocal", false, "hallocal", As::Set},
    {"transport", false, "transport", As::Transport},
    {"ttl", false, "ttl", As::Number},
    {"isup-oli", false, "isup-oli", As::Number},
    {"method", false, "method", As::Method},
    {"maddr", false, "maddr"},
    {"user", false, "user="},
    {"dialplan", false, "dialplan"},
    {"route", false, "route"},
    {"proxy", false, "proxy"},
    {"last-device", false, "last-device"},
    {"tgrp", false, "tgrp"},
};

// The regions of what follows a sip URI's user information, found in one pass: the host (an
// IPv6 reference in brackets keeps its colons), a port after ':', parameters after ';' and
// headers after '?'. A region's text excludes the character that opened it.
struct UriRegions {
    string_view host, port, params, headers;
    bool hasPort = false, hasParams = false, hasHeaders = false;
};

inline bool Regions(string_view v, UriRegions& r) {
    enum class In { Host, Bracket, AfterBracket, Port, Params, Headers };
    In in = (!v.empty() && v.front() == '[') ? In::Bracket : In::Host;
    std::size_t start = 0;
    string_view* open = &r.host;
    const auto close = [&](std::size_t at, string_view* next, bool& has, In state) {
        *open = v.substr(start, at - start);
        open = next;
        start = at + 1;
        has = true;
        in = state;
    };
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        switch (in) {
        case In::Bracket:
            if (c == ']') in = In::AfterBracket;
            break;
        case In::AfterBracket:
            if (Blank(c)) break;
            if (c != ':' && c != ';' && c != '?') return false;  // text glued to the reference
            in = In::Host;
            [[fallthrough]];
        case In::Host:
        case In::Port:
        case In::Params:
            // A character opens only a region after the one the scan is in: ':' the port after
            // the host, ';' the parameters after the host or the port, '?' the headers after any.
            if (c == ':' && in == In::Host)
                close(i, &r.port, r.hasPort, In::Port);
            else if (c == ';' && in != In::Params)
                close(i, &r.params, r.hasParams, In::Params);
            else if (c == '?')
                close(i, &r.headers, r.hasHeaders, In::Headers);
            break;
        case In::Headers: break;
        }
    }
    if (in == In::Bracket) return false;  // '[' without ']'
    *open = v.substr(start);
    return true;
}

// A "sip:" or "sips:" URI after its scheme.
inline int SipUri(Fields& f, const string& p, string_view v, bool sips) {
    Put(f, p + "sips", sips ? 1 : 0);
    v = TrimL(v);
    // User information: up to the last at sign before the first '?'. An at sign in a header
    // value (an unescaped Replaces call-id) is no end of it, and what follows never holds one:
    // a host with an at sign could not be written back after an empty user.
    std::size_t infoEnd = npos;
    for (std::size_t i = 0; i < v.size() && v[i] != '?'; ++i)
        if (v[i] == '@') infoEnd = i;
    if (infoEnd == npos) {
        // No user: the user parameters go with the user (kept alone they could not be written).
        for (const char* key : {"user", "password", "userparams"}) Put(f, p + key, "");
    } else {
        const Cut info = CutAt(v.substr(0, infoEnd), ':');
        const Cut user = CutAt(TrimR(info.before), ';');
        const string_view name = TrimR(user.before), password = Trim(info.after);
        // A password or user parameters without a user could not be written back.
        if (name.empty() && (user.found || !password.empty())) return 1;
        Put(f, p + "user", name);
        Put(f, p + "userparams", user.after);
        Put(f, p + "password", password);
        v = v.substr(infoEnd + 1);
    }

    UriRegions r;
    if (!Regions(TrimL(v), r)) return 1;
    Put(f, p + "host", Trim(r.host));
    long long port = sips ? 5061 : 5060;
    if (r.hasPort && !Port(r.port, port)) return 1;
    Put(f, p + "port", port);
    // Parameters: "name=value", or a bare name ("lr") that is a name without a value (leading
    // blanks off each, trailing blanks off the name and the value). "=x" keeps its empty name:
    // taken for a name, a value such as "a=b" would be written back as another parameter.
    for (string_view rest = r.params; !rest.empty();) {
        const Cut item = CutAt(rest, ';');
        const Cut pair = CutAt(TrimL(item.before), '=');
        Param(f, p, kUriNames, TrimR(pair.before), TrimR(pair.after));
        rest = item.after;
    }
    UriHeaders(f, p, r.headers);
    return 0;
}

// A URI text into the fields under prefix p: "sip:" and "sips:" in full; the number of "tel:",
// "fax:" and "modem:" as the user (escaped, so that it reads back as the sip URI it prints
// as); the user, host and URI headers of "mailto:". 1 for any other scheme (schemes match at
// the very start, with case).
inline int Uri(Fields& f, const string& p, string_view text) {
    enum class Scheme { Sip, Sips, Number, Mail };
    static constexpr std::pair<string_view, Scheme> kSchemes[] = {
        {"sip:", Scheme::Sip},    {"sips:", Scheme::Sips},    {"tel:", Scheme::Number},
        {"fax:", Scheme::Number}, {"modem:", Scheme::Number}, {"mailto:", Scheme::Mail}};
    const string_view t = TrimL(text);
    for (const auto& [scheme, kind] : kSchemes) {
        if (!Starts(t, scheme)) continue;
        const string_view body = t.substr(scheme.size());
        switch (kind) {
        case Scheme::Sip: return SipUri(f, p, body, false);
        case Scheme::Sips: return SipUri(f, p, body, true);
        case Scheme::Number: Put(f, p + "user", EscapedNumber(CutAt(TrimL(body), ';').before)); return 0;
        case Scheme::Mail: {
            const Cut at = CutAt(TrimL(body), '@');
            Put(f, p + "user", at.found ? TrimR(at.before) : string_view());
            const Cut headers = CutAt(at.found ? TrimL(at.after) : at.before, '?');
            Put(f, p + "host", headers.found ? TrimR(headers.before) : headers.before);
            UriHeaders(f, p, headers.after);
            return 0;
        }
        }
    }
    return 1;
}

// ---- Name-addresses --------------------------------------------------------------------------

// The display name and the address text at the front of v, v left after the address; 1 when
// the quotes or the brackets are malformed.
//   - A quoted name runs to the first quote that no backslash precedes (the backslashes stay).
//   - An unquoted name runs to the first '<', or without one to the earlier of "sip:" and
//     "sips:" (a sips address followed by a "sip:" text is no name), trailing blanks off.
//   - The address is the text in '<' and '>', or up to the first ';' or ','. One without
//     brackets may hold neither '<' nor '>': its print in brackets would end early or read
//     otherwise.
inline int SplitNameAddr(string_view& v, string_view& name, string_view& address) {
    string_view t = TrimL(v);
    name = {};
    if (Starts(t, "\"")) {
        std::size_t close = 1;
        while (close < t.size() && !(t[close] == '"' && t[close - 1] != '\\')) ++close;
        if (close >= t.size()) return 1;
        name = t.substr(1, close - 1);
        t = t.substr(close + 1);
    } else {
        std::size_t lead = t.find('<');
        if (lead == npos) lead = std::min(t.find("sip:"), t.find("sips:"));
        if (lead != npos && lead > 0) {
            name = TrimR(t.substr(0, lead));
            t = t.substr(lead);
        }
    }
    t = TrimL(t);
    if (Starts(t, "<")) {
        const Cut inside = CutAt(t.substr(1), '>');
        if (!inside.found) return 1;
        address = inside.before;
        v = inside.after;
        return 0;
    }
    const std::size_t end = std::min(t.find(';'), t.find(','));
    address = t.substr(0, end);
    if (address.find_first_of("<>") != npos) return 1;
    v = end == npos ? string_view() : t.substr(end);
    return 0;
}

// A name-address: the display name into "name", the address into "uri."; 1 when either is
// malformed or the URI's scheme is refused.
inline int NameAddr(Fields& f, string_view& v) {
    string_view name, address;
    if (SplitNameAddr(v, name, address) != 0 || Uri(f, "uri.", address) != 0) return 1;
    Put(f, "name", name);
    return 0;
}

// ---- Element tails ---------------------------------------------------------------------------
// What follows the address of a list element (and of the headers read like one): blanks, then
// one separator character. ';' opens parameters, ',' the next element, '(' a comment (where
// the header has them); anything else ends the element. Each parameter is a name that ends at
// '=' or at a separator (RFC 3261's generic-param: a name without a value never takes the next
// one's), then after '=' a value:
//   - in the identity lists and Contact, a value that opens with '"' is a quoted string up to
//     the next '"' (no escapes), kept with its quotes; one that does not close, or is empty,
//     refuses the element; the text after it up to the next separator is dropped;
//   - otherwise the value runs to the next separator; in the identity lists a '"' ends it too,
//     and ends the whole value there.
// Names and values lose their blanks at both ends (RFC 3261 allows blanks around '=').

struct TailRules {
    bool quoted;          // a value that opens with '"' is a quoted string
    bool quoteEndsValue;  // '"' ends an unquoted value and the element, the rest dropped
    bool comments;        // '(' opens a comment
    bool trimNext;        // the next element loses its trailing blanks too, not only its leading ones
};
inline constexpr TailRules kListTail{true, true, false, true};      // the identity and redirection lists
inline constexpr TailRules kContactTail{true, false, true, false};  // Contact
inline constexpr TailRules kRouteTail{false, false, true, false};   // Route, Record-Route, Via

// A parenthesised comment's text (v after its '('), depth counted by '(' and ')' that no
// backslash precedes (a ')' right after a backslash never counts, an escaped backslash before
// it or not). comment is the text before the ')' that closes it, v what follows; 1 when it does
// not close.
inline int Comment(string_view& v, string_view& comment) {
    int depth = 1;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i - 1] == '\\') continue;
        depth += v[i] == '(' ? 1 : v[i] == ')' ? -1 : 0;
        if (depth == 0) {
            comment = v.substr(0, i);
            v = v.substr(i + 1);
            return 0;
        }
    }
    return 1;
}

// The tail of one element: sink(name, value) for each parameter (non-zero refuses), a comment
// into "comment", and the next element (after a ',', blanks off its front) into next (empty
// when there is none). 1 when the element is refused.
template <class Sink>
int ReadTail(Fields& f, string_view t, const TailRules& rules, Sink&& sink, string& next) {
    enum class St { Lead, Name, ValueLead, Value, Quoted, AfterQuote };
    St st = St::Lead;
    std::size_t mark = 0;
    string_view name, quoted;
    const auto ends = [&](char c) { return c == ';' || c == ',' || (rules.comments && c == '('); };
    next.clear();
    for (std::size_t i = 0; i <= t.size(); ++i) {
        const bool end = i == t.size();
        const char c = end ? '\0' : t[i];
        bool stop = false;
        switch (st) {
        case St::Lead:
            if (!end && Blank(c)) continue;
            if (c != ';' && !(!end && ends(c))) return 0;  // nothing more of this element
            stop = true;
            break;
        case St::Name:
            if (c == '=') {
                name = Trim(t.substr(mark, i - mark));
                st = St::ValueLead;
                mark = i + 1;
            } else if (end || ends(c)) {
                if (sink(Trim(t.substr(mark, i - mark)), string_view()) != 0) return 1;
                stop = true;
            }
            break;
        case St::ValueLead:
            if (!end && Blank(c)) {
                mark = i + 1;
                continue;
            }
            if (rules.quoted && c == '"') {
                st = St::Quoted;
                mark = i;
                continue;
            }
            st = St::Value;
            [[fallthrough]];
        case St::Value:
            if (end || ends(c) || (rules.quoteEndsValue && c == '"')) {
                if (sink(name, Trim(t.substr(mark, i - mark))) != 0) return 1;
                stop = true;
            }
            break;
        case St::Quoted:
            if (end || (c == '"' && i == mark + 1)) return 1;  // not closed, or empty
            if (c == '"') {
                quoted = t.substr(mark, i + 1 - mark);
                st = St::AfterQuote;
            }
            break;
        case St::AfterQuote:
            if (end || ends(c)) {
                if (sink(name, quoted) != 0) return 1;
                stop = true;
            }
            break;
        }
        if (!stop) continue;
        // The character that ended a parameter (or followed the address) decides what follows.
        if (c == ';') {
            st = St::Name;
            mark = i + 1;
        } else if (c == ',') {
            next = string(rules.trimNext ? Trim(t.substr(i + 1)) : TrimL(t.substr(i + 1)));
            return 0;
        } else if (c == '(') {
            string_view rest = TrimL(t.substr(i + 1)), comment;
            if (Comment(rest, comment) != 0) return 1;
            Put(f, "comment", comment);
            const Cut after = CutAt(rest, ',');
            if (after.found) next = string(TrimL(after.after));
            return 0;
        } else {
            return 0;  // the end, or a '"' that ended an unquoted value
        }
    }
    return 0;
}

// An element's tail whose parameters a table classifies, the rest into "params".
inline int TailInto(Fields& f, string_view t, const TailRules& rules, Names names, string& next) {
    return ReadTail(
        f, t, rules, [&](string_view n, string_view val) { return Param(f, "", names, n, val); }, next);
}

// The tail t of the element at the front of value, read into f; value is left holding the next
// element.
inline int ElementTail(Fields& f, string& value, string_view t, const TailRules& rules, Names names) {
    string next;
    const int r = TailInto(f, t, rules, names, next);
    value = std::move(next);
    return r;
}

// ---- Header readers --------------------------------------------------------------------------
// Each: (fields held before, value) -> 0 or 1; a list element's reader leaves the next
// element in value.

using Reader = std::function<int(Fields&, string&)>;

inline constexpr Named kAddressNames[] = {{"tag", false, "tag"}};
inline constexpr Named kReplacesNames[] = {{"to-tag", false, "to-tag"}, {"from-tag", false, "from-tag"}};
inline constexpr Named kRemotePartyNames[] = {{"screen", false, "screen", As::YesNo},
                                              {"party", true, "party"},
                                              {"id-type", true, "id-type"},
                                              {"privacy", true, "privacy"}};
inline constexpr Named kRPIDPrivacyNames[] = {
    {"party", true, "party"}, {"id-type", true, "id-type"}, {"privacy", true, "privacy"}};
inline constexpr Named kDiversionNames[] = {{"screen", false, "screen"},
                                            {"reason", true, "reason"},
                                            {"privacy", true, "privacy"},
                                            {"counter", true, "counter", As::Counter}};
inline constexpr Named kHistoryNames[] = {{"index", true, "index"}};
inline constexpr Named kContactNames[] = {{"q", false, "q", As::Q},       {"Q", false, "q", As::Q},
                                          {"action", true, "action"},     {"expires", true, "expires"},
                                          {"received", true, "received"}, {"rport", true, "rport", As::RPort}};
inline constexpr Named kViaNames[] = {{"branch", true, "branch"},
                                      {"hvinbound", true, "inbound", As::Inbound},
                                      {"hidden", true, "hidden", As::Set},
                                      {"ttl", true, "ttl", As::Number},
                                      {"maddr", true, "maddr"},
                                      {"received", true, "received"},
                                      {"rport", true, "rport", As::ViaRPort}};

// From and To: the name-address, then, when what follows opens with ';', ';' items ("tag",
// exactly, into the tag). Anything else after the address is passed over.
inline int Address(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    v = TrimL(v);
    if (Starts(v, ";")) ItemsInto(f, "", kAddressNames, v.substr(1));
    return 0;
}

// P-Asserted-Identity, P-Preferred-Identity and Referred-By: the name-address and ';' items
// (a second comma-separated identity is not read).
inline int Identity(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    v = TrimL(v);
    if (Starts(v, ";")) ItemsInto(f, "", {}, v.substr(1));
    return 0;
}

// Replaces (and the Replaces of a Refer-To's address, under prefix p): the Call-ID up to the
// first ';' (its leading blanks off only), then ';' items ("to-tag" and "from-tag" exactly).
inline int ReplacesInto(Fields& f, const string& p, string_view v) {
    const Cut id = CutAt(TrimL(v), ';');
    Put(f, p + "callid", id.before);
    ItemsInto(f, p, kReplacesNames, id.after);
    return 0;
}
inline int Replaces(Fields& f, string& value) { return ReplacesInto(f, "", value); }

// The Replaces a Refer-To reads from its address: among the URI headers first, then the URI
// parameters, the first pair named exactly "Replaces", its value unescaped.
inline void ReplacesFromAddress(Fields& f) {
    for (const char* list : {"uri.headers", "uri.params"}) {
        const std::vector<string> pairs = Items(f[list]);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (pairs[i] != "Replaces") continue;
            ReplacesInto(f, "replaces.", Unescape(pairs[i + 1]));
            return;
        }
    }
}

// Refer-To: the name-address, the Replaces of its address, then ';' items.
inline int ReferTo(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    ReplacesFromAddress(f);
    v = TrimL(v);
    if (Starts(v, ";")) ItemsInto(f, "", {}, v.substr(1));
    return 0;
}

// A list element with a name-address and a table of named parameters.
inline int Element(Fields& f, string& value, const TailRules& rules, Names names) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    return ElementTail(f, value, v, rules, names);
}

// History-Info element: the name-address; its address's URI headers "Privacy" and "Reason"
// (names in any case) give the privacy and the cause: a Reason, unescaped, whose protocol
// token (before its first ';', blanks off) is "SIP" and whose first "name=value" after it is
// "cause" (any case, blanks off) with a value; then the element's parameters.
inline int HistoryInfo(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    const std::vector<string> pairs = Items(f["uri.headers"]);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (NoCase(pairs[i], "Privacy")) {
            Put(f, "privacy", pairs[i + 1]);
            continue;
        }
        if (!NoCase(pairs[i], "Reason")) continue;
        const string reason = Unescape(pairs[i + 1]);
        const Cut protocol = CutAt(reason, ';');
        const Cut cause = CutAt(protocol.after, '=');
        if (protocol.found && cause.found && Trim(protocol.before) == "SIP" && NoCase(Trim(cause.before), "cause") &&
            !Trim(cause.after).empty())
            Put(f, "cause", Number(Trim(cause.after)));
    }
    return ElementTail(f, value, v, kListTail, kHistoryNames);
}

inline int Diversion(Fields& f, string& value) { return Element(f, value, kListTail, kDiversionNames); }
inline int RemotePartyID(Fields& f, string& value) { return Element(f, value, kListTail, kRemotePartyNames); }

// P-Charge-Info: read as a list element, every parameter into "params" (the text after a ','
// is not read: it is a single header).
inline int ChargeInfo(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    string next;
    return TailInto(f, v, kListTail, {}, next);
}

// RPID-Privacy element: no address; the whole value is parameters, as if a ';' came first.
inline int RPIDPrivacy(Fields& f, string& value) {
    const string text = ";" + string(TrimL(value));
    return ElementTail(f, value, text, kListTail, kRPIDPrivacyNames);
}

// Contact element: "*" alone is the wildcard; otherwise the name-address, its parameters ("q"
// or "Q" as a number; "action", "expires", "received" and a valued "rport", any case, into
// their fields) and a comment.
inline int Contact(Fields& f, string& value) {
    const bool wildcard = value == "*";
    Put(f, "wildcard", wildcard ? 1 : 0);
    if (wildcard) {
        value.clear();
        return 0;
    }
    return Element(f, value, kContactTail, kContactNames);
}

// Route and Record-Route element: the name-address, every parameter into "params", a comment.
inline int Route(Fields& f, string& value) { return Element(f, value, kRouteTail, {}); }

// Via element: the protocol "SIP" '/' "2.0" '/' (blanks around the slashes allowed), the
// transport up to a space, the sent-by host (an IPv6 reference in brackets) and port, then
// parameters and a comment as a Route's, the known names in any case.
inline int Via(Fields& f, string& value) {
    string_view v = value;
    for (const string_view piece : {string_view("SIP"), string_view("2.0")}) {
        const Cut c = CutAt(v, '/');
        if (!c.found || TrimR(c.before) != piece) return 1;
        v = TrimL(c.after);
    }
    const Cut transport = CutAt(v, ' ');
    if (!transport.found) return 1;
    Put(f, "transport", TrimR(transport.before));
    v = TrimL(transport.after);

    // The sent-by: up to the first ':', ';', '(' or ',' (after a bracketed reference).
    std::size_t scan = 0;
    if (Starts(v, "[")) {
        scan = v.find(']');
        if (scan == npos) return 1;
        const string_view after = TrimL(v.substr(scan + 1));
        if (!after.empty() && string_view(":;(,").find(after.front()) == npos) return 1;
    }
    const std::size_t end = v.find_first_of(":;(,", scan);
    Put(f, "host", TrimR(v.substr(0, end)));
    v = end == npos ? string_view() : v.substr(end);
    long long port = 5060;
    if (Starts(v, ":")) {
        const std::size_t portEnd = v.find_first_of(";(,");
        if (!Port(v.substr(1, portEnd == npos ? npos : portEnd - 1), port)) return 1;
        v = portEnd == npos ? string_view() : v.substr(portEnd);
    }
    Put(f, "port", port);
    return ElementTail(f, value, v, kRouteTail, kViaNames);
}

// A head before the first ';' (trimmed) and ';' items: the head goes to the field head when
// one is named; then the items, classified by names, the rest into "params".
inline int HeadAndItems(Fields& f, string_view v, const char* head, Names names) {
    const Cut c = CutAt(TrimL(v), ';');
    if (head) Put(f, head, Trim(c.before));
    ItemsInto(f, "", names, TrimL(c.after));
    return 0;
}

inline constexpr Named kEventNames[] = {{"id", false, "id"}, {"type", false, "type"}};
inline constexpr Named kSubscriptionNames[] = {
    {"reason", false, "reason"}, {"expires", false, "expires"}, {"retry-after", false, "retry-after"}};
inline constexpr Named kSessionNames[] = {{"refresher", false, "refresher", As::Refresher}};
inline constexpr Named kAlertNames[] = {{"pickup_call", false, "pickup", As::Set},
                                        {"line", false, "line"},
                                        {"group", false, "group"},
                                        {"actnum", false, "actnum"},
                                        {"actname", false, "actname"},
                                        {"cid", false, "cid"}};
inline constexpr Named kCallParkNames[] = {
    {"call_park", false, "callpark"}, {"trunk", false, "trunk"}, {"ext", false, "ext"}};
inline constexpr Named kIGInfoNames[] = {{"CallForward", false, "callforward"}};
inline constexpr Named kICDNames[] = {{"group", false, "group"}, {"name", false, "name"}};

inline int Event(Fields& f, string& value) { return HeadAndItems(f, value, "event", kEventNames); }
inline int SubscriptionState(Fields& f, string& value) { return HeadAndItems(f, value, "state", kSubscriptionNames); }
inline int AlertInfo(Fields& f, string& value) { return HeadAndItems(f, value, "uri", kAlertNames); }
inline int Fwdext(Fields& f, string& value) { return HeadAndItems(f, value, "value", {}); }

// Min-SE and Session-Expires: the decimal conversion of the head; Session-Expires reads
// "refresher" ("uac" 1, "uas" 2, anything else 0) and does not keep it.
inline int MinSE(Fields& f, string& value) {
    Put(f, "seconds", Number(CutAt(TrimL(value), ';').before));
    return HeadAndItems(f, value, nullptr, {});
}
inline int SessionExpires(Fields& f, string& value) {
    Put(f, "seconds", Number(CutAt(TrimL(value), ';').before));
    return HeadAndItems(f, value, nullptr, kSessionNames);
}

// Call-Park and IG-Info: ';' items, of which a first one without a value is the main value.
inline int LeadAndItems(Fields& f, string_view v, Names names) {
    bool first = true;
    EachItem(TrimL(v), [&](string_view n, string_view val) {
        if (first && val.empty())
            Put(f, "value", n);
        else
            Param(f, "", names, n, val);
        first = false;
    });
    return 0;
}
inline int CallPark(Fields& f, string& value) { return LeadAndItems(f, value, kCallParkNames); }
inline int IGInfo(Fields& f, string& value) { return LeadAndItems(f, value, kIGInfoNames); }

inline int ICDInfo(Fields& f, string& value) {
    ItemsInto(f, "", kICDNames, TrimL(value));
    return 0;
}

// The value trimmed (both ends, or only the front).
inline int Trimmed(Fields& f, string& value) {
    Put(f, "value", Trim(value));
    return 0;
}
inline int LeftTrimmed(Fields& f, string& value) {
    Put(f, "value", TrimL(value));
    return 0;
}
// The decimal conversion of the trimmed value.
inline int NumberValue(Fields& f, string& value) {
    Put(f, "value", Number(Trim(value)));
    return 0;
}

// Privacy (';') and P-HV-Gateway (','): the trimmed value is the text; an empty one empties
// the values, any other adds each trimmed token while text is left (so none after a final
// separator).
inline int Separated(Fields& f, string_view v, char separator) {
    v = Trim(v);
    Put(f, "text", v);
    if (v.empty()) Put(f, "values", "");
    for (Cut c{{}, v, true}; !c.after.empty();) {
        c = CutAt(c.after, separator);
        Append(f, "values", Trim(c.before));
    }
    return 0;
}
inline int Privacy(Fields& f, string& value) { return Separated(f, value, ';'); }
inline int HVGateway(Fields& f, string& value) { return Separated(f, value, ','); }

// Token lists: the trimmed value is the text; an empty one empties the tokens, any other adds
// every ','-separated piece (empty ones too, one after a final ','), trimmed when trimPieces.
inline int TokenList(Fields& f, string_view v, bool trimPieces) {
    v = Trim(v);
    Put(f, "value", v);
    if (v.empty()) {
        Put(f, "tags", "");
        return 0;
    }
    Cut c{{}, v, true};
    while (c.found) {
        c = CutAt(c.after, ',');
        Append(f, "tags", trimPieces ? Trim(c.before) : c.before);
    }
    return 0;
}
inline int TrimmedTokens(Fields& f, string& value) { return TokenList(f, value, true); }
inline int UntrimmedTokens(Fields& f, string& value) { return TokenList(f, value, false); }

// Allow: the trimmed value; a further line keeps the earlier ones' values joined by ','.
inline int Allow(Fields& f, string& value) {
    const string_view v = Trim(value);
    const string held = f["value"];
    string earlier = f["earlier"];
    if (v.empty())
        earlier.clear();
    else if (!held.empty())
        earlier += (earlier.empty() ? "" : ",") + held;
    Put(f, "earlier", earlier);
    Put(f, "value", v);
    return 0;
}

// Timestamp: the value up to the first space (all of it without one), the blanks at its end
// off; the trimmed rest, when there was a space, is the delay (else the delay is kept).
inline int Timestamp(Fields& f, string& value) {
    const Cut c = CutAt(TrimL(value), ' ');
    Put(f, "value", TrimR(c.before));
    if (c.found) Put(f, "delay", Trim(c.after));
    return 0;
}

// Expires: the decimal conversion of the trimmed value; a 0 read from a text that does not
// begin with the digit 0 is 999999, the text kept (a date).
inline int Expires(Fields& f, string& value) {
    const string_view v = Trim(value);
    const long long n = Number(v);
    const bool date = n == 0 && !Starts(v, "0");
    Put(f, "value", date ? 999999 : n);
    if (date) Put(f, "text", v);
    return 0;
}

// Content-Length: RFC 3261's 1*DIGIT (blanks aside), else refused.
inline int ContentLength(Fields& f, string& value) {
    const string_view v = Trim(value);
    if (v.empty() || !std::all_of(v.begin(), v.end(), Digit)) return 1;
    Put(f, "length", Number(v));
    return 0;
}

// Content-Type: the trimmed value and its type code.
inline int ContentType(Fields& f, string& value) {
    const string_view v = Trim(value);
    Put(f, "value", v);
    Put(f, "type", ContentTypeCode(v));
    return 0;
}

// CSeq: the number before the first space and the method after it (trimmed); without a space
// everything is reset and the value refused.
inline int CSeq(Fields& f, string& value) {
    const Cut c = CutAt(TrimL(value), ' ');
    const string_view method = c.found ? Trim(c.after) : string_view();
    Put(f, "number", c.found ? Number(c.before) : 0);
    Put(f, "methodtext", method);
    Put(f, "method", MethodCode(method));
    return c.found ? 0 : 1;
}

// RAck: the response number, the CSeq number and the method, separated by spaces; a missing
// word resets the fields after the ones read and refuses the value.
inline int RAck(Fields& f, string& value) {
    const Cut first = CutAt(TrimL(value), ' ');
    const Cut second = CutAt(TrimL(first.after), ' ');
    Put(f, "rseq", first.found ? Number(first.before) : 0);
    Put(f, "cseq", second.found ? Number(second.before) : 0);
    Put(f, "method", second.found ? MethodCode(Trim(second.after)) : 0);
    return second.found ? 0 : 1;
}

// The text of a value that is one RFC 3261 quoted-string ('"', characters and '\\'-escapes,
// '"' as its last character), the escapes undone; false for any other value.
inline bool QuotedString(string_view v, string& text) {
    if (!Starts(v, "\"")) return false;
    text.clear();
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '"') return i + 1 == v.size();
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        text += v[i];
    }
    return false;
}

// Warning: the code up to the first space, the agent up to the next one, the trimmed rest as
// the text; a rest that is one RFC 3261 quoted-string gives its text without the quotes and
// with its escapes undone.
inline int Warning(Fields& f, string& value) {
    const Cut code = CutAt(TrimL(value), ' ');
    Put(f, "code", Number(Trim(code.before)));
    const Cut agent = CutAt(code.after, ' ');
    Put(f, "agent", Trim(agent.before));
    const string_view text = Trim(agent.after);
    string inner;
    Put(f, "text", QuotedString(text, inner) ? string_view(inner) : text);
    return 0;
}

// P-HV-Number-Of-Calls: "calls / lines"; without a '/' nothing changes.
inline int HVNumberOfCalls(Fields& f, string& value) {
    const Cut c = CutAt(Trim(value), '/');
    if (!c.found) return 0;
    Put(f, "calls", Number(TrimR(c.before)));
    Put(f, "lines", Number(TrimL(c.after)));
    return 0;
}

// A strict dotted quad (four decimal parts of one to three digits, each at most 255) as a
// network-order address; 0xFFFFFFFF for anything else.
inline long long DottedQuad(string_view v) {
    unsigned long long address = 0;
    for (int part = 0; part < 4; ++part) {
        const Cut c = CutAt(v, '.');
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(c.before.data(), c.before.data() + c.before.size(), n);
        if (c.before.empty() || c.before.size() > 3 || ec != std::errc() || end != c.before.data() + c.before.size() ||
            n > 255 || c.found != (part < 3))
            return 0xFFFFFFFFLL;
        address |= static_cast<unsigned long long>(n) << (8 * part);
        v = c.after;
    }
    return static_cast<long long>(address);
}

// P-HV-SA: the address before ':' (trailing blanks off) and a port after it (refused when it
// is no port), 5060 without one; the address as a dotted quad.
inline int HVSourceAddress(Fields& f, string& value) {
    const Cut c = CutAt(Trim(value), ':');
    const string_view address = TrimR(c.before);
    Put(f, "address", address);
    long long port = 5060;
    if (c.found && !Port(c.after, port)) return 1;
    Put(f, "port", port);
    Put(f, "ip", DottedQuad(address));
    return 0;
}

// P-HV-User: the user before the first ';' (trailing blanks off), then ';' items of which
// "ip", "mrcpe" ("1" is on), "device" and "proxy" are kept and the others ignored.
inline constexpr Named kHVUserNames[] = {
    {"ip", false, "ip"}, {"mrcpe", false, "mrcpe", As::One}, {"device", false, "device"}, {"proxy", false, "proxy"}};
inline int HVUser(Fields& f, string& value) {
    const Cut c = CutAt(Trim(value), ';');
    Put(f, "user", TrimR(c.before));
    EachItem(c.after, [&](string_view n, string_view val) { Take(f, "", kHVUserNames, n, val); });
    return 0;
}

// P-HV-Settings: the trimmed value is the text; its ';' items all go to the pairs.
inline int HVSettings(Fields& f, string& value) {
    const string_view v = Trim(value);
    Put(f, "text", v);
    ItemsInto(f, "", {}, v);
    return 0;
}

// ---- Authentication --------------------------------------------------------------------------

// An authentication value: "Digest" (any case, trailing blanks off) before the first space,
// then parameters separated by ','. A ',' inside a quoted string (which may open anywhere in
// a parameter and holds backslash escapes) does not end one; a parameter whose quoted string
// does not close is passed over and ends the value. Each parameter: a name up to its first
// '=' (trailing blanks off), a value after it (blanks off); no '=': all of it is the name.
// sink(name, value) != 0 refuses the value.
template <class Sink>
int DigestParams(string_view v, Sink&& sink) {
    const Cut scheme = CutAt(TrimL(v), ' ');
    if (!scheme.found || !NoCase(TrimR(scheme.before), "Digest")) return 1;
    enum class St { Plain, Quoted, Escape };
    St st = St::Plain;
    const string_view t = scheme.after;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        const bool end = i == t.size();
        const char c = end ? '\0' : t[i];
        switch (st) {
        case St::Escape: st = St::Quoted; continue;  // the escaped character, never the end
        case St::Quoted:
            if (end) return 0;  // a quoted string that does not close: passed over, and the last
            if (c == '\\' && i + 1 < t.size()) st = St::Escape;
            if (c == '"') st = St::Plain;
            continue;
        case St::Plain:
            if (c == '"') st = St::Quoted;
            if (c == '"' || (!end && c != ',')) continue;
            break;
        }
        const string_view param = Trim(t.substr(start, i - start));
        start = i + 1;
        if (param.empty()) continue;
        const Cut pair = CutAt(param, '=');
        if (sink(TrimR(pair.before), Trim(pair.after)) != 0) return 1;
    }
    return 0;
}

// A value that is a quoted string: its first and last characters are both '"'; inner is what
// lies between them.
inline bool Quoted(string_view v, string_view& inner) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
    inner = v.substr(1, v.size() - 2);
    return true;
}

// Authorization and Proxy-Authorization: the known names (any case) take a quoted value's
// text (an unquoted one is passed over); "algorithm" is not kept (the print writes MD5); any
// other parameter is kept as received.
inline int Credentials(Fields& f, string& value) {
    return DigestParams(value, [&](string_view n, string_view val) {
        static constexpr std::array<const char*, 6> kKnown = {"username", "realm", "nonce",
                                                              "opaque",   "uri",   "response"};
        const auto known = std::find_if(kKnown.begin(), kKnown.end(), [&](const char* k) { return NoCase(n, k); });
        string_view inner;
        if (known == kKnown.end()) {
            if (!NoCase(n, "algorithm")) AddPair(f, "params", n, val);
        } else if (Quoted(val, inner)) {
            Put(f, *known, inner);
            if (string_view(*known) == "opaque") Put(f, "opaqueflag", 1);
        }
        return 0;
    });
}

// WWW-Authenticate and Proxy-Authenticate: realm, domain, nonce and opaque take a quoted
// value's text; "stale" is a quoted text (FALSE in any case is off, anything else on) or the
// bare TRUE or FALSE (any case); a quoted algorithm other than MD5 refuses the value, any other
// algorithm is accepted and not kept; any other parameter is kept as received.
inline int Challenge(Fields& f, string& value) {
    return DigestParams(value, [&](string_view n, string_view val) {
        static constexpr std::array<const char*, 4> kKnown = {"realm", "domain", "nonce", "opaque"};
        const auto known = std::find_if(kKnown.begin(), kKnown.end(), [&](const char* k) { return NoCase(n, k); });
        string_view inner;
        const bool quoted = Quoted(val, inner);
        if (known != kKnown.end()) {
            if (quoted) Put(f, *known, inner);
            if (quoted && string_view(*known) == "opaque") Put(f, "opaqueflag", 1);
        } else if (NoCase(n, "stale")) {
            if (quoted) Put(f, "stale", NoCase(inner, "FALSE") ? 0 : 1);
            if (!quoted && (NoCase(val, "TRUE") || NoCase(val, "FALSE"))) Put(f, "stale", NoCase(val, "TRUE") ? 1 : 0);
        } else if (NoCase(n, "algorithm")) {
            return (quoted && inner != "MD5") ? 1 : 0;
        } else {
            AddPair(f, "params", n, val);
        }
        return 0;
    });
}

// A list header's value: one element after another, each read into a new element's fields
// (defaults), until the value is used up, an element is refused (1; the elements before it
// stay) or one uses up nothing.
inline int List(std::vector<Fields>& list, const Fields& defaults, const Reader& read, string value) {
    while (!value.empty()) {
        const std::size_t before = value.size();
        Fields e = defaults;
        if (read(e, value) != 0) return 1;
        list.push_back(std::move(e));
        if (value.size() >= before) break;
    }
    return 0;
}

}  // namespace model
