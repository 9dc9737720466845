#include "sipmsg/siptext.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sipmsg/sipdef.h"
#include "sipmsg/sipheader.h"

namespace siptext {

namespace {
// Sign and magnitude of the leading decimal number; the magnitude saturates well above 2^32.
long long ReadDecimal(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && IsBlank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        if (magnitude < (1LL << 40)) magnitude = magnitude * 10 + (v[i] - '0');
    }
    return negative ? -magnitude : magnitude;
}
}  // namespace

int ToInt(std::string_view v) {
    const long long n = ReadDecimal(v);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

bool CheckBracketedIPv6Host(std::string_view v, std::string_view after, std::size_t& from) {
    from = 0;
    const std::size_t close = v.find(']');
    if (close == npos) return false;
    from = close + 1;
    const std::string_view rest = TrimLeft(v.substr(from));
    return rest.empty() || after.find(rest[0]) != npos;
}

float ToFloat(std::string_view v) {
    v = TrimLeft(v);
    const bool negative = !v.empty() && v[0] == '-';
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
    // from_chars alone would also read "inf", "nan" and a second sign.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (v.empty() || !(digit(v[0]) || (v[0] == '.' && v.size() > 1 && digit(v[1])))) return 0.0f;
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    // Beyond the float's range (or beyond a double's, which from_chars reports) a q would be
    // written as "inf", no decimal number: it reads as 0 like any other text that is none.
    if (r.ec != std::errc() || d > FLT_MAX) return 0.0f;
    return static_cast<float>(negative ? -d : d);
}

void AppendInt(long long value, char** cursor, unsigned* remaining) {
    // As AppendString would write the number's text, without measuring it again. Ports,
    // counts and lengths are small and never negative: their digits are written here, from
    // the last one back.
    char text[24];
    const char* digits = text;
    std::size_t n;
    if (value >= 0 && value < 100000000) {
        char* const end = text + sizeof text;
        char* p = end;
        auto v = static_cast<unsigned>(value);
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        digits = p;
        n = static_cast<std::size_t>(end - p);
    } else {
        n = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
    }
    if (n >= *remaining) {
        NoteDroppedPiece();
        return;
    }
    std::memcpy(*cursor, digits, n);
    (*cursor)[n] = '\0';
    *cursor += n;
    *remaining -= static_cast<unsigned>(n);
}

void AppendParams(eStringList& params, char** cursor, unsigned* remaining) {
    params.Rewind();
    for (;;) {
        const char* name = params.Next();
        if (!name) break;
        const char* value = params.Next();
        AppendChar(';', cursor, remaining);
        AppendString(name, cursor, remaining);
        if (value && *value) {
            AppendChar('=', cursor, remaining);
            AppendString(value, cursor, remaining);
        }
    }
}

void AddParam(eStringList& params, std::string_view name, std::string_view value) {
    if (name.empty() && value.empty()) return;
    params.Add(Make(name));
    params.Add(Make(value));
}

bool ListHolds(eStringList& list, char c) {
    list.Rewind();
    for (const char* item = list.Next(); item; item = list.Next()) {
        if (std::strchr(item, c)) return true;
    }
    return false;
}

char TakeFirstSeparator(std::string_view& v) {
    v = TrimLeft(v);
    if (v.empty()) return '\0';
    const char separator = v[0];
    v.remove_prefix(1);
    return separator;
}

int TakeCommentAndNext(std::string_view v, char separator, eString& comment, eString& value) {
    v = TrimLeft(v);
    if (separator == '(') {
        eString rest = Make(v);
        if (ParseComment(rest, comment) != 0) return 1;
        v = View(rest);
        const std::size_t comma = v.find(',');
        SetText(value, comma != npos ? TrimLeft(v.substr(comma + 1)) : std::string_view());
        return 0;
    }
    SetText(value, separator == ',' ? TrimLeft(v) : std::string_view());
    return 0;
}

}  // namespace siptext
