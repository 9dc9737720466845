// Opening files that live in folders other users may write to: the final path component is
// never followed when it is a symbolic link, so a planted link cannot redirect our writes.
#pragma once

#include <cstdio>

namespace platform {

// Like fopen with the modes "rb", "r", "ab", "a", "wb", "w"; returns NULL when the path is a
// symbolic link, when the mode is not one of those, or when the open fails. Created files get
// mode 0644 less the umask.
std::FILE* OpenFileNoFollow(const char* path, const char* mode);

// Opens a regular file for reading ("rb"); NULL, without waiting, when the path is a symbolic
// link, a FIFO, a device, a folder or anything else that is not a regular file.
std::FILE* OpenRegularFileForReading(const char* path);

// Removes the directory entry itself (a link is removed, never its target). True on success.
bool RemoveFileEntry(const char* path);

}  // namespace platform
