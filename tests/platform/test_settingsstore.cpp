/*
 * Tests the settings store, which parses registry-export text into a tree of lowercased key paths
 * holding typed raw values, and answers RegOpenKeyEx and RegQueryValueEx from that tree without
 * allowing writes. The parse tests call CSettingsStore::Parse directly and check each value's type
 * and bytes and the per-line problem messages. The file tests point the process-wide store at a
 * private file with UseFile, then query it through the registry calls. A test tick clock decides
 * when the store checks the file again, and the last test has readers querying on several threads
 * while new versions of the file are read in.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settingsstore.h"
#include "platform/tickcount.h"

namespace {

namespace fs = std::filesystem;

// A settings file of its own per test, put back to "no file" afterwards.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The name combines the process id and the test name, so runs in parallel processes and
        // different tests in one run each get their own folder.
        m_dir = fs::temp_directory_path() / ("settings-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        m_path = (m_dir / "registry.reg").string();
    }
    void TearDown() override {
        // The store is one shared instance, so leaving it on m_path would carry this test's tree
        // into the next test; the file named here is inside m_dir, which is removed next, so it
        // stays missing.
        CSettingsStore::Instance().UseFile((m_dir / "absent.reg").string());
        fs::remove_all(m_dir);
    }
    // Replaced by rename, as an editor that saves safely does.
    void Write(const std::string& text) {
        const std::string tmp = m_path + ".new";
        std::ofstream(tmp, std::ios::binary) << text;
        // The rename swaps the whole file in one step, so a reload sees either the old text or the
        // new text and never a half-written one; the concurrency test depends on this.
        fs::rename(tmp, m_path);
    }
    void Use(const std::string& text) {
        Write(text);
        // UseFile reads the file at once: the tests query right after Use without advancing the
        // clock and find the values.
        CSettingsStore::Instance().UseFile(m_path);
    }

    fs::path m_dir;
    std::string m_path;
};

// Matching is exact, so callers must pass the lowercased key path and value name that Parse
// stores; nullptr when either the key or the name is missing.
const SettingsValue* Find(const SettingsTree& tree, const std::string& key, const std::string& name) {
    auto k = tree.keys.find(key);
    if (k == tree.keys.end()) return nullptr;
    auto v = k->second.find(name);
    return v == k->second.end() ? nullptr : &v->second;
}

// Each int is narrowed to char, so 0xff becomes the byte with all bits set; this gives the
// little-endian dword and binary expectations.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

TEST(SettingsParse, GoodLinesEveryForm) {
    const char* text =
        "REGEDIT4\r\n"
        "; comment\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\Comp\\CurrentVersion]\n"
        "\"Text\"=\"a \\\"quoted\\\" \\\\ back\"\n"
        "\"Path\"=\"C:\\dir\"\n"
        "\"Num\"=dword:0000001f\n"
        "  \"Spaced\" = dword:FFFFFFFF  \n"
        "@=\"default value\"\n"
        "\"Expand\"=hex(2):25,41,25,00\n"
        "\"Multi\"=hex(7):61,00,62,2c,63,00,\\\n"
        "    00\n"
        "\"Rows\"=multi:\"x\", \"y,z\",\\\n"
        "  \"\"\n"
        "\"NoRows\"=multi:\n"
        "\"Bin\"=hex:01,ff\n"
        "\"Utf8\"=\"gr\xC3\xBC\xC3\x9F\"\n"
        "[hklm\\software\\Ostrand\\Comp.trunk\\CurrentVersion\\]\n"
        "\"NUM\"=dword:1\n";
    std::vector<std::string> problems;
    SettingsTree t = CSettingsStore::Parse(text, "f.reg", &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    // Keys are stored lowercased, so the mixed-case section header is found under this lowercase
    // path.
    const std::string key = "hkey_local_machine\\software\\ostrand\\comp\\currentversion";
    // Expected data is the stored byte form: strings keep their terminating NUL, a dword is four
    // little-endian bytes (dword:0000001f gives 1f 00 00 00), and each multi: row ends in a NUL
    // followed by one closing NUL, so "x", "y,z", "" gives 8 bytes and an empty multi: gives a
    // single NUL. In this REGEDIT4 text the hex(7) bytes are kept exactly as written.
    struct {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"text", REG_SZ, std::string("a \"quoted\" \\ back") + '\0'},
        {"path", REG_SZ, std::string("C:\\dir") + '\0'},
        {"num", REG_DWORD, Bytes({0x1f, 0, 0, 0})},
        {"spaced", REG_DWORD, Bytes({0xff, 0xff, 0xff, 0xff})},
        {"", REG_SZ, std::string("default value") + '\0'},
        {"expand", REG_EXPAND_SZ, std::string("%A%") + '\0'},
        {"multi", REG_MULTI_SZ, std::string("a\0b,c\0\0", 7)},
        {"rows", REG_MULTI_SZ, std::string("x\0y,z\0\0\0", 8)},
        {"norows", REG_MULTI_SZ, std::string(1, '\0')},
        {"bin", REG_BINARY, Bytes({1, 0xff})},
        {"utf8", REG_SZ, std::string("gr\xC3\xBC\xC3\x9F") + '\0'},
    };
    for (const auto& c : cases) {
        const SettingsValue* v = Find(t, key, c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->type, c.type) << c.name;
        EXPECT_EQ(v->data, c.data) << c.name;
    }
    // The second header uses the short hive name, other letter case and a trailing backslash, yet
    // maps to the full lowercased path; dword:1 is widened to four bytes.
    const SettingsValue* trunk = Find(t, "hkey_local_machine\\software\\ostrand\\comp.trunk\\currentversion", "num");
    ASSERT_NE(trunk, nullptr);
    EXPECT_EQ(trunk->data, Bytes({1, 0, 0, 0}));
    // Parents of a key exist, as they do in the registry.
    EXPECT_TRUE(t.keys.count("hkey_local_machine\\software\\ostrand"));
}

TEST(SettingsParse, BadLinesAreReportedWithLineAndSkipped) {
    const char* text =
        "\"Early\"=dword:1\n"             // 1: before any key
        "[HKEY_LOCAL_MACHINE\\K]\n"       // 2
        "\"Good1\"=dword:2\n"             // 3
        "\"TooLong\"=dword:123456789\n"   // 4
        "\"BadHex\"=dword:xyz\n"          // 5
        "\"Open\"=\"no end\n"             // 6
        "\"Trailing\"=\"x\" y\n"          // 7
        "\"NoEq\" dword:1\n"              // 8
        "\"Bytes\"=hex:1,2g\n"            // 9
        "\"Big\"=hex:100\n"               // 10
        "\"Del\"=-\n"                     // 11
        "\"What\"=word:1\n"               // 12
        "garbage\n"                       // 13
        "\"Rows\"=multi:\"a\" \"b\"\n"    // 14
        "[HKEY_CURRENT_USER\\Other]\n"    // 15
        "\"Hidden\"=dword:1\n"            // 16: skipped with its key
        "[-HKEY_LOCAL_MACHINE\\K]\n"      // 17
        "[HKEY_LOCAL_MACHINE\\K\\\\X]\n"  // 18
        "[HKEY_LOCAL_MACHINE\\K\n"        // 19
        "[HKEY_LOCAL_MACHINE\\K]\n"       // 20
        "\"Good2\"=\"ok\"\n"              // 21
        "REGEDIT4\n";                     // 22: header only at the top
    std::vector<std::string> problems;
    SettingsTree t = CSettingsStore::Parse(text, "bad.reg", &problems);
    std::vector<int> lines;
    for (const auto& p : problems) {
        ASSERT_EQ(p.rfind("bad.reg:", 0), 0u) << p;
        // Each message starts with "bad.reg:" and the line number; atoi at offset 8 reads that
        // number and stops at the colon that follows it.
        lines.push_back(std::atoi(p.c_str() + 8));
    }
    EXPECT_EQ(lines, (std::vector<int>{1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 22}));
    const std::string key = "hkey_local_machine\\k";
    ASSERT_TRUE(t.keys.count(key));
    // The second [HKEY_LOCAL_MACHINE\K] section adds to the same key instead of replacing it, so
    // Good1 and Good2 both remain.
    EXPECT_EQ(t.keys.at(key).size(), 2u);  // Good1 and Good2 only
    EXPECT_NE(Find(t, key, "good1"), nullptr);
    EXPECT_NE(Find(t, key, "good2"), nullptr);
}

TEST(SettingsParse, UnicodeExportsAndEncodings) {
    // A "Version 5.00" export writes the text kinds' hex bytes as UTF-16LE.
    const char* v5 =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\K]\n"
        "\"M\"=hex(7):61,00,fc,00,00,00,3d,d8,00,de,00,00,00,00\n"  // "a\u00fc", U+1F600
        "\"Odd\"=hex(7):61,00,00\n"
        "\"Raw\"=hex:61,00\n";
    std::vector<std::string> problems;
    SettingsTree t = CSettingsStore::Parse(v5, "v5.reg", &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("v5.reg:4:", 0), 0u);
    // In a version 5.00 export the hex(7) bytes are read as UTF-16LE and stored as UTF-8: the
    // surrogate pair becomes one four-byte sequence and the NUL separators are kept. Plain hex:
    // bytes stay unchanged.
    EXPECT_EQ(Find(t, "hkey_local_machine\\k", "m")->data, std::string("a\xC3\xBC\0\xF0\x9F\x98\x80\0\0", 10));
    EXPECT_EQ(Find(t, "hkey_local_machine\\k", "raw")->data, std::string("a\0", 2));

    problems.clear();
    // A leading UTF-8 byte order mark is skipped, and the short hive name HKLM is accepted.
    t = CSettingsStore::Parse("\xEF\xBB\xBF[HKLM\\K]\n\"A\"=dword:1\n", "bom.reg", &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_NE(Find(t, "hkey_local_machine\\k", "a"), nullptr);

    problems.clear();
    // The explicit length 6 keeps the embedded NULs. Text that starts with a UTF-16 byte order
    // mark is refused as a whole: one problem and no keys.
    t = CSettingsStore::Parse(std::string("\xFF\xFE[\0H\0", 6), "u16.reg", &problems);
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_TRUE(t.keys.empty());
}

TEST(SettingsParse, DocumentedExampleHasNoProblems) {
    // The file is read in binary mode, so its line endings reach Parse exactly as written.
    std::ifstream in(std::string(VQ_TESTDATA) + "/settings/example.reg", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> problems;
    SettingsTree t = CSettingsStore::Parse(text, "example.reg", &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(Find(t, "hkey_local_machine\\software\\ostrand\\sipcontroller", "siptrunks")->data,
              std::string("trunk1\0trunk2\0\0", 15));
    EXPECT_EQ(Find(t, "hkey_local_machine\\software\\ostrand\\sipcontroller.trunk1", "sipproxyserverlist")->data,
              std::string("10.0.0.1\0"
                          "10.0.0.2\0\0",
                          19));
}

TEST_F(SettingsFile, QueriesAnswerAsTheRegistry) {
    Use("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SIPController.trunk1\\CurrentVersion]\n"
        "\"Num\"=dword:000001f4\n"
        "\"Text\"=\"hello\"\n");
    HKEY key = nullptr;
    // Every path component is compared without regard to case; this spelling of the trunk key
    // differs from the file's.
    ASSERT_EQ(
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand\\sipcontroller.TRUNK1\\CurrentVersion", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // Type and size without data, then the data.
    ASSERT_EQ(RegQueryValueEx(key, "text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The size of a REG_SZ includes its terminating NUL: five characters of "hello" plus one makes
    // 6.
    EXPECT_EQ(size, 6u);
    char buf[16] = {};
    size = 3;
    // A buffer that is too small gets ERROR_MORE_DATA and the required size back, and no bytes are
    // written into it.
    EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buf[0], '\0');  // nothing copied
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueEx(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "hello");
    DWORD num = 0;
    size = sizeof num;
    ASSERT_EQ(RegQueryValueEx(key, "NUM", nullptr, &type, reinterpret_cast<BYTE*>(&num), &size), ERROR_SUCCESS);
    // dword:000001f4 is 500.
    EXPECT_EQ(num, 500u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
    // Read-only.
    EXPECT_EQ(RegSetValueEx(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand\\SIPController\\CurrentVersion", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    // Asking for write access is refused even for a key that exists.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand", 0, KEY_WRITE, &other), ERROR_ACCESS_DENIED);
    // A parent key exists; a key opened relative to it reaches the child.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand", 0, KEY_READ, &other), ERROR_SUCCESS);
    HKEY child = nullptr;
    EXPECT_EQ(RegOpenKeyEx(other, "SIPController.trunk1\\CurrentVersion", 0, KEY_READ, &child), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(nullptr, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SettingsFile, ReReadWhenTheFileChanges) {
    CTestTickClock clock(1000);
    Use("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:1\n");
    auto query = [](const char* name, DWORD* out) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) return rc;
        DWORD size = sizeof *out;
        rc = RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
        RegCloseKey(key);
        return rc;
    };
    DWORD v = 0;
    EXPECT_EQ(query("A", &v), ERROR_SUCCESS);
    EXPECT_EQ(query("B", &v), ERROR_FILE_NOT_FOUND);

    Write("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:1\n\"B\"=dword:2\nbad line\n");
    // The store checks the file again only after 1000 ticks since the last check: at 999 the old
    // tree still answers, and at exactly 1000 the new file is read.
    clock.Advance(999);
    EXPECT_EQ(query("B", &v), ERROR_FILE_NOT_FOUND);  // not checked yet: answered from memory
    clock.Advance(1);
    EXPECT_EQ(query("B", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(CSettingsStore::Instance().LastProblems().size(), 1u);
    EXPECT_EQ(CSettingsStore::Instance().LastProblems()[0], m_path + ":4: not a [key] line nor a \"name\"=value line");

    // A file that disappears leaves every value missing; one that comes back is read again.
    fs::remove(m_path);
    clock.Advance(1000);
    // A missing file gives an empty tree, not the last good one, so even A is gone.
    EXPECT_EQ(query("A", &v), ERROR_FILE_NOT_FOUND);
    Write("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:7\n");
    clock.Advance(1000);
    EXPECT_EQ(query("A", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
}

TEST_F(SettingsFile, FileNamedByTheEnvironment) {
    Write("[HKEY_LOCAL_MACHINE\\K]\n");
    ASSERT_EQ(::setenv(SETTINGS_FILE_ENV, m_path.c_str(), 1), 0);
    // An empty path makes the store take its file from the variable named by SETTINGS_FILE_ENV,
    // and use SETTINGS_FILE_DEFAULT when that variable is unset.
    CSettingsStore::Instance().UseFile("");
    EXPECT_EQ(CSettingsStore::Instance().FilePath(), m_path);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ::unsetenv(SETTINGS_FILE_ENV);
    CSettingsStore::Instance().UseFile("");
    EXPECT_EQ(CSettingsStore::Instance().FilePath(), SETTINGS_FILE_DEFAULT);
}

TEST_F(SettingsFile, BadFilesNeverBreakTheStore) {
    // Binary junk, a line without its end, an unterminated continuation: problems, no crash.
    std::string junk;
    // 7919 is odd, so over every run of 256 values of i the low byte takes each byte value once;
    // the junk covers every byte, NUL and newline included.
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xff));
    // The text ends just after a continuation backslash; the value keeps the one byte read so far,
    // so its size is 1.
    Use(junk + "\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex(7):61,\\");
    EXPECT_FALSE(CSettingsStore::Instance().LastProblems().empty());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "A", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1u);
    RegCloseKey(key);
}

// Readers on several threads while the file is replaced and re-read underneath them: each query
// sees one whole version of the file.
TEST_F(SettingsFile, SettingsStoreConcurrencyReadersDuringReload) {
    CTestTickClock clock(0);
    Use("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:0\n\"B\"=dword:0\n");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                HKEY key = nullptr;
                // K exists in every version of the file, so a failed open also counts as an error.
                if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key) != ERROR_SUCCESS) {
                    ++torn;
                    continue;
                }
                // A and B start unequal, so a query that fails and leaves them untouched is also
                // counted.
                DWORD a = 1, b = 2, size = 4;
                RegQueryValueEx(key, "A", nullptr, nullptr, reinterpret_cast<BYTE*>(&a), &size);
                size = 4;
                RegQueryValueEx(key, "B", nullptr, nullptr, reinterpret_cast<BYTE*>(&b), &size);
                if (a != b) ++torn;
                RegCloseKey(key);
            }
        });
    }
    for (int i = 1; i <= 50; ++i) {
        char text[96];
        // Every version gives A and B the same number, written in hex, so a reader that sees them
        // differ has read from two versions.
        std::snprintf(text, sizeof text, "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:%x\n\"B\"=dword:%x\n", i, i);
        Write(text);
        // Each write is followed by 1000 ticks, so the next query reloads; the short sleep lets
        // readers run while that happens.
        clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
