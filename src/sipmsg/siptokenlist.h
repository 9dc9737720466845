// Comma-separated token lists of Allow and Allow-Events (private to the layer).
#pragma once

#include "sipmsg/siptext.h"

namespace siptext {

// The trimmed value goes to text; an empty value empties tokens, any other value appends
// every comma-separated piece, trimmed, empty pieces included.
inline void ParseTokenList(eString& value, eString& text, eStringList& tokens) {
    std::string_view v = Trim(View(value));
    text = Make(v);
    if (v.empty()) {
        tokens.RemoveAll();
        return;
    }
    for (;;) {
        const std::size_t comma = v.find(',');
        tokens.Add(Make(Trim(v.substr(0, comma))));
        if (comma == npos) break;
        v.remove_prefix(comma + 1);
    }
}

inline BOOL ListContains(eStringList& tokens, const char* token) {
    if (!token) return FALSE;
    return tokens.Contains(eString(token)) ? TRUE : FALSE;
}

}  // namespace siptext
