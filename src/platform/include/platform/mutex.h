// A recursive mutex owned by a thread, released only by its owner. When the owner ends while
// holding it the next wait still acquires it and reports WAIT_ABANDONED.
#pragma once

#include <memory>

#include "platform/waitresult.h"
#include "platform/wintypes.h"

class CMutex {
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits without a time limit: WAIT_OBJECT_0, WAIT_ABANDONED (acquired all the same) or
    // WAIT_FAILED (not acquired).
    DWORD Wait();
    // FALSE when the calling thread does not hold the mutex.
    BOOL Release();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

inline BOOL ReleaseMutex(CMutex* mutex) { return mutex ? mutex->Release() : FALSE; }
