// The manager's per-line activity words: bit 0 plain RTP, bit 1 DuderarIrarud, bit 2 DazuraVuvev
// arrived lately. The tick and the receive threads change a line's word under that line's
// session lock; line allocation reads the words on the line controller's threads without it.
// Every access therefore goes through these atomic operations (relaxed: a word is a hint of
// its own and orders nothing else).
#pragma once

#include <atomic>

#include "platform/wintypes.h"

inline void SetLineActivity(DWORD* word, DWORD bits) {
    std::atomic_ref<DWORD>(*word).fetch_or(bits, std::memory_order_relaxed);
}

inline void ClearLineActivity(DWORD* word, DWORD bits) {
    std::atomic_ref<DWORD>(*word).fetch_and(~bits, std::memory_order_relaxed);
}

inline void StoreLineActivity(DWORD* word, DWORD value) {
    std::atomic_ref<DWORD>(*word).store(value, std::memory_order_relaxed);
}

inline DWORD LoadLineActivity(const DWORD* word) {
    return std::atomic_ref<DWORD>(*const_cast<DWORD*>(word)).load(std::memory_order_relaxed);
}
