// The line controller: construction and destruction, the settings read at construction, the trunk
// table and its lookups, and the thin operations that reach the SIP call controller.
#include "linectl/csmanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "linectlinternal.h"
#include "platform/hostname.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "toolkit/registry.h"

using linectl::ReadFirstColumn;

namespace {

// Builds the line controller and gives it its trunk table and its SIP operations. The constructor
// reads its settings from the registry and creates the media gateway unless media is off. It then
// creates the SIP call controller, whose events reach static members that recover the controller
// from a user pointer, and fills the line table with one empty entry per line. LoadTrunkSettings
// later fills the trunk table, which the lookups read, including the SIP call controller's
// line-setup callback. The remaining operations forward to the SIP call controller, and each
// answers a fixed result when it is absent or, for the registrations, not running.
constexpr const char* kComponent = "SController";

}  // namespace

// Fills the list from comma-separated numbers and stops at the end of the text, at an empty field,
// or once kMaxCoders entries are stored; a null text gives an empty list. Example: "0,8,,4" stores
// 0 and 8 and stops at the empty third field, and "18," stores 18 and ends at the empty tail. A
// field that is not a number is stored as 0.
void ParseLineControllerCoderList(const char* text, CCoderList& list) {
    list.m_dwCoderCount = 0;
    const char* rest = text ? text : "";
    while (*rest && list.m_dwCoderCount < CCoderList::kMaxCoders) {
        const char* comma = std::strchr(rest, ',');
        // An empty field ends the list, so a leading comma leaves it empty.
        if (comma == rest) break;
        // atoi's reading, without its undefined overflow: strtol's value cut to an int.
        list.m_dwCoders[list.m_dwCoderCount++] = static_cast<DWORD>(static_cast<int>(std::strtol(rest, nullptr, 10)));
        if (!comma) break;
        rest = comma + 1;
    }
}

// Throws the DWORD kError when the media gateway cannot be created, the host name cannot be read,
// or a line entry cannot be added. A negative line count is kept as 0 lines. m_nLastLine starts at
// the top line, which SetLineRange may narrow later.
CSManager::CSManager(int numberOfLines, CSmartPtr<CSmartObject> heldObject, const char* callerText, DWORD callerValue,
                     const char* instanceName, CSNotificationHandler* notificationHandler, DWORD kept7,
                     const char* localIPAddress, DWORD kept9, BOOL noMedia, DWORD /*ignored*/, WORD sipPort,
                     const char* sipUserName, const char* sipPassword, BOOL userAgentHeaders, BOOL sipDebugLog,
                     BOOL xmlSIPLog, BOOL registerGateway, const char* proxyList)
    : m_pHeldObject(heldObject),
      m_pNotificationHandler(notificationHandler),
      m_nNumberOfLines(numberOfLines > 0 ? numberOfLines : 0),
      m_Lines(numberOfLines, TRUE),
      m_dwCallerValue(callerValue),
      m_nLastLine(numberOfLines - 1),
      m_dwKept7(kept7),
      m_dwKept9(kept9),
      m_bNoMedia(noMedia) {
    // Seconds at creation, from which BuildStatistics counts the published uptime.
    m_llCreationTime = linectl::NowSeconds();

    if (!m_bNoMedia) {
        try {
            // Any failure here, allocation included, is rethrown as the same DWORD kError as the
            // other constructor failures.
            m_pMediaGateway = new CMGManager(static_cast<DWORD>(m_nNumberOfLines));
        } catch (...) {
            throw static_cast<DWORD>(kError);
        }
    }

    // The SIP call controller is created whether or not media is on, with one line per controller
    // line.
    m_pSIPManager = std::make_unique<SIPManager>(m_nNumberOfLines, sipPort, sipUserName, sipPassword, userAgentHeaders,
                                                 sipDebugLog, xmlSIPLog, registerGateway, proxyList);
    // Events from the manager and from each of its lines arrive in OnSIPEvent with this controller
    // as the user pointer; a line number the manager returns no line for gets no callback.
    m_pSIPManager->SetEventCallback(&CSManager::OnSIPEvent, this);
    m_pSIPManager->SetLineSetupCallback(&CSManager::GetTrunkSIPControllerSettings);
    for (int n = 0; n < m_nNumberOfLines; ++n)
        if (SIPLine* line = m_pSIPManager->GetLine(static_cast<WORD>(n)))
            line->SetEventCallback(&CSManager::OnSIPEvent, this);

    m_dwDebugLevel = linectl::ReadSControllerDWORD("DebugLevel", 0);

    CSmartPtr<CTKString> coders;
    // A CoderList value in the registry replaces the four defaults, which are used, in that order,
    // only when the value is missing.
    if (GetStringFromRegistry(kComponent, "CoderList", coders, nullptr, FALSE) == 0 && coders != nullptr) {
        ParseLineControllerCoderList(*coders, m_CoderList);
    } else {
        const int defaults[] = {0, 8, 18, 4};
        m_CoderList = CCoderList(defaults, 4);
    }

    // The host name is read whole and then cut: a host name may be longer than the 15
    // characters the controller keeps, and a short buffer would fail the read altogether.
    char hostName[HOST_NAME_TEXT_SIZE] = "";
    if (!GetHostName(hostName, sizeof hostName)) {
        LINECTL_MANAGER_REPORT("GetComputerName() failed");
        throw static_cast<DWORD>(kError);
    }
    // Keeps at most sizeof m_szComputerName - 1 characters and terminates right after them, so a
    // shorter name is copied whole.
    const size_t kept =
        std::strlen(hostName) < sizeof m_szComputerName - 1 ? std::strlen(hostName) : sizeof m_szComputerName - 1;
    std::memcpy(m_szComputerName, hostName, kept);
    m_szComputerName[kept] = '\0';

    m_strSpareText = "";
    m_strCallerText = callerText && *callerText ? callerText : "";
    // The instance name falls back to the kept, possibly cut, host name, and either is stored in
    // lower case.
    m_strInstanceName = instanceName && *instanceName ? instanceName : m_szComputerName;
    m_strInstanceName.MakeLower();

    // Adds one empty entry per line. AddLine must later fill each one, since BindLines fails on
    // the first entry still empty.
    for (int n = 0; n < m_nNumberOfLines; ++n)
        if (m_Lines.Add(CSmartPtr<CSLine>()) != 0) throw static_cast<DWORD>(kError);

    // StartMedia later replaces this with the address the media gateway chose.
    m_strLocalIPAddress = localIPAddress;

    m_bLockLineAndCheckRTP = linectl::ReadSControllerBOOL("LockLineAndCheckRTP", FALSE);

    const DWORD jitterThreshold = linectl::ReadSControllerDWORD("JitterThreshold", 59);
    // The threshold is read as a percentage and passed on as a fraction: the default 100 becomes
    // 1.0, and a setting of 5 becomes 0.05.
    const double lossThreshold = linectl::ReadSControllerDWORD("PacketLossThreshold", 100) * 0.01;
    const BOOL statisticsOn = linectl::ReadSControllerBOOL("EnableMemcachedSNMP", TRUE);

    m_pStatistics = new CSNMPDeviceStats;
    // The statistics get the instanceName argument as given, not the lowered m_strInstanceName.
    m_pStatistics->Init(statisticsOn, 2, 1, instanceName, m_nNumberOfLines, lossThreshold,
                        static_cast<int>(jitterThreshold));
    AddStatisticsTrunks(instanceName);
    // Rows are numbered only after every trunk row has been added.
    m_pStatistics->NumberRows();
}

// Adds one statistics trunk per row of the SIP trunk table. When that table cannot be read, it
// adds a single trunk, named by the instance's DefaultTrunkName, else by the CEController one,
// else "default".
void CSManager::AddStatisticsTrunks(const char* instanceName) {
    CTKArray<CTKString> names(128, TRUE);
    if (ReadFirstColumn("SIPController", "SIPTrunks", static_cast<int>(CTrunkSettingsTable::kMaxTrunks), names)) {
        for (int i = 0; i < names.GetCount(); ++i) m_pStatistics->AddTrunk(*names.GetAt(i), 2);
        return;
    }
    CSmartPtr<CTKString> name;
    if (GetStringFromRegistry(instanceName ? instanceName : "", "DefaultTrunkName", name, nullptr, FALSE) != 0 ||
        name == nullptr)
        GetStringFromRegistry("CEController", "DefaultTrunkName", name, "default", TRUE);
    m_pStatistics->AddTrunk(name != nullptr ? static_cast<const char*>(*name) : "default", 2);
}

CSManager::~CSManager() {
    // The watchdog reads the lines and the media gateway that go below.
    StopWatchdog();
    // The SIP call controller goes before the trunk settings its line-setup callback reads.
    m_pSIPManager.reset();
    // The trunk table deletes its objects, the members the rest, the media gateway last.
    m_pStatistics = nullptr;
    // Emptying the line table releases this controller's reference to each line before the held
    // object is dropped.
    m_Lines.RemoveAll();
    m_pHeldObject = nullptr;
}

// ---- Trunks -----------------------------------------------------------------------------------

void CSManager::LoadTrunkSettings(BOOL reloadSIPTrunks) {
    // Reads each trunk's settings into the trunk table and prints what it read. Without a SIP
    // trunk table, one unnamed trunk is created, or reread if it is the only slot; with more slots
    // nothing is reread. With a table, counted slots are reread and new rows get new objects. A
    // table with fewer rows than slots changes nothing.
    eString text;
    CTKArray<CTKString> names(128, TRUE);
    if (!ReadFirstColumn("SIPController", "SIPTrunks", static_cast<int>(CTrunkSettingsTable::kMaxTrunks), names)) {
        CLockUnlock lock(m_Trunks.GetLock());
        const DWORD count = m_Trunks.GetCount();
        // Start sets the count to 0 first, so every start takes this branch when there is no SIP
        // trunk table.
        if (count == 0) {
            auto* settings = new CGatewaySettings;
            settings->Read(nullptr);
            m_Trunks.SetSlot(0, settings);
            m_Trunks.SetCount(1);
            text += "\nInitialize trunk #1\n";
            text += settings->Print();
        } else if (count == 1) {
            m_Trunks.GetSlot(0)->Read(nullptr);
            text += "\nReconfigure trunk #1\n";
            text += m_Trunks.GetSlot(0)->Print();
        }
    } else {
        const DWORD rows = static_cast<DWORD>(names.GetCount());
        const DWORD count = m_Trunks.GetCount();
        // Example: count 2 and rows 3 rereads slots 0 and 1 under the names of rows 0 and 1, reads
        // row 2 into a new slot 2, then sets the count to 3. Rows 1 and count 2 changes nothing.
        if (rows >= count) {
            eString heading;
            for (DWORD i = 0; i < count; ++i) {
                // The lock is taken per slot, so a lookup between two trunks may see one trunk
                // reread and the next not yet.
                CLockUnlock lock(m_Trunks.GetLock());
                const CTKString name = *names.GetAt(static_cast<int>(i));
                CGatewaySettings* settings = m_Trunks.GetSlot(i);
                settings->Read(name);
                heading.Format("\nReconfigure trunk #%u (%s)\n", i + 1, static_cast<const char*>(name));
                text += heading;
                text += settings->Print();
            }
            // New trunks are read outside the lock: the lookups see only the first `count`
            // slots until the count below makes them visible. A slot still holding the object
            // of an earlier start gets a fresh one and the old is deleted.
            for (DWORD i = count; i < rows; ++i) {
                const CTKString name = *names.GetAt(static_cast<int>(i));
                auto* settings = new CGatewaySettings;
                settings->Read(name);
                m_Trunks.SetSlot(i, settings);
                heading.Format("\nInitialize trunk #%u (%s)\n", i + 1, static_cast<const char*>(name));
                text += heading;
                text += settings->Print();
            }
            m_Trunks.SetCount(rows);
        }
    }
    // Start passes FALSE, since it loads the trunks before the SIP call controller starts.
    if (reloadSIPTrunks) m_pSIPManager->LoadTrunks();
    std::printf("%s\n", static_cast<const char*>(text));
    std::fflush(stdout);
}

void CSManager::GetTrunkSettings(const char* trunkName, CGatewaySettings& out) {
    m_Trunks.GetTrunkSettings(trunkName, out);
}

// Line-setup callback of the SIP call controller, with user as this controller. A null user
// returns at once and leaves lineSettings untouched, and the controller is held for the lookup.
void CSManager::GetTrunkSIPControllerSettings(const char* trunkName, CSIPControllerSettings* lineSettings, void* user) {
    auto* self = static_cast<CSManager*>(user);
    if (!self) return;
    CSmartPtr<CSManager> hold(self);
    self->m_Trunks.GetTrunkSIPControllerSettings(trunkName, lineSettings);
}

const CCoderList* CSManager::GetTrunkCoderMask(const char* trunkName) { return m_Trunks.GetTrunkCoderMask(trunkName); }

// ---- SIP call controller operations ---------------------------------------------------------

int CSManager::ReregisterGateway(const char* trunk) {
    // Answers 1 when SIP is not running or the SIP call controller is gone, while RegisterGateway
    // answers 0 in the same case.
    return m_bSIPRunning && m_pSIPManager ? m_pSIPManager->ReregisterGateway(trunk) : 1;
}

int CSManager::RegisterGateway(const char* name, const char* trunk) {
    return m_bSIPRunning && m_pSIPManager ? m_pSIPManager->RegisterGateway(name, trunk) : 0;
}

BOOL CSManager::IsProxyActive() {
    if (!m_pSIPManager) return FALSE;
    eString host;
    WORD port = 0;
    // A proxy counts as active when the SIP call controller finds a next active proxy, result 0.
    // The host and port it fills in are not used.
    return m_pSIPManager->GetNextActiveProxy(host, &port, nullptr) == 0 ? TRUE : FALSE;
}

int CSManager::GetNumberOfActiveProxies(const char* trunk) {
    return m_pSIPManager ? m_pSIPManager->GetNumberOfActiveProxies(trunk) : 0;
}

void CSManager::SetProxyKeepAliveSettings(DWORD keepAliveTimeoutMs, DWORD registerIntervalS, DWORD optionsIntervalS,
                                          DWORD stunIntervalS, const char* text) {
    if (m_pSIPManager)
        m_pSIPManager->SetProxyKeepAliveSettings(keepAliveTimeoutMs, registerIntervalS, optionsIntervalS, stunIntervalS,
                                                 text);
}

void CSManager::DisableProxySTUNClients() {
    if (m_pSIPManager) m_pSIPManager->DisableProxySTUNClients();
}

void CSManager::SetSIPMessageTraceCallback(SIPMessageTraceCallback fn, void* user) {
    if (m_pSIPManager) m_pSIPManager->SetSIPMessageTraceCallback(fn, user);
}

void CSManager::SetNotifyResultCallback(SIPNotifyResultCallback fn, void* user) {
    if (m_pSIPManager) m_pSIPManager->SetNotifyResultCallback(fn, user);
}

int CSManager::SendNotifyAppMessage(SIPGWNotifyAppMessage* request) {
    // Answers 1 when there is no SIP call controller.
    return m_pSIPManager ? m_pSIPManager->SendNotifyAppMessage(request) : 1;
}
