#include "platform/singleinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/userfolders.h"

namespace {

bool ValidName(const char* name) {
    if (!name || !*name || name[0] == '.') return false;
    std::size_t n = 0;
    for (const char* p = name; *p; ++p, ++n) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok || n >= 64) return false;
    }
    return true;
}

}  // namespace

CSingleInstanceLock::~CSingleInstanceLock() { Release(); }

SingleInstanceResult CSingleInstanceLock::Acquire(const char* name) {
    if (m_fd >= 0) return SingleInstanceResult::Acquired;
    if (!ValidName(name)) return SingleInstanceResult::Failed;
    std::string folder;
    if (!GetUserRuntimeFolder(&folder) && !GetUserDataFolder(&folder)) return SingleInstanceResult::Failed;
    m_path = folder + "/" + name + ".lock";
    // Never through a planted link; private to the user.
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return SingleInstanceResult::Failed;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? SingleInstanceResult::HeldByAnother : SingleInstanceResult::Failed;
    }
    m_fd = fd;
    return SingleInstanceResult::Acquired;
}

void CSingleInstanceLock::Release() {
    if (m_fd < 0) return;
    // The file stays: were it removed, an instance that opened it just before could lock the
    // old file while the next one creates and locks a new file, and both would run.
    close(m_fd);
    m_fd = -1;
}
