#include "platform/appendonlyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

// write() until everything is written or a call fails; the bytes written.
std::size_t WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the folder's entries durable (a new name in it).
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

CreateWholeResult LinkResult(int error) {
    return error == EEXIST ? CreateWholeResult::Exists : CreateWholeResult::Failed;
}

// Writes the content into an unnamed file of the folder and links it under path.
bool CreateThroughUnnamedFile(const std::string& folder, const char* path, const void* data, std::size_t size,
                              CreateWholeResult* result) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;  // the file system has no unnamed files: the caller tries another way
    bool ok = WriteAll(fd, data, size) == size && ::fdatasync(fd) == 0;
    if (ok) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == ENOENT) return false;  // no /proc: the caller tries another way
            *result = LinkResult(error);
            return true;
        }
    }
    ::close(fd);
    *result = ok ? CreateWholeResult::Created : CreateWholeResult::Failed;
    return true;
}

// Writes the content into a named temporary file beside path and links it under path. The file
// keeps the temporary file's mode, readable by its owner only.
CreateWholeResult CreateThroughNamedFile(const char* path, const void* data, std::size_t size) {
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return CreateWholeResult::Failed;
    CreateWholeResult result = CreateWholeResult::Failed;
    if (WriteAll(fd, data, size) == size && ::fdatasync(fd) == 0)
        result = ::link(temp.c_str(), path) == 0 ? CreateWholeResult::Created : LinkResult(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return result;
}

}  // namespace

CAppendOnlyFile::~CAppendOnlyFile() { Close(); }

bool CAppendOnlyFile::Open(const char* path, bool* missing) {
    Close();
    if (missing) *missing = false;
    if (!path || !*path) return false;
    // Without blocking: a FIFO or a device in the log's place would otherwise hold the open until
    // some reader turns up, and it is refused right after anyway.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CAppendOnlyFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

long long CAppendOnlyFile::Size() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool CAppendOnlyFile::Truncate(long long size) {
    if (m_fd < 0 || size < 0) return false;
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool CAppendOnlyFile::Append(const void* data, std::size_t size) {
    if (m_fd < 0) return false;
    if (size == 0) return true;
    const long long before = Size();
    if (before < 0) return false;
    // One call: a record that fits one write reaches the file whole or, when the system takes
    // only part of it (a full disk, a fatal signal between two pages), is cut off again below.
    const ssize_t n = ::write(m_fd, data, size);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n > 0 || Size() > before) Truncate(before);
    return false;
}

bool CAppendOnlyFile::SyncData() { return m_fd >= 0 && ::fdatasync(m_fd) == 0; }

CreateWholeResult CreateFileWhole(const char* path, const void* data, std::size_t size) {
    if (!path || !*path) return CreateWholeResult::Failed;
    const std::string folder = FolderOf(path);
    CreateWholeResult result = CreateWholeResult::Failed;
    if (!CreateThroughUnnamedFile(folder, path, data, size, &result)) result = CreateThroughNamedFile(path, data, size);
    if (result == CreateWholeResult::Created) SyncFolder(folder);
    return result;
}

}  // namespace platform
