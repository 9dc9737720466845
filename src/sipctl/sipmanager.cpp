// SIPManager: construction, settings, Start and Stop, the three thread frames and the setters.
#include "sipctl/sipmanager.h"

#include <cstdio>
#include <ctime>
#include <new>

#include "platform/tickcount.h"
#include "sipctl/sipline.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"
#include "sipmsg/textdebuglog.h"
#include "toolkit/ctkstring.h"
#include "toolkit/registry.h"

using namespace sipctl;

namespace {

// Stop waits this long, 10 s, for each thread's done event before it reports the delay;
// WaitForThread still joins the thread afterwards, so this bounds only the wait before the
// warning, not the wait itself.
constexpr DWORD kThreadWaitMs = 10000;

// Reads a setting of the controller module. value starts at defaultValue, so the caller never gets
// an uninitialised number, whatever the registry call leaves in it.
DWORD ReadDWORD(const char* name, DWORD defaultValue) {
    DWORD value = defaultValue;
    GetDWORDFromRegistry(kModController, name, &value, defaultValue, TRUE);
    return value;
}

BOOL ReadBOOL(const char* name, BOOL defaultValue) {
    BOOL value = defaultValue;
    GetBOOLFromRegistry(kModController, name, &value, defaultValue, TRUE);
    return value;
}

}  // namespace

// The key's 8-bit hash is computed once here and kept with the entry, so it is not computed again
// from the key text.
CLineID::CLineID(const eString& key, WORD line) : m_strKey(key), m_bHash(key.Hash8()), m_wLine(line) {}

// lines <= 0 gives zero call lines and no line arrays at all. Otherwise there are lines +
// PROXY_LINES line objects but in-use flags only for the call lines. m_wLastLine is lines - 1, so
// 8 lines gives 7. The constructed port and user-agent flag are kept apart so that each Start can
// derive its settings from them again.
SIPManager::SIPManager(int lines, WORD udpPort, const char* userName, const char* password, BOOL enableUserAgentHeader,
                       BOOL debugLog, BOOL sipLog, BOOL registerGateway, const char* proxyList)
    : m_nLines(lines > 0 ? static_cast<DWORD>(lines) : 0),
      m_wLastLine(static_cast<WORD>(lines > 0 ? lines - 1 : 0)),
      m_wUDPPort(udpPort),
      m_wConfiguredPort(udpPort),
      m_wConstructedPort(udpPort),
      m_bEnableUserAgentHeader(enableUserAgentHeader),
      m_bConstructedUserAgentHeader(enableUserAgentHeader),
      m_bDebugLog(debugLog),
      m_bSIPLog(sipLog),
      m_bRegisterGateway(registerGateway) {
    SetUserAgentDomainFromRegistry();
    m_strUserName = userName ? userName : "";
    m_strPassword = password ? password : "";
    m_strProxyList = proxyList ? proxyList : "";
    if (m_bDebugLog) OpenTextDebugLog(nullptr, ReadDWORD("DebugLog", 0));
    // SNMPServers may come back unset, and then the trap info gets an empty server list.
    // EnableTransactionLog is read only here, so a change takes effect only with a new manager.
    if (m_bSIPLog) {
        CSmartPtr<CTKString> servers;
        GetStringFromRegistry(kModController, "SNMPServers", servers, "", TRUE);
        const DWORD xmlLog = ReadDWORD("XMLLog", 0);
        m_bEnableTransactionLog = ReadBOOL("EnableTransactionLog", FALSE);
        const DWORD maxSize = ReadDWORD("XMLLogMaxFileSize", 0);
        const DWORD maxFiles = ReadDWORD("XMLLogMaxNumberOfFiles", 1000);
        const DWORD priority = ReadDWORD("SIPSyslogPriority", 999999);
        CSIPLog log;
        log.SetTrapInfo("SIP Gateway", servers == nullptr ? "" : static_cast<const char*>(*servers),
                        kAlarmConfiguration);
        log.StartTraps();
        log.Open("sipgw", maxSize, maxFiles, xmlLog, static_cast<int>(priority));
    }
    if (m_nLines > 0) {
        m_pLines = std::make_unique<SIPLine[]>(m_nLines + PROXY_LINES);
        m_pLineInUse = std::make_unique<std::atomic<int>[]>(m_nLines);
    }
    // Reset must follow the allocation above, because it clears the in-use flags only when their
    // array exists.
    Reset();
    // Every line, proxy lines included, learns the manager and its own index; proxy lines get the
    // indexes m_nLines and up.
    for (DWORD i = 0; m_pLines && i < m_nLines + PROXY_LINES; ++i) {
        m_pLines[i].SetManager(this);
        m_pLines[i].SetLineNumber(static_cast<WORD>(i));
    }
}

SIPManager::~SIPManager() {
    // Stop normally precedes destruction; a manager destroyed while running still must not
    // leave a thread using what is freed below.
    if (m_bRecvThreadStarted || m_bRetransmissionThreadStarted || m_bRegisterThreadStarted) Stop();
    // Lines go first, while the manager's transactions, Call-ID table and trunks still exist; the
    // socket is closed only after all of them.
    m_pLines.reset();
    m_pLineInUse.reset();
    DeleteManagerTransactions(false);
    ClearCallIDTable();
    for (std::unique_ptr<CSIPProxyTrunk>& t : m_pTrunks) t.reset();
    CloseSocket();
    if (m_bDebugLog) CloseTextDebugLog();
    CSIPLog log;
    if (m_bSIPLog) {
        log.Close();
        log.Term();
    }
    log.StopTraps();
}

// No bounds check: callers pass an index below m_nLines + PROXY_LINES, as DeregisterDevice does
// with m_nLines + index.
SIPLine& SIPManager::LineAt(DWORD line) const { return m_pLines[line]; }

// Bucket heads and event pointers are set to null without freeing what they point to. The tables
// and events must therefore already be empty and deleted, as the constructor and Stop leave them,
// before Start calls this.
void SIPManager::Reset() {
    m_dwCallIDCounter = 0;
    m_dwCallIDEntries = 0;
    m_bStop = FALSE;
    m_bRecvThreadStarted = false;
    m_bRetransmissionThreadStarted = false;
    m_bRegisterThreadStarted = false;
    m_bRegisterSent = false;
    m_dwTransactions = 0;
    m_dwLinesInUse = 0;
    m_hRecvThread = m_hRetransmissionThread = m_hRetransmissionStop = nullptr;
    m_hRegisterGatewayThread = m_hRegisterStop = nullptr;
    for (DWORD i = 0; m_pLineInUse && i < m_nLines; ++i) m_pLineInUse[i] = 0;
    for (CLineID*& b : m_pCallIDBuckets) b = nullptr;
    for (SIPTransaction*& b : m_pTransactionBuckets) b = nullptr;
}

void SIPManager::SetEventCallback(SIPEventCallback fn, void* user) {
    m_pEventUser = user;
    m_pEventCallback = fn;
}

void SIPManager::SetAllocateLineCallback(SIPAllocateLineCallback fn, void* user) {
    m_pAllocateLineUser = user;
    m_pAllocateLineCallback = fn;
}

void SIPManager::SetSIPMessageTraceCallback(SIPMessageTraceCallback fn, void* user) {
    m_pTraceUser = user;
    m_pTraceCallback = fn;
}

void SIPManager::SetRequestFilterCallback(SIPRequestFilterCallback fn, void* user) {
    m_pRequestFilterUser = user;
    m_pRequestFilterCallback = fn;
}

void SIPManager::SetNotifyResultCallback(SIPNotifyResultCallback fn, void* user) {
    m_pNotifyResultUser = user;
    m_pNotifyResultCallback = fn;
}

// Start overwrites all four intervals from the registry, with defaults 5000, 60, 0 and 0, so
// values set here before Start do not survive it. Only the settings text is locked, because
// GetDefaultSettings copies it under the same lock.
void SIPManager::SetProxyKeepAliveSettings(DWORD keepAliveTimeoutMs, DWORD registerIntervalS, DWORD optionsIntervalS,
                                           DWORD stunIntervalS, const char* defaultSettings) {
    m_dwProxyKeepAliveTimeout = keepAliveTimeoutMs;
    m_dwRegisterGatewayInterval = registerIntervalS;
    m_dwOptionsInterval = optionsIntervalS;
    m_dwSTUNInterval = stunIntervalS;
    CCriticalSectionLock lock(&m_csSettings);
    m_strDefaultSettings = defaultSettings ? defaultSettings : "";
}

eString SIPManager::GetDefaultSettings() const {
    CCriticalSectionLock lock(&m_csSettings);
    return m_strDefaultSettings;
}

SIPLine* SIPManager::GetLine(WORD line) {
    if (line >= m_nLines) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "GetLine: Line %d >= %d", line,
               static_cast<int>(m_nLines));
        return nullptr;
    }
    return &LineAt(line);
}

// Returns 0 on success and 1 on any failure. A thread that did start before a later failure keeps
// its started flag, so Stop still ends and joins it.
int SIPManager::Start(const char* localIP) {
    Reset();
    // Every Start reads the settings against what the constructor was given, not against what an
    // earlier Start made of it.
    m_wConfiguredPort = m_wConstructedPort;
    // The registry UDPPort overrides only the standard port 5060 and only when the read returns 0.
    // For example, constructed 5060 with UDPPort 5070 binds 5070, while a constructed 5080 ignores
    // the registry.
    if (m_wConfiguredPort == 5060) {
        DWORD port = 0;
        if (GetDWORDFromRegistry(kModController, "UDPPort", &port, 0, FALSE) == 0)
            m_wConfiguredPort = static_cast<WORD>(port);
    }
    m_wUDPPort = m_wConfiguredPort;
    if (OpenSocket(localIP) != 0) return 1;
    char socketText[64];
    std::snprintf(socketText, sizeof socketText, "%s:%u", static_cast<const char*>(m_strLocalIP), m_wUDPPort);
    CSIPLog::m_strSocket = socketText;

    {
        // Without gateway registration no trunks are loaded, so ChooseNotifyDestination finds none
        // and device notifications fail.
        CCriticalSectionLock lock(&m_csTrunk);
        m_dwTrunks = 0;
        m_dwProxies = 0;
    }
    if (m_bRegisterGateway) LoadTrunks();
    // The proxy lines keep their registration dialogs from an earlier Start (every refresh keeps
    // its Call-ID and tag): the new Call-ID table must lead those answers to them again, at the
    // address the socket has now.
    for (DWORD i = m_nLines; m_pLines && i < m_nLines + PROXY_LINES; ++i) m_pLines[i].ResumeKeptDialogs();

    // The User-Agent header is on only if the constructor allowed it and the registry, default
    // TRUE, does not turn it off.
    m_bEnableUserAgentHeader = m_bConstructedUserAgentHeader ? ReadBOOL("EnableUserAgentHeader", TRUE) : FALSE;
    m_bEnableLocalTCF = ReadBOOL("EnableLocalTCF", FALSE);
    m_bLockNextLine = ReadBOOL("LockNextLine", FALSE);
    m_dwProxyKeepAliveTimeout = ReadDWORD("ProxyKeepAliveTimeout", 5000);
    m_dwRegisterGatewayInterval = ReadDWORD("RegisterGatewayInterval", 60);
    m_dwOptionsInterval = ReadDWORD("SIPUAOptionsInterval", 0);
    m_dwSTUNInterval = ReadDWORD("SIPUASTUNInterval", 0);
    for (DWORD i = 0; m_pLines && i < m_nLines + PROXY_LINES; ++i) {
        m_pLines[i].SetUserAgentHeader(m_bEnableUserAgentHeader);
        m_pLines[i].SetLocalTCF(m_bEnableLocalTCF);
    }
    m_bReceiveOnlyFromProxy = ReadBOOL("ReceiveOnlyFromProxy", FALSE);
    m_bReceiveInviteOnlyFromProxy = ReadBOOL("ReceiveInviteOnlyFromProxy", FALSE);
    m_bStateless = ReadBOOL("Stateless", FALSE);
    m_bEnableMitelAlertTimeout = ReadBOOL("EnableMitelAlertTimeout", FALSE);
    m_dwNotifyAcceptedTimeout = ReadDWORD("NotifyAcceptedTimeout", 10000);
    m_dwNotifyConfigGetTimeout = ReadDWORD("NotifyConfigGetTimeout", 10000);
    m_dwNotifyRetransmissionTimeout = ReadDWORD("NotifyRetransmissionTimeout", 120000);
    m_dwOptionsRetransmissionTimeout = ReadDWORD("OptionsRetransmissionTimeout", 10000);
    m_bEnableSipuraSRTP = ReadBOOL("EnableSipuraSRTP", FALSE);

    // The events exist before any thread starts, since the loops wait on the stop events and each
    // thread frame signals its done event when it ends. If any creation fails, no thread is
    // started and Stop later deletes whichever events were made.
    m_hRecvThread = new (std::nothrow) CEvent(false, false);
    m_hRetransmissionThread = new (std::nothrow) CEvent(false, false);
    m_hRetransmissionStop = new (std::nothrow) CEvent(false, false);
    m_hRegisterGatewayThread = new (std::nothrow) CEvent(false, false);
    m_hRegisterStop = new (std::nothrow) CEvent(false, false);
    if (!m_hRecvThread || !m_hRetransmissionThread || !m_hRetransmissionStop || !m_hRegisterGatewayThread ||
        !m_hRegisterStop) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "CreateEvent(...) failed: out of memory");
        return 1;
    }
    int rc = m_RecvThread.Start(&RecvThread, this);
    if (rc != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "_beginthread(RecvThread) returned errno=%d.", rc);
        return 1;
    }
    m_bRecvThreadStarted = true;
    rc = m_RetransmissionThread.Start(&RetransmissionThread, this);
    if (rc != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "_beginthread(RetransmissionThread) returned errno=%d.", rc);
        return 1;
    }
    m_bRetransmissionThreadStarted = true;
    if (m_bRegisterGateway) {
        rc = m_RegisterThread.Start(&RegisterGatewayThread, this);
        if (rc != 0) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "_beginthread(RegisterGatewayThread) returned errno=%d.", rc);
            return 1;
        }
        m_bRegisterThreadStarted = true;
    }
    return 0;
}

// Returns 0 for a thread that never started and 1 when its done event was not signalled in time or
// the wait failed. Clearing started makes a second Stop skip this thread.
int SIPManager::WaitForThread(CEvent* done, CThread& thread, std::atomic<bool>& started, const char* name) {
    if (!started) return 0;
    int result = 0;
    const DWORD wait = WaitForSingleObject(done, kThreadWaitMs);
    if (wait != WAIT_OBJECT_0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "WaitForSingleObject() returned %d", static_cast<int>(wait));
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "SIPManager: %s has not ended after %u ms, waiting for it", name, kThreadWaitMs);
        result = 1;
    }
    // Whatever the wait said, the thread may still use the socket, the lines and the tables that
    // Stop frees next: it is joined before Stop goes on.
    thread.Join();
    started = false;
    return result;
}

// Returns 1 if any thread was late. The register thread is stopped first so that no new
// registration starts while DeregisterOnStop runs. Only after every thread is joined are
// transactions, the Call-ID table and the socket freed. The events are deleted and nulled, so a
// later Stop or the destructor finds nothing to signal or wait on.
int SIPManager::Stop() {
    int result = 0;
    if (m_hRegisterStop) SetEvent(m_hRegisterStop);
    if (WaitForThread(m_hRegisterGatewayThread, m_RegisterThread, m_bRegisterThreadStarted, "RegisterGatewayThread") !=
        0)
        result = 1;
    // De-registration while the receive thread still takes the answers.
    DeregisterOnStop();
    m_bStop = TRUE;
    if (m_hRetransmissionStop) SetEvent(m_hRetransmissionStop);
    if (m_hRegisterStop) SetEvent(m_hRegisterStop);
    if (WaitForThread(m_hRecvThread, m_RecvThread, m_bRecvThreadStarted, "RecvThread") != 0) result = 1;
    if (WaitForThread(m_hRetransmissionThread, m_RetransmissionThread, m_bRetransmissionThreadStarted,
                      "RetransmissionThread") != 0)
        result = 1;
    DeleteManagerTransactions(true);
    ClearCallIDTable();
    CloseSocket();
    for (CEvent** e : {&m_hRecvThread, &m_hRetransmissionThread, &m_hRetransmissionStop, &m_hRegisterGatewayThread,
                       &m_hRegisterStop}) {
        delete *e;
        *e = nullptr;
    }
    return result;
}

// Each bucket is emptied under its own lock; with report set, the count goes to stdout.
void SIPManager::DeleteManagerTransactions(bool report) {
    int total = 0;
    for (int b = 0; b < BUCKETS; ++b) {
        CCriticalSectionLock lock(&m_csBuckets[b]);
        while (SIPTransaction* t = m_pTransactionBuckets[b]) {
            m_pTransactionBuckets[b] = t->m_pNext;
            delete t;
            ++total;
        }
    }
    m_dwTransactions = 0;
    if (report) {
        std::printf("SIPManager deleted %d transactions\n", total);
        std::fflush(stdout);
    }
}

void SIPManager::ClearCallIDTable() {
    CCriticalSectionLock lock(&m_csCallID);
    for (CLineID*& bucket : m_pCallIDBuckets) {
        while (CLineID* e = bucket) {
            bucket = e->m_pNext;
            delete e;
        }
    }
    m_dwCallIDEntries = 0;
}

// ---- Thread frames -------------------------------------------------------------------------------

void RecvThread(void* arg) {
    auto* self = static_cast<SIPManager*>(arg);
    // The thread runs at time-critical priority.
    SetCurrentThreadTimeCritical();
    // Every line waits behind this thread: it must never block on a name server.
    ForbidResolverOnThisThread(true);
    self->RecvLoop();
    // The done event is set only after the loop returns; WaitForThread waits on it before joining.
    SetEvent(self->m_hRecvThread);
}

void RetransmissionThread(void* arg) {
    auto* self = static_cast<SIPManager*>(arg);
    self->RetransmissionLoop();
    SetEvent(self->m_hRetransmissionThread);
}

void RegisterGatewayThread(void* arg) {
    auto* self = static_cast<SIPManager*>(arg);
    self->RegisterGatewayLoop();
    SetEvent(self->m_hRegisterGatewayThread);
}

// The stop event is polled every 300 ms, and transaction timers run on every timeout. ticks
// reaches 10 on the tenth timeout, about 3 s, when the session timers of call lines in use are
// checked and the count starts over; proxy lines are never checked here. Any wait result other
// than stop or timeout ends the loop after a report.
void SIPManager::RetransmissionLoop() {
    int ticks = 0;
    for (;;) {
        const DWORD wait = WaitForSingleObject(m_hRetransmissionStop, 300);
        if (wait == WAIT_OBJECT_0) break;
        if (wait != WAIT_TIMEOUT) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "WaitForSingleObject() returned %d", static_cast<int>(wait));
            break;
        }
        if (++ticks > 9) {
            for (DWORD i = 0; i < m_nLines; ++i)
                if (m_pLineInUse[i]) LineAt(i).CheckSessionTimers();
            ticks = 0;
        }
        ProcessTransactionTimers();
    }
}

// Registration work runs about once a second, until the stop event is set or the wait fails.
void SIPManager::RegisterGatewayLoop() {
    for (;;) {
        const DWORD wait = WaitForSingleObject(m_hRegisterStop, 1000);
        if (wait == WAIT_OBJECT_0) break;
        if (wait != WAIT_TIMEOUT) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "WaitForSingleObject() returned %d", static_cast<int>(wait));
            break;
        }
        RunRegisterGateway();
    }
}
