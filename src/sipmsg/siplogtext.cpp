/*
 * XmlEscape rewrites text so it can sit inside XML. The five markup characters become entities,
 * tab, LF and CR become character references, and other control bytes and bytes that start no
 * valid UTF-8 sequence become "\xHH" text. Valid multi-byte sequences are copied unchanged.
 * MaskSecrets copies SIP text line by line, replacing the key after each "inline:" on an a=crypto
 * line, and the response value in Authorization or Proxy-Authorization headers, including their
 * folded continuation lines, with "****".
 */
#include "sipmsg/siplogtext.h"

#include <cctype>
#include <cstdint>

namespace siplog {
namespace {

// Length of the valid UTF-8 sequence starting at s[i] (2..4), or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    // The lead bytes 0xC0 and 0xC1 are rejected because they can only begin overlong two-byte
    // forms. Lead bytes above 0xF4 are rejected because they would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text returns 0, so its lead byte gets escaped.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte must match 10xxxxxx and adds 6 bits. Example: E2 82 AC gives 0x2,
        // then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF and the non-characters FFFE/FFFF are not
    // XML characters.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

void AppendHexEscape(std::string& out, const char* prefix, unsigned char b, const char* suffix) {
    static const char kHex[] = "0123456789ABCDEF";
    out += prefix;
    // The high nibble is written first, in upper case, so byte 0x0A becomes "0A".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    out += suffix;
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
    // A range that runs past the end returns false, so callers can probe near the end of the text.
    if (at + word.size() > s.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != std::tolower(static_cast<unsigned char>(word[k])))
            return false;
    }
    return true;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&':
            out += "&amp;";
            ++i;
            continue;
        case '<':
            out += "&lt;";
            ++i;
            continue;
        case '>':
            out += "&gt;";
            ++i;
            continue;
        case '"':
            out += "&quot;";
            ++i;
            continue;
        case '\'':
            out += "&apos;";
            ++i;
            continue;
        case '\t':
        case '\n':
        case '\r':
            AppendHexEscape(out, "&#x", c, ";");
            ++i;
            continue;
        default: break;
        }
        // Other control bytes and DEL become backslash text rather than character references; byte
        // 0x01 becomes "\x01".
        if (c < 0x20 || c == 0x7F) {
            AppendHexEscape(out, "\\x", c, "");
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = Utf8SequenceLength(text, i); n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            AppendHexEscape(out, "\\x", c, "");
            ++i;
        }
    }
    return out;
}

std::string MaskSecrets(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    bool lineStart = true;
    bool inAuthHeader = false;
    while (i < s.size()) {
        if (lineStart) {
            lineStart = false;
            const bool folded = s[i] == ' ' || s[i] == '\t';
            // A line that starts with a space or tab continues the previous header, so the
            // authorization state carries over to it. Any other line resets that state.
            if (!folded) inAuthHeader = false;
            // The whole crypto line is handled here. Everything is copied except the key text
            // after each "inline:"; for example, "inline:abc|2^20" becomes "inline:****|2^20".
            if (StartsWithNoCase(s, i, "a=crypto:")) {
                // a=crypto:<tag> <suite> inline:<key>[|lifetime][|MKI:len] [more inline: ...]
                size_t end = i;
                while (end < s.size() && !IsLineEnd(s[end])) ++end;
                for (size_t k = i; k < end;) {
                    if (StartsWithNoCase(s, k, "inline:")) {
                        out.append(s.substr(k, 7));
                        k += 7;
                        size_t keyEnd = k;
                        while (keyEnd < end && s[keyEnd] != '|' && s[keyEnd] != ' ' && s[keyEnd] != '\t' &&
                               s[keyEnd] != ';')
                            ++keyEnd;
                        // An empty key adds no mask.
                        if (keyEnd > k) out += "****";
                        k = keyEnd;
                    } else {
                        out += s[k++];
                    }
                }
                // Stopping at the line end lets the next pass copy CR/LF and set lineStart.
                i = end;
                continue;
            }
            if (StartsWithNoCase(s, i, "authorization") || StartsWithNoCase(s, i, "proxy-authorization")) {
                // 19 and 13 are the lengths of the two header names. The name counts only when
                // optional blanks and then ':' follow it, so "Authorization-Info:" fails at the
                // '-'.
                size_t k = i + (StartsWithNoCase(s, i, "proxy-") ? 19 : 13);
                while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
                inAuthHeader = k < s.size() && s[k] == ':';
            }
        }
        if (IsLineEnd(s[i])) {
            // CR LF is one line end: the next line's first character decides about folding.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') out += s[i++];
            out += s[i++];
            lineStart = true;
            continue;
        }
        if (inAuthHeader && StartsWithNoCase(s, i, "response") &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
            size_t k = i + 8;
            while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
            // If "response" is not followed by '=', it is copied as ordinary text.
            if (k < s.size() && s[k] == '=') {
                ++k;
                while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
                out.append(s.substr(i, k - i));
                size_t end = k;
                // A quoted value is masked through its closing quote. An unterminated quote is
                // masked up to the line end, and the mask still prints both quotes.
                if (end < s.size() && s[end] == '"') {
                    ++end;
                    while (end < s.size() && s[end] != '"' && !IsLineEnd(s[end])) ++end;
                    if (end < s.size() && s[end] == '"') ++end;
                    out += "\"****\"";
                } else {
                    // An unquoted value ends at a comma, blank or line end.
                    while (end < s.size() && s[end] != ',' && s[end] != ' ' && s[end] != '\t' && !IsLineEnd(s[end]))
                        ++end;
                    out += "****";
                }
                i = end;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

}  // namespace siplog
