// The line controller: one object that owns the media gateway and the SIP call controller, holds a
// fixed number of lines and binds each line to its SIP line and its media session. It loads the
// trunks' settings at start, runs the RTP watchdog, keeps the call statistics and publishes them,
// and routes the SIP call controller's events to the lines and its trunk events to the
// application.
//
// Life: created -> lines added (AddLine) -> started (media, SIP, watchdog when configured) ->
// stopped (line table emptied). A stopped controller accepts no lines and does not start again:
// the application builds a new one for every run.
//
// The source is split by concern: csmanager.cpp (construction, settings, trunks, forwarders),
// csmanagerstart.cpp (start, stop, line table, ports, watchdog), csmanagerevents.cpp (event
// dispatch, digits, line allocation) and csmanagerpublish.cpp (statistics publication).
//
// Threads: start, stop, AddLine and the forwarders run on the application's thread. Between start
// and stop the line table does not change, so the media tick and the watchdog read it without its
// lock; the SIP event dispatch and the call placement read it under its lock, as an event may be
// raised on an application thread while Stop empties the table. The trunk lock guards the trunk settings; the lookups
// take it on any thread.
#pragma once

#include <atomic>
#include <memory>

#include "linectl/csline.h"
#include "linectl/csnmpstats.h"
#include "media/cmgmanager.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wintypes.h"
#include "sipctl/sipcontrollerexports.h"
#include "toolkit/ccoderlist.h"
#include "toolkit/ctkarray.h"
#include "toolkit/ctkstring.h"
#include "toolkit/ctrunksettingstable.h"
#include "toolkit/estring.h"
#include "toolkit/smartobject.h"

class SIPManager;

// A trunk event for the application, valid during the notification call only.
struct CSNotificationEvent {
    enum : int { TRUNK_UP = 0, TRUNK_DOWN = 1, PROXY_STATE = 2 };

    int m_nType = TRUNK_UP;
    eString m_strTrunk;
};

// Receives the trunk events. The line controller never deletes its handler.
class CSNotificationHandler {
public:
    virtual void OnNotification(CSNotificationEvent* event) = 0;

protected:
    ~CSNotificationHandler() = default;
};

class CSManager : public CSmartObject {
public:
    // Results of Start besides 0 and 0x80000001.
    static constexpr DWORD START_MEDIA_FAILED = 1001;
    static constexpr DWORD START_SIP_FAILED = 1002;
    static constexpr DWORD START_WATCHDOG_FAILED = 1;
    static constexpr DWORD kError = 0x80000001;
    static constexpr int kMaxSourceAddresses = 10;
    // The watchdog's scan period.
    static constexpr DWORD kWatchdogPeriodMs = 10000;

    // Throws the DWORD 0x80000001 when the media gateway cannot be built, the computer name cannot
    // be read or a line slot cannot be made. Arguments 12 to 19 go to the SIP call controller.
    CSManager(int numberOfLines, CSmartPtr<CSmartObject> heldObject, const char* callerText, DWORD callerValue,
              const char* instanceName, CSNotificationHandler* notificationHandler, DWORD kept7,
              const char* localIPAddress, DWORD kept9, BOOL noMedia, DWORD ignored, WORD sipPort,
              const char* sipUserName, const char* sipPassword, BOOL userAgentHeaders, BOOL sipDebugLog, BOOL xmlSIPLog,
              BOOL registerGateway, const char* proxyList);
    // The owner calls Stop first; a watchdog still running is stopped and joined here.
    ~CSManager() override;
    CSManager(const CSManager&) = delete;
    CSManager& operator=(const CSManager&) = delete;

    // ---- Start and stop ---------------------------------------------------------------------
    // 0 started; 0x80000001 the line table is incomplete; 1001 the media gateway did not start
    // (its ports, or a port plan that does not fit below 65536); 1002 the SIP call controller did
    // not start; 1 the RTP watchdog did not start (media and SIP then stay started until Stop).
    // A base port of 0 takes "StandardRTPBasePort".
    DWORD Start(int frameMs, WORD rtpBasePort);
    // Watchdog, SIP, media, then the lines. 0.
    DWORD Stop();
    int StartSIP();
    int StopSIP();

    // ---- Line table -------------------------------------------------------------------------
    // Into the slot of the line's own number; before start only. 0 or 0x80000001.
    DWORD AddLine(CSmartPtr<CSLine> line);
    // No lock: the table is fixed between start and stop. 0 or 0x80000001.
    DWORD GetLine(WORD line, CSmartPtr<CSLine>& out);
    int SetLineRange(int first, int last);
    int GetNumberOfLines() const { return m_nNumberOfLines; }

    // ---- Ports and addresses -------------------------------------------------------------------
    // Line n's RTP port: base + n * offset, in 16 bits. Start refuses a plan that would wrap.
    WORD GetRTPPort(WORD line) const;
    // The RTP port when asked for or "UseRTPPortForT38" is set, else the RTP port + 2.
    WORD GetT38Port(WORD line, BOOL sameAsRTP) const;
    const char* GetLocalIPAddress() const { return m_strLocalIPAddress; }
    // The "RTPSourceIPList" entry of the index (10 or more: entry 0); an empty one gives the
    // local address.
    const char* GetRTPSourceIP(unsigned index) const;

    // ---- Settings the lines read -----------------------------------------------------------
    const CCoderList& GetCoderList() const { return m_CoderList; }
    BOOL IsWithoutMedia() const { return m_bNoMedia; }
    DWORD GetDebugLevel() const { return m_dwDebugLevel; }
    DWORD GetRTPTimeout() const { return m_dwRTPTimeout; }
    DWORD GetPagingRTPTimeout() const { return m_dwPagingRTPTimeout; }
    BOOL IsRTPSourceIPPerTrunk() const { return m_bRTPSourceIPPerTrunk; }
    WORD GetDuderarIrarudPort() const { return m_wDuderarIrarudPort; }
    WORD GetDazuraVuvevPort() const { return m_wDazuraVuvevPort; }
    WORD GetXRTPPort() const { return m_wXRTPPort; }
    BOOL IsLNA() const { return m_bLNA; }
    BOOL IsStarted() const { return m_bStarted.load(); }
    BOOL IsWatchdogRunning() const { return m_bWatchdogRunning.load(); }
    DWORD GetStartError() const { return m_dwStartError; }
    DWORD GetFrameTime() const { return m_dwFrameMs; }
    const char* GetInstanceName() const { return m_strInstanceName; }
    const char* GetComputerName() const { return m_szComputerName; }
    LONGLONG GetCreationTime() const { return m_llCreationTime; }

    // ---- Trunks --------------------------------------------------------------------------
    // Reads every "SIPTrunks" row into the trunk table (or one unnamed trunk without the table)
    // and prints each trunk's settings to standard output. With the flag the SIP call
    // controller reloads its own trunks too.
    void LoadTrunkSettings(BOOL reloadSIPTrunks);
    // A trunk's settings into out: the first trunk for NULL or "", else the last trunk of that
    // exact name; an unknown name leaves out as it was.
    void GetTrunkSettings(const char* trunkName, CGatewaySettings& out);
    // The SIP call controller's line-setup callback: the named trunk's SIPController block into
    // the line's (user: the line controller, held for the call).
    static void GetTrunkSIPControllerSettings(const char* trunkName, CSIPControllerSettings* lineSettings, void* user);
    const CCoderList* GetTrunkCoderMask(const char* trunkName);
    DWORD GetTrunkCount() { return m_Trunks.GetCount(); }

    // ---- Statistics -------------------------------------------------------------------------
    CSmartPtr<CSNMPDeviceStats> GetStatistics() const { return m_pStatistics; }
    // Builds the publication list, closing the interval, and drops it.
    void PublishStatistics();
    // The same, into the caller's list.
    void BuildStatistics(CTKStringList& list);

    // ---- Event dispatch, digits and line allocation -------------------------------------------
    // The SIP call controller's event callback (user: the line controller): trunk events to the
    // notification handler, every other event to the line of its number.
    static int OnSIPEvent(int event, WORD line, WORD dialog, const char* trunk, void* user);
    // The media gateway's digit callback: into the line's digit ring in digit mode 1.
    static void PutDigit(WORD line, BYTE digit, void* user);
    // Readies a line for an outgoing call: allocates the given line (or any between first and
    // last when line is NULL, then returned in it) and prepares the call on it; the caller then
    // places it with CSLine::MakeCall. 0, the allocation's error, 1 when the line cannot be
    // prepared, or 0x80000001 for a line that does not match the table. A line allocated here
    // is handed back when the preparation fails. The party records are cut to their room.
    int MakeCall(CSmartPtr<CSLine>& line, BOOL reuse, DWORD ignored3, DWORD ignored4, CallingNumber* calling,
                 CalledNumber* called, const char* text, WORD first, WORD last, RedirectingNumberList* redirections,
                 const char* privateUser, const char* callerName, int oli, const char* trunk, CCoderList* coders,
                 const char* dialPlan, const char* privateInfo, const char* chargeInfo, const char* phoneModel,
                 const char* callServiceCode, BOOL srtp);
    // The SIP call controller's line allocation with the media gateway's activity as busy mask.
    static int AllocateLine(void* user, WORD index, BOOL reuse, WORD* outLine, WORD first, WORD last);

    // ---- SIP call controller operations ------------------------------------------------------
    SIPManager* GetSIPManager() const { return m_pSIPManager.get(); }
    // A fresh REGISTER to every proxy of the trunk (NULL: every trunk) that takes calls in or out;
    // 1 when the SIP call controller is not running.
    int ReregisterGateway(const char* trunk);
    // Registers the trunk(s) under the contact user name (NULL or empty: removes the bindings);
    // 0 when the SIP call controller is not running.
    int RegisterGateway(const char* name, const char* trunk);
    BOOL IsProxyActive();
    int GetNumberOfActiveProxies(const char* trunk);
    void SetProxyKeepAliveSettings(DWORD keepAliveTimeoutMs, DWORD registerIntervalS, DWORD optionsIntervalS,
                                   DWORD stunIntervalS, const char* text);
    void DisableProxySTUNClients();
    void SetSIPMessageTraceCallback(SIPMessageTraceCallback fn, void* user);
    void SetNotifyResultCallback(SIPNotifyResultCallback fn, void* user);
    // Sends the device notification to the first reachable proxy: 0 when sent, 1 when no proxy
    // is up, the request is refused, or there is no SIP call controller.
    int SendNotifyAppMessage(SIPGWNotifyAppMessage* request);

    // ---- Media gateway operations ---------------------------------------------------------------
    CSmartPtr<CMGManager> GetMediaGateway() const { return m_pMediaGateway; }
    // The halves of the media tick; 0 unless started with media.
    DWORD RecvData();
    DWORD SendData();
    DWORD SendRecvData();

    // ---- RTP watchdog ----------------------------------------------------------------------
    // One scan: every line whose media stopped for longer than its time-out is cleared.
    void CheckRTP();
    // Tests replace how the watchdog thread is started (on the joinable handle given: 0, or the
    // error number as CThread::Start gives it), to see a start that cannot start it. NULL puts
    // the real one back.
    using ThreadStarter = int (*)(CThread* thread, ThreadEntry entry, void* arg);
    static ThreadStarter SetWatchdogThreadStarterForTest(ThreadStarter starter);

private:
    friend void CheckRTPThread(void* arg);

    void ReadStartSettings(WORD rtpBasePort);
    DWORD BindLines();
    DWORD CheckPortPlan();
    DWORD StartMedia(int frameMs);
    DWORD StartWatchdog();
    void StopWatchdog();
    void AddStatisticsTrunks(const char* instanceName);

    CSmartPtr<CMGManager> m_pMediaGateway;  // NULL when built without media
    CSmartPtr<CSmartObject> m_pHeldObject;
    CSNotificationHandler* m_pNotificationHandler;  // not owned; may be NULL
    std::unique_ptr<SIPManager> m_pSIPManager;
    int m_nNumberOfLines;
    CTKArray<CSLine> m_Lines;
    CTKString m_strInstanceName;
    CTKString m_strSpareText;
    DWORD m_dwCallerValue;
    CTKString m_strCallerText;
    CTKString m_strLocalIPAddress;
    DWORD m_dwSpareValue = 0xFFFFFFFF;
    std::atomic<BOOL> m_bSIPStopped{FALSE};
    std::atomic<BOOL> m_bStarted{FALSE};
    std::atomic<BOOL> m_bSIPRunning{FALSE};
    char m_szComputerName[16] = {};
    DWORD m_dwFrameMs = 0;
    WORD m_wDuderarIrarudPort = 0;
    WORD m_wDazuraVuvevPort = 0;
    WORD m_wXRTPPort = 0;
    int m_nFirstLine = 0;
    int m_nLastLine = 0;
    DWORD m_dwSpareValue2 = 0;
    DWORD m_dwKept7;
    DWORD m_dwKept9;
    BOOL m_bNoMedia;
    DWORD m_dwDebugLevel = 0;
    BOOL m_bSendBeforeReceive = TRUE;
    CCoderList m_CoderList;
    BOOL m_bLNA = FALSE;
    DWORD m_dwRTPBasePort = 0;
    DWORD m_dwRTPPortOffset = 0;
    DWORD m_dwRTPType = 0;
    BOOL m_bUseRTPPortForT38 = TRUE;
    DWORD m_dwNumberOfRTPThreads = 0;
    DWORD m_dwRTPTimeout = 0;
    DWORD m_dwPagingRTPTimeout = 0;
    std::atomic<BOOL> m_bWatchdogRunning{FALSE};
    std::unique_ptr<CEvent> m_hTerminateCheckRTPThread;
    std::unique_ptr<CEvent> m_hCheckRTPThread;  // set by the thread as its last step
    CThread m_watchdogThread;                   // joined by StopWatchdog
    CTrunkSettingsTable m_Trunks;  // the trunk lock, the trunk count and the 100 trunk slots
    BOOL m_bRTPSourceIPPerTrunk = TRUE;
    CTKString m_strRTPSourceIP[kMaxSourceAddresses];
    CSmartPtr<CSNMPDeviceStats> m_pStatistics;
    LONGLONG m_llCreationTime = 0;
    BOOL m_bLockLineAndCheckRTP = FALSE;
    DWORD m_dwStartError = 1000;
};

// The RTP watchdog thread (argument: the line controller).
void CheckRTPThread(void* arg);

// The "CoderList" text of the line controller: codes separated by ',' read as C's atoi reads
// them; an empty field ends the list, and at most ten codes are kept.
void ParseLineControllerCoderList(const char* text, CCoderList& list);
