// The settings file and the test list: the text written on a fresh installation and after
// changes, reading it back in every accepted form, the checks on values read from it, the test
// list's limits, the temporary folder's cleaning and the checks on outside values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/hostname.h"
#include "platform/socketaddress.h"
#include "tester/ctestmanager.h"
#include "tester/settingsvalidation.h"
#include "testsupport/tempdir.h"

namespace {

// Names resolve without DNS: "localhost" and the test's own names; anything else is unknown.
int TestResolver(const char* name, DWORD* address) {
    // Returns 0 on success. It returns 1 only if ParseIPv4Address rejects the literal. Any other
    // name, such as unknown.test in InitFailuresLeaveTheirMessage, gets WSAHOST_NOT_FOUND, and
    // Init then fails with the DNS message.
    const std::string n = name;
    if (n == "localhost" || n == "primary.test") return ParseIPv4Address("127.0.0.1", address) ? 0 : 1;
    if (n == "secondary.test") return ParseIPv4Address("127.0.0.2", address) ? 0 : 1;
    return WSAHOST_NOT_FOUND;
}

// Each test gets its own temporary folder, and Folder() expects CTestManager to create its
// Morvella folder inside it. For the test's duration, host names resolve through TestResolver
// instead of DNS.
class SettingsFileTest : public ::testing::Test {
protected:
    // ASSERT_TRUE here stops the test before any manager is built in a folder that does not exist.
    // XDG_DATA_HOME is overwritten so the manager's folder lands inside the temporary one. The old
    // resolver is kept so TearDown can put it back.
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        previous = SetHostResolverForTest(TestResolver);
    }
    void TearDown() override {
        SetHostResolverForTest(previous);
        unsetenv("XDG_DATA_HOME");
    }
    // The trailing slash matters: GetFolder() and the "Failed to create directory" message are
    // both compared against this exact text.
    std::string Folder() const { return dir.Path() + "/Morvella/"; }
    std::string SettingsPath() const { return Folder() + "Morvella.ini"; }
    // The mkdir result is ignored, so the call works whether or not Init already made the folder.
    // Binary mode writes the text byte for byte, which lets cases feed LF-only lines or stray
    // carriage returns. The temporary stream closes at the end of the statement, before any
    // manager reads the file.
    void WriteSettings(const std::string& text) {
        mkdir(Folder().c_str(), 0700);
        std::ofstream(SettingsPath(), std::ios::binary) << text;
    }
    // The manager is returned even when Init's result differs from the expected one, so a caller
    // can still check GetMessage(). The EXPECT prints that message on a mismatch.
    std::unique_ptr<CTestManager> Started(BOOL expectInit = TRUE) {
        auto m = std::make_unique<CTestManager>();
        EXPECT_EQ(m->Init(), expectInit) << m->GetMessage();
        return m;
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. A stat failure gives -1, which never equals an expected mode.
    static int Mode(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    // Built before SetUp runs; SetUp checks Ok() on it.
    testsupport::TempDir dir{"settingsfile"};
    HostResolverFunction previous = nullptr;
};

// The exact bytes of a fresh installation. Lines end in CRLF, and every setting is followed by a
// blank line. Unlike the file in ChangesAreWrittenWholeAndReadBackTheSame, it has no Server or
// RestartTestInterval lines.
const char* const kFreshFile =
    "NumberOfTests = 0\r\n\r\n"
    "AutoStart = 1\r\n\r\n"
    "SelectedInterface = Select Interface Automaticaly\r\n\r\n"
    "RtpStartPort = 50000\r\n\r\n"
    "RtpEndPort = 60000\r\n\r\n"
    "SipStartPort = 5678\r\n\r\n"
    "SipEndPort = 6677\r\n\r\n"
    "DisableSleep = 1\r\n\r\n";

TEST_F(SettingsFileTest, AFreshInstallationWritesTheDefaultsPrivately) {
    auto m = Started();
    EXPECT_EQ(testsupport::ReadFile(SettingsPath()), kFreshFile);
    EXPECT_EQ(std::string(m->GetFolder()), Folder());
    EXPECT_EQ(std::string(m->GetTempFolder()), Folder() + "temp/");
    EXPECT_EQ(Mode(Folder()), 0700);
    EXPECT_EQ(Mode(Folder() + "temp/"), 0700);
    EXPECT_EQ(Mode(SettingsPath()), 0600);
    EXPECT_EQ(std::string(m->GetServerAddress()), "127.0.0.1:6050");
    EXPECT_EQ(m->GetNumberOfTests(), 0);
    EXPECT_EQ(m->GetAutoStart(), TRUE);
    EXPECT_EQ(m->GetDisableSleep(), TRUE);
    EXPECT_EQ(std::string(m->GetSelectedInterface()), CTestManager::AUTOMATIC_INTERFACE);
}

// The inner scope destroys the first manager before the file is read, so the comparison sees what
// SaveSettings wrote. Tests are numbered from 1 in the file but from 0 in GetTest. Each test's
// code, start time and GMT start share one block, and Status gets a block of its own.
TEST_F(SettingsFileTest, ChangesAreWrittenWholeAndReadBackTheSame) {
    {
        auto m = Started();
        m->SetAutoStart(FALSE);
        m->SetDisableSleep(FALSE);
        m->SetSelectedInterface("eth1");
        m->SetRtpStartPort(40000);
        m->SetRtpEndPort(41000);
        m->SetSipStartPort(7000);
        m->SetSipEndPort(7010);
        m->SetRestartTestInterval(24);
        ASSERT_TRUE(m->SetServer("primary.test", 7100));
        ASSERT_TRUE(m->AddTest("AB-1", "2024/03/05 14:07", 1709647620));
        ASSERT_TRUE(m->AddTest("CD_2", "2024/03/06 09:00", 1709715600));
        m->GetTest(0).SetState(TEST_STATE_COMPLETED);
        ASSERT_TRUE(m->SaveSettings());
    }
    EXPECT_EQ(
        testsupport::ReadFile(SettingsPath()),
        "NumberOfTests = 2\r\n\r\n"
        "AutoStart = 0\r\n\r\n"
        "SelectedInterface = eth1\r\n\r\n"
        "Server = primary.test\r\nServerPort = 7100\r\n\r\n"
        "RtpStartPort = 40000\r\n\r\n"
        "RtpEndPort = 41000\r\n\r\n"
        "SipStartPort = 7000\r\n\r\n"
        "SipEndPort = 7010\r\n\r\n"
        "RestartTestInterval = 24\r\n\r\n"
        "DisableSleep = 0\r\n\r\n"
        "Test.1.TestCode = AB-1\r\nTest.1.StartTime = 2024/03/05 14:07\r\nTest.1.StartTimeGMT = 1709647620\r\n\r\n"
        "Test.1.Status = Completed\r\n\r\n"
        "Test.2.TestCode = CD_2\r\nTest.2.StartTime = 2024/03/06 09:00\r\nTest.2.StartTimeGMT = 1709715600\r\n\r\n"
        "Test.2.Status = Active\r\n\r\n");
    // Saving again keeps the file private.
    EXPECT_EQ(Mode(SettingsPath()), 0600);
    // Read back, with either line end.
    for (const bool lfOnly : {false, true}) {
        if (lfOnly) {
            std::string text = testsupport::ReadFile(SettingsPath());
            std::string lf;
            for (char c : text)
                if (c != '\r') lf += c;
            WriteSettings(lf);
        }
        auto m = Started();
        EXPECT_EQ(m->GetAutoStart(), FALSE);
        EXPECT_EQ(m->GetDisableSleep(), FALSE);
        EXPECT_EQ(std::string(m->GetSelectedInterface()), "eth1");
        EXPECT_EQ(m->GetRtpStartPort(), 40000);
        EXPECT_EQ(m->GetRtpEndPort(), 41000);
        EXPECT_EQ(m->GetSipStartPort(), 7000);
        EXPECT_EQ(m->GetSipEndPort(), 7010);
        EXPECT_EQ(m->GetRestartTestInterval(), 24);
        EXPECT_EQ(std::string(m->GetServerAddress()), "127.0.0.1:7100");
        ASSERT_EQ(m->GetNumberOfTests(), 2);
        // The code is padded to 16 columns: "AB-1" plus 12 blanks. Then come the 16-character
        // start time, two blanks and the status text.
        EXPECT_EQ(std::string(m->GetTest(0).m_strLine), "AB-1            2024/03/05 14:07  Completed");
        EXPECT_EQ(m->GetTest(0).m_iState, TEST_STATE_COMPLETED);
        // A test left Active when the program ended reads back as stopped.
        EXPECT_EQ(std::string(m->GetTest(1).m_strStatus), "Stopped");
        EXPECT_EQ(m->GetTest(1).m_iState, TEST_STATE_STOPPED);
        // m_iStartTime comes from StartTimeGMT, not from the StartTime text.
        EXPECT_EQ(m->GetTest(1).m_iStartTime, 1709715600);
    }
}

// Each case overwrites the same settings file and starts a new manager, so no case sees values
// from an earlier one.
TEST_F(SettingsFileTest, ReadingFollowsTheFilesRules) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(CTestManager&)> check;
    };
    // This value has no newline after it, so "AutoStart = 0" becomes part of the over-long line
    // and is lost with it. Reading resumes at the next newline, so DisableSleep is still applied.
    const std::string longValue(1100, 'x');
    // Server cases: without a Server line, ServerPort is ignored and 6050 is used. A Server line
    // keeps its port unless the port exceeds 65535, as 71000 does. PrimaryServer replaces the
    // built-in address but not the port.
    const Case cases[] = {
        {"keys in any case", "autostart = 0\nDISABLESLEEP=0\nsipstartport = 7000\nSIPENDPORT = 7001\n",
         [](CTestManager& m) {
             EXPECT_EQ(m.GetAutoStart(), FALSE);
             EXPECT_EQ(m.GetDisableSleep(), FALSE);
             EXPECT_EQ(m.GetSipStartPort(), 7000);
             EXPECT_EQ(m.GetSipEndPort(), 7001);
         }},
        {"test lines need exactly Test, NumberOfTests first and an index in range",
         "Test.1.TestCode = EARLY\n"
         "NumberOfTests = 3\n"
         "test.1.TestCode = LOWER\n"
         "Test.0.TestCode = ZERO\n"
         "Test.4.TestCode = FOUR\n"
         "Tests.2.TestCode = PLURAL\n"
         "Test.2 TestCode = NODOT\n"
         "Test.1.TestCode = ONE\n"
         "  Test.2.testcode=TWO  \n"
         "Test.2.Status = completed\n"
         "Test.3.TestCode = THREE\n"
         "Test.3.Status = whatever\n"
         "Test.3.Unknown = 1\n"
         "no equals sign\n",
         [](CTestManager& m) {
             // Trace: EARLY comes before NumberOfTests, and LOWER has a lowercase "test" prefix.
             // Indexes 0 and 4 fall outside 1..3. PLURAL and NODOT break the "Test.N." form. All
             // of these are ignored. TWO shows that blanks around the line and a lowercase field
             // name are accepted.
             ASSERT_EQ(m.GetNumberOfTests(), 3);
             EXPECT_EQ(std::string(m.GetTest(0).m_strTestCode), "ONE");
             EXPECT_EQ(std::string(m.GetTest(1).m_strTestCode), "TWO");
             EXPECT_EQ(m.GetTest(1).m_iState, TEST_STATE_COMPLETED);
             // "completed" in lower case still sets TEST_STATE_COMPLETED, but the status text is
             // kept as written.
             EXPECT_EQ(std::string(m.GetTest(1).m_strStatus), "completed");
             EXPECT_EQ(m.GetTest(2).m_iState, TEST_STATE_UNKNOWN);
             EXPECT_EQ(std::string(m.GetTest(2).m_strStatus), "whatever");
         }},
        {"NumberOfTests is held to 0..100",
         "NumberOfTests = 150\nTest.100.TestCode = LAST\nTest.101.TestCode = BEYOND\n",
         [](CTestManager& m) {
             // Only test 100 has a code; the codeless entries leave the list.
             ASSERT_EQ(m.GetNumberOfTests(), 1);
             // NumberOfTests 150 is cut to 100, so Test.101 lies beyond it and BEYOND is never
             // read.
             EXPECT_EQ(std::string(m.GetTest(0).m_strTestCode), "LAST");
         }},
        {"a negative NumberOfTests is none", "NumberOfTests = -3\nTest.1.TestCode = A\n",
         [](CTestManager& m) { EXPECT_EQ(m.GetNumberOfTests(), 0); }},
        {"codes that are no Test Code leave the list",
         "NumberOfTests = 4\nTest.1.TestCode = ../../etc\nTest.2.TestCode = GOOD\n"
         "Test.3.TestCode = a b\nTest.4.TestCode = ABCDEFGHIJKLMNOPQRSTUVWX\n",
         [](CTestManager& m) {
             // Trace: "../../etc" has '/' and '.', "a b" has a blank, and the 24-letter code is
             // one past the 23 that IsValidTestCode allows.
             ASSERT_EQ(m.GetNumberOfTests(), 1);
             EXPECT_EQ(std::string(m.GetTest(0).m_strTestCode), "GOOD");
             // No StartTime or Status was given for this test, so only the padding around those
             // fields remains after the code.
             EXPECT_EQ(std::string(m.GetTest(0).m_strLine), "GOOD                              ");
         }},
        {"the built-in server takes port 6050 whatever the file says", "ServerPort = 7000\n",
         [](CTestManager& m) { EXPECT_EQ(std::string(m.GetServerAddress()), "127.0.0.1:6050"); }},
        {"a set server keeps its port", "Server = secondary.test\nServerPort = 7000\n",
         [](CTestManager& m) { EXPECT_EQ(std::string(m.GetServerAddress()), "127.0.0.2:7000"); }},
        {"a server port beyond 16 bits is the default", "Server = secondary.test\nServerPort = 71000\n",
         [](CTestManager& m) { EXPECT_EQ(std::string(m.GetServerAddress()), "127.0.0.2:6050"); }},
        {"the built-in servers are settings", "PrimaryServer = secondary.test\n",
         [](CTestManager& m) { EXPECT_EQ(std::string(m.GetServerAddress()), "127.0.0.2:6050"); }},
        {"a line too long is skipped whole", "SelectedInterface = " + longValue + "AutoStart = 0\nDisableSleep = 0\n",
         [](CTestManager& m) {
             EXPECT_EQ(m.GetAutoStart(), TRUE);
             EXPECT_EQ(std::string(m.GetSelectedInterface()), CTestManager::AUTOMATIC_INTERFACE);
             EXPECT_EQ(m.GetDisableSleep(), FALSE);
         }},
        {"a line ends at a carriage return inside it",
         std::string(
             "NumberOfTests = 1\nTest.1.TestCode = AB\nTest.1.Status = Active\r\x8b\nServer = primary.test\rjunk\n"),
         [](CTestManager& m) {
             // Reading stops at the '\r', so the 0x8b byte and "junk" are ignored. Status reads as
             // Active and is then turned into Stopped. The server is exactly primary.test.
             ASSERT_EQ(m.GetNumberOfTests(), 1);
             EXPECT_EQ(m.GetTest(0).m_iState, TEST_STATE_STOPPED);
             EXPECT_TRUE(m.GetServer() == "primary.test");
         }},
        {"a value too long to be written back on one line is skipped",
         "AutoStart = 0\nSelectedInterface = " + std::string(256, 'i') +
             "\nSecondaryServer = " + std::string(255, 'u') + "\n",
         [](CTestManager& m) {
             // The 256-character SelectedInterface is dropped while AutoStart on the line before
             // still applies.
             EXPECT_EQ(m.GetAutoStart(), FALSE);
             EXPECT_EQ(std::string(m.GetSelectedInterface()), CTestManager::AUTOMATIC_INTERFACE);
             // A save must write the 255-character SecondaryServer back whole on one CRLF line.
             ASSERT_TRUE(m.SaveSettings());
             EXPECT_NE(testsupport::ReadFile(std::string(m.GetSettingsFile()))
                           .find("SecondaryServer = " + std::string(255, 'u') + "\r\n"),
                       std::string::npos);
         }},
        {"a negative restart interval is none", "RestartTestInterval = -5\n",
         [](CTestManager& m) { EXPECT_EQ(m.GetRestartTestInterval(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.text);
        auto m = Started();
        c.check(*m);
    }
}

TEST_F(SettingsFileTest, PortRangesAWalkCannotUseFallBackToTheDefaults) {
    struct Case {
        const char* text;
        WORD sipStart, sipEnd, rtpStart, rtpEnd;
    };
    const Case cases[] = {
        {"SipStartPort = 1\nSipEndPort = 65534\nRtpStartPort = 1\nRtpEndPort = 65035\n", 1, 65534, 1, 65035},
        {"SipStartPort = 7000\nSipEndPort = 7000\nRtpStartPort = 9000\nRtpEndPort = 9000\n", 7000, 7000, 9000, 9000},
        // The RTP end leaves no room for the last base's 500 ports.
        {"RtpStartPort = 60000\nRtpEndPort = 65036\n", 5678, 6677, 50000, 60000},
        {"SipStartPort = 7000\nSipEndPort = 6999\n", 5678, 6677, 50000, 60000},
        {"SipStartPort = 0\nSipEndPort = 10\n", 5678, 6677, 50000, 60000},
        {"SipStartPort = 100\nSipEndPort = 65535\n", 5678, 6677, 50000, 60000},
        // 70000 cut to 16 bits would be 4464, inside the range: it counts as invalid instead.
        {"SipStartPort = 70000\nSipEndPort = 7000\nRtpStartPort = 2000\nRtpEndPort = 3000\n", 5678, 6677, 2000, 3000},
        {"RtpStartPort = -1\nRtpEndPort = 3000\n", 5678, 6677, 50000, 60000},
    };
    // The limits match IsValidSipPortRange and IsValidRtpPortRange. SIP runs from 1 to at most
    // 65534, and the RTP end can be 65035 but not 65036.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteSettings(c.text);
        auto m = Started();
        EXPECT_EQ(m->GetSipStartPort(), c.sipStart);
        EXPECT_EQ(m->GetSipEndPort(), c.sipEnd);
        EXPECT_EQ(m->GetRtpStartPort(), c.rtpStart);
        EXPECT_EQ(m->GetRtpEndPort(), c.rtpEnd);
    }
}

// A plain file where the Morvella folder should be makes folder creation fail. The message names
// the folder, with its trailing slash.
TEST_F(SettingsFileTest, InitFailuresLeaveTheirMessage) {
    // The data folder's place is a file.
    std::ofstream(dir.File("Morvella")) << "not a folder";
    auto m = Started(FALSE);
    EXPECT_EQ(std::string(m->GetMessage()), "Failed to create directory: " + Folder());
    // The file is removed so the second Init can create the folder. WriteSettings's mkdir also
    // needs the path to be free.
    unlink(dir.File("Morvella").c_str());
    // A server that cannot be resolved.
    WriteSettings("Server = unknown.test\n");
    // Assigning destroys the first manager. This Init fails because TestResolver returns
    // WSAHOST_NOT_FOUND for unknown.test.
    m = Started(FALSE);
    EXPECT_STREQ(m->GetMessage(), "Failed to communicate with DNS server, check the connection to the Internet");
}

// AddTest is tested with no SaveSettings call: the second manager, started while m is still alive,
// reads the list from the file.
TEST_F(SettingsFileTest, TheListKeepsAtMost99AfterAnAddition) {
    auto m = Started();
    char code[16];
    for (int i = 1; i <= 99; ++i) {
        std::snprintf(code, sizeof code, "T%d", i);
        ASSERT_TRUE(m->AddTest(code, "2024/03/05 14:07", 1709647620 + i));
    }
    EXPECT_EQ(m->GetNumberOfTests(), 99);
    EXPECT_EQ(std::string(m->GetTest(0).m_strTestCode), "T1");
    // The hundredth addition drops the oldest entry, T1. The count stays 99, and the new test,
    // Active, is last at index 98.
    ASSERT_TRUE(m->AddTest("T100", "2024/03/05 14:08", 1709647720));
    EXPECT_EQ(m->GetNumberOfTests(), 99);
    EXPECT_EQ(std::string(m->GetTest(0).m_strTestCode), "T2");
    EXPECT_EQ(std::string(m->GetTest(98).m_strTestCode), "T100");
    EXPECT_EQ(m->GetTest(98).m_iState, TEST_STATE_ACTIVE);
    // The file holds what the list holds.
    auto again = Started();
    EXPECT_EQ(again->GetNumberOfTests(), 99);
    EXPECT_EQ(std::string(again->GetTest(98).m_strTestCode), "T100");
    // A code that is no Test Code is never added.
    EXPECT_FALSE(m->AddTest("a/b", "x", 0));
    EXPECT_EQ(m->GetNumberOfTests(), 99);
}

// SetState rebuilds m_strLine from the current fields, which is why changing m_strTestCode and
// calling SetState again refreshes the line. State 9 is not a known state, so it becomes
// TEST_STATE_UNKNOWN, shown as "Unknown".
TEST_F(SettingsFileTest, DisplayLinesPadCodeAndStartTime) {
    TestEntry e;
    e.m_strTestCode = "ABCDEFGHIJKLMNOPQ";  // 17: no blank after it
    e.m_strStartTime = "2024/03/05 14:07";
    e.SetState(TEST_STATE_EXPIRED);
    EXPECT_EQ(std::string(e.m_strLine), "ABCDEFGHIJKLMNOPQ2024/03/05 14:07  Expired");
    e.m_strTestCode = "X";
    e.SetState(9);
    EXPECT_EQ(std::string(e.m_strLine), "X               2024/03/05 14:07  Unknown");
    EXPECT_EQ(e.m_iState, TEST_STATE_UNKNOWN);
}

// Removed names follow the form kind, '-', number, '-', number, ".png". The kept files break that
// form: another suffix, a missing number, a letter in place of a number, or a hidden file.
// "4294967295" and the leading '-' in "--5" are both accepted as numbers.
TEST_F(SettingsFileTest, EmptyingTheTemporaryFolderRemovesOnlyGraphImages) {
    auto m = Started();
    const std::string temp = m->GetTempFolder().operator const char*();
    const char* const images[] = {"delay-123-456.png", "loss-4294967295-1.png", "delay_up-1-2.png",
                                  "loss_down--5-7.png"};
    const char* const others[] = {"notes.txt", "delay-1-2.png.bak", "delay.png", "loss-a-1.png", ".hidden"};
    for (const char* n : images) std::ofstream(temp + n) << "png";
    for (const char* n : others) std::ofstream(temp + n) << "keep";
    mkdir((temp + "delay-1-1.png").c_str(), 0700);  // a folder of that name stays
    const std::string outside = dir.File("precious.png");
    std::ofstream(outside) << "keep";
    // Only the outside target's survival is checked afterwards, not whether the link itself is
    // gone.
    ASSERT_EQ(symlink(outside.c_str(), (temp + "loss-9-9.png").c_str()), 0);
    m->EmptyTempFolder();
    for (const char* n : images) EXPECT_NE(access((temp + n).c_str(), F_OK), 0) << n;
    for (const char* n : others) EXPECT_EQ(access((temp + n).c_str(), F_OK), 0) << n;
    EXPECT_EQ(access((temp + "delay-1-1.png").c_str(), F_OK), 0);
    EXPECT_EQ(access(outside.c_str(), F_OK), 0);
    // A manager that never found its folders deletes nothing, even as it is destroyed.
    std::ofstream(temp + "delay-5-5.png") << "png";
    {
        // delay-5-5.png matches the image form, so its survival shows that a manager without Init
        // removed nothing, neither here nor in its destructor.
        CTestManager never;
        never.EmptyTempFolder();
    }
    EXPECT_EQ(access((temp + "delay-5-5.png").c_str(), F_OK), 0);
}

// Accepted codes run from 1 to 23 characters of ASCII letters, digits, '-' and '_'. Blanks, '/',
// '.', CR, LF, '%', ';', '<', non-ASCII bytes, the empty string and null are all refused.
TEST(SettingsValidation, TestCodes) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"A", true},
        {"abc-DEF_123", true},
        {"ABCDEFGHIJKLMNOPQRSTUVW", true},
        {"", false},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", false},
        {" A", false},
        {"A B", false},
        {"a/b", false},
        {"..", false},
        {"a.voip", false},
        {"a\r\nb", false},
        {"é", false},
        {"a%20", false},
        {"a;b", false},
        {"<sip:x>", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidTestCode(c.code), c.valid) << c.code;
    EXPECT_FALSE(IsValidTestCode(nullptr));
}

TEST(SettingsValidation, ServerNames) {
    // name253 is 63+1+63+1+63+1+61 = 253 characters, the longest accepted. A label may be 63
    // characters but not 64, and it may start with a digit, as in 3com.com. An all-numeric name
    // must be four dotted parts, each 0..255, with no leading zero.
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"test.example.com", true},
        {"server-2", true},
        {"192.0.2.7", true},
        {"localhost", true},
        {label63 + ".net", true},
        {name253, true},
        {"3com.com", true},
        {"", false},
        {name253 + "c", false},
        {std::string(64, 'a') + ".net", false},
        {"-a.net", false},
        {"a-.net", false},
        {"a..net", false},
        {"a.net.", false},
        {".a.net", false},
        {"a_b.net", false},
        {"a b", false},
        {"a\r\nb", false},
        {"10.1", false},
        {"010.0.0.1", false},
        {"256.1.1.1", false},
        {"1.2.3.4.5", false},
        {"a/../b", false},
        {"host:80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidServerName(c.name.c_str()), c.valid) << c.name;
}

// A SIP range needs 1 <= start <= end <= 65534. With an RTP start of 50000, the end may reach
// 65035 but not 65036.
TEST(SettingsValidation, PortRanges) {
    EXPECT_TRUE(IsValidSipPortRange(1, 65534));
    EXPECT_FALSE(IsValidSipPortRange(0, 10));
    EXPECT_FALSE(IsValidSipPortRange(10, 9));
    EXPECT_FALSE(IsValidSipPortRange(10, 65535));
    EXPECT_TRUE(IsValidRtpPortRange(50000, 65035));
    EXPECT_FALSE(IsValidRtpPortRange(50000, 65036));
}

}  // namespace
