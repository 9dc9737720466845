/*
 * Copies at most kMaxCoders codes into the list; a null array copies nothing.
 */
#include "toolkit/ccoderlist.h"

CCoderList::CCoderList(const int* coders, unsigned count) {
    if (!coders) return;
    m_dwCoderCount = count > kMaxCoders ? kMaxCoders : count;
    for (DWORD i = 0; i < m_dwCoderCount; ++i) m_dwCoders[i] = static_cast<DWORD>(coders[i]);
}
