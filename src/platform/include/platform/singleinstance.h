// Lets one instance of a program run per user: the first instance takes an exclusive lock on a
// file named after the program and holds it while it runs; a second instance finds the lock
// taken. The operating system drops the lock when the holder ends in any way, crashes
// included, so no stale lock outlives its program.
//
// The lock file is "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR), or in the
// user's data folder when there is no runtime folder.
//
// Thread safety: one object is used by one thread at a time.
#pragma once

#include <string>

enum class SingleInstanceResult {
    Acquired,       // this is the only instance; the lock is held until Release or destruction
    HeldByAnother,  // another instance holds the lock
    Failed,         // the lock file could not be made (no home or runtime folder, a bad name)
};

class CSingleInstanceLock {
public:
    CSingleInstanceLock() = default;
    ~CSingleInstanceLock();  // releases
    CSingleInstanceLock(const CSingleInstanceLock&) = delete;
    CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

    // name: 1 to 64 characters of letters, digits, '.', '_' and '-', not starting with '.';
    // the same in every instance. A second Acquire while held returns Acquired.
    SingleInstanceResult Acquire(const char* name);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    // The lock file's path after an Acquire that got as far as choosing it.
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};
