// The settings store that stands in for the registry: a text file in the registry's export
// format, held in memory and answered through the registry's open / query / close calls.
//
// The file (see README, "Settings store") is read at the first query and again when its
// modification time changes; that is checked at most once a second, so a value added while the
// program runs is seen within about a second, and a query never touches the file itself. The
// store is read-only: the write calls answer ERROR_ACCESS_DENIED. Key and value names are
// matched without regard to ASCII case, as the registry matches them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/winerror.h"
#include "platform/wintypes.h"

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Access rights of RegOpenKeyEx; any right other than reading is refused.
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_NOTIFY = 0x0010;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;

struct RegistryKey;  // an open key
using HKEY = RegistryKey*;
// The one root key the store holds.
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Opens root\subKey (subKey NULL or "" opens root again). Missing key: ERROR_FILE_NOT_FOUND;
// write access: ERROR_ACCESS_DENIED. The key is closed with RegCloseKey.
LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* out);
// Queries a value (name NULL or "" is the key's default value). type and size may be NULL.
// data NULL: *size receives the data size. Otherwise *size is the buffer size on entry and the
// data size on return; a buffer that is too small gives ERROR_MORE_DATA and no data.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// Read-only store: ERROR_ACCESS_DENIED.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegCloseKey(HKEY key);

// The environment variable that names the settings file, and the file used when it is unset.
inline constexpr const char* SETTINGS_FILE_ENV = "VOIPTESTER_REGISTRY";
inline constexpr const char* SETTINGS_FILE_DEFAULT = "/etc/voiptester/registry.reg";

struct SettingsValue {
    DWORD type = REG_NONE;
    std::string data;  // the value's bytes as the registry returns them (texts NUL-terminated)
};

// Keys by full path (root name included) and values by name, both lower-cased.
struct SettingsTree {
    std::unordered_map<std::string, std::unordered_map<std::string, SettingsValue>> keys;
};

class CSettingsStore {
public:
    // The process-wide store, reading the file named by SETTINGS_FILE_ENV or the default.
    static CSettingsStore& Instance();

    // Switches to another file and reads it at once; an empty path goes back to the file that
    // SETTINGS_FILE_ENV or the default names.
    void UseFile(const std::string& path);

    // The values as last read, re-reading the file first when the periodic check finds that it
    // changed.
    std::shared_ptr<const SettingsTree> Current();

    // Problems found by the last read: one "file:line: text" each.
    std::vector<std::string> LastProblems() const;
    // The file last read.
    std::string FilePath() const;

    // The file parser: every good line goes into the tree; every bad one is skipped and
    // described in problems.
    static SettingsTree Parse(std::string_view text, std::string_view fileName, std::vector<std::string>* problems);

    // Lower-cased key path of root\subKey ("" when root is not a key the store knows).
    static std::string KeyPath(std::string_view rootPath, const char* subKey);

private:
    CSettingsStore();
    void Load(std::unique_lock<std::mutex>& reloadLock);

    struct FileIdentity {
        bool exists = false;
        long long mtimeNs = 0;
        long long size = 0;
        unsigned long long inode = 0;
        unsigned long long device = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity Identify(const std::string& path);

    mutable std::mutex m_mutex;  // guards the fields below except during a re-read's parse
    std::string m_path;          // as given to UseFile; empty: from the environment or the default
    std::string m_resolvedPath;  // the file last read
    std::shared_ptr<const SettingsTree> m_tree;
    std::vector<std::string> m_problems;
    FileIdentity m_identity;
    DWORD m_lastCheck = 0;
    std::mutex m_reloadMutex;  // one thread checks and re-reads; the others keep the old tree
};
