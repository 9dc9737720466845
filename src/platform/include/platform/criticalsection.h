// Recursive critical section: the framework re-enters its locks on one thread.
#pragma once

#include <mutex>

#include "platform/threadsafety.h"

class VQ_CAPABILITY("mutex") CRITICAL_SECTION {
public:
    CRITICAL_SECTION() = default;
    CRITICAL_SECTION(const CRITICAL_SECTION&) = delete;
    CRITICAL_SECTION& operator=(const CRITICAL_SECTION&) = delete;

    void Enter() VQ_ACQUIRE() { m_mutex.lock(); }
    bool TryEnter() VQ_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void Leave() VQ_RELEASE() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// The Win32-style entry points, so that code written against critical sections reads as such.
// Initialisation and deletion have nothing to do: construction and destruction do the work.
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) VQ_ACQUIRE(*cs) { cs->Enter(); }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) VQ_RELEASE(*cs) { cs->Leave(); }
inline bool TryEnterCriticalSection(CRITICAL_SECTION* cs) VQ_TRY_ACQUIRE(true, *cs) { return cs->TryEnter(); }
