#include "toolkit/smartobject.h"

#include "platform/waitresult.h"
#include "toolkit/eventlog.h"

void CSmartObject::AddRef() { m_count.fetch_add(1, std::memory_order_relaxed); }

void CSmartObject::Release() {
    // Decrements only a positive count: a release at 0 or below leaves the object alone, and two
    // releases racing on a count of 1 cannot both see it reach 0.
    LONG count = m_count.load(std::memory_order_relaxed);
    do {
        if (count <= 0) return;
    } while (!m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    // No handle remains once the count is 0: the object is destroyed on this thread, in this call.
    if (count == 1) delete this;
}

LONG CSmartObject::GetRefCount() const { return m_count.load(std::memory_order_relaxed); }

namespace {

constexpr DWORD kMutexFailure = 0xC0000048;

}  // namespace

CMutexLockUnlock::CMutexLockUnlock(CMutex* mutex) : m_mutex(mutex) {
    if (!m_mutex) return;
    const DWORD rc = m_mutex->Wait();
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) return;
    WriteEventLog("ToolKit", kMutexFailure, "lockunlock", __LINE__, nullptr, nullptr, 0, nullptr);
    throw kMutexFailure;
}

CMutexLockUnlock::~CMutexLockUnlock() {
    if (m_mutex && !m_mutex->Release()) {
        WriteEventLog("ToolKit", kMutexFailure, "lockunlock", __LINE__, nullptr, nullptr, 0, nullptr);
    }
}
