/*
 * Opens files with fopen-style modes but refuses a symbolic link as the last path part, and
 * removes directory entries. OpenFileNoFollow turns a small set of modes into open flags and wraps
 * the descriptor in a stdio stream. OpenRegularFileForReading also rejects anything but a regular
 * file before wrapping it.
 */
#include "platform/nofollowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

std::FILE* OpenFileNoFollow(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    int flags = O_NOFOLLOW | O_CLOEXEC;
    const char* fmode = nullptr;
    // Only r, a and w, each with or without b, are accepted; "r+" or any other mode returns
    // nullptr, and the stream is always opened in the binary form.
    if (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0) {
        flags |= O_RDONLY;
        fmode = "rb";
    } else if (std::strcmp(mode, "ab") == 0 || std::strcmp(mode, "a") == 0) {
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        fmode = "ab";
    } else if (std::strcmp(mode, "wb") == 0 || std::strcmp(mode, "w") == 0) {
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        fmode = "wb";
    } else {
        return nullptr;
    }
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, fmode);
    if (!f) ::close(fd);
    return f;
}

std::FILE* OpenRegularFileForReading(const char* path) {
    if (!path) return nullptr;
    // Without blocking: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    // flags is -1 after a failed fstat or for a non-regular file, and both cases go to the close
    // below; otherwise O_NONBLOCK is cleared so reads on the stream block as usual.
    const int flags = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

bool RemoveFileEntry(const char* path) { return path && ::unlink(path) == 0; }

}  // namespace platform
