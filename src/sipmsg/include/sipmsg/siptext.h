// Low-level text primitives shared by the SIP header parsers and printers.
//
// Parsers work on std::string_view windows over the value text and build eString fields only
// for what they keep; "blank" is the white-space set of eString::TrimLeft (tab, LF, VT, FF, CR
// and space). Number conversions never overflow: they clamp, and port texts are range-checked.
#pragma once

#include <string_view>

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"
#include "toolkit/textscan.h"

namespace siptext {

constexpr std::size_t npos = std::string_view::npos;

// Most characters are above the space: one comparison rules them out, a bit mask decides the rest.
inline bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((0x100003E00ULL >> u) & 1u) != 0;
}

// The characters of an eString (never a null view).
inline std::string_view View(const eString& s) {
    const char* p = s;
    return {p, static_cast<std::size_t>(s.GetLength())};
}
// dst becomes a copy of the view (which may lie inside dst itself), reusing dst's array when
// it is large enough: how a parser hands back the rest of a value without allocating.
inline void SetText(eString& dst, std::string_view v) { dst.Assign(v.data(), static_cast<int>(v.size())); }

// An eString holding a copy of the view; an empty view gives an empty string.
inline eString Make(std::string_view v) {
    if (v.empty()) return eString();
    return eString(v.data(), v.data() + v.size());
}

// Inline: every header value passes through them several times.
inline std::string_view TrimLeft(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && IsBlank(v[i])) ++i;
    return v.substr(i);
}
inline std::string_view TrimRight(std::string_view v) {
    std::size_t n = v.size();
    while (n > 0 && IsBlank(v[n - 1])) --n;
    return v.substr(0, n);
}
inline std::string_view Trim(std::string_view v) { return TrimRight(TrimLeft(v)); }

inline bool StartsWith(std::string_view v, std::string_view prefix) { return v.substr(0, prefix.size()) == prefix; }
// ASCII letters compared without case.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// First position at or after from of any character of set (a literal of a few separators), or
// npos. The library's find_first_of calls memchr on the set for every character; this scan
// compares sixteen characters a step with every separator.
template <std::size_t N>
inline std::size_t FindOneOf(std::string_view v, const char (&set)[N], std::size_t from = 0) {
    if (from >= v.size()) return npos;
    const char* end = v.data() + v.size();
    const char* hit = textscan::FindAny(v.data() + from, end, set);
    return hit == end ? npos : static_cast<std::size_t>(hit - v.data());
}

// Decimal conversion as the C library's atoi reads it (leading blanks, one sign, digits up to
// the first other character; 0 without digits), clamped to the 32-bit range.
int ToInt(std::string_view v);

// Port text: blanks at both ends, then decimal digits only, at most 65535. Anything else (no
// digits, a sign, a letter, a ':' of an IPv6 address written without brackets) is refused
// (false) and port is left alone: a port is never read as 0 or wrapped into 16 bits.
inline bool ToPort(std::string_view v, WORD& port) {
    v = Trim(v);
    if (v.empty()) return false;
    unsigned long n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
        if (n > 65535) return false;
    }
    port = static_cast<WORD>(n);
    return true;
}

// A host that opens with '[' is an IPv6 reference: it must close with ']', and after that
// (blanks aside) comes the end or one of the characters of after. from becomes the position
// just past the ']' (0 for a host without brackets). false when the reference is malformed.
bool CheckBracketedIPv6Host(std::string_view v, std::string_view after, std::size_t& from);
inline bool CheckBracketedHost(std::string_view v, std::string_view after, std::size_t& from) {
    if (v.empty() || v[0] != '[') {
        from = 0;
        return true;
    }
    return CheckBracketedIPv6Host(v, after, from);
}

// The decimal number at the front of the text (leading blanks and one sign allowed: digits
// with an optional fraction, or a point and digits, then an optional exponent) as a 32-bit
// float; 0 when the text does not begin with one ("inf" and "nan" are no decimal numbers) or
// its value lies beyond the float's range. Independent of the C locale.
float ToFloat(std::string_view v);

// Decimal output of numbers through AppendString.
void AppendInt(long long value, char** cursor, unsigned* remaining);

// Every name/value pair of a parameter list as ';' name '=' value, or ';' name alone when the
// value is empty: SIP's grammar has no empty parameter value, and a flag parameter (";lr",
// ";ob") must read as it came when it is echoed.
void AppendParams(eStringList& params, char** cursor, unsigned* remaining);

// Appends a parameter (name, then value) to a list. An empty parameter (";;", no name and no
// value) holds nothing and is not kept: printed, it could not read back as itself.
void AddParam(eStringList& params, std::string_view name, std::string_view value);

// TRUE when an item of the list holds the character.
bool ListHolds(eStringList& list, char c);

// The prefix (";name=") and the value, only when the value is not empty. Inline: most
// optional parameters are empty, and a printer then pays only for the test.
inline void AppendParam(const char* prefix, const eString& value, char** cursor, unsigned* remaining) {
    if (value.GetLength() == 0) return;
    AppendString(prefix, cursor, remaining);
    AppendString(value, cursor, remaining);
}

// " (" comment ")", only when the comment is not empty.
inline void AppendComment(const eString& comment, char** cursor, unsigned* remaining) {
    if (comment.GetLength() == 0) return;
    AppendString(" (", cursor, remaining);
    AppendString(comment, cursor, remaining);
    AppendChar(')', cursor, remaining);
}

// The text of v before the first character of set: separator becomes that character and v
// what follows it. Without one, the whole of v is returned, separator becomes '\0' and v is
// left empty.
template <std::size_t N>
inline std::string_view TakeUntil(std::string_view& v, const char (&set)[N], char& separator) {
    const std::size_t end = FindOneOf(v, set);
    if (end == npos) {
        const std::string_view piece = v;
        separator = '\0';
        v = {};
        return piece;
    }
    const std::string_view piece = v.substr(0, end);
    separator = v[end];
    v.remove_prefix(end + 1);
    return piece;
}

// What follows a name-address: blanks off the front of v, then its first character is the
// separator ('\0' when nothing is left) and v what follows that character.
char TakeFirstSeparator(std::string_view& v);

// The trimmed name of a ';' parameter at the front of v (blanks already off). The name ends at
// '=' or, for a parameter without a value, at ';', '(' or ',', so that it never takes the next
// parameter's name. v is left after the '=' (hasValue set) or at the character that ended the
// name (empty when nothing did).
inline std::string_view TakeParamName(std::string_view& v, bool& hasValue) {
    const std::size_t nameEnd = FindOneOf(v, "=;(,");
    const std::string_view name = Trim(v.substr(0, nameEnd));
    hasValue = false;
    if (nameEnd == npos) {
        v = {};
    } else if (v[nameEnd] == '=') {
        hasValue = true;
        v.remove_prefix(nameEnd + 1);
    } else {
        v.remove_prefix(nameEnd);
    }
    return name;
}

// The end of a value after its ';' parameters, separator being the character that ended them:
// after '(' the comment is read into comment (1 when that fails). value then becomes the next
// element of a comma-separated list (the text after the ',' that ended the parameters or
// followed the comment, blanks off the front), or empty.
int TakeCommentAndNext(std::string_view v, char separator, eString& comment, eString& value);

}  // namespace siptext
