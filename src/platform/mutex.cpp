#include "platform/mutex.h"

#include <pthread.h>

#include <cerrno>

struct CMutex::Impl {
    pthread_mutex_t mutex;
};

CMutex::CMutex() : m_impl(std::make_unique<Impl>()) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Robust: a holder that ends makes the next lock return EOWNERDEAD instead of hanging.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m_impl->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex() { pthread_mutex_destroy(&m_impl->mutex); }

DWORD CMutex::Wait() {
    const int rc = pthread_mutex_lock(&m_impl->mutex);
    if (rc == 0) return WAIT_OBJECT_0;
    if (rc == EOWNERDEAD) {
        // The state it guards may be half-changed; the caller decides. The mutex itself is
        // made usable again so that later waits acquire it normally.
        pthread_mutex_consistent(&m_impl->mutex);
        return WAIT_ABANDONED;
    }
    errno = rc;
    return WAIT_FAILED;
}

BOOL CMutex::Release() {
    const int rc = pthread_mutex_unlock(&m_impl->mutex);
    if (rc == 0) return TRUE;
    errno = rc;
    return FALSE;
}
