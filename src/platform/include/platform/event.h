// Auto- and manual-reset events with timed waits and a wait for any of several.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/waitresult.h"
#include "platform/wintypes.h"

// An event is a boolean state. Set() makes it signalled; an auto-reset event is cleared again by
// the one wait that it releases, a manual-reset event stays signalled until Reset(). Setting an
// event that is already signalled changes nothing (signals are not counted).
class CEvent {
public:
    explicit CEvent(bool manualReset = false, bool initiallySet = false) : m_manual(manualReset), m_set(initiallySet) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent() = default;

    void Set();
    void Reset();
    // WAIT_OBJECT_0 when signalled within the time-out (INFINITE: no limit), else WAIT_TIMEOUT.
    DWORD Wait(DWORD timeoutMs);

    bool IsManualReset() const { return m_manual; }

private:
    friend DWORD WaitForMultipleObjects(DWORD, CEvent* const*, DWORD);
    struct AnyWaiter;

    // Takes the signal when there is one; the event's mutex must be held.
    bool TryTakeLocked();

    const bool m_manual;
    bool m_set;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<AnyWaiter*> m_anyWaiters;  // waits for any of several that include this event
};

// Waits until one of count events is signalled. Returns WAIT_OBJECT_0 + i for the lowest index i
// found signalled (only that event's signal is taken), WAIT_TIMEOUT, or WAIT_FAILED when count is
// 0 or above MAXIMUM_WAIT_OBJECTS or an entry is NULL.
DWORD WaitForMultipleObjects(DWORD count, CEvent* const* events, DWORD timeoutMs);

// The same operations under the names the framework's code uses; a NULL event fails.
inline DWORD WaitForSingleObject(CEvent* event, DWORD timeoutMs) {
    return event ? event->Wait(timeoutMs) : WAIT_FAILED;
}
inline BOOL SetEvent(CEvent* event) {
    if (!event) return FALSE;
    event->Set();
    return TRUE;
}
inline BOOL ResetEvent(CEvent* event) {
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}
