// The SIP fuzz oracles' own reading of header values: for every header class, the fields it
// must hold after reading a value, worked out from the class's contract with plain standard
// C++ (nothing of the product's readers, text helpers or printers is used). A target reads
// its input with these and compares every decoded field with what they read.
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
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// ---- Text ------------------------------------------------------------------------------------
// Blanks are the characters 9 to 13 and the space, as every reader of the layer trims them.

inline bool Blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline string_view TrimL(string_view v) {
    while (!v.empty() && Blank(v.front())) v.remove_prefix(1);
    return v;
}
inline string_view TrimR(string_view v) {
    while (!v.empty() && Blank(v.back())) v.remove_suffix(1);
    return v;
}
inline string_view Trim(string_view v) { return TrimR(TrimL(v)); }
inline bool Starts(string_view v, string_view prefix) { return v.substr(0, prefix.size()) == prefix; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// ASCII letters compared without case.
inline bool NoCase(string_view a, string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}
// The first position of any character of set, or npos.
inline std::size_t FirstOf(string_view v, string_view set, std::size_t from = 0) { return v.find_first_of(set, from); }

// Decimal number as atoi reads it: blanks, one sign, the digits up to the first other
// character; 0 without digits; clamped to the 32-bit range.
inline long long Number(string_view v) {
    v = TrimL(v);
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        if (n <= 1LL << 40) n = n * 10 + (c - '0');
    }
    if (negative) n = -n;
    return std::clamp<long long>(n, INT_MIN, INT_MAX);
}

// A port: blanks at both ends, then decimal digits only, 65535 at most.
inline bool Port(string_view v, long long& port) {
    v = Trim(v);
    if (v.empty()) return false;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > 65535) return false;
    }
    port = n;
    return true;
}

// The single-precision number a text gives (blanks and one '+' allowed in front; 0 when it is
// not a decimal number or out of range), written with three decimals.
inline string Decimals3(string_view v) {
    v = TrimL(v);
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ec != std::errc()) d = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(static_cast<float>(d)));
    return text;
}

inline int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%hh" escapes decoded, but for "%00" and a '%' without two hex digits, which stay.
inline string Unescape(string_view v) {
    string out;
    for (std::size_t i = 0; i < v.size();) {
        if (v[i] == '%' && i + 2 < v.size()) {
            const int hi = Hex(v[i + 1]), lo = Hex(v[i + 2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += v[i++];
    }
    return out;
}

// piece = the text of rest before the first c, rest = what follows that c; true. Without a
// c: piece = all of rest, rest empty; false.
inline bool SplitOff(string_view& rest, char c, string_view& piece) {
    const std::size_t at = rest.find(c);
    if (at == npos) {
        piece = rest;
        rest = {};
        return false;
    }
    piece = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return true;
}

// An item "name=value" cut at its first '=' (without one, all of it is the name), both trimmed.
inline void NameValue(string_view item, string_view& name, string_view& value) {
    const std::size_t eq = item.find('=');
    name = Trim(item.substr(0, eq));
    value = eq == npos ? string_view() : Trim(item.substr(eq + 1));
}

// ';'-separated "name[=value]" items, cut at ';' first and only then at '='.
template <class F>
void Params(string_view rest, F on) {
    string_view item, name, value;
    while (!rest.empty()) {
        SplitOff(rest, ';', item);
        NameValue(item, name, value);
        on(name, value);
    }
}

// The text before the first character of set: separator becomes that character and v what
// follows it; without one, all of v, separator '\0' and v empty.
inline string_view TakeUntil(string_view& v, string_view set, char& separator) {
    const std::size_t end = FirstOf(v, set);
    if (end == npos) {
        const string_view piece = v;
        separator = '\0';
        v = {};
        return piece;
    }
    const string_view piece = v.substr(0, end);
    separator = v[end];
    v.remove_prefix(end + 1);
    return piece;
}

// A value that is one quoted string: inner is the text between its quotes, escapes kept;
// false when it does not open with a quote, has no closing one or has text after it.
inline bool Unquote(string_view v, string_view& inner) {
    if (v.size() < 2 || v[0] != '"') return false;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\') {
            ++i;
        } else if (v[i] == '"') {
            if (i != v.size() - 1) return false;
            inner = v.substr(1, v.size() - 2);
            return true;
        }
    }
    return false;
}

// ---- Vocabulary ------------------------------------------------------------------------------

// The method code of a name: its exact place among the methods, 0 for any other text.
inline int MethodCode(string_view name) {
    static const char* const kMethods[] = {
        "",          "INVITE", "ACK",     "BYE",   "CANCEL",  "OPTIONS",          "REGISTER", "INFO", "COMET", "PRACK",
        "SUBSCRIBE", "NOTIFY", "PUBLISH", "REFER", "MESSAGE", "REGISTER_GATEWAY", "UPDATE",   "PING", "MORVEL"};
    for (int i = 1; i <= 18; ++i)
        if (name == kMethods[i]) return i;
    return 0;
}

// The transport code of a URI's "transport" value: "tcp" 1, "sctp" 2, "tls" 3, the empty text
// 4, anything else ("udp" too) 0.
inline int TransportCode(string_view name) {
    if (name == "tcp") return 1;
    if (name == "sctp") return 2;
    if (name == "tls") return 3;
    if (name.empty()) return 4;
    return 0;
}

// ---- URI -------------------------------------------------------------------------------------

// URI headers after '?': a name up to '=', a value up to '&' (trailing blanks off).
inline void UriHeaders(Fields& f, const string& p, string_view rest) {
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
        Append(f, p + "headers", name);
        Append(f, p + "headers", TrimR(value));
    }
}

// A telephone number held as the user of a sip URI: what the user grammar does not allow, '?'
// and a '%' that starts no escape, written as %XX.
inline string EscapedNumber(string_view number) {
    static const char kDigits[] = "0123456789ABCDEF";
    const string_view marks = "-_.!~*'()&=+$,/";
    string out;
    for (std::size_t i = 0; i < number.size(); ++i) {
        const auto c = static_cast<unsigned char>(number[i]);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c != 0 && marks.find(static_cast<char>(c)) != npos);
        const bool escape = c == '%' && i + 2 < number.size() && Hex(number[i + 1]) >= 0 && Hex(number[i + 2]) >= 0;
        if (plain || escape) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// A "sip:" or "sips:" URI after its scheme.
inline int SipUri(Fields& f, const string& p, string_view v, bool sips) {
    Put(f, p + "sips", sips ? 1 : 0);
    v = TrimL(v);
    // User information: up to the last at sign before any '?'.
    const std::size_t question = v.find('?');
    const std::size_t at = v.substr(0, question).rfind('@');
    if (at != npos) {
        const string_view info = v.substr(0, at);
        v.remove_prefix(at + 1);
        string_view user = info, password;
        const std::size_t colon = info.find(':');
        if (colon != npos) {
            user = info.substr(0, colon);
            password = Trim(info.substr(colon + 1));
        }
        user = TrimR(user);
        const std::size_t semi = user.find(';');
        if (semi != npos) {
            Put(f, p + "userparams", user.substr(semi + 1));
            user = TrimR(user.substr(0, semi));
        } else {
            Put(f, p + "userparams", "");
        }
        // A password or user parameters without a user could not be written back.
        if (user.empty() && (!password.empty() || semi != npos)) return 1;
        Put(f, p + "user", user);
        Put(f, p + "password", password);
    } else {
        Put(f, p + "user", "");
        Put(f, p + "password", "");
        Put(f, p + "userparams", "");
    }
    v = TrimL(v);

    // Host and port; a bracketed IPv6 reference keeps its colons.
    std::size_t from = 0;
    if (!v.empty() && v[0] == '[') {
        const std::size_t close = v.find(']');
        if (close == npos) return 1;
        from = close + 1;
        const string_view after = TrimL(v.substr(from));
        if (!after.empty() && string_view(":;?").find(after[0]) == npos) return 1;
    }
    const std::size_t sep = FirstOf(v, ":;?", from);
    char separator = '\0';
    string_view host;
    if (sep != npos && v[sep] == ':') {
        host = v.substr(0, sep);
        v.remove_prefix(sep + 1);
        const string_view portText = TakeUntil(v, ";?", separator);
        long long port = 0;
        if (!Port(portText, port)) return 1;
        Put(f, p + "port", port);
    } else {
        Put(f, p + "port", sips ? 5061 : 5060);
        host = v.substr(0, sep);
        if (sep != npos) {
            separator = v[sep];
            v.remove_prefix(sep + 1);
        } else {
            v = {};
        }
    }
    Put(f, p + "host", Trim(host));
    if (v.empty()) return 0;

    while (separator == ';') {
        v = TrimL(v);
        string_view name, value;
        const std::size_t first = FirstOf(v, "=;?");
        const bool equals = first != npos && v[first] == '=';
        if (equals) {
            name = TrimR(v.substr(0, first));
            v.remove_prefix(first + 1);
        }
        value = TrimR(TakeUntil(v, ";?", separator));
        if (!equals) {
            name = value;
            value = {};
        }
        if (name == "lr") {
            Put(f, p + "lr", 1);
            Put(f, p + "lrvalue", value);
        } else if (name == "hallocal") {
            Put(f, p + "hallocal", 1);
        } else if (name == "transport") {
            Put(f, p + "transport", TransportCode(value));
        } else if (name == "ttl") {
            Put(f, p + "ttl", Number(value));
        } else if (name == "isup-oli") {
            Put(f, p + "isup-oli", Number(value));
        } else if (name == "method") {
            Put(f, p + "method", MethodCode(value));
        } else if (name == "maddr" || name == "dialplan" || name == "route" || name == "proxy" ||
                   name == "last-device" || name == "tgrp") {
            Put(f, p + string(name), value);
        } else if (name == "user") {
            Put(f, p + "user=", value);
        } else {
            AddPair(f, p + "params", name, value);
        }
        if (v.empty()) break;
    }
    if (separator == '?') UriHeaders(f, p, v);
    return 0;
}

// A URI text into the fields under prefix p: "sip:" and "sips:" in full; the number of "tel:",
// "fax:" and "modem:" as the user; the user, host and URI headers of "mailto:". 1 for any
// other scheme.
inline int Uri(Fields& f, const string& p, string_view v) {
    v = TrimL(v);
    if (Starts(v, "sip:")) return SipUri(f, p, v.substr(4), false);
    if (Starts(v, "sips:")) return SipUri(f, p, v.substr(5), true);
    if (Starts(v, "tel:") || Starts(v, "fax:") || Starts(v, "modem:")) {
        v = TrimL(v.substr(v.find(':') + 1));
        Put(f, p + "user", EscapedNumber(v.substr(0, v.find(';'))));
        return 0;
    }
    if (Starts(v, "mailto:")) {
        v = TrimL(v.substr(7));
        const std::size_t at = v.find('@');
        if (at != npos) {
            Put(f, p + "user", TrimR(v.substr(0, at)));
            v = TrimL(v.substr(at + 1));
        } else {
            Put(f, p + "user", "");
        }
        const std::size_t q = v.find('?');
        if (q == npos) {
            Put(f, p + "host", v);
        } else {
            Put(f, p + "host", TrimR(v.substr(0, q)));
            UriHeaders(f, p, v.substr(q + 1));
        }
        return 0;
    }
    return 1;
}

// ---- Name-addresses --------------------------------------------------------------------------

// The display name and the address text at the front of v: a quoted name runs to the first
// quote that no backslash precedes; an unquoted one to the '<' (or, without one, to the first
// "sip:" or "sips:"), trailing blanks off. The address is the text in '<' and '>', or up to
// the first ';' or ','; one without brackets may hold neither '<' nor '>'. v is left after
// the address. 1 when the quotes or the brackets are malformed.
inline int NameAndAddress(string_view& v, string_view& name, string_view& address) {
    string_view t = TrimL(v);
    name = {};
    if (!t.empty() && t[0] == '"') {
        std::size_t close = t.find('"', 1);
        while (close != npos && t[close - 1] == '\\') close = t.find('"', close + 1);
        if (close == npos) return 1;
        name = t.substr(1, close - 1);
        t.remove_prefix(close + 1);
    } else {
        std::size_t at = t.find('<');
        if (at == npos) at = std::min(t.find("sip:"), t.find("sips:"));
        if (at != npos && at > 0) {
            name = TrimR(t.substr(0, at));
            t.remove_prefix(at);
        }
    }
    t = TrimL(t);
    bool angle = false;
    if (!t.empty() && t[0] == '<') {
        angle = true;
        const std::size_t close = t.find('>');
        if (close == npos) return 1;
        address = t.substr(1, close - 1);
        t.remove_prefix(close + 1);
    } else {
        const std::size_t sep = FirstOf(t, ";,");
        address = t.substr(0, sep);
        t = sep == npos ? string_view() : t.substr(sep);
    }
    if (!angle && FirstOf(address, "<>") != npos) return 1;
    v = t;
    return 0;
}

// A name-address: the display name into "name", the address into "uri."; 1 when either is
// malformed or the URI's scheme is refused.
inline int NameAddr(Fields& f, string_view& v) {
    string_view name, address;
    if (NameAndAddress(v, name, address) != 0) return 1;
    if (Uri(f, "uri.", address) != 0) return 1;
    Put(f, "name", name);
    return 0;
}

// Parameters after a name-address of a single header: when what is left opens with ';'
// (blanks aside), Params of the rest into "params".
inline void TrailingParams(Fields& f, string_view v) {
    v = TrimL(v);
    if (v.empty() || v[0] != ';') return;
    Params(v.substr(1), [&](string_view n, string_view value) { AddPair(f, "params", n, value); });
}

// Parameters of a list element, from the separator that followed its name-address: while
// it is ';', a name (ending at '=', or at ';' or ',' without a value), then a value that is
// a quoted string (kept with its quotes; the text after it up to ';' or ',' is passed over)
// or the text up to '"', ';' or ','. v is left holding the next element when the last
// separator was ',', and empty otherwise. 1 for a quoted value unclosed or empty.
template <class F>
int ListParams(string_view& v, F on) {
    v = TrimL(v);
    char separator = '\0';
    if (!v.empty()) {
        separator = v[0];
        v.remove_prefix(1);
    }
    while (separator == ';') {
        v = TrimL(v);
        const std::size_t stop = FirstOf(v, "=;,");
        if (stop == npos || v[stop] != '=') {
            string_view name;
            if (stop == npos) {
                name = v;
                v = {};
                separator = '\0';
            } else {
                name = v.substr(0, stop);
                separator = v[stop];
                v.remove_prefix(stop + 1);
            }
            on(Trim(name), string_view());
        } else {
            const string_view name = Trim(v.substr(0, stop));
            v = TrimL(v.substr(stop + 1));
            string_view value;
            if (!v.empty() && v[0] == '"') {
                const std::size_t close = v.find('"', 1);
                if (close == npos || close == 1) return 1;
                value = v.substr(0, close + 1);
                string_view after = v.substr(close + 1);
                const std::size_t next = FirstOf(after, ";,");
                if (next == npos) {
                    separator = '\0';
                    v = {};
                } else {
                    separator = after[next];
                    v = after.substr(next + 1);
                }
            } else {
                const std::size_t next = FirstOf(v, "\";,");
                if (next == npos) {
                    value = v;
                    separator = '\0';
                    v = {};
                } else {
                    value = v.substr(0, next);
                    separator = v[next];
                    v.remove_prefix(next + 1);
                }
            }
            on(name, Trim(value));
        }
        if (v.empty()) break;
    }
    v = separator == ',' ? Trim(v) : string_view();
    return 0;
}

// The name of a ';' parameter at the front of v: up to '=' (has set, v after it) or, without
// a value, up to ';', '(' or ',' (v at that character), trimmed.
inline string_view ParamName(string_view& v, bool& has) {
    const std::size_t end = FirstOf(v, "=;(,");
    const string_view name = Trim(v.substr(0, end));
    has = false;
    if (end == npos) {
        v = {};
    } else if (v[end] == '=') {
        has = true;
        v.remove_prefix(end + 1);
    } else {
        v.remove_prefix(end);
    }
    return name;
}

// After a name-address: blanks off, then its first character is the separator.
inline char FirstSeparator(string_view& v) {
    v = TrimL(v);
    if (v.empty()) return '\0';
    const char separator = v[0];
    v.remove_prefix(1);
    return separator;
}

// A parenthesised comment's text (v after its '('): depth counted by '(' and ')' that no
// backslash precedes. 1 when it does not close.
inline int Comment(string_view& v, string_view& comment) {
    if (!v.empty() && v[0] == ')') {
        comment = {};
        v.remove_prefix(1);
        return 0;
    }
    int opened = (!v.empty() && v[0] == '(') ? 2 : 1, closed = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] == '\\') continue;
        if (v[i] == ')')
            ++closed;
        else if (v[i] == '(')
            ++opened;
        if (opened == closed) {
            comment = v.substr(0, i);
            v.remove_prefix(i + 1);
            return 0;
        }
    }
    return 1;
}

// The end of a Via, Contact or route element after its parameters: a comment after '(' into
// "comment", then the next element (after a ',') into rest.
inline int CommentAndNext(Fields& f, string_view v, char separator, string& rest) {
    v = TrimL(v);
    if (separator == '(') {
        string_view comment;
        if (Comment(v, comment) != 0) return 1;
        Put(f, "comment", comment);
        const std::size_t comma = v.find(',');
        rest = comma != npos ? string(TrimL(v.substr(comma + 1))) : string();
        return 0;
    }
    rest = separator == ',' ? string(TrimL(v)) : string();
    return 0;
}

// ---- Header readers --------------------------------------------------------------------------
// Each: (fields held before, value) -> 0 or 1; a list element's reader leaves the next
// element in value.

using Reader = std::function<int(Fields&, string&)>;

// From and To: the name-address, then, when what follows opens with ';', parameters cut at
// ';' and then '=' ("tag", exactly, into the tag). Anything else after the address is passed
// over.
inline int Address(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    v = TrimL(v);
    if (v.empty() || v[0] != ';') return 0;
    Params(v.substr(1), [&](string_view n, string_view val) {
        if (n == "tag")
            Put(f, "tag", val);
        else
            AddPair(f, "params", n, val);
    });
    return 0;
}

// P-Asserted-Identity, P-Preferred-Identity and Referred-By.
inline int Identity(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    TrailingParams(f, v);
    return 0;
}

// Replaces (and the Replaces of a Refer-To's address, under prefix p): the Call-ID up to the
// first ';' (left-trimmed only), then "to-tag" and "from-tag" (exactly) and the other
// parameters.
inline int ReplacesInto(Fields& f, const string& p, string_view v) {
    v = TrimL(v);
    string_view id;
    const bool more = SplitOff(v, ';', id);
    Put(f, p + "callid", id);
    if (!more) return 0;
    Params(v, [&](string_view n, string_view val) {
        if (n == "to-tag")
            Put(f, p + "to-tag", val);
        else if (n == "from-tag")
            Put(f, p + "from-tag", val);
        else
            AddPair(f, p + "params", n, val);
    });
    return 0;
}
inline int Replaces(Fields& f, string& value) { return ReplacesInto(f, "", value); }

// The Replaces a Refer-To reads from its address: the first address header (or else
// parameter) named exactly "Replaces", unescaped, read into "replaces.".
inline void ReplacesFromAddress(Fields& f) {
    for (const char* list : {"uri.headers", "uri.params"}) {
        const std::vector<string> pairs = Items(f[list]);
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (pairs[i] != "Replaces") continue;
            ReplacesInto(f, "replaces.", Unescape(i + 1 < pairs.size() ? pairs[i + 1] : ""));
            return;
        }
    }
}

// Refer-To: the name-address, the Replaces of its address, then the trailing parameters.
inline int ReferTo(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    ReplacesFromAddress(f);
    TrailingParams(f, v);
    return 0;
}

// History-Info element: the name-address; "Privacy" and "Reason" (any case) among its
// address's headers give the privacy and the cause ("SIP;cause=N", unescaped); then list
// parameters, "index" (any case) into the index.
inline int HistoryInfo(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    const std::vector<string> pairs = Items(f["uri.headers"]);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        const string& name = pairs[i];
        const string val = i + 1 < pairs.size() ? pairs[i + 1] : "";
        if (NoCase(name, "Privacy")) {
            Put(f, "privacy", val);
        } else if (NoCase(name, "Reason")) {
            const string text = Unescape(val);
            const std::size_t semi = text.find(';');
            if (semi == npos || Trim(string_view(text).substr(0, semi)) != "SIP") continue;
            const string_view after = string_view(text).substr(semi + 1);
            const std::size_t eq = after.find('=');
            if (eq == npos) continue;
            const string_view left = Trim(after.substr(0, eq)), right = Trim(after.substr(eq + 1));
            if (!NoCase(left, "cause") || right.empty()) continue;
            Put(f, "cause", Number(right));
        }
    }
    const int r = ListParams(v, [&](string_view n, string_view val) {
        if (NoCase(n, "index"))
            Put(f, "index", val);
        else
            AddPair(f, "params", n, val);
    });
    value = string(v);
    return r;
}

// Diversion element: "screen" (exactly), "reason", "privacy" and "counter" (any case; an
// empty counter is -1).
inline int Diversion(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    const int r = ListParams(v, [&](string_view n, string_view val) {
        if (n == "screen")
            Put(f, "screen", val);
        else if (NoCase(n, "reason"))
            Put(f, "reason", val);
        else if (NoCase(n, "privacy"))
            Put(f, "privacy", val);
        else if (NoCase(n, "counter"))
            Put(f, "counter", val.empty() ? -1 : Number(val));
        else
            AddPair(f, "params", n, val);
    });
    value = string(v);
    return r;
}

// Remote-Party-ID element: "screen" (exactly; "yes" in any case is on, anything else off),
// "party", "id-type" and "privacy" (any case).
inline int RemotePartyID(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    const int r = ListParams(v, [&](string_view n, string_view val) {
        if (n == "screen")
            Put(f, "screen", NoCase(val, "yes") ? 1 : 0);
        else if (NoCase(n, "party"))
            Put(f, "party", val);
        else if (NoCase(n, "id-type"))
            Put(f, "id-type", val);
        else if (NoCase(n, "privacy"))
            Put(f, "privacy", val);
        else
            AddPair(f, "params", n, val);
    });
    value = string(v);
    return r;
}

// P-Charge-Info: the name-address and list parameters (the text after a ',' is not read).
inline int ChargeInfo(Fields& f, string& value) {
    string_view v = value;
    if (NameAddr(f, v) != 0) return 1;
    return ListParams(v, [&](string_view n, string_view val) { AddPair(f, "params", n, val); });
}

// RPID-Privacy element: list parameters from the start, "party", "id-type" and "privacy" (any
// case) into their fields.
inline int RPIDPrivacy(Fields& f, string& value) {
    string text = ";" + string(TrimL(value));
    string_view v = text;
    const int r = ListParams(v, [&](string_view n, string_view val) {
        if (NoCase(n, "party"))
            Put(f, "party", val);
        else if (NoCase(n, "id-type"))
            Put(f, "id-type", val);
        else if (NoCase(n, "privacy"))
            Put(f, "privacy", val);
        else
            AddPair(f, "params", n, val);
    });
    value = string(v);
    return r;
}

// Contact element: "*" alone is the wildcard; otherwise the name-address and its parameters
// ("q" or "Q" as a number; "action", "expires", "received" and a valued "rport", any case,
// into their fields; a quoted value up to its closing quote), then a comment.
inline int Contact(Fields& f, string& value) {
    if (value == "*") {
        Put(f, "wildcard", 1);
        value.clear();
        return 0;
    }
    Put(f, "wildcard", 0);
    const string text = value;
    string_view v = text;
    if (NameAddr(f, v) != 0) return 1;
    char separator = FirstSeparator(v);
    while (separator == ';') {
        v = TrimL(v);
        bool has = false;
        const string_view name = ParamName(v, has);
        v = TrimL(v);
        string_view val;
        if (has && !v.empty() && v[0] == '"') {
            const std::size_t close = v.find('"', 1);
            if (close == npos || close == 1) return 1;
            val = v.substr(0, close + 1);
            v.remove_prefix(close + 1);
            TakeUntil(v, ";(,", separator);
        } else {
            val = TakeUntil(v, ";(,", separator);
        }
        val = Trim(val);
        long long port = 0;
        if (name == "q" || name == "Q") {
            Put(f, "q", Decimals3(val));
        } else if (NoCase(name, "action")) {
            Put(f, "action", val);
        } else if (NoCase(name, "expires")) {
            Put(f, "expires", val);
        } else if (NoCase(name, "received")) {
            Put(f, "received", val);
        } else if (NoCase(name, "rport") && !val.empty()) {
            if (!Port(val, port)) return 1;
            Put(f, "rport", port);
        } else {
            AddPair(f, "params", name, val);
        }
        if (v.empty()) break;
    }
    return CommentAndNext(f, v, separator, value);
}

// Route and Record-Route element: the name-address, its parameters, a comment.
inline int Route(Fields& f, string& value) {
    const string text = value;
    string_view v = text;
    if (NameAddr(f, v) != 0) return 1;
    char separator = FirstSeparator(v);
    while (separator == ';') {
        v = TrimL(v);
        bool has = false;
        const string_view name = ParamName(v, has);
        v = TrimL(v);
        const string_view val = Trim(TakeUntil(v, ";(,", separator));
        AddPair(f, "params", name, val);
        if (v.empty()) break;
    }
    return CommentAndNext(f, v, separator, value);
}

// Via element: "SIP/2.0/" (or "SIP" '/' "2.0" '/' with blanks around the slashes), the
// transport up to a space, host and port, parameters ("branch", "hvinbound", "hidden", "ttl",
// "maddr", "received" and "rport", any case, into their fields) and a comment.
inline int Via(Fields& f, string& value) {
    const string text = value;
    string_view v = text;
    if (Starts(v, "SIP/2.0/")) {
        v = TrimL(v.substr(8));
    } else {
        for (const char* piece : {"SIP", "2.0"}) {
            const std::size_t slash = v.find('/');
            if (slash == npos || TrimR(v.substr(0, slash)) != piece) return 1;
            v = TrimL(v.substr(slash + 1));
        }
    }
    const std::size_t space = v.find(' ');
    if (space == npos) return 1;
    Put(f, "transport", TrimR(v.substr(0, space)));
    v = TrimL(v.substr(space + 1));

    std::size_t from = 0;
    if (!v.empty() && v[0] == '[') {
        const std::size_t close = v.find(']');
        if (close == npos) return 1;
        from = close + 1;
        const string_view after = TrimL(v.substr(from));
        if (!after.empty() && string_view(":;(,").find(after[0]) == npos) return 1;
    }
    char separator = '\0';
    const std::size_t sep = FirstOf(v, ":;(,", from);
    if (sep == npos) {
        Put(f, "host", TrimR(v));
        v = {};
        Put(f, "port", 5060);
    } else {
        Put(f, "host", TrimR(v.substr(0, sep)));
        separator = v[sep];
        v.remove_prefix(sep + 1);
        if (separator == ':') {
            long long port = 0;
            if (!Port(TakeUntil(v, ";(,", separator), port)) return 1;
            Put(f, "port", port);
        } else {
            Put(f, "port", 5060);
        }
    }
    while (separator == ';') {
        v = TrimL(v);
        bool has = false;
        const string_view name = ParamName(v, has);
        const string_view val = Trim(TakeUntil(v, ";(,", separator));
        long long port = 0;
        if (NoCase(name, "branch")) {
            Put(f, "branch", val);
        } else if (NoCase(name, "hvinbound")) {
            const std::size_t colon = val.find(':');
            if (TrimR(val.substr(0, colon)).empty()) return 1;
            if (colon == npos) {
                Put(f, "inbound", val);
                Put(f, "inboundport", 5060);
            } else {
                Put(f, "inbound", TrimR(val.substr(0, colon)));
                if (!Port(val.substr(colon + 1), port)) return 1;
                Put(f, "inboundport", port);
            }
        } else if (NoCase(name, "hidden")) {
            Put(f, "hidden", 1);
        } else if (NoCase(name, "ttl")) {
            Put(f, "ttl", Number(val));
        } else if (NoCase(name, "maddr")) {
            Put(f, "maddr", val);
        } else if (NoCase(name, "received")) {
            Put(f, "received", val);
        } else if (NoCase(name, "rport")) {
            if (val.empty()) {
                Put(f, "rportmode", 1);
                Put(f, "rport", 0);
            } else {
                if (!Port(val, port)) return 1;
                Put(f, "rportmode", 2);
                Put(f, "rport", port);
            }
        } else {
            AddPair(f, "params", name, val);
        }
        if (v.empty()) break;
    }
    return CommentAndNext(f, v, separator, value);
}

// A head before the first ';' (trimmed), then Params: what handle does not take is kept among
// the "params" pairs. The head goes to the field head when one is named.
template <class F>
int HeadAndParams(Fields& f, string_view v, const char* head, F handle) {
    v = TrimL(v);
    string_view first;
    const bool more = SplitOff(v, ';', first);
    if (head) Put(f, head, Trim(first));
    if (!more) return 0;
    Params(TrimL(v), [&](string_view n, string_view val) {
        if (!handle(n, val)) AddPair(f, "params", n, val);
    });
    return 0;
}

// ';' items where a first item without a value is the lead (its name into the field lead).
template <class F>
int LeadAndParams(Fields& f, string_view v, const char* lead, F handle) {
    bool first = true;
    Params(TrimL(v), [&](string_view n, string_view val) {
        if (first && val.empty())
            Put(f, lead, n);
        else if (!handle(n, val))
            AddPair(f, "params", n, val);
        first = false;
    });
    return 0;
}

// A parameter whose name is exactly key stores its value in field (the field key itself when
// none is given).
inline bool Named(Fields& f, string_view n, string_view val, const char* key, const char* field = nullptr) {
    if (n != key) return false;
    Put(f, field ? field : key, val);
    return true;
}

inline int Event(Fields& f, string& value) {
    return HeadAndParams(f, value, "event", [&](string_view n, string_view val) {
        return Named(f, n, val, "id") || Named(f, n, val, "type");
    });
}

inline int SubscriptionState(Fields& f, string& value) {
    return HeadAndParams(f, value, "state", [&](string_view n, string_view val) {
        return Named(f, n, val, "reason") || Named(f, n, val, "expires") || Named(f, n, val, "retry-after");
    });
}

// Min-SE and Session-Expires: the number of the head; Session-Expires reads "refresher"
// ("uac" 1, "uas" 2, anything else 0).
inline int MinSE(Fields& f, string& value) {
    string_view v = TrimL(value), head;
    SplitOff(v, ';', head);
    Put(f, "seconds", Number(Trim(head)));
    return HeadAndParams(f, value, nullptr, [](string_view, string_view) { return false; });
}
inline int SessionExpires(Fields& f, string& value) {
    string_view v = TrimL(value), head;
    SplitOff(v, ';', head);
    Put(f, "seconds", Number(Trim(head)));
    return HeadAndParams(f, value, nullptr, [&](string_view n, string_view val) {
        if (n != "refresher") return false;
        Put(f, "refresher", val == "uac" ? 1 : val == "uas" ? 2 : 0);
        return true;
    });
}

inline int AlertInfo(Fields& f, string& value) {
    return HeadAndParams(f, value, "uri", [&](string_view n, string_view val) {
        if (n == "pickup_call") {
            Put(f, "pickup", 1);
            return true;
        }
        return Named(f, n, val, "line") || Named(f, n, val, "group") || Named(f, n, val, "actnum") ||
               Named(f, n, val, "actname") || Named(f, n, val, "cid");
    });
}

inline int CallPark(Fields& f, string& value) {
    return LeadAndParams(f, value, "value", [&](string_view n, string_view val) {
        return Named(f, n, val, "call_park", "callpark") || Named(f, n, val, "trunk") || Named(f, n, val, "ext");
    });
}

inline int IGInfo(Fields& f, string& value) {
    return LeadAndParams(f, value, "value", [&](string_view n, string_view val) {
        return Named(f, n, val, "CallForward", "callforward");
    });
}

inline int ICDInfo(Fields& f, string& value) {
    Params(TrimL(value), [&](string_view n, string_view val) {
        if (!Named(f, n, val, "group") && !Named(f, n, val, "name")) AddPair(f, "params", n, val);
    });
    return 0;
}

inline int Fwdext(Fields& f, string& value) {
    return HeadAndParams(f, value, "value", [](string_view, string_view) { return false; });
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
// The number of the trimmed value.
inline int NumberValue(Fields& f, string& value) {
    Put(f, "value", Number(Trim(value)));
    return 0;
}

// Privacy (';') and P-HV-Gateway (','): the trimmed value is the text; an empty one empties
// the values, any other adds each trimmed token (none after a final separator).
inline int Separated(Fields& f, string_view v, char separator) {
    v = Trim(v);
    Put(f, "text", v);
    if (v.empty()) {
        Put(f, "values", "");
        return 0;
    }
    string_view token;
    while (!v.empty()) {
        SplitOff(v, separator, token);
        Append(f, "values", Trim(token));
    }
    return 0;
}
inline int Privacy(Fields& f, string& value) { return Separated(f, value, ';'); }
inline int HVGateway(Fields& f, string& value) { return Separated(f, value, ','); }

// Token lists: the trimmed value is the text; an empty one empties the tokens, any other adds
// every ','-separated piece (empty ones too), trimmed when trimPieces is set.
inline int TokenList(Fields& f, string_view v, bool trimPieces) {
    v = Trim(v);
    Put(f, "value", v);
    if (v.empty()) {
        Put(f, "tags", "");
        return 0;
    }
    for (;;) {
        const std::size_t comma = v.find(',');
        const string_view piece = v.substr(0, comma);
        Append(f, "tags", trimPieces ? Trim(piece) : piece);
        if (comma == npos) break;
        v.remove_prefix(comma + 1);
    }
    return 0;
}
inline int TrimmedTokens(Fields& f, string& value) { return TokenList(f, value, true); }
inline int UntrimmedTokens(Fields& f, string& value) { return TokenList(f, value, false); }

// Allow: the trimmed value; a further line keeps the earlier ones' values joined by ','.
inline int Allow(Fields& f, string& value) {
    const string_view v = Trim(value);
    if (v.empty()) {
        Put(f, "value", "");
        Put(f, "earlier", "");
        return 0;
    }
    if (!f["value"].empty()) {
        if (!f["earlier"].empty()) f["earlier"] += ",";
        f["earlier"] += f["value"];
    }
    Put(f, "value", v);
    return 0;
}

// Timestamp: the value up to the first space (trailing blanks off); the trimmed rest, when
// there was a space, is the delay.
inline int Timestamp(Fields& f, string& value) {
    string_view v = TrimL(value), first;
    if (SplitOff(v, ' ', first)) {
        Put(f, "value", TrimR(first));
        Put(f, "delay", Trim(v));
    } else {
        Put(f, "value", first);
    }
    return 0;
}

// Expires: the number of the trimmed value; 0 read from a text that does not begin with '0'
// is 999999 and keeps the text.
inline int Expires(Fields& f, string& value) {
    const string_view v = Trim(value);
    const long long n = Number(v);
    if (n == 0 && (v.empty() || v[0] != '0')) {
        Put(f, "value", 999999);
        Put(f, "text", v);
    } else {
        Put(f, "value", n);
    }
    return 0;
}

// Content-Length: digits only (blanks aside), else refused.
inline int ContentLength(Fields& f, string& value) {
    const string_view v = Trim(value);
    if (v.empty()) return 1;
    for (char c : v)
        if (c < '0' || c > '9') return 1;
    Put(f, "length", Number(v));
    return 0;
}

// Content-Type: the trimmed value; its type code: "application/sdp" in any case 1, the other
// known types written exactly 2 to 6, anything else 0.
inline int ContentTypeCode(string_view v) {
    if (NoCase(v, "application/sdp")) return 1;
    const char* const kTypes[] = {"text/plain", "message/sipfrag", "application/dtmf", "application/dtmf-relay",
                                  "application/x-sipura"};
    for (int i = 0; i < 5; ++i)
        if (v == kTypes[i]) return i + 2;
    return 0;
}
inline int ContentType(Fields& f, string& value) {
    const string_view v = Trim(value);
    Put(f, "value", v);
    Put(f, "type", ContentTypeCode(v));
    return 0;
}

// CSeq: the number before the first space and the method after it (trimmed); without a space
// everything is reset and the value refused.
inline int CSeq(Fields& f, string& value) {
    const string_view v = TrimL(value);
    const std::size_t space = v.find(' ');
    if (space == npos) {
        Put(f, "number", 0);
        Put(f, "method", 0);
        Put(f, "methodtext", "");
        return 1;
    }
    const string_view method = Trim(v.substr(space + 1));
    Put(f, "number", Number(v.substr(0, space)));
    Put(f, "methodtext", method);
    Put(f, "method", MethodCode(method));
    return 0;
}

// RAck: two numbers and a method, separated by spaces.
inline int RAck(Fields& f, string& value) {
    string_view v = TrimL(value);
    std::size_t space = v.find(' ');
    if (space == npos) {
        Put(f, "rseq", 0);
        Put(f, "cseq", 0);
        Put(f, "method", 0);
        return 1;
    }
    Put(f, "rseq", Number(v.substr(0, space)));
    v = TrimL(v.substr(space + 1));
    space = v.find(' ');
    if (space == npos) {
        Put(f, "cseq", 0);
        Put(f, "method", 0);
        return 1;
    }
    Put(f, "cseq", Number(v.substr(0, space)));
    Put(f, "method", MethodCode(Trim(v.substr(space + 1))));
    return 0;
}

// Warning: the code up to the first space, the agent up to the next one, the trimmed rest as
// the text (a quoted string's text without quotes and escapes).
inline int Warning(Fields& f, string& value) {
    string_view v = TrimL(value), code, agent, inner;
    SplitOff(v, ' ', code);
    Put(f, "code", Number(Trim(code)));
    SplitOff(v, ' ', agent);
    Put(f, "agent", Trim(agent));
    v = Trim(v);
    if (Unquote(v, inner)) {
        string text;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            text += inner[i];
        }
        Put(f, "text", text);
    } else {
        Put(f, "text", v);
    }
    return 0;
}

// P-HV-Number-Of-Calls: "calls / lines"; without a '/' nothing changes.
inline int HVNumberOfCalls(Fields& f, string& value) {
    string_view v = Trim(value), calls;
    if (!SplitOff(v, '/', calls)) return 0;
    Put(f, "calls", Number(TrimR(calls)));
    Put(f, "lines", Number(TrimL(v)));
    return 0;
}

// P-HV-SA: the address before ':' (trailing blanks off) and a port after it (refused when it
// is no port), 5060 without one; the address as a dotted quad in network order.
inline int HVSourceAddress(Fields& f, string& value) {
    string_view v = Trim(value), address;
    const bool hasPort = SplitOff(v, ':', address);
    address = TrimR(address);
    Put(f, "address", address);
    long long port = 5060;
    if (hasPort && !Port(TrimL(v), port)) return 1;
    Put(f, "port", port);
    // A strict dotted quad: four parts of one to three digits, each at most 255.
    long long ip = 0xFFFFFFFFLL;
    string_view rest = address;
    unsigned long long bytes = 0;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        if (i > 0) {
            if (rest.empty() || rest[0] != '.')
                ok = false;
            else
                rest.remove_prefix(1);
        }
        int digits = 0;
        unsigned part = 0;
        while (ok && !rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
            part = part * 10 + static_cast<unsigned>(rest[0] - '0');
            rest.remove_prefix(1);
            if (++digits > 3 || part > 255) ok = false;
        }
        if (digits == 0) ok = false;
        bytes |= static_cast<unsigned long long>(part) << (8 * i);
    }
    if (ok && rest.empty()) ip = static_cast<long long>(bytes);
    Put(f, "ip", ip);
    return 0;
}

// P-HV-User: the user before the first ';' (trailing blanks off), then "ip", "mrcpe" ("1" is
// on), "device" and "proxy" items.
inline int HVUser(Fields& f, string& value) {
    string_view v = Trim(value), user;
    const bool more = SplitOff(v, ';', user);
    Put(f, "user", TrimR(user));
    if (!more) return 0;
    Params(v, [&](string_view n, string_view val) {
        if (n == "mrcpe")
            Put(f, "mrcpe", val == "1" ? 1 : 0);
        else
            Named(f, n, val, "ip") || Named(f, n, val, "device") || Named(f, n, val, "proxy");
    });
    return 0;
}

// P-HV-Settings: the trimmed value is the text; every ';' item a pair (one at least).
inline int HVSettings(Fields& f, string& value) {
    string_view v = Trim(value), item, name, val;
    Put(f, "text", v);
    do {
        v = TrimL(v);
        SplitOff(v, ';', item);
        NameValue(item, name, val);
        AddPair(f, "params", name, val);
    } while (!v.empty());
    return 0;
}

// Authentication values: "Digest" (any case) and a space, then ','-separated parameters
// (a ',' inside quotes, or a quote escaped inside them, does not end one); a parameter whose
// quoted string does not close is passed over.
template <class F>
int DigestParams(string_view v, F on) {
    v = TrimL(v);
    const std::size_t space = v.find(' ');
    if (space == npos || !NoCase(TrimR(v.substr(0, space)), "Digest")) return 1;
    string_view rest = v.substr(space + 1);
    for (;;) {
        rest = TrimL(rest);
        if (rest.empty()) return 0;
        std::size_t end = 0;
        bool quoted = false;
        for (; end < rest.size(); ++end) {
            const char c = rest[end];
            if (quoted) {
                if (c == '\\' && end + 1 < rest.size())
                    ++end;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                break;
            }
        }
        if (quoted) return 0;  // a quoted string that does not close: passed over, and the last
        const string_view param = Trim(rest.substr(0, end));
        rest = end < rest.size() ? rest.substr(end + 1) : string_view();
        if (param.empty()) continue;
        const std::size_t eq = param.find('=');
        if (eq == npos) {
            if (on(param, string_view()) != 0) return 1;
        } else if (on(TrimR(param.substr(0, eq)), Trim(param.substr(eq + 1))) != 0) {
            return 1;
        }
    }
}

// Authorization and Proxy-Authorization: the known names (any case) take a quoted value
// without its quotes (an unquoted one is passed over); "algorithm" is not kept; any other
// parameter is kept as received.
inline int Credentials(Fields& f, string& value) {
    return DigestParams(value, [&](string_view n, string_view val) {
        string_view inner;
        for (const char* known : {"username", "realm", "nonce", "opaque", "uri", "response"}) {
            if (!NoCase(n, known)) continue;
            if (Unquote(val, inner)) {
                Put(f, known, inner);
                if (string_view(known) == "opaque") Put(f, "opaqueflag", 1);
            }
            return 0;
        }
        if (!NoCase(n, "algorithm")) AddPair(f, "params", n, val);
        return 0;
    });
}

// WWW-Authenticate and Proxy-Authenticate: realm, domain, nonce and opaque take a quoted
// value; "stale" is TRUE or FALSE (bare, any case) or a quoted text (FALSE in any case is
// off, anything else on); a quoted algorithm other than MD5 refuses the value.
inline int Challenge(Fields& f, string& value) {
    return DigestParams(value, [&](string_view n, string_view val) {
        string_view inner;
        const bool quoted = Unquote(val, inner);
        for (const char* known : {"realm", "domain", "nonce", "opaque"}) {
            if (!NoCase(n, known)) continue;
            if (quoted) {
                Put(f, known, inner);
                if (string_view(known) == "opaque") Put(f, "opaqueflag", 1);
            }
            return 0;
        }
        if (NoCase(n, "stale")) {
            if (quoted)
                Put(f, "stale", NoCase(inner, "FALSE") ? 0 : 1);
            else if (NoCase(val, "TRUE") || NoCase(val, "FALSE"))
                Put(f, "stale", NoCase(val, "TRUE") ? 1 : 0);
            return 0;
        }
        if (NoCase(n, "algorithm")) return (quoted && inner != "MD5") ? 1 : 0;
        AddPair(f, "params", n, val);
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
