#include "sipmsg/sipheader.h"

#include <cstring>

namespace {
thread_local unsigned t_droppedPieces = 0;
}  // namespace

unsigned GetDroppedPieceCount() { return t_droppedPieces; }

BOOL AppendString(const char* text, char** cursor, unsigned* remaining) {
    if (!text) return FALSE;
    const std::size_t n = std::strlen(text);
    if (n >= *remaining) {
        if (n > 0) ++t_droppedPieces;
        return FALSE;
    }
    std::memcpy(*cursor, text, n);
    (*cursor)[n] = '\0';
    *cursor += n;
    *remaining -= static_cast<unsigned>(n);
    return TRUE;
}

BOOL AppendChar(char c, char** cursor, unsigned* remaining) {
    if (c == '\0') {
        if (*remaining == 0) {
            ++t_droppedPieces;
            return FALSE;
        }
        **cursor = '\0';
        ++*cursor;
        --*remaining;
        return TRUE;
    }
    if (*remaining < 2) {
        ++t_droppedPieces;
        return FALSE;
    }
    (*cursor)[0] = c;
    (*cursor)[1] = '\0';
    ++*cursor;
    --*remaining;
    return TRUE;
}
