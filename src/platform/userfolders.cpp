/*
 * Finds three per-user folders on a POSIX system: a data folder, a documents folder and a runtime
 * folder. Each uses an XDG environment variable when it holds an absolute path, or falls back to
 * the home folder. The home folder comes from $HOME, or failing that from the password entry of
 * the current user. Only the data folder is created when it is missing, with mode 0700 for each
 * level made. The documents folder is looked up in the xdg-user-dirs file, then in
 * $HOME/Documents, and finally falls back to home itself. Each public function clears its output
 * first and returns false when no folder can be found.
 */
#include "platform/userfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only values starting with '/' count, so an unset, empty or relative variable falls through to
// the caller's default. Trailing slashes are trimmed but a lone "/" is kept, for example
// "/home/a//" becomes "/home/a".
bool AbsoluteEnv(const char* name, std::string* out) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return false;
    *out = v;
    while (out->size() > 1 && out->back() == '/') out->pop_back();
    return true;
}

bool HomeFolder(std::string* out) {
    if (AbsoluteEnv("HOME", out)) return true;
    // No $HOME (a service, a stripped environment): the account's home from the password file.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and then 16384 bytes are used. If the
    // entry does not fit, getpwuid_r fails and no home is reported.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return false;
    *out = found->pw_dir;
    return true;
}

// mkdir -p with mode 0700 for the folders it makes.
bool MakeFolders(const std::string& path) {
    if (IsDirectory(path)) return true;
    // Each prefix that ends just before a '/' is created, and then the whole path. For "/a/b" this
    // tries "/a" and then "/a/b". Starting at 1 skips the root, and EEXIST is accepted for levels
    // that already exist.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // A prefix that exists as a file also gives EEXIST, so this final check is what rejects a path
    // that is not a directory.
    return IsDirectory(path);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" as xdg-user-dirs writes it: a quoted value that may
// start with $HOME; anything else in the line is not understood and ignored.
bool DocumentsFromUserDirs(const std::string& home, std::string* out) {
    std::string config;
    if (!AbsoluteEnv("XDG_CONFIG_HOME", &config)) config = home + "/.config";
    std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (!f) return false;
    char line[4096];
    bool found = false;
    // Reading stops at the first matching line that names an existing directory. Lines that name a
    // missing folder are passed over.
    while (!found && std::fgets(line, sizeof(line), f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        static const char kKey[] = "XDG_DOCUMENTS_DIR=\"";
        if (std::strncmp(p, kKey, sizeof(kKey) - 1) != 0) continue;
        p += sizeof(kKey) - 1;
        const char* end = std::strchr(p, '"');
        if (!end) continue;
        std::string value(p, end);
        // "$HOME" is expanded only when it stands alone or is followed by '/'. "$HOMEX/y" is not
        // expanded and is then rejected as not absolute.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (IsDirectory(value)) {
            *out = value;
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

}  // namespace

bool GetUserDataFolder(std::string* path) {
    if (!path) return false;
    path->clear();
    std::string folder;
    if (!AbsoluteEnv("XDG_DATA_HOME", &folder)) {
        std::string home;
        if (!HomeFolder(&home)) return false;
        folder = home + "/.local/share";
    }
    if (!MakeFolders(folder)) return false;
    *path = folder;
    return true;
}

bool GetUserDocumentsFolder(std::string* path) {
    if (!path) return false;
    path->clear();
    std::string home;
    if (!HomeFolder(&home)) return false;
    if (DocumentsFromUserDirs(home, path)) return true;
    *path = IsDirectory(home + "/Documents") ? home + "/Documents" : home;
    return true;
}

bool GetUserRuntimeFolder(std::string* path) {
    if (!path) return false;
    path->clear();
    std::string folder;
    // The runtime folder is never created and has no default. It is reported only when the
    // variable names an existing directory.
    if (!AbsoluteEnv("XDG_RUNTIME_DIR", &folder) || !IsDirectory(folder)) return false;
    *path = folder;
    return true;
}
