// A list of up to ten coder codes (RTP payload types and a few codes of the line controller's
// own) and their count. A plain record, copied whole.
#pragma once

#include "platform/wintypes.h"

class CCoderList {
public:
    static constexpr DWORD kMaxCoders = 10;

    // Copies the first `count` codes, at most ten; NULL codes give the empty list.
    explicit CCoderList(const int* coders = nullptr, unsigned count = 0);

    DWORD m_dwCoders[kMaxCoders] = {};  // the first m_dwCoderCount are meaningful
    DWORD m_dwCoderCount = 0;           // every writer keeps it at 10 or below
};
