// Reference-counted base of the framework's shared objects, its owning handle and the
// scoped critical-section and mutex locks.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/criticalsection.h"
#include "platform/mutex.h"
#include "platform/wintypes.h"

// Count starts at 0; the release that takes it from 1 to 0 deletes the most derived object.
// A release at 0 or below does nothing, so an object that no handle ever took (on the stack,
// or a member of another object) survives a stray release. The count is atomic: handles to one
// object may be copied and dropped on several threads at once.
class CSmartObject {
public:
    CSmartObject() = default;
    // A copy is a new object: its count is its own and starts at 0.
    CSmartObject(const CSmartObject&) : m_count(0) {}
    CSmartObject& operator=(const CSmartObject&) { return *this; }
    virtual ~CSmartObject() = default;

    void AddRef();
    void Release();

    // For tests and diagnostics only: the count may change as soon as it is read.
    LONG GetRefCount() const;

private:
    std::atomic<LONG> m_count{0};
};

template <class T>
class CSmartPtr {
public:
    CSmartPtr() = default;
    CSmartPtr(T* p) : m_p(p) {  // NOLINT(google-explicit-constructor): used as a value type
        if (m_p) m_p->AddRef();
    }
    CSmartPtr(const CSmartPtr& other) : m_p(other.m_p) {
        if (m_p) m_p->AddRef();
    }
    ~CSmartPtr() {
        if (m_p) m_p->Release();
    }

    // Release always comes before the new reference is taken.
    CSmartPtr& operator=(T* p) {
        if (p == m_p) return *this;
        if (m_p) m_p->Release();
        m_p = p;
        if (m_p) m_p->AddRef();
        return *this;
    }
    CSmartPtr& operator=(const CSmartPtr& other) {
        if (this == &other) return *this;
        if (m_p) m_p->Release();
        m_p = other.m_p;
        if (m_p) m_p->AddRef();
        return *this;
    }

    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }  // NOLINT(google-explicit-constructor)
    T* Get() const { return m_p; }

    // Comparisons of the raw pointers. The parameter is a plain T* so that NULL, 0 and nullptr
    // pick this overload over the built-in pointer comparison reached through operator T*
    // (a const T* or a nullptr_t overload beside it makes `h == NULL` ambiguous); a handle
    // compared with a handle has an exact overload of its own. Comparing with NULL tests
    // whether the handle holds an object.
    bool operator==(T* p) const { return m_p == p; }
    bool operator!=(T* p) const { return m_p != p; }
    bool operator==(const CSmartPtr& other) const { return m_p == other.m_p; }
    bool operator!=(const CSmartPtr& other) const { return m_p != other.m_p; }

private:
    T* m_p = nullptr;
};

// Scoped critical-section lock; a NULL critical section locks nothing.
class VQ_SCOPED_CAPABILITY CLockUnlock {
public:
    // For the lock analysis the scope holds cs (a NULL one has nothing to guard).
    explicit CLockUnlock(CRITICAL_SECTION* cs) VQ_ACQUIRE(cs) VQ_NO_THREAD_SAFETY_ANALYSIS : m_cs(cs) {
        if (m_cs) m_cs->Enter();
    }
    ~CLockUnlock() VQ_RELEASE() VQ_NO_THREAD_SAFETY_ANALYSIS {
        if (m_cs) m_cs->Leave();
    }
    CLockUnlock(const CLockUnlock&) = delete;
    CLockUnlock& operator=(const CLockUnlock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

// Same behaviour as CLockUnlock; the SIP layers and the application use this name.
class VQ_SCOPED_CAPABILITY CCriticalSectionLock {
public:
    // For the lock analysis the scope holds cs (a NULL one has nothing to guard).
    explicit CCriticalSectionLock(CRITICAL_SECTION* cs) VQ_ACQUIRE(cs) VQ_NO_THREAD_SAFETY_ANALYSIS : m_cs(cs) {
        if (m_cs) m_cs->Enter();
    }
    ~CCriticalSectionLock() VQ_RELEASE() VQ_NO_THREAD_SAFETY_ANALYSIS {
        if (m_cs) m_cs->Leave();
    }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

// Scoped mutex lock; a NULL mutex locks nothing. A mutex whose holder ended without releasing it
// counts as acquired. A failed wait writes an event-log record and throws the DWORD 0xC0000048;
// a failed release writes the same record and goes on.
class CMutexLockUnlock {
public:
    explicit CMutexLockUnlock(CMutex* mutex);
    ~CMutexLockUnlock();
    CMutexLockUnlock(const CMutexLockUnlock&) = delete;
    CMutexLockUnlock& operator=(const CMutexLockUnlock&) = delete;

private:
    CMutex* m_mutex;
};
