/*
 * Runs a ThreadEntry with one argument on a new POSIX thread, either owned by a CThread that joins
 * it or detached by BeginThread. The entry and argument reach the thread on the heap through
 * Trampoline, which frees them before calling the entry. CThread keeps the pthread_t as an integer
 * with a joinable flag; Start sets the flag, and a successful join or Detach clears it.
 */
#include "platform/thread.h"

#include "platform/waitresult.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <new>
#include <type_traits>

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(std::uintptr_t),
              "CThread stores pthread_t in an integer");

namespace {

struct StartArgs {
    ThreadEntry entry;
    void* arg;
};

void* Trampoline(void* p) {
    StartArgs args = *static_cast<StartArgs*>(p);
    delete static_cast<StartArgs*>(p);
    args.entry(args.arg);
    return nullptr;
}

int Create(ThreadEntry entry, void* arg, pthread_t* out) {
    auto* args = new (std::nothrow) StartArgs{entry, arg};
    if (!args) return ENOMEM;
    const int rc = pthread_create(out, nullptr, Trampoline, args);
    // Args is freed here only on failure; on success the new thread owns it.
    if (rc != 0) delete args;
    return rc;
}

}  // namespace

CThread::~CThread() {
    if (m_joinable) Join();
}

int CThread::Start(ThreadEntry entry, void* arg) {
    if (m_joinable) return EBUSY;
    if (!entry) return EINVAL;
    pthread_t t;
    const int rc = Create(entry, arg, &t);
    if (rc != 0) return rc;
    m_handle = static_cast<std::uintptr_t>(t);
    m_joinable = true;
    return 0;
}

int CThread::Join() {
    if (!m_joinable) return EINVAL;
    const int rc = pthread_join(static_cast<pthread_t>(m_handle), nullptr);
    if (rc == 0) m_joinable = false;
    return rc;
}

bool CThread::JoinFor(DWORD timeoutMs) {
    if (!m_joinable) return false;
    if (timeoutMs == INFINITE) return Join() == 0;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Example: 2500 ms added at tv_nsec 800000000 gives +2 s and 1300000000 ns, which carries to
    // +3 s and 300000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    const int rc = pthread_clockjoin_np(static_cast<pthread_t>(m_handle), nullptr, CLOCK_MONOTONIC, &deadline);
    // On time-out the thread stays joinable, so a later Join or JoinFor can still collect it.
    if (rc != 0) return false;
    m_joinable = false;
    return true;
}

void CThread::Detach() {
    if (!m_joinable) return;
    pthread_detach(static_cast<pthread_t>(m_handle));
    m_joinable = false;
}

int BeginThread(ThreadEntry entry, void* arg) {
    if (!entry) return EINVAL;
    pthread_t t;
    const int rc = Create(entry, arg, &t);
    if (rc == 0) pthread_detach(t);
    return rc;
}

bool SetCurrentThreadTimeCritical() {
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    if (lo < 0 || hi < 0) return false;
    // Well above ordinary real-time helpers, well below the kernel's own threads.
    sched_param param{};
    // With Linux's SCHED_FIFO range of 1 to 99, this gives 1 + 98 / 4 = 25.
    param.sched_priority = lo + (hi - lo) / 4;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}
