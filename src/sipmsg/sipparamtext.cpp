/*
 * Shared text helpers for printing and parsing SIP headers: separator splitting, name=value
 * parameter lists, display names, Digest authorization parameters and dotted IPv4 addresses. Each
 * printer appends through a cursor and a remaining-count pair. Most parsers consume an eString in
 * place and leave the unread remainder in it, so a caller can go on to the next list element.
 */
#include "sipparamtext.h"

#include "sipmsg/siptext.h"

namespace sipparamtext {

// Splits at the first c. For example, rest "a;b;c" with ';' gives piece "a", rest "b;c" and TRUE.
// With no c, all of rest becomes piece, rest empties and FALSE is returned.
BOOL SplitOff(eString& rest, char c, eString& piece) {
    int at = rest.Find(c, 0);
    if (at < 0) {
        piece = rest;
        rest = "";
        return FALSE;
    }
    piece = rest.Left(at);
    rest = rest.Mid(at + 1);
    return TRUE;
}

// Splits only at the first '=', so "a=b=c" gives name "a" and value "b=c". Without '=' the value
// is empty.
void SplitNameValue(const eString& item, eString& name, eString& value) {
    int at = item.Find('=', 0);
    if (at < 0) {
        name = item;
        value = "";
    } else {
        name = item.Left(at);
        value = item.Mid(at + 1);
    }
    Trim(name);
    Trim(value);
}

// An empty trimmed value empties the list. Otherwise each comma-separated piece is appended,
// trimmed only if trimPieces, and empty pieces are kept, so "a,,b" gives "a", "" and "b".
void ParseTokenList(eString& value, eString& whole, eStringList& list, BOOL trimPieces) {
    std::string_view v = siptext::Trim(siptext::View(value));
    whole = siptext::Make(v);
    if (v.empty()) {
        list.RemoveAll();
        return;
    }
    for (;;) {
        const std::size_t comma = v.find(',');
        const std::string_view piece = v.substr(0, comma);
        list.Add(siptext::Make(trimPieces ? siptext::Trim(piece) : piece));
        // Checked after adding, so the piece after a final comma is kept: "a," gives "a" and "".
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
}

void AddPair(eStringList& list, const eString& name, const eString& value) {
    siptext::AddParam(list, siptext::View(name), siptext::View(value));
}

void PrintPairs(eStringList& list, char** cursor, unsigned* remaining) {
    siptext::AppendParams(list, cursor, remaining);
}

void PrintParamIfSet(const char* prefix, const eString& value, char** cursor, unsigned* remaining) {
    siptext::AppendParam(prefix, value, cursor, remaining);
}

// Empty text writes nothing, so the header is left out rather than printed empty.
void PrintTextHeader(const char* name, const eString& text, char** cursor, unsigned* remaining) {
    if (text.GetLength() == 0) return;
    AppendString(name, cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(text, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

// For example, first "x", nameEqual "tag=", value "1" gives "x;tag=1". An empty value writes first
// alone, and an empty first drops the ';'.
void PrintSecondParam(const eString& first, const char* nameEqual, const eString& value, char** cursor,
                      unsigned* remaining) {
    AppendString(first, cursor, remaining);
    if (value.GetLength() == 0) return;
    if (first.GetLength() > 0) AppendChar(';', cursor, remaining);
    AppendString(nameEqual, cursor, remaining);
    AppendString(value, cursor, remaining);
}

// value is trimmed and then consumed. text keeps the whole trimmed string and each token is
// trimmed before it is added. A trailing separator adds no empty token, because the loop ends once
// nothing is left: "a;" gives only "a".
void ParseSeparatedValues(eString& value, char separator, eString& text, eStringList& values) {
    Trim(value);
    text = value;
    if (value.GetLength() == 0) {
        values.RemoveAll();
        return;
    }
    eString token;
    while (value.GetLength() > 0) {
        SplitOff(value, separator, token);
        Trim(token);
        values.Add(token);
    }
}

// Writes the name followed by one space, so the address can follow directly. Nothing is written
// for an empty name.
void PrintDisplayName(const eString& displayName, BOOL quoted, char** cursor, unsigned* remaining) {
    if (displayName.GetLength() > 0) {
        if (quoted) {
            AppendChar('"', cursor, remaining);
            AppendString(displayName, cursor, remaining);
            AppendString("\" ", cursor, remaining);
        } else {
            AppendString(displayName, cursor, remaining);
            AppendChar(' ', cursor, remaining);
        }
    }
}

// Accepts exactly four '.'-separated decimal parts, each one to three digits and at most 255. Null
// or any other text returns 0xFFFFFFFF.
DWORD DottedQuadToAddress(const char* text) {
    const DWORD none = 0xFFFFFFFF;
    if (text == nullptr) return none;
    BYTE bytes[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return none;
            ++p;
        }
        unsigned part = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            part = part * 10 + static_cast<unsigned>(*p - '0');
            // Checked at every digit, so a long run of digits stops before part can overflow.
            if (++digits > 3 || part > 255) return none;
        }
        if (digits == 0) return none;
        bytes[i] = static_cast<BYTE>(part);
    }
    if (*p != '\0') return none;
    // Network byte order: the first byte of the text is the lowest byte in memory.
    return static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) | (static_cast<DWORD>(bytes[2]) << 16) |
           (static_cast<DWORD>(bytes[3]) << 24);
}

// Leading spaces are skipped, and the word before the first space must match Digest through
// EqualsNoCase. "Digest" with no space after it fails, and on failure rest is not touched.
BOOL TakeDigestScheme(const eString& value, eString& rest) {
    eString text = value;
    text.TrimLeft();
    int space = text.Find(' ', 0);
    if (space < 0) return FALSE;
    eString scheme = text.Left(space);
    scheme.TrimRight();
    if (!EqualsNoCase(scheme, "Digest")) return FALSE;
    rest = text.Mid(space + 1);
    return TRUE;
}

// Returns the next comma-separated parameter, with its name right-trimmed and its value trimmed,
// quotes kept. Empty entries such as ",," are skipped by the loop. Returns FALSE once rest is
// empty.
BOOL NextAuthParam(eString& rest, eString& name, eString& value) {
    for (;;) {
        rest.TrimLeft();
        const int length = rest.GetLength();
        if (length == 0) return FALSE;
        const char* text = rest;
        int end = 0;
        BOOL inQuotes = FALSE;
        for (; end < length; ++end) {
            char c = text[end];
            if (inQuotes) {
                // Inside quotes a backslash skips the next character, so an escaped quote or comma
                // does not end the string.
                if (c == '\\' && end + 1 < length)
                    ++end;
                else if (c == '"')
                    inQuotes = FALSE;
            } else if (c == '"') {
                inQuotes = TRUE;
            } else if (c == ',') {
                break;
            }
        }
        // A quoted string that does not close runs to the end of the value. Such a parameter
        // is passed over: written back beside other parameters (a further line of the same
        // header adds its own after it), its open quote would take them into its value.
        if (inQuotes) {
            rest = "";
            return FALSE;
        }
        eString param = rest.Left(end);
        // The comma is consumed. At the end of the text, rest becomes empty.
        rest = (end < length) ? rest.Mid(end + 1) : eString("");
        Trim(param);
        if (param.GetLength() == 0) continue;
        // For example, realm = "a,b" gives name realm and value "a,b" with its quotes. A parameter
        // without '=' gets an empty value.
        int eq = param.Find('=', 0);
        if (eq < 0) {
            name = param;
            value = "";
        } else {
            name = param.Left(eq);
            name.TrimRight();
            value = param.Mid(eq + 1);
            Trim(value);
        }
        return TRUE;
    }
}

// Every pair is written with a leading ", ", and "=value" is added only for a non-empty value.
void PrintAuthParams(eStringList& params, char** cursor, unsigned* remaining) {
    ForEachPair(params, [&](const char* name, const char* value) {
        AppendString(", ", cursor, remaining);
        AppendString(name, cursor, remaining);
        if (*value) {
            AppendChar('=', cursor, remaining);
            AppendString(value, cursor, remaining);
        }
    });
}

// Succeeds only when the first unescaped quote after the opening one is the last character. inner
// keeps backslash escapes: "a\"b" in quotes gives a\"b, while a closing quote followed by more
// text fails.
BOOL Unquote(const eString& value, eString& inner) {
    const int length = value.GetLength();
    if (length < 2 || value.GetAt(0) != '"') return FALSE;
    for (int i = 1; i < length; ++i) {
        char c = value.GetAt(i);
        if (c == '\\') {
            ++i;  // the escaped character, a quote included
        } else if (c == '"') {
            if (i != length - 1) return FALSE;  // text after the closing quote
            inner = value.Mid(1, length - 2);
            return TRUE;
        }
    }
    return FALSE;  // no closing quote
}

// Checks only the first and last characters, unlike Unquote, so a"b in quotes passes with inner
// a"b.
BOOL Enclosed(const eString& value, eString& inner) {
    const int length = value.GetLength();
    if (length < 2 || value.GetAt(0) != '"' || value.GetAt(length - 1) != '"') return FALSE;
    inner = value.Mid(1, length - 2);
    return TRUE;
}

// Returns 0 when only spaces remain.
char TakeSeparator(eString& text) {
    text.TrimLeft();
    if (text.GetLength() == 0) return 0;
    char separator = text.GetAt(0);
    text = text.Mid(1);
    return separator;
}

// Reads parameters while the separator is ';' and passes each name and value to onParam. A ','
// ends the element and leaves the trimmed text after it for the next element. Reaching the end, or
// any other separator, empties text. For example, "x=1;y=2,z" reports x=1 and y=2 and leaves "z".
int ReadListParams(eString& text, char separator, const ParamSink& onParam) {
    eString name, value;
    while (separator == ';') {
        text.TrimLeft();
        int stop = text.FindOneOf("=;,", 0);
        // No '=' before the next ';' or ',' means a parameter without a value. The character that
        // stopped the name becomes the separator, so "lr;x=1" reports lr with an empty value and
        // goes on with "x=1".
        if (stop < 0 || text.GetAt(stop) != '=') {
            // a parameter without a value
            if (stop < 0) {
                name = text;
                text = "";
                separator = 0;
            } else {
                name = text.Left(stop);
                separator = text.GetAt(stop);
                text = text.Mid(stop + 1);
            }
            Trim(name);
            onParam(name, eString(""));
        } else {
            name = text.Left(stop);
            Trim(name);
            text = text.Mid(stop + 1);
            text.TrimLeft();
            if (text.GetAt(0) == '"') {
                int close = text.Find('"', 1);
                if (close <= 0) return 1;  // unclosed, or "" with nothing inside
                close += 1;
                value = text.Left(close + 1);
                eString after = text.Mid(close + 1);
                int next = after.FindOneOf(";,", 0);
                if (next < 0) {
                    separator = 0;
                    text = "";
                } else {
                    separator = after.GetAt(next);
                    text = after.Mid(next + 1);
                }
            } else {
                // An unquoted value ends at the next ';', ',' or '"', and that character becomes
                // the separator.
                int next = text.FindOneOf("\";,", 0);
                if (next < 0) {
                    value = text;
                    separator = 0;
                    text = "";
                } else {
                    value = text.Left(next);
                    separator = text.GetAt(next);
                    text = text.Mid(next + 1);
                }
            }
            Trim(value);
            onParam(name, value);
        }
        // A ';' at the very end leaves nothing to read, so the loop stops even though the
        // separator is ';'.
        if (text.GetLength() == 0) break;
    }
    if (separator == ',')
        Trim(text);
    else
        text = "";
    return 0;
}

}  // namespace sipparamtext
