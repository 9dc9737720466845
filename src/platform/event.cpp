#include "platform/event.h"

#include <algorithm>
#include <chrono>

// One per pending wait-any: every event in the wait notifies it when set, and the waiter then
// looks at the events again. Lock order: an event's mutex before a waiter's, never the reverse.
struct CEvent::AnyWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};

bool CEvent::TryTakeLocked() {
    if (!m_set) return false;
    if (!m_manual) m_set = false;
    return true;
}

void CEvent::Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    if (m_manual) {
        m_cv.notify_all();
    } else {
        m_cv.notify_one();
    }
    for (AnyWaiter* w : m_anyWaiters) {
        std::lock_guard<std::mutex> wl(w->mutex);
        w->woken = true;
        w->cv.notify_one();
    }
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

DWORD CEvent::Wait(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs == INFINITE) {
        m_cv.wait(lock, [this] { return m_set; });
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; })) {
        return WAIT_TIMEOUT;
    }
    TryTakeLocked();
    return WAIT_OBJECT_0;
}

namespace {

DWORD TakeFirstSignalled(DWORD count, CEvent* const* events, bool (*take)(CEvent*)) {
    for (DWORD i = 0; i < count; ++i) {
        if (take(events[i])) return WAIT_OBJECT_0 + i;
    }
    return WAIT_TIMEOUT;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, CEvent* const* events, DWORD timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || events == nullptr) return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i) {
        if (events[i] == nullptr) return WAIT_FAILED;
    }
    auto take = [](CEvent* e) {
        std::lock_guard<std::mutex> lock(e->m_mutex);
        return e->TryTakeLocked();
    };
    DWORD r = TakeFirstSignalled(count, events, take);
    if (r != WAIT_TIMEOUT || timeoutMs == 0) return r;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    CEvent::AnyWaiter waiter;
    for (DWORD i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> lock(events[i]->m_mutex);
        events[i]->m_anyWaiters.push_back(&waiter);
    }
    // Registered before looking again, so a Set() between the look and the sleep is not lost.
    for (;;) {
        r = TakeFirstSignalled(count, events, take);
        if (r != WAIT_TIMEOUT) break;
        std::unique_lock<std::mutex> wl(waiter.mutex);
        if (timeoutMs == INFINITE) {
            waiter.cv.wait(wl, [&] { return waiter.woken; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
            wl.unlock();
            r = TakeFirstSignalled(count, events, take);  // a last look, as a timed wait makes
            break;
        }
        waiter.woken = false;
    }
    for (DWORD i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> lock(events[i]->m_mutex);
        auto& v = events[i]->m_anyWaiters;
        auto it = std::find(v.begin(), v.end(), &waiter);
        if (it != v.end()) v.erase(it);
    }
    return r;
}
