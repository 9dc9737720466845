// Growable array of reference-counted objects.
//
// The array holds one reference to each element and hands out new references from its
// accessors. It grows linearly: every growth adds the initial size again (128, 256, 384 ...).
// Index and allocation failures are written to the event log under "ToolKit" and returned as
// codes; GetAt alone throws its code.
#pragma once

#include <cstdint>
#include <new>

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "toolkit/eventlog.h"
#include "toolkit/smartobject.h"

// Codes of the array, also the ids of the event-log records that report them.
inline constexpr DWORD TKARRAY_E_ALLOC = 0xC0000068;  // growth storage cannot be allocated
inline constexpr DWORD TKARRAY_W_INDEX = 0x80000069;  // index outside 0 .. count - 1

template <class T>
class CTKArray : public CSmartObject {
public:
    // An initial size of 0 or less becomes 1; it is also the grow step. With locked TRUE every
    // operation except GetNoLock and GetCountNoLock runs under the array's recursive lock.
    CTKArray(int initialSize, BOOL locked) : m_nGrowBy(initialSize <= 0 ? 1 : initialSize), m_bLocked(locked) {
        CLockUnlock lock(LockPtr());
        Allocate();
    }

    ~CTKArray() override {
        CLockUnlock lock(LockPtr());
        delete[] m_pElements;  // releases every element
        m_pElements = nullptr;
    }

    CTKArray(const CTKArray&) = delete;
    CTKArray& operator=(const CTKArray&) = delete;

    // Appends, growing when full. 0, or TKARRAY_E_ALLOC with nothing added.
    DWORD Add(CSmartPtr<T> element) {
        CLockUnlock lock(LockPtr());
        const DWORD rc = Grow();
        if (rc != 0) return rc;
        m_pElements[m_nCount] = element;
        ++m_nCount;
        return 0;
    }

    int GetCount() {
        CLockUnlock lock(LockPtr());
        return m_nCount;
    }

    // For callers that read an array whose contents no longer change: it must not run
    // concurrently with Add growing the storage or with RemoveAll.
    int GetCountNoLock() const { return m_nCount; }

    // 0 and a new reference in out, or TKARRAY_W_INDEX with out untouched. No lock: the same
    // restriction as GetCountNoLock.
    DWORD GetNoLock(int index, CSmartPtr<T>& out) {
        const DWORD rc = CheckIndex(index);
        if (rc == 0) out = m_pElements[index];
        return rc;
    }

    DWORD Get(int index, CSmartPtr<T>& out) {
        CLockUnlock lock(LockPtr());
        return GetNoLock(index, out);
    }

    // The element, or throws TKARRAY_W_INDEX (as a DWORD) after its record is written.
    CSmartPtr<T> GetAt(int index) {
        CSmartPtr<T> out;
        const DWORD rc = Get(index, out);
        if (rc != 0) throw rc;
        return out;
    }

    // Replaces an existing element (the old one released); never appends.
    DWORD SetAt(int index, CSmartPtr<T> element) {
        CLockUnlock lock(LockPtr());
        const DWORD rc = CheckIndex(index);
        if (rc == 0) m_pElements[index] = element;
        return rc;
    }

    // Releases every element and returns the storage to the grow step.
    void RemoveAll() {
        CLockUnlock lock(LockPtr());
        delete[] m_pElements;
        m_pElements = nullptr;
        m_nCapacity = 0;
        m_nCount = 0;
        Allocate();
    }

private:
    // Storage of grow-step empty slots. Should it fail, the array is left with no storage and a
    // capacity of 0, so that the next Add tries again (and reports) instead of writing nowhere.
    void Allocate() {
        m_pElements = new (std::nothrow) CSmartPtr<T>[static_cast<std::size_t>(m_nGrowBy)];
        m_nCapacity = m_pElements ? m_nGrowBy : 0;
    }

    // Caller holds the lock.
    DWORD Grow() {
        if (m_nCount < m_nCapacity) return 0;
        const std::int64_t wanted = static_cast<std::int64_t>(m_nCapacity) + m_nGrowBy;
        CSmartPtr<T>* storage = nullptr;
        if (wanted <= INT32_MAX) storage = new (std::nothrow) CSmartPtr<T>[static_cast<std::size_t>(wanted)];
        if (!storage) {
            WriteEventLog("ToolKit", TKARRAY_E_ALLOC, kSource, __LINE__, nullptr, nullptr, 0,
                          "Can't allocate %d elements for array.",
                          static_cast<int>(wanted > INT32_MAX ? INT32_MAX : wanted));
            return TKARRAY_E_ALLOC;
        }
        for (int i = 0; i < m_nCount; ++i) storage[i] = m_pElements[i];
        delete[] m_pElements;
        m_pElements = storage;
        m_nCapacity = static_cast<int>(wanted);
        return 0;
    }

    DWORD CheckIndex(int index) const {
        if (index >= 0 && index < m_nCount) return 0;
        WriteEventLog("ToolKit", TKARRAY_W_INDEX, kSource, __LINE__, nullptr, nullptr, 0,
                      "Array index specified was %d, but there are only %d elements in the array.", index, m_nCount);
        return TKARRAY_W_INDEX;
    }

    CRITICAL_SECTION* LockPtr() { return m_bLocked ? &m_lock : nullptr; }

    // Source name that the array's event-log records carry.
    static constexpr const char* kSource = "tkarrayimpl";

    CRITICAL_SECTION m_lock;
    CSmartPtr<T>* m_pElements = nullptr;
    int m_nGrowBy;
    int m_nCapacity = 0;
    int m_nCount = 0;
    BOOL m_bLocked;
};
