// The test application's controller: its settings file and test list, the connection probe
// that finds the source address, and, for one test start and run, the SIP user agent with the
// validation call and the test calls. The main window's state machine drives it once a second.
//
// The settings file "Morvella.ini" lies in the data folder "<user data folder>/Morvella/" with a
// "temp/" folder beside it, both made 0700; the file is written 0600 as text with CR LF line
// ends, one "Key = value" a line, and read with either line end. The service account the user
// agent registers with is the user agent's own setting (SIPUAManager::GetServiceCredentials).
//
// The source is split by concern: ctestmanager.cpp (object, folders, settings file, test list),
// ctestmanagerprobe.cpp (interfaces and the STUN probe) and ctestmanagersip.cpp (preparation,
// the user agent, the calls, the activity log).
//
// Thread safety: none. Only the user-interface thread uses the object; the user agent's threads
// never call it.
#pragma once

#include <functional>
#include <utility>

#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "tester/itestmanager.h"
#include "tester/itestuseragent.h"
#include "tester/testentry.h"
#include "toolkit/estring.h"
#include "toolkit/smartobject.h"

class CTestManager : public ITestManager {
public:
    static constexpr int MAX_TESTS = 100;
    static constexpr int MAX_INTERFACES = 100;
    static constexpr int NUMBER_OF_LINES = 250;  // line 0 validates, 1 to 249 carry test calls
    static constexpr int MESSAGE_SIZE = 2048;
    static constexpr int SERVER_ADDRESS_SIZE = 128;
    static constexpr int SETTINGS_LINE_SIZE = 1024;  // a line longer than 1023 characters is skipped
    // A value longer than this is skipped with its line, so that every line written fits a line read.
    static constexpr int MAX_SETTING_TEXT = 255;
    static constexpr WORD DEFAULT_SERVER_PORT = 6050;
    static constexpr WORD NO_PORT = 0xFFFF;  // no RTP or SIP port chosen yet
    static constexpr int PROBE_POLLS = 5;    // polls per interface before the next is tried
    static constexpr const char* AUTOMATIC_INTERFACE = "Select Interface Automaticaly";
    // Defaults of the settings that name the built-in test servers.
    static constexpr const char* DEFAULT_PRIMARY_SERVER = "localhost";
    static constexpr const char* DEFAULT_SECONDARY_SERVER = "localhost";

    // factory makes the SIP user agent of each start; without one StartSIP fails.
    explicit CTestManager(TestUserAgentFactory factory = nullptr);
    // Empties the temporary folder, closes the probe socket, drops the user agent; stops
    // nothing (the owner calls StopSIP first).
    ~CTestManager() override;
    CTestManager(const CTestManager&) = delete;
    CTestManager& operator=(const CTestManager&) = delete;

    // ---- Object, folders, settings file, test list ------------------------------------------
    BOOL Init() override;
    BOOL LoadSettings();
    BOOL SaveSettings() override;
    BOOL AddTest(const char* testCode, const char* startTimeText, LONG startTime) override;
    void LogSettings();
    // Deletes the graph images ("delay-..." and "loss-..." PNG files) of the temporary folder;
    // nothing else, and nothing at all when the data folder is unknown.
    void EmptyTempFolder();

    WORD GetSipStartPort() const { return m_wSipStartPort; }
    void SetSipStartPort(WORD port) { m_wSipStartPort = port; }
    WORD GetSipEndPort() const { return m_wSipEndPort; }
    void SetSipEndPort(WORD port) { m_wSipEndPort = port; }
    WORD GetRtpStartPort() const { return m_wRtpStartPort; }
    void SetRtpStartPort(WORD port) { m_wRtpStartPort = port; }
    WORD GetRtpEndPort() const { return m_wRtpEndPort; }
    void SetRtpEndPort(WORD port) { m_wRtpEndPort = port; }
    const eString& GetSelectedInterface() const { return m_strSelectedInterface; }
    void SetSelectedInterface(const char* name) { m_strSelectedInterface = name; }
    BOOL GetAutoStart() const override { return m_bAutoStart; }
    void SetAutoStart(BOOL on) { m_bAutoStart = on ? TRUE : FALSE; }
    BOOL GetDisableSleep() const { return m_bDisableSleep; }
    void SetDisableSleep(BOOL on) { m_bDisableSleep = on ? TRUE : FALSE; }
    int GetRestartTestInterval() const override { return m_iRestartTestInterval; }
    void SetRestartTestInterval(int hours) { m_iRestartTestInterval = hours < 0 ? 0 : hours; }
    const eString& GetServer() const { return m_strServer; }
    WORD GetServerPort() const { return m_wServerPort; }
    // The test server to use from the next preparation on: host name or dotted address, and
    // port (0 keeps the current one). FALSE, changing nothing, for a name that is neither.
    BOOL SetServer(const char* host, WORD port);
    int GetInterfaceCount() const { return m_nInterfaces; }
    const InterfaceEntry* GetInterfaces() const { return m_interfaces; }
    int GetNumberOfTests() const override { return m_nTests; }
    TestEntry& GetTest(int index) override { return m_tests[index]; }
    const char* GetMessage() const override { return m_strMessage; }
    const eString& GetFolder() const { return m_strDataFolder; }
    const eString& GetTempFolder() const { return m_strTempFolder; }
    const eString& GetSettingsFile() const { return m_strSettingsFile; }
    const eString& GetServerAddress() const { return m_strServerAddress; }
    const eString& GetSourceAddress() const { return m_strSourceAddress; }
    WORD GetSIPPort() const { return m_wSIPPort; }
    WORD GetRTPPort() const { return m_wRTPPort; }
    // Called on StartSIP's thread after each try of the port walk that the ports refused, before
    // the next: a window keeps drawing through a long walk. The hook must not call back into
    // this object. None by default.
    void SetPortWalkStepHook(std::function<void()> hook) { m_portWalkStep = std::move(hook); }
    const eString& GetTestLogPath() const { return m_strTestLogPath; }

    // ---- Source address: interfaces and the STUN probe --------------------------------------
    BOOL ListInterfaces();
    // The fallback when no interface can be listed: every IPv4 address of this computer's name
    // (at most MAX_INTERFACES), as "Unknown Interface" entries. FALSE when the name cannot be had
    // or resolved; the list is then empty.
    BOOL ListHostAddresses();
    BOOL OpenProbeSocket(const char* address, WORD port);
    void SendProbe(const char* address);
    int PollConnection() override;

    // ---- One test start and run --------------------------------------------------------------
    BOOL PrepareTest(const char* testCode) override;
    BOOL StartSIP() override;
    BOOL StopSIP() override;
    BOOL MakeValidationCall(const char* testCode, int line) override;
    BOOL SendValidation(const char* testCode) override;
    eString GetValidationResult(eString& reason) override;
    BOOL ClearLine(int line) override;
    BOOL IsLineConnected(int line) override;
    BOOL StartTest() override;
    BOOL StopTest() override;
    BOOL AreTestLinesConnected() override;
    BOOL GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs, int* upWindowLoss,
                  int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd, int* downAverageMaxJbs,
                  int* downWindowLoss) override;
    void GetTestState(eString& state) override;
    BOOL IsProxyActive();
    int GetG729Count() const { return m_iG729Count; }
    int GetG711Count() const { return m_iG711Count; }

    // ---- Activity log ---------------------------------------------------------------------------
    void AddLogLine(const char* text);
    void AddLogBlock(const char* text) override;
    void ClearLog();
    const eString& GetLog() const { return m_strLog; }

private:
    void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AddLogFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ReadSettingsLine(const eString& line);
    void FinishLoadedTests();
    BOOL WriteSettingsTo(const char* path);
    // The server's host as the settings choose it for a Test Code (NULL: none given).
    eString ChooseServerHost(const char* testCode);
    // Resolves host and sets the server address text; FALSE when it cannot be resolved.
    BOOL ResolveServer(const eString& host);
    BOOL ChooseInterfaceAndProbe();
    BOOL IsAcceptedProbeAnswer(const BYTE* data, int length, const CSocketAddress& from) const;
    void CloseProbeSocket();
    const char* ProbedInterfaceName() const;
    BOOL PlaceTestCalls(int count, const char* coderList);

    TestUserAgentFactory m_factory;
    std::function<void()> m_portWalkStep;
    CSmartPtr<ITestUserAgent> m_pUserAgent;
    int m_nTests = 0;
    int m_nTestLines = 0;
    BOOL m_bAutoStart = TRUE;
    eString m_strServer;
    WORD m_wServerPort = DEFAULT_SERVER_PORT;
    WORD m_wRtpStartPort = 50000;
    WORD m_wRtpEndPort = 60000;
    WORD m_wSipStartPort = 5678;
    WORD m_wSipEndPort = 6677;
    WORD m_wRTPPort = NO_PORT;
    WORD m_wSIPPort = NO_PORT;
    BOOL m_bDisableSleep = TRUE;
    eString m_strSelectedInterface;
    int m_iRestartTestInterval = 0;
    eString m_strPrimaryServer;
    eString m_strSecondaryServer;
    eString m_strMessage;
    eString m_strAppDataFolder;
    eString m_strDataFolder;
    eString m_strTempFolder;
    eString m_strSettingsFile;
    eString m_strServerAddress;
    int m_iG729Count = 0;
    int m_iG711Count = 0;
    int m_iResolution = 0;
    eString m_strTestLogPath;
    eString m_strTestCode;
    eString m_strLog;
    BOOL m_bAutomaticInterface = TRUE;
    int m_nInterfaces = 0;
    int m_iNextInterface = 0;
    int m_iPollCountdown = 0;
    InterfaceEntry m_interfaces[MAX_INTERFACES];
    eString m_strSourceAddress;
    SOCKET m_hProbeSocket = INVALID_SOCKET;
    CSocketAddress m_probeServer;  // where the request went; answers come only from there
    BYTE m_probeTransactionId[16] = {};
    TestEntry m_tests[MAX_TESTS];
};
