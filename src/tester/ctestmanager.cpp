// CTestManager: the object, its folders, the settings file and the test list.
#include "tester/ctestmanager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hostname.h"
#include "platform/nofollowfile.h"
#include "platform/privatefiles.h"
#include "platform/userfolders.h"
#include "tester/settingsvalidation.h"

namespace {

// Value text as one settings line holds it: cut at the first line break, so that no value
// can start a line of its own.
eString OneLine(const eString& value) {
    const int end = value.FindOneOf("\r\n");
    return end < 0 ? eString(static_cast<const char*>(value)) : value.Left(end);
}

eString Trimmed(const eString& text) {
    eString t(static_cast<const char*>(text));
    t.TrimLeft();
    t.TrimRight();
    return t;
}

bool IsNumberPart(const char*& p) {
    if (*p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    return true;
}

// "delay-<tick>-<random>.png", "loss_up-<tick>-<random>.png" and the like: the graph images
// that the results side writes into the temporary folder.
bool IsGraphImageName(const char* name) {
    const char* p = name;
    if (std::strncmp(p, "delay", 5) == 0) {
        p += 5;
    } else if (std::strncmp(p, "loss", 4) == 0) {
        p += 4;
    } else {
        return false;
    }
    if (*p == '_') {
        ++p;
        if (*p < 'a' || *p > 'z') return false;
        while (*p >= 'a' && *p <= 'z') ++p;
    }
    if (*p++ != '-' || !IsNumberPart(p)) return false;
    if (*p++ != '-' || !IsNumberPart(p)) return false;
    return std::strcmp(p, ".png") == 0;
}

// A port read from the file; 0, which no range admits, for a number beyond 16 bits (cut to 16
// bits it would pass the range check as another port).
WORD PortOrZero(int number) { return (number >= 1 && number <= 65535) ? static_cast<WORD>(number) : 0; }

}  // namespace

CTestManager::CTestManager(TestUserAgentFactory factory)
    : m_factory(std::move(factory)),
      m_strSelectedInterface(AUTOMATIC_INTERFACE),
      m_strPrimaryServer(DEFAULT_PRIMARY_SERVER),
      m_strSecondaryServer(DEFAULT_SECONDARY_SERVER) {}

CTestManager::~CTestManager() {
    EmptyTempFolder();
    CloseProbeSocket();
    m_pUserAgent = nullptr;
}

void CTestManager::SetMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_strMessage.FormatV(format, args);
    va_end(args);
    if (m_strMessage.GetLength() >= MESSAGE_SIZE) m_strMessage = m_strMessage.Left(MESSAGE_SIZE - 1);
}

BOOL CTestManager::Init() {
    std::string appData;
    if (!GetUserDataFolder(&appData)) {
        // Without a home folder there is no place of the user's own to keep anything in.
        SetMessage("Failed to find the user's data folder: no home folder");
        return FALSE;
    }
    m_strAppDataFolder = appData.c_str();
    m_strDataFolder = m_strAppDataFolder + "/Morvella/";
    m_strSettingsFile = m_strDataFolder + "Morvella.ini";
    m_strTempFolder = m_strDataFolder + "temp/";
    if (!platform::CreatePrivateFolder(m_strDataFolder)) {
        SetMessage("Failed to create directory: %s", static_cast<const char*>(m_strDataFolder));
        return FALSE;
    }
    if (!platform::CreatePrivateFolder(m_strTempFolder)) {
        SetMessage("Failed to create directory: %s", static_cast<const char*>(m_strTempFolder));
        return FALSE;
    }
    if (!platform::IsRegularFile(m_strSettingsFile) && !SaveSettings()) {
        SetMessage("Failed to write file: %s", static_cast<const char*>(m_strSettingsFile));
        return FALSE;
    }
    LoadSettings();
    if (!ResolveServer(ChooseServerHost(nullptr))) {
        SetMessage("Failed to communicate with DNS server, check the connection to the Internet");
        return FALSE;
    }
    return TRUE;
}

eString CTestManager::ChooseServerHost(const char* testCode) {
    if (m_strServer.GetLength() > 0) return m_strServer;
    m_wServerPort = DEFAULT_SERVER_PORT;
    if (testCode && (testCode[0] == 'n' || testCode[0] == 'N')) return m_strSecondaryServer;
    return m_strPrimaryServer;
}

BOOL CTestManager::ResolveServer(const eString& host) {
    DWORD address = 0;
    if (ResolveIPv4Address(host, &address) != 0) return FALSE;
    char dotted[IPV4_TEXT_SIZE];
    m_strServerAddress.Format("%s:%u", FormatIPv4Address(address, dotted), static_cast<unsigned>(m_wServerPort));
    return TRUE;
}

BOOL CTestManager::SetServer(const char* host, WORD port) {
    if (!host || !IsValidServerName(host)) return FALSE;
    m_strServer = host;
    if (port != 0) m_wServerPort = port;
    return TRUE;
}

// ---- Reading ---------------------------------------------------------------------------------

BOOL CTestManager::LoadSettings() {
    std::FILE* f = std::fopen(m_strSettingsFile, "rb");
    if (!f) return FALSE;
    char buffer[SETTINGS_LINE_SIZE];
    bool skipping = false;  // inside the rest of a line that was too long
    while (std::fgets(buffer, sizeof buffer, f)) {
        const std::size_t length = std::strlen(buffer);
        const bool complete = length > 0 && buffer[length - 1] == '\n';
        if (skipping) {
            skipping = !complete;
            continue;
        }
        if (!complete && !std::feof(f)) {
            // Longer than a line may be: its tail must not be read as a line of its own.
            skipping = true;
            continue;
        }
        ReadSettingsLine(eString(buffer));
    }
    std::fclose(f);
    FinishLoadedTests();
    return TRUE;
}

void CTestManager::ReadSettingsLine(const eString& raw) {
    // A line ends at its first CR or LF: a CR inside a line would otherwise stay in a value
    // and be cut when the value is written back.
    const eString line = Trimmed(OneLine(raw));
    eString key, value;
    if (std::strncmp(line, "Test", 4) == 0 && line.Find('.') >= 0) {
        eString head, rest, number, remainder;
        line.Split('.', head, rest);
        if (Trimmed(head).CompareNoCase("Test") != 0 || rest.Find('.') < 0) return;
        rest.Split('.', number, remainder);
        const int index = Trimmed(number).ToInt() - 1;
        if (index < 0 || index >= m_nTests) return;
        if (!remainder.Split('=', key, value)) return;
        key = Trimmed(key);
        value = Trimmed(value);
        if (value.GetLength() > MAX_SETTING_TEXT) return;
        TestEntry& entry = m_tests[index];
        if (key.CompareNoCase("TestCode") == 0) {
            entry.m_strTestCode = value;
        } else if (key.CompareNoCase("StartTime") == 0) {
            entry.m_strStartTime = value;
        } else if (key.CompareNoCase("StartTimeGMT") == 0) {
            entry.m_iStartTime = value.ToInt();
        } else if (key.CompareNoCase("Status") == 0) {
            entry.m_strStatus = value;
            if (value.CompareNoCase("Completed") == 0) {
                entry.m_iState = TEST_STATE_COMPLETED;
            } else if (value.CompareNoCase("Stopped") == 0) {
                entry.m_iState = TEST_STATE_STOPPED;
            } else if (value.CompareNoCase("Expired") == 0) {
                entry.m_iState = TEST_STATE_EXPIRED;
            } else if (value.CompareNoCase("Active") == 0) {
                // A test that was running when the program ended reads back as stopped.
                entry.m_iState = TEST_STATE_STOPPED;
                entry.m_strStatus = "Stopped";
            } else {
                entry.m_iState = TEST_STATE_UNKNOWN;
            }
        }
        return;
    }
    if (!line.Split('=', key, value)) return;
    key = Trimmed(key);
    value = Trimmed(value);
    if (value.GetLength() > MAX_SETTING_TEXT) return;
    const int number = value.ToInt();
    if (key.CompareNoCase("NumberOfTests") == 0) {
        m_nTests = number < 0 ? 0 : (number > MAX_TESTS ? MAX_TESTS : number);
    } else if (key.CompareNoCase("AutoStart") == 0) {
        m_bAutoStart = number != 0 ? TRUE : FALSE;
    } else if (key.CompareNoCase("DisableSleep") == 0) {
        m_bDisableSleep = number != 0 ? TRUE : FALSE;
    } else if (key.CompareNoCase("SelectedInterface") == 0) {
        m_strSelectedInterface = value;
    } else if (key.CompareNoCase("Server") == 0) {
        m_strServer = value;
    } else if (key.CompareNoCase("ServerPort") == 0) {
        m_wServerPort = (number >= 1 && number <= 65535) ? static_cast<WORD>(number) : DEFAULT_SERVER_PORT;
    } else if (key.CompareNoCase("RtpStartPort") == 0) {
        m_wRtpStartPort = PortOrZero(number);
    } else if (key.CompareNoCase("RtpEndPort") == 0) {
        m_wRtpEndPort = PortOrZero(number);
    } else if (key.CompareNoCase("SipStartPort") == 0) {
        m_wSipStartPort = PortOrZero(number);
    } else if (key.CompareNoCase("SipEndPort") == 0) {
        m_wSipEndPort = PortOrZero(number);
    } else if (key.CompareNoCase("RestartTestInterval") == 0) {
        m_iRestartTestInterval = number < 0 ? 0 : number;
    } else if (key.CompareNoCase("PrimaryServer") == 0) {
        if (value.GetLength() > 0) m_strPrimaryServer = value;
    } else if (key.CompareNoCase("SecondaryServer") == 0) {
        if (value.GetLength() > 0) m_strSecondaryServer = value;
    }
}

void CTestManager::FinishLoadedTests() {
    // Port ranges that a walk cannot use fall back to their defaults as a pair.
    if (!IsValidSipPortRange(m_wSipStartPort, m_wSipEndPort)) {
        m_wSipStartPort = 5678;
        m_wSipEndPort = 6677;
    }
    if (!IsValidRtpPortRange(m_wRtpStartPort, m_wRtpEndPort)) {
        m_wRtpStartPort = 50000;
        m_wRtpEndPort = 60000;
    }
    // A test whose code is not a valid Test Code cannot be used for a file name or a call:
    // it leaves the list, and the later tests move up.
    int kept = 0;
    for (int i = 0; i < m_nTests; ++i) {
        if (!IsValidTestCode(m_tests[i].m_strTestCode)) continue;
        if (kept != i) m_tests[kept] = m_tests[i];
        m_tests[kept].FormatLine();
        ++kept;
    }
    for (int i = kept; i < m_nTests; ++i) m_tests[i] = TestEntry();
    m_nTests = kept;
}

// ---- Writing ---------------------------------------------------------------------------------

BOOL CTestManager::WriteSettingsTo(const char* path) {
    std::FILE* f = platform::CreatePrivateFile(path);
    if (!f) return FALSE;
    const int tests = m_nTests > MAX_TESTS ? MAX_TESTS : m_nTests;
    eString text;
    eString piece;
    auto add = [&text, &piece](const char* format, auto... args) {
        piece.Format(format, args...);
        text += piece;
    };
    // Line ends are CR LF, as the file has always been written.
    add("NumberOfTests = %d\r\n\r\n", tests);
    add("AutoStart = %d\r\n\r\n", m_bAutoStart ? 1 : 0);
    add("SelectedInterface = %s\r\n\r\n", static_cast<const char*>(OneLine(m_strSelectedInterface)));
    if (m_strServer.GetLength() > 0) {
        add("Server = %s\r\n", static_cast<const char*>(OneLine(m_strServer)));
        add("ServerPort = %u\r\n\r\n", static_cast<unsigned>(m_wServerPort));
    }
    if (m_wRtpStartPort != 0) add("RtpStartPort = %u\r\n\r\n", static_cast<unsigned>(m_wRtpStartPort));
    if (m_wRtpEndPort != 0) add("RtpEndPort = %u\r\n\r\n", static_cast<unsigned>(m_wRtpEndPort));
    if (m_wSipStartPort != 0) add("SipStartPort = %u\r\n\r\n", static_cast<unsigned>(m_wSipStartPort));
    if (m_wSipEndPort != 0) add("SipEndPort = %u\r\n\r\n", static_cast<unsigned>(m_wSipEndPort));
    if (m_iRestartTestInterval != 0) add("RestartTestInterval = %d\r\n\r\n", m_iRestartTestInterval);
    add("DisableSleep = %d\r\n\r\n", m_bDisableSleep ? 1 : 0);
    // The built-in servers' names, written only when they differ from the defaults.
    if (m_strPrimaryServer != DEFAULT_PRIMARY_SERVER)
        add("PrimaryServer = %s\r\n\r\n", static_cast<const char*>(OneLine(m_strPrimaryServer)));
    if (m_strSecondaryServer != DEFAULT_SECONDARY_SERVER)
        add("SecondaryServer = %s\r\n\r\n", static_cast<const char*>(OneLine(m_strSecondaryServer)));
    for (int i = 0; i < tests; ++i) {
        const TestEntry& t = m_tests[i];
        add("Test.%d.TestCode = %s\r\n", i + 1, static_cast<const char*>(OneLine(t.m_strTestCode)));
        add("Test.%d.StartTime = %s\r\n", i + 1, static_cast<const char*>(OneLine(t.m_strStartTime)));
        add("Test.%d.StartTimeGMT = %d\r\n\r\n", i + 1, static_cast<int>(t.m_iStartTime));
        add("Test.%d.Status = %s\r\n\r\n", i + 1, static_cast<const char*>(OneLine(t.m_strStatus)));
    }
    const std::size_t length = static_cast<std::size_t>(text.GetLength());
    const bool written = std::fwrite(static_cast<const char*>(text), 1, length, f) == length;
    const bool closed = std::fclose(f) == 0;
    return (written && closed) ? TRUE : FALSE;
}

BOOL CTestManager::SaveSettings() {
    if (m_strSettingsFile.GetLength() == 0) return FALSE;
    // A new file renamed over the old one: a crash while writing leaves the old list whole.
    const eString temporary = m_strSettingsFile + ".new";
    if (!WriteSettingsTo(temporary)) {
        platform::RemoveFileEntry(temporary);
        return FALSE;
    }
    if (!platform::ReplaceFileWith(m_strSettingsFile, temporary)) {
        platform::RemoveFileEntry(temporary);
        return FALSE;
    }
    return TRUE;
}

BOOL CTestManager::AddTest(const char* testCode, const char* startTimeText, LONG startTime) {
    if (!IsValidTestCode(testCode)) {
        SetMessage("Invalid Test Code");
        return FALSE;
    }
    if (m_nTests >= MAX_TESTS - 1) {
        for (int i = 1; i < m_nTests; ++i) m_tests[i - 1] = m_tests[i];
        --m_nTests;
    }
    TestEntry& entry = m_tests[m_nTests];
    entry = TestEntry();
    entry.m_strTestCode = testCode;
    entry.m_strStartTime = startTimeText;
    entry.m_iStartTime = startTime;
    entry.SetState(TEST_STATE_ACTIVE);
    ++m_nTests;
    return SaveSettings();
}

void CTestManager::AddLogFormat(const char* format, ...) {
    eString line;
    va_list args;
    va_start(args, format);
    line.FormatV(format, args);
    va_end(args);
    AddLogLine(line);
}

void CTestManager::LogSettings() {
    AddLogLine("\r\nCurrent Settings:");
    AddLogLine("------------------");
    AddLogFormat("Server = %s", static_cast<const char*>(m_strServer));
    AddLogFormat("ServerPort = %u", static_cast<unsigned>(m_wServerPort));
    AddLogFormat("PrimaryServer = %s", static_cast<const char*>(m_strPrimaryServer));
    AddLogFormat("SecondaryServer = %s", static_cast<const char*>(m_strSecondaryServer));
    AddLogFormat("AutoStart = %d", m_bAutoStart ? 1 : 0);
    AddLogFormat("SelectedInterface = %s", static_cast<const char*>(m_strSelectedInterface));
    AddLogFormat("RtpStartPort = %u", static_cast<unsigned>(m_wRtpStartPort));
    AddLogFormat("RtpEndPort = %u", static_cast<unsigned>(m_wRtpEndPort));
    AddLogFormat("SipStartPort = %u", static_cast<unsigned>(m_wSipStartPort));
    AddLogFormat("SipEndPort = %u", static_cast<unsigned>(m_wSipEndPort));
    AddLogFormat("DisableSleep = %d", m_bDisableSleep ? 1 : 0);
    AddLogFormat("RestartTestInterval = %d Hours", m_iRestartTestInterval);
    AddLogLine("");
}

void CTestManager::EmptyTempFolder() {
    // Without the data folder the temporary folder's text would name a folder that is not
    // ours: nothing is deleted then.
    if (m_strDataFolder.GetLength() == 0 || m_strTempFolder.GetLength() == 0) return;
    std::vector<std::string> names;
    if (!platform::ListRegularFiles(m_strTempFolder, &names)) return;
    for (const std::string& name : names) {
        if (!IsGraphImageName(name.c_str())) continue;
        platform::RemoveFileEntry(static_cast<const char*>(m_strTempFolder + name.c_str()));
    }
}
