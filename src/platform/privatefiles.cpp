/*
 * Creates owner-only files and folders, and inspects entries without following symbolic links.
 * IsFolder and IsRegularFile use lstat, so a link to a folder is neither. CreatePrivateFolder and
 * CreatePrivateFile use modes 0700 and 0600. ListRegularFiles reads a folder through one
 * descriptor opened with O_NOFOLLOW.
 */
#include "platform/privatefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool LstatMode(const char* path, mode_t kind) {
    struct stat st;
    return path && ::lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

bool IsFolder(const char* path) { return LstatMode(path, S_IFDIR); }

bool IsRegularFile(const char* path) { return LstatMode(path, S_IFREG); }

bool CreatePrivateFolder(const char* path) {
    if (!path || !*path) return false;
    // A path that already exists passes only if lstat shows it is a real folder; its mode is left
    // as it is.
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    return IsFolder(path);
}

std::FILE* CreatePrivateFile(const char* path) {
    if (!path || !*path) return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

bool ReplaceFileWith(const char* to, const char* from) { return to && from && ::rename(from, to) == 0; }

bool ListRegularFiles(const char* folder, std::vector<std::string>* names) {
    names->clear();
    if (!folder) return false;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        // Each entry is checked against the open folder's descriptor without following links, so
        // links, subfolders and other kinds are left out.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names->push_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace platform
