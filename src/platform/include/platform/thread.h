// Threads: a joinable handle, a detached start in the style of the C run time's thread start,
// and best-effort time-critical priority for the calling thread.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

using ThreadEntry = void (*)(void* arg);

class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Joins a thread that is still joinable: a handle never leaves a thread running on its own
    // without an explicit Detach().
    ~CThread();

    // Starts entry(arg) on a new thread: 0, or the error number (a started handle gives EBUSY).
    int Start(ThreadEntry entry, void* arg);
    bool IsJoinable() const { return m_joinable; }
    // Waits for the thread to end: 0, or the error number.
    int Join();
    // Waits at most timeoutMs: true when the thread ended and was joined; false leaves it
    // joinable (the caller may wait again or Detach()).
    bool JoinFor(DWORD timeoutMs);
    void Detach();

private:
    std::uintptr_t m_handle = 0;
    bool m_joinable = false;
};

// Starts entry(arg) on a detached thread: 0, or the error number.
int BeginThread(ThreadEntry entry, void* arg);

// Raises the calling thread to real-time FIFO scheduling when the process may; otherwise leaves
// it at normal priority and says so by returning false. Never fails loudly.
bool SetCurrentThreadTimeCritical();
