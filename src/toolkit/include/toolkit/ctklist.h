// Thread-safe first-in first-out list of reference-counted objects.
//
// Producers append with AddTail, which sets the list's auto-reset event on every add; consumers
// take from the head with RemoveHead, which can wait on that event. Every operation runs under
// the list's recursive lock; RemoveHead gives the lock up while it waits.
//
// The event is not a count: an add whose element was taken by a consumer that did not wait
// leaves the event set, and the next waiter then wakes to an empty list and waits again.
#pragma once

#include <new>

#include "platform/criticalsection.h"
#include "platform/event.h"
#include "platform/lasterror.h"
#include "platform/waitresult.h"
#include "platform/wintypes.h"
#include "toolkit/eventlog.h"
#include "toolkit/smartobject.h"

// Code thrown by the constructor when the list's event cannot be created, and the id of the
// event-log records of the list's failures.
inline constexpr DWORD TKLIST_E_EVENT = 0xC0000049;

template <class T>
class CTKList : public CSmartObject {
public:
    // Throws TKLIST_E_EVENT (as a DWORD) when the event cannot be created.
    CTKList() {
        m_hEvent = new (std::nothrow) CEvent(false, false);
        if (!m_hEvent) {
            WriteEventLog("ToolKit", TKLIST_E_EVENT, kSourceImpl, __LINE__, nullptr, nullptr, 0,
                          "CTKList: CreateEvent(0)");
            throw TKLIST_E_EVENT;
        }
    }

    ~CTKList() override {
        RemoveAll();
        delete m_hEvent;
    }

    CTKList(const CTKList&) = delete;
    CTKList& operator=(const CTKList&) = delete;

    // Appends and sets the event, whether or not anybody waits. The list keeps its own reference.
    void AddTail(CSmartPtr<T> element) {
        CLockUnlock lock(&m_lock);
        CTKListNode* node = NewNode(m_pTail, nullptr, element);
        if (m_pTail)
            m_pTail->m_pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        if (!SetEvent(m_hEvent))
            WriteEventLog("ToolKit", TKLIST_E_EVENT, kSourceImpl, __LINE__, nullptr, nullptr, 0,
                          "AddTail: SetEvent dwStatus(%d)", static_cast<int>(GetLastError()));
    }

    // Takes the head element, or returns NULL. A time-out of 0 never waits. Otherwise, while the
    // list is empty, it waits on the event for up to the time-out, at most three times: a wait
    // that times out on an empty list ends the call, and a wake-up to an empty list (a stale
    // signal, or another consumer was quicker) waits again.
    CSmartPtr<T> RemoveHead(DWORD timeoutMs) {
        EnterCriticalSection(&m_lock);
        if (timeoutMs != 0) {
            for (int pass = 0; pass < 3 && !m_pHead; ++pass) {
                LeaveCriticalSection(&m_lock);
                const DWORD status = WaitForSingleObject(m_hEvent, timeoutMs);
                EnterCriticalSection(&m_lock);
                if (status == WAIT_OBJECT_0 || status == WAIT_ABANDONED) continue;
                if (status == WAIT_TIMEOUT) {
                    if (!m_pHead) {
                        LeaveCriticalSection(&m_lock);
                        return CSmartPtr<T>();
                    }
                    continue;
                }
                LeaveCriticalSection(&m_lock);
                WriteEventLog("ToolKit", TKLIST_E_EVENT, kSourceImpl, __LINE__, nullptr, nullptr, 0,
                              "RemoveHead: WaitForSingleObject dwStatus(%d)", static_cast<int>(status));
                return CSmartPtr<T>();
            }
        }
        CSmartPtr<T> value;
        if (CTKListNode* node = m_pHead) {
            value = node->m_pValue;
            m_pHead = node->m_pNext;
            if (m_pHead)
                m_pHead->m_pPrev = nullptr;
            else
                m_pTail = nullptr;
            delete node;
            --m_nCount;
        }
        LeaveCriticalSection(&m_lock);
        return value;
    }

    // Drops every element (each released, inside the lock).
    void RemoveAll() {
        CLockUnlock lock(&m_lock);
        while (m_pHead) RemoveHead(0);
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
    }

    int GetCount() {
        CLockUnlock lock(&m_lock);
        return m_nCount;
    }

    // A new reference to the head element, or NULL; the list is unchanged.
    CSmartPtr<T> GetHead() {
        CLockUnlock lock(&m_lock);
        return m_pHead ? m_pHead->m_pValue : CSmartPtr<T>();
    }

    // A new reference to the element n places after the head (0 is the head), or NULL when n is
    // negative or the list is shorter; the list is unchanged.
    CSmartPtr<T> GetAt(int n) {
        CLockUnlock lock(&m_lock);
        if (n < 0) return CSmartPtr<T>();
        CTKListNode* node = m_pHead;
        for (; node && n > 0; --n) node = node->m_pNext;
        return node ? node->m_pValue : CSmartPtr<T>();
    }

private:
    struct CTKListNode {
        CTKListNode* m_pNext;
        CTKListNode* m_pPrev;
        CSmartPtr<T> m_pValue;  // released when the node is deleted
    };

    // Caller holds the lock.
    CTKListNode* NewNode(CTKListNode* prev, CTKListNode* next, const CSmartPtr<T>& value) {
        CTKListNode* node = new CTKListNode{next, prev, value};
        ++m_nCount;
        return node;
    }

    // Source name that the list's event-log records carry.
    static constexpr const char* kSourceImpl = "tklistimpl";

    CTKListNode* m_pHead = nullptr;
    CTKListNode* m_pTail = nullptr;
    int m_nCount = 0;
    CRITICAL_SECTION m_lock;
    CEvent* m_hEvent = nullptr;
};
