/*
 * Serves read-only settings from a text file in the registry-export format through a few
 * Windows-style registry calls. CSettingsStore::Parse turns the text into a SettingsTree, which
 * maps lower-cased key paths to maps of lower-cased value names. Load reads and parses the file
 * and installs the new tree under m_mutex, while m_reloadMutex keeps two loads from running at
 * once. Current checks the file's identity at most once a second and reloads it when it changed.
 * RegOpenKeyEx returns RegistryKey handles that hold their own tree, so a reload does not change
 * what an open key sees.
 */
#include "platform/settingsstore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/syslogsink.h"
#include "platform/tickcount.h"

namespace {

// The file is checked for changes at most this often.
constexpr DWORD kCheckIntervalMs = 1000;
// A file larger than this is refused whole: settings files are a few kilobytes.
constexpr long long kMaxFileSize = 16ll * 1024 * 1024;
// At most this many problems of one read go to the system log.
constexpr size_t kMaxLoggedProblems = 50;

// Every stored path starts with this lower-cased root; key lines may also give it as "HKLM".
constexpr std::string_view kRootName = "hkey_local_machine";

// ASCII only: bytes outside A-Z, including those of UTF-8 sequences, compare exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Blanks are spaces and tabs; a trailing \r is also dropped, so files with CRLF line ends parse
// the same.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to 8 hex digits and nothing else.
bool ParseHex32(std::string_view s, DWORD* out) {
    // At most 8 digits keeps the value within 32 bits: "ffffffff" parses, and "100000000" fails.
    if (s.empty() || s.size() > 8) return false;
    DWORD v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<DWORD>(d);
    }
    *out = v;
    return true;
}

// A quoted text at the start of s: \\ and \" stand for \ and "; any other backslash is kept as
// it stands. On success s is left after the closing quote.
bool ParseQuoted(std::string_view& s, std::string* out) {
    // On failure s is left as it was, and out may hold part of the text.
    if (s.empty() || s.front() != '"') return false;
    out->clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // A Windows path such as "C:\dir" keeps its backslash as written, while "a\"b" gives a"b.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out->push_back(s[++i]);
        } else {
            out->push_back(c);
        }
    }
    return false;
}

// Comma-separated bytes of one or two hex digits; blanks around them and a final comma are allowed.
bool ParseHexBytes(std::string_view s, std::string* out) {
    out->clear();
    s = Trim(s);
    while (!s.empty()) {
        size_t end = s.find(',');
        std::string_view item = Trim(s.substr(0, end));
        // A three-digit item such as "100" fails rather than being cut to one byte, and an empty
        // item fails, which rejects ",,". A final comma ends the loop with nothing left, and an
        // empty input gives zero bytes.
        if (item.empty() || item.size() > 2) return false;
        int v = 0;
        for (char c : item) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out->push_back(static_cast<char>(v));
        if (end == std::string_view::npos) break;
        s = Trim(s.substr(end + 1));
    }
    return true;
}

// UTF-16LE bytes to UTF-8; false on an odd byte count or a broken surrogate pair.
bool Utf16LeToUtf8(const std::string& in, std::string* out) {
    if (in.size() % 2 != 0) return false;
    out->clear();
    auto unit = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(in[i])) |
               (static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8);
    };
    // Each unit is read low byte first; a high surrogate needs a low one right after it, so the
    // bytes 3D D8 00 DE give U+1F600, written as four UTF-8 bytes.
    for (size_t i = 0; i < in.size(); i += 2) {
        unsigned cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The pair needs four bytes from i, so i + 3 must lie inside the input.
            if (i + 3 >= in.size()) return false;
            const unsigned lo = unit(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// The data after "name"= ; returns an empty text on success, else what is wrong.
std::string ParseData(std::string_view data, bool utf16Hex, SettingsValue* out) {
    // The order of the checks decides the form: a leading quote is text, then the dword:, multi:
    // and hex prefixes, matched without case.
    if (data.empty()) return "no value after '='";
    if (data == "-") return "removing a value is not supported (the store is read-only)";
    if (data.front() == '"') {
        std::string text;
        if (!ParseQuoted(data, &text)) return "text without its closing quote";
        if (!Trim(data).empty()) return "characters after the closing quote";
        out->type = REG_SZ;
        out->data = text;
        // The text is stored with its terminating zero, so "abc" becomes 4 bytes.
        out->data.push_back('\0');
        return {};
    }
    if (StartsWithNoCase(data, "dword:")) {
        DWORD v = 0;
        if (!ParseHex32(Trim(data.substr(6)), &v)) return "dword: needs 1 to 8 hex digits";
        out->type = REG_DWORD;
        // Stored as 4 bytes in host byte order.
        out->data.assign(reinterpret_cast<const char*>(&v), sizeof v);
        return {};
    }
    if (StartsWithNoCase(data, "multi:")) {
        std::string_view rest = Trim(data.substr(6));
        out->type = REG_MULTI_SZ;
        out->data.clear();
        std::string row;
        while (!rest.empty()) {
            if (!ParseQuoted(rest, &row)) return "multi: needs quoted rows separated by commas";
            out->data += row;
            // Each row ends in a zero and the list ends in one more; rows "a","b" give a\0b\0\0,
            // and an empty list gives a single zero.
            out->data.push_back('\0');
            rest = Trim(rest);
            if (rest.empty()) break;
            if (rest.front() != ',') return "multi: rows must be separated by commas";
            rest = Trim(rest.substr(1));
        }
        out->data.push_back('\0');
        return {};
    }
    // "hex:" alone gives REG_BINARY; "hex(n):" takes n, read as hex, as the type.
    if (StartsWithNoCase(data, "hex")) {
        std::string_view rest = data.substr(3);
        DWORD type = REG_BINARY;
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            // "()" gives an empty number, which ParseHex32 rejects.
            if (close == std::string_view::npos || !ParseHex32(rest.substr(1, close - 1), &type))
                return "hex(type): needs a hex type number in parentheses";
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') return "hex value without ':'";
        std::string bytes;
        if (!ParseHexBytes(rest.substr(1), &bytes)) return "hex bytes must be 1-2 hex digits separated by commas";
        out->type = type;
        // Only Version 5.00 files have their text kinds' bytes converted; otherwise the bytes,
        // terminators included, are kept as written.
        if (utf16Hex && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
            if (!Utf16LeToUtf8(bytes, &out->data)) return "text bytes are not valid UTF-16LE";
        } else {
            out->data = std::move(bytes);
        }
        return {};
    }
    return "unknown value form (expected \"text\", dword:, hex:, hex(n): or multi:)";
}

// "[HKEY_LOCAL_MACHINE\a\b]" -> lower-cased full path; an empty text on success, else the fault.
std::string ParseKeyLine(std::string_view line, std::string* path) {
    // The caller passes a non-empty line that starts with '['.
    if (line.back() != ']') return "key line without its closing ']'";
    std::string_view inner = line.substr(1, line.size() - 2);
    if (!inner.empty() && inner.front() == '-') return "removing a key is not supported (the store is read-only)";
    const size_t slash = inner.find('\\');
    std::string_view root = inner.substr(0, slash);
    // The root part compares without case, so [hklm\Software] and [HKEY_LOCAL_MACHINE\SOFTWARE]
    // name the same key.
    if (!EqualsNoCase(root, kRootName) && !EqualsNoCase(root, "HKLM")) return "keys must lie under HKEY_LOCAL_MACHINE";
    *path = std::string(kRootName);
    if (slash == std::string_view::npos) return {};
    std::string_view rest = inner.substr(slash + 1);
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    while (!rest.empty()) {
        const size_t next = rest.find('\\');
        std::string_view part = rest.substr(0, next);
        if (part.empty()) return "empty key name between backslashes";
        path->push_back('\\');
        *path += LowerCopy(part);
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return {};
}

// Adds every ancestor as well, so "hkey_local_machine\a\b" also adds "hkey_local_machine" and
// "hkey_local_machine\a"; try_emplace leaves keys that already hold values untouched.
void AddKeyWithParents(SettingsTree& tree, const std::string& path) {
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
        tree.keys.try_emplace(path.substr(0, at));
    }
    tree.keys.try_emplace(path);
}

// Value map used for the root key when the file defines nothing there; it lives for the whole
// process, so handles may point at it.
const std::unordered_map<std::string, SettingsValue> kNoValues;

}  // namespace

// What an HKEY handle points at: tree keeps the parsed snapshot alive as long as the handle,
// values points into that snapshot, and path is the lower-cased full key path.
struct RegistryKey {
    std::shared_ptr<const SettingsTree> tree;
    const std::unordered_map<std::string, SettingsValue>* values;
    std::string path;
};

SettingsTree CSettingsStore::Parse(std::string_view text, std::string_view fileName,
                                   std::vector<std::string>* problems) {
    SettingsTree tree;
    // Reports read as "file:line: text"; with a null problems vector, Parse reports nothing.
    auto problem = [&](size_t line, const std::string& what) {
        if (!problems) return;
        std::ostringstream s;
        s << fileName << ':' << line << ": " << what;
        problems->push_back(s.str());
    };
    // Either UTF-16 byte-order mark refuses the whole file and leaves the tree empty; a UTF-8 mark
    // is skipped.
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        problem(1, "the file is UTF-16; save it as UTF-8 or ASCII");
        return tree;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    // Good follows a valid key line, Bad a faulty one, and None comes before any key line; values
    // under a Bad key are skipped without more reports.
    enum class Section { None, Good, Bad } section = Section::None;
    std::unordered_map<std::string, SettingsValue>* values = nullptr;
    bool seenContent = false;
    bool utf16Hex = false;  // "Version 5.00" exports write the text kinds' hex bytes as UTF-16LE

    size_t lineNo = 0;
    size_t pos = 0;
    // Returns false once pos passes the end; a last line without \n is still returned.
    auto nextLine = [&](std::string_view* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        return true;
    };

    std::string_view raw;
    while (nextLine(&raw)) {
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        // The entry's first line, kept for reports even after continuation lines move lineNo on.
        const size_t firstLine = lineNo;
        // Only the first non-blank, non-comment line may be a header; a header later in the file
        // is reported as neither a key line nor a value line.
        if (!seenContent) {
            seenContent = true;
            if (line == "REGEDIT4") continue;
            if (line == "Windows Registry Editor Version 5.00") {
                utf16Hex = true;
                continue;
            }
        }
        if (line.front() == '[') {
            std::string path;
            std::string fault = ParseKeyLine(line, &path);
            if (!fault.empty()) {
                problem(firstLine, fault + "; its values are skipped");
                section = Section::Bad;
                values = nullptr;
                continue;
            }
            AddKeyWithParents(tree, path);
            // operator[] reuses the map for a path, so a key given twice merges its values, and
            // later values replace earlier ones of the same name.
            values = &tree.keys[path];
            section = Section::Good;
            continue;
        }
        if (line.front() != '"' && line.front() != '@') {
            problem(firstLine, "not a [key] line nor a \"name\"=value line");
            continue;
        }
        std::string name;
        std::string_view rest = line;
        // @ names the key's default value, stored under the empty name.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!ParseQuoted(rest, &name)) {
            problem(firstLine, "value name without its closing quote");
            continue;
        }
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=') {
            problem(firstLine, "missing '=' after the value name");
            continue;
        }
        std::string data(Trim(rest.substr(1)));
        // hex and multi values may continue over several lines, each but the last ending in '\'.
        if (StartsWithNoCase(data, "hex") || StartsWithNoCase(data, "multi:")) {
            std::string_view more;
            // A continuation mark on the file's last line just ends the value.
            while (!data.empty() && data.back() == '\\') {
                data.pop_back();
                if (!nextLine(&more)) break;
                data += Trim(more);
            }
        }
        // Continuation lines are read before these checks so that they are never taken as entries
        // of their own.
        if (section == Section::Bad) continue;  // reported once, at its key line
        if (section == Section::None) {
            problem(firstLine, "value before any [key] line");
            continue;
        }
        SettingsValue value;
        std::string fault = ParseData(data, utf16Hex, &value);
        if (!fault.empty()) {
            problem(firstLine, fault);
            continue;
        }
        (*values)[LowerCopy(name)] = std::move(value);
    }
    return tree;
}

// rootPath must already be lower-cased; subKey is lower-cased and loses trailing backslashes, so
// "Software\App\" gives "hkey_local_machine\software\app". A null or empty subKey gives the root
// path.
std::string CSettingsStore::KeyPath(std::string_view rootPath, const char* subKey) {
    std::string path(rootPath);
    if (!subKey) return path;
    std::string_view sub(subKey);
    while (!sub.empty() && sub.back() == '\\') sub.remove_suffix(1);
    if (sub.empty()) return path;
    path.push_back('\\');
    path += LowerCopy(sub);
    return path;
}

CSettingsStore& CSettingsStore::Instance() {
    // Never destroyed: threads that still read settings while the process exits find it intact.
    static CSettingsStore* const store = new CSettingsStore;
    return *store;
}

CSettingsStore::CSettingsStore() {
    // The reload lock is held for the first load, as Load requires.
    std::unique_lock<std::mutex> reload(m_reloadMutex);
    Load(reload);
}

// Reloads at once, under the reload lock, so it cannot run at the same time as a reload started by
// Current.
void CSettingsStore::UseFile(const std::string& path) {
    std::unique_lock<std::mutex> reload(m_reloadMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path;
    }
    Load(reload);
}

// Records mtime to the nanosecond, size, inode and device, which Current compares to spot a
// changed or replaced file.
CSettingsStore::FileIdentity CSettingsStore::Identify(const std::string& path) {
    FileIdentity id;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    id.size = static_cast<long long>(st.st_size);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.device = static_cast<unsigned long long>(st.st_dev);
    return id;
}

void CSettingsStore::Load(std::unique_lock<std::mutex>& /*reloadLock held*/) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        path = m_path;
    }
    bool named = true;  // by the caller or the environment: a missing file is worth a report
    if (path.empty()) {
        // An unset or empty variable falls back to the default path, whose absence is not
        // reported.
        const char* env = std::getenv(SETTINGS_FILE_ENV);
        named = env && *env;
        path = named ? env : SETTINGS_FILE_DEFAULT;
    }

    // Identified before reading: a write that lands during the read changes the identity again,
    // and the next check reads the file once more.
    const FileIdentity id = Identify(path);
    std::vector<std::string> problems;
    auto tree = std::make_shared<SettingsTree>();
    if (id.exists) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            problems.push_back(path + ": cannot be read: " + std::strerror(errno));
        } else if (id.size > kMaxFileSize) {
            problems.push_back(path + ": larger than " + std::to_string(kMaxFileSize) + " bytes; not read");
        } else {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            *tree = Parse(text, path, &problems);
        }
    } else if (named) {
        problems.push_back(path + ": no such file; every setting takes its default");
    }

    {
        // Tree, path, problems and identity change together under m_mutex, so readers never see a
        // tree paired with another file's identity.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tree = std::move(tree);
        m_resolvedPath = path;
        m_problems = problems;
        m_identity = id;
        // Starts a new one-second window before the next check.
        m_lastCheck = GetTickCount();
    }
    // Logging happens after m_mutex is released; 73 problems log 50 lines plus "23 more problems".
    for (size_t i = 0; i < problems.size() && i < kMaxLoggedProblems; ++i) {
        SyslogWrite("SettingsStore", SYSLOG_WARNING, problems[i].c_str());
    }
    if (problems.size() > kMaxLoggedProblems) {
        const std::string more = path + ": " + std::to_string(problems.size() - kMaxLoggedProblems) + " more problems";
        SyslogWrite("SettingsStore", SYSLOG_WARNING, more.c_str());
    }
}

std::shared_ptr<const SettingsTree> CSettingsStore::Current() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Fast path: within a second of the last check, the current tree is returned after taking
        // only m_mutex.
        if (TickElapsed(GetTickCount(), m_lastCheck) < kCheckIntervalMs) return m_tree;
    }
    // try_to_lock: while another thread is loading, callers return the tree they can already see
    // instead of waiting.
    std::unique_lock<std::mutex> reload(m_reloadMutex, std::try_to_lock);
    if (reload.owns_lock()) {
        std::string path;
        bool due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const DWORD now = GetTickCount();
            // Checked again under the lock because another thread may have just checked;
            // m_lastCheck moves forward before the slower stat, so other callers take the fast
            // path meanwhile.
            due = TickElapsed(now, m_lastCheck) >= kCheckIntervalMs;
            if (due) m_lastCheck = now;
            path = m_resolvedPath;
        }
        // m_identity is read without m_mutex here; it changes only in Load, which needs the reload
        // lock this thread holds.
        if (due && !(Identify(path) == m_identity)) Load(reload);
    }
    // Returns the newest tree, which may be one that a concurrent load has just installed.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tree;
}

std::string CSettingsStore::FilePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resolvedPath;
}

std::vector<std::string> CSettingsStore::LastProblems() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
}

namespace {

// Rights that would change the store.
constexpr DWORD kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x0020 /*create link*/ | 0x00010000 /*delete*/ |
                               0x00040000 /*write DAC*/ | 0x00080000 /*write owner*/;

}  // namespace

// Any write right gives ERROR_ACCESS_DENIED before any lookup. A missing key gives
// ERROR_FILE_NOT_FOUND, except the root itself, which opens with no values even in an empty tree.
LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD /*options*/, DWORD access, HKEY* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    if (!root) return ERROR_INVALID_HANDLE;
    if (access & kWriteRights) return ERROR_ACCESS_DENIED;
    std::shared_ptr<const SettingsTree> tree;
    std::string path;
    // Opening under HKEY_LOCAL_MACHINE takes the newest tree; opening under a handle stays in that
    // handle's snapshot, so a subkey always comes from the same tree as its parent.
    if (root == HKEY_LOCAL_MACHINE) {
        tree = CSettingsStore::Instance().Current();
        path = CSettingsStore::KeyPath(kRootName, subKey);
    } else {
        tree = root->tree;
        path = CSettingsStore::KeyPath(root->path, subKey);
    }
    const std::unordered_map<std::string, SettingsValue>* values = &kNoValues;
    auto it = tree->keys.find(path);
    if (it != tree->keys.end()) {
        values = &it->second;
    } else if (path != kRootName) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The handle shares ownership of the tree; RegCloseKey deletes it.
    auto* key = new (std::nothrow) RegistryKey{std::move(tree), values, std::move(path)};
    if (!key) return ERROR_NOT_ENOUGH_MEMORY;
    *out = key;
    return ERROR_SUCCESS;
}

// With data null, only *size is set to the byte count. With a buffer too small, *size receives the
// needed count and the call returns ERROR_MORE_DATA. A null valueName queries the default value.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data, DWORD* size) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const SettingsTree> rootTree;
    const std::unordered_map<std::string, SettingsValue>* values;
    if (key == HKEY_LOCAL_MACHINE) {
        // Used directly, HKEY_LOCAL_MACHINE reads the newest tree; rootTree keeps that tree alive
        // while values points into it.
        rootTree = CSettingsStore::Instance().Current();
        auto it = rootTree->keys.find(std::string(kRootName));
        values = it != rootTree->keys.end() ? &it->second : &kNoValues;
    } else {
        values = key->values;
    }
    auto it = values->find(LowerCopy(valueName ? valueName : ""));
    if (it == values->end()) return ERROR_FILE_NOT_FOUND;
    const SettingsValue& v = it->second;
    if (type) *type = v.type;
    // For example, the text "abc" needs 4 bytes, a dword needs 4, and the multi list "a","b" needs
    // 5.
    const DWORD needed = static_cast<DWORD>(v.data.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        // The value's bytes as stored: a text value already holds its own terminator.
        std::memcpy(data, v.data.data(), needed);  // NOLINT(bugprone-not-null-terminated-result)
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* /*valueName*/, DWORD /*reserved*/, DWORD /*type*/, const BYTE* /*data*/,
                   DWORD /*size*/) {
    // Every write is refused: ERROR_ACCESS_DENIED for any handle, ERROR_INVALID_HANDLE for null.
    return key ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
}

LONG RegCloseKey(HKEY key) {
    if (!key) return ERROR_INVALID_HANDLE;
    // HKEY_LOCAL_MACHINE was not allocated by RegOpenKeyEx, so it is never deleted.
    if (key != HKEY_LOCAL_MACHINE) delete key;
    return ERROR_SUCCESS;
}
