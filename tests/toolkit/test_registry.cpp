/*
 * Tests the toolkit's registry readers over a settings file and the value cache they share. Each
 * fixture test writes a registry-export text, points the settings store at it and starts from an
 * empty cache; tests that reread advance CTestTickClock first, to show that time alone does not
 * refresh a cached entry. The tests pin the return codes for missing, wrong-type and refused
 * operations, when a default reaches the output, that one cache entry per component and name
 * serves both the number and text readers, and that concurrent first reads all succeed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settingsstore.h"
#include "platform/tickcount.h"
#include "testsupport/tempdir.h"
#include "toolkit/registry.h"

namespace {

namespace fs = std::filesystem;

// Start of every fixture section header; the component name and "\\CurrentVersion]" complete it.
const char* const kBase = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\";

// Each test reads its own settings file through a fresh value cache.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("registry-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        m_path = (m_dir / "registry.reg").string();
        // Clearing the cache first keeps entries from an earlier test from answering reads here.
        DeleteRegistryCache();
    }
    void TearDown() override {
        DeleteRegistryCache();
        CSettingsStore::Instance().UseFile((m_dir / "absent.reg").string());
        fs::remove_all(m_dir);
    }
    void Write(const std::string& text) {
        // Writing a side file and renaming it over the real one means a reader sees either the old
        // text or the new, never a partial file.
        const std::string tmp = m_path + ".new";
        std::ofstream(tmp, std::ios::binary) << "REGEDIT4\n" << text;
        fs::rename(tmp, m_path);
    }
    void Use(const std::string& text) {
        Write(text);
        CSettingsStore::Instance().UseFile(m_path);
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(Registry, NumberIsCachedAsHexAndKeptForTheRun) {
    CTestTickClock clock(0);
    Use(std::string(kBase) + "SIPController\\CurrentVersion]\n\"T1Timer\"=dword:000001f4\n");
    DWORD v = 0;
    // The TRUE flag writes the default 1 only when the read fails.
    EXPECT_EQ(GetDWORDFromRegistry("SIPController", "T1Timer", &v, 1, TRUE), 0);
    EXPECT_EQ(v, 500u);
    // The shared cache entry holds the number's hex text.
    CSmartPtr<CTKString> text;
    // The same name read as text returns the cached entry's hex digits, without zero padding.
    EXPECT_EQ(GetStringFromRegistry("SIPController", "T1Timer", text, nullptr, FALSE), 0);
    ASSERT_TRUE(text != nullptr);
    EXPECT_STREQ(*text, "1f4");

    // Changed settings are not seen once a value is cached.
    Write(std::string(kBase) + "SIPController\\CurrentVersion]\n\"T1Timer\"=dword:00000258\n");
    // 1000 ticks later the entry is still used, so the cached 500 comes back.
    clock.Advance(1000);
    v = 0;
    EXPECT_EQ(GetDWORDFromRegistry("SIPController", "T1Timer", &v, 1, TRUE), 0);
    EXPECT_EQ(v, 500u);
    EXPECT_EQ(ReadDWORDFromRegistry("SIPController", "T1Timer", &v), 0);  // the uncached read sees it
    EXPECT_EQ(v, 600u);
}

TEST_F(Registry, MissingValueIsLookedUpAgain) {
    CTestTickClock clock(0);
    Use(std::string(kBase) + "SIPController\\CurrentVersion]\n");
    DWORD v = 0;
    // A missing value returns 2 and, with the flag on, writes the default; a missing component
    // does the same.
    EXPECT_EQ(GetDWORDFromRegistry("SIPController", "Port", &v, 9000, TRUE), 2);
    EXPECT_EQ(v, 9000u);
    EXPECT_EQ(GetDWORDFromRegistry("NoSuchComponent", "Port", &v, 9001, TRUE), 2);
    EXPECT_EQ(v, 9001u);

    Write(std::string(kBase) + "SIPController\\CurrentVersion]\n\"Port\"=dword:1388\n");
    clock.Advance(1000);
    // The failed lookup was not cached, so after the file changes the value 0x1388, that is 5000,
    // is found.
    EXPECT_EQ(GetDWORDFromRegistry("SIPController", "Port", &v, 9000, TRUE), 0);
    EXPECT_EQ(v, 5000u);
}

TEST_F(Registry, WrongTypeOrSize) {
    Use(std::string(kBase) +
        "SIPController\\CurrentVersion]\n"
        "\"Text\"=\"ab\"\n"
        "\"Short\"=hex(4):01,02\n"
        "\"Long\"=hex:01,02,03,04,05\n"
        "\"Num\"=dword:7\n");
    // Text has the wrong type and Short is too small for a DWORD, both giving 1; Long holds five
    // bytes and gives 234.
    struct {
        const char* name;
        LONG rc;
    } cases[] = {{"Text", 1}, {"Short", 1}, {"Long", 234}};
    for (const auto& c : cases) {
        DWORD v = 0x12345678;
        EXPECT_EQ(GetDWORDFromRegistry("SIPController", c.name, &v, 0, FALSE), c.rc) << c.name;
        EXPECT_EQ(v, 0x12345678u) << c.name << ": no raw bytes of the stored value";
        // With the flag on the same failure writes 42 but still returns the error code.
        EXPECT_EQ(GetDWORDFromRegistry("SIPController", c.name, &v, 42, TRUE), c.rc) << c.name;
        EXPECT_EQ(v, 42u) << c.name;
        BOOL b = 3;
        EXPECT_EQ(GetBOOLFromRegistry("SIPController", c.name, &b, TRUE, FALSE), c.rc) << c.name;
        EXPECT_EQ(b, 3) << c.name;
    }
    CSmartPtr<CTKString> s(new CTKString("before"));
    // A dword read as text also fails with 1; only the TRUE call copies the default text.
    EXPECT_EQ(GetStringFromRegistry("SIPController", "Num", s, "dflt", FALSE), 1);
    EXPECT_STREQ(*s, "before");
    EXPECT_EQ(GetStringFromRegistry("SIPController", "Num", s, "dflt", TRUE), 1);
    EXPECT_STREQ(*s, "dflt");
    // A null default with the flag on yields an empty string.
    EXPECT_EQ(GetStringFromRegistry("SIPController", "Missing", s, nullptr, TRUE), 2);
    EXPECT_STREQ(*s, "");
}

TEST_F(Registry, BoolTextAndSharedEntries) {
    Use(std::string(kBase) +
        "SController\\CurrentVersion]\n"
        "\"Flag\"=dword:5\n"
        "\"Path\"=hex(2):25,54,45,4d,50,25,5c,78,00\n"
        "\"HexText\"=\"1f\"\n"
        "\"Port\"=dword:1f4\n"
        "\"Cut\"=hex(1):61,62\n" +
        kBase +
        "SController.trunk1\\CurrentVersion]\n"
        "\"Port\"=dword:3e8\n");
    BOOL b = 0;
    EXPECT_EQ(GetBOOLFromRegistry("SController", "Flag", &b, FALSE, TRUE), 0);
    EXPECT_EQ(b, 5);  // kept as stored

    CSmartPtr<CTKString> s;
    EXPECT_EQ(GetStringFromRegistry("SController", "Path", s, nullptr, FALSE), 0);
    EXPECT_STREQ(*s, "%TEMP%\\x");  // not expanded
    EXPECT_EQ(GetStringFromRegistry("SController", "Cut", s, nullptr, FALSE), 0);
    EXPECT_STREQ(*s, "ab");  // stored without its terminator

    // One entry per component and name: a text read first is then read as a hex number.
    EXPECT_EQ(GetStringFromRegistry("SController", "HexText", s, nullptr, FALSE), 0);
    DWORD v = 0;
    EXPECT_EQ(GetDWORDFromRegistry("SController", "HexText", &v, 0, FALSE), 0);
    EXPECT_EQ(v, 0x1fu);

    // Module and trunk are separate entries; a value absent for the trunk keeps the module's.
    EXPECT_EQ(GetDWORDFromRegistry("SController", "Port", &v, 0, TRUE), 0);
    EXPECT_EQ(v, 500u);
    EXPECT_EQ(GetDWORDFromRegistry("SController.trunk1", "Port", &v, 0, FALSE), 0);
    EXPECT_EQ(v, 1000u);
    EXPECT_EQ(GetDWORDFromRegistry("SController", "Flag", &v, 0, TRUE), 0);
    // Flag exists only in the module section, so the trunk read returns 2 and v keeps the 5 from
    // the module read above, since defaults are off.
    EXPECT_EQ(GetDWORDFromRegistry("SController.trunk1", "Flag", &v, 0, FALSE), 2);
    EXPECT_EQ(v, 5u);

    char* copy = nullptr;
    // The callee allocates the copy and the caller releases it with free.
    EXPECT_EQ(GetAllocatedStringFromRegistry("SController", "Path", &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "%TEMP%\\x");
    std::free(copy);
    EXPECT_EQ(GetAllocatedStringFromRegistry("SController", "Missing", &copy), 2);
}

TEST_F(Registry, WritesAreRefused) {
    Use(std::string(kBase) + "SController\\CurrentVersion]\n");
    // Both write paths return 5, and the read after them shows nothing was stored.
    EXPECT_EQ(SetStringInRegistry("SController", "X", "y"), 5);
    const DWORD one = 1;
    EXPECT_EQ(WriteValueToRegistry("SController", "X", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 5);
    DWORD v = 0;
    EXPECT_EQ(GetDWORDFromRegistry("SController", "X", &v, 0, FALSE), 2);
}

TEST(RegistryCacheEdge, HexTextParsing) {
    // A text entry shared with the number reader is read as a 32-bit strtoul would read it.
    DeleteRegistryCache();
    CTestTickClock clock(0);
    testsupport::TempDir dir("registryhex");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const fs::path file = dir.File("hex.reg");
    // Expected values follow base-16 strtoul limited to 32 bits: excess digits saturate, a leading
    // blank and 0x are accepted, parsing stops at the first non-hex character, no digits gives 0,
    // and "-1" wraps to 0xffffffff.
    struct {
        const char* text;
        DWORD value;
    } cases[] = {{"0", 0},
                 {"ffffffff", 0xffffffff},
                 {"1ffffffff", 0xffffffff},
                 {" 0x1F", 0x1f},
                 {"12zz", 0x12},
                 {"zz", 0},
                 {"-1", 0xffffffff},
                 {"", 0}};
    std::string text = "[HKLM\\SOFTWARE\\Ostrand\\C\\CurrentVersion]\n";
    for (size_t i = 0; i < std::size(cases); ++i) text += "\"v" + std::to_string(i) + "\"=\"" + cases[i].text + "\"\n";
    std::ofstream(file) << text;
    CSettingsStore::Instance().UseFile(file.string());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "v" + std::to_string(i);
        CSmartPtr<CTKString> s;
        // Reading as text first makes the entry a text, which the DWORD read then parses.
        ASSERT_EQ(GetStringFromRegistry("C", name.c_str(), s, nullptr, FALSE), 0);
        DWORD v = 7;
        EXPECT_EQ(GetDWORDFromRegistry("C", name.c_str(), &v, 0, FALSE), 0);
        EXPECT_EQ(v, cases[i].value) << '"' << cases[i].text << '"';
    }
    DeleteRegistryCache();
    CSettingsStore::Instance().UseFile((file.string() + ".absent"));
}

// Several threads read first at once: one cache is created (a second would leak and fail the
// leak check), and every reader gets the value.
TEST_F(Registry, RegistryConcurrencyFirstReadsOnManyThreads) {
    Use(std::string(kBase) + "MediaGateway\\CurrentVersion]\n\"Frames\"=dword:2\n\"Name\"=\"mg\"\n");
    for (int round = 0; round < 20; ++round) {
        // Each round starts with no cache, so the race to create it is run twenty times.
        DeleteRegistryCache();
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&good] {
                for (int i = 0; i < 50; ++i) {
                    DWORD v = 0;
                    CSmartPtr<CTKString> s;
                    if (GetDWORDFromRegistry("MediaGateway", "Frames", &v, 0, TRUE) == 0 && v == 2 &&
                        GetStringFromRegistry("MediaGateway", "Name", s, nullptr, FALSE) == 0 && *s == "mg" &&
                        GetDWORDFromRegistry("MediaGateway", "Missing", &v, 9, TRUE) == 2 && v == 9)
                        ++good;
                }
            });
        }
        for (auto& t : threads) t.join();
        // 8 threads times 50 iterations is 400; any failed read in any thread lowers the count.
        EXPECT_EQ(good.load(), 8 * 50);
    }
}

}  // namespace
