#include "sipmsg/sipheader.h"

#include <cstring>

BOOL AppendString(const char* text, char** cursor, unsigned* remaining) {
    if (!text) return FALSE;
    const std::size_t n = std::strlen(text);
    if (n >= *remaining) return FALSE;
    std::memcpy(*cursor, text, n);
    (*cursor)[n] = '\0';
    *cursor += n;
    *remaining -= static_cast<unsigned>(n);
    return TRUE;
}

BOOL AppendChar(char c, char** cursor, unsigned* remaining) {
    if (c == '\0') {
        if (*remaining == 0) return FALSE;
        **cursor = '\0';
        ++*cursor;
        --*remaining;
        return TRUE;
    }
    if (*remaining < 2) return FALSE;
    (*cursor)[0] = c;
    (*cursor)[1] = '\0';
    ++*cursor;
    --*remaining;
    return TRUE;
}
