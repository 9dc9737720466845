// Comma-separated token lists of Allow and Allow-Events (private to the layer).
#pragma once

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

namespace siptext {

// The trimmed value goes to text; an empty value empties tokens, any other value appends
// every comma-separated piece, trimmed, empty pieces included.
inline void ParseTokenList(eString& value, eString& text, eStringList& tokens) {
    sipparamtext::ParseTokenList(value, text, tokens, TRUE);
}

inline BOOL ListContains(eStringList& tokens, const char* token) {
    if (!token) return FALSE;
    return tokens.Contains(eString(token)) ? TRUE : FALSE;
}

}  // namespace siptext
