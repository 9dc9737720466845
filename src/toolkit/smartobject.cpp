#include "toolkit/smartobject.h"

void CSmartObject::AddRef() {
    m_lock.Enter();
    ++m_count;
    m_lock.Leave();
}

void CSmartObject::Release() {
    // Tested before the lock is taken: an object nobody holds is left alone.
    m_lock.Enter();
    if (m_count <= 0) {
        m_lock.Leave();
        return;
    }
    const LONG now = --m_count;
    m_lock.Leave();
    // The lock is left before destruction: no other handle exists once the count is 0.
    if (now == 0) delete this;
}

LONG CSmartObject::GetRefCount() const {
    m_lock.Enter();
    const LONG c = m_count;
    m_lock.Leave();
    return c;
}
