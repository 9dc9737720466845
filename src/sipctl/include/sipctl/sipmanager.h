// SIPManager: the top object of the SIP call controller.
//
// It owns the SIP layer's one UDP socket and the three threads that drive SIP: RecvThread reads
// the socket (at time-critical priority) and dispatches every datagram, RetransmissionThread runs
// the transaction timer pass every 300 ms (and the session-timer checks every tenth tick), and
// RegisterGatewayThread, in registration mode, runs the registration tick every second. It owns
// the call lines 0..n-1 and the proxy lines n..n+19, the Call-ID routing table that maps a
// dialog's Call-ID and local tag to its line, the manager-level transaction table for requests
// outside any line, the trunks, the PRI-to-SIP cause tables and the upward callbacks. Every SIP
// text of the system leaves through Send.
//
// The source is split by concern: sipmanager.cpp (construction, settings, start, stop, threads),
// sipmanagerrecv.cpp (receive path, dispatch, Call-ID table, line allocation), sipmanagersend.cpp
// (socket, sending, manager replies, manager-level transactions, timer pass),
// sipmanagerproxy.cpp (trunks, proxy state, the registration tick, PRI tables) and
// sipmanagernotify.cpp (the device-notify service).
//
// Locks of the SIP call controller, outermost first (the one place they are written down; the
// line and dialog headers point here). A thread takes them only in this order and never takes a
// lock of a level above one it holds. All are recursive but the socket lock and the block
// caches' locks.
//
//   1. The registration lock (m_csRegister): the registration tick, RegisterGateway,
//      ReregisterGateway and the device-notify service's choice of proxy. Never taken with a
//      line's lock held; under it the proxy lines' REGISTER and OPTIONS go out.
//   2. A line's lock (SIPLine::GetLock). Every operation on a line and the receive and timer
//      passes over it hold it. A call line's lock may be held while a proxy line's is taken
//      (the stateless de-registration of a device that timed out), never the reverse.
//   3. A dialog's lock (SIPDialog::GetLock), under its line's: the line's call operations, the
//      dialog's timer entries and SIPDialog::ProcessMessage take it; the receive path runs the
//      dialog's handlers under the line lock alone. Two dialogs' locks of one line may be held
//      together, only ever under that line's (an operation on one dialog raises an event whose
//      handler acts on another).
//   4. A bucket lock of the manager's transaction table (m_csBuckets). No line's lock is taken
//      under one: the timer sweep reports a timed-out INVITE of a released line, and sends the
//      device notifications that follow a time-out, only once it has left the bucket.
//   5. The proxy-state lock (m_csProxyState), then the trunk lock (m_csTrunk) inside it; either
//      may also be taken alone, the trunk lock never with the proxy-state lock taken under it.
//   6. Locks taken with nothing further taken under them: the Call-ID lock (m_csCallID), the
//      call-line allocation lock (m_csLine), the register-challenge lock, the settings lock, the
//      PRI-table lock, a proxy keep-alive STUN client's own lock, and the block caches' locks
//      (the kept memory of dialogs and transactions, sipblockcache.h).
//   7. The socket lock (m_socketLock), innermost: shared around one send or one receive,
//      exclusive only while the socket is closed.
//
// The locks of the layers below (the SIP log's, the registry cache's) come after all of these.
//
// A level may be skipped (the receive path takes a line's lock, or a bucket lock, with nothing
// held). Events go up with the locks their raiser holds: a line's and dialog's events under
// those two locks (the handler may call the same line again on its thread), trunk events under
// the proxy-state and trunk locks, the line set-up callback under the line's lock, the notify
// result callback under a bucket lock from the timer pass and with nothing held from the receive
// path. A handler takes no lock of a level above the ones its event comes with.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/criticalsection.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipproxytrunk.h"
#include "toolkit/estring.h"

class SIPGWNotifyAppMessage;
class SIPLine;
class SIPMessage;
class SIPTransaction;

// One entry of the Call-ID table: a key (a Call-ID, followed directly by the local tag when the
// entry names a dialog) and the line that owns it.
class CLineID {
public:
    CLineID(const eString& key, WORD line);
    virtual ~CLineID() = default;

    eString m_strKey;
    BYTE m_bHash;
    WORD m_wLine;
    CLineID* m_pPrev = nullptr;
    CLineID* m_pNext = nullptr;
};

// What RecvThread does with a datagram, from its first bytes and its length.
enum SIPDatagramKind {
    SIP_DATAGRAM_SIP = 0,           // handed to ProcessMessage
    SIP_DATAGRAM_STUN_REQUEST = 1,  // a Binding Request with a whole header: answered
    SIP_DATAGRAM_DROP = 2,          // STUN answers, short STUN requests, RTP-looking packets
};

class SIPManager {
public:
    enum {
        PROXY_LINES = 20,
        MAX_TRUNKS = 100,
        MAX_PRI_TABLES = 20,
        BUCKETS = 256,
        RECV_BUFFER_SIZE = 3072,
        TEXT_SIZE = 3072,
        STUN_HEADER_SIZE = 20,
    };

    // lines: the number of call lines. udpPort: the SIP port; 0 lets the system choose one at
    // Start (GetSIPPort then tells which). Never throws: there is no socket library to start.
    SIPManager(int lines, WORD udpPort, const char* userName, const char* password, BOOL enableUserAgentHeader,
               BOOL debugLog, BOOL sipLog, BOOL registerGateway, const char* proxyList);
    virtual ~SIPManager();
    SIPManager(const SIPManager&) = delete;
    SIPManager& operator=(const SIPManager&) = delete;

    // ---- Start and stop -------------------------------------------------------------------
    // 0 started, 1 failed (what was already made is left for Stop).
    int Start(const char* localIP);
    // 0, or 1 when a wait or signal failed. Waits for each thread until it has ended; a thread
    // still running after 10000 ms is reported and waited for further, since it may still use
    // what Stop is about to free.
    int Stop();

    // ---- Setters (no lock; values read by the threads are atomic) ---------------------------
    void SetEventCallback(SIPEventCallback fn, void* user);
    void SetLineSetupCallback(SIPLineSetupCallback fn) { m_pLineSetupCallback = fn; }
    void SetAllocateLineCallback(SIPAllocateLineCallback fn, void* user);
    void SetSIPMessageTraceCallback(SIPMessageTraceCallback fn, void* user);
    void SetRequestFilterCallback(SIPRequestFilterCallback fn, void* user);
    void SetNotifyResultCallback(SIPNotifyResultCallback fn, void* user);
    void SetProxyKeepAliveSettings(DWORD keepAliveTimeoutMs, DWORD registerIntervalS, DWORD optionsIntervalS,
                                   DWORD stunIntervalS, const char* defaultSettings);
    void DisableProxySTUNClients() { m_bProxySTUNClients = FALSE; }
    void SetRTPBasePort(WORD port) { m_wRTPBasePort = port; }
    void SetRTPSourceIPPerTrunk(BOOL perTrunk) { m_bRTPSourceIPPerTrunk = perTrunk; }

    // ---- Accessors -------------------------------------------------------------------------
    const char* GetLocalIP() const { return m_strLocalIP; }
    WORD GetSIPPort() const { return m_wUDPPort; }
    BOOL IsUserAgentHeaderEnabled() const { return m_bEnableUserAgentHeader; }
    BOOL IsStateless() const { return m_bStateless; }
    WORD GetRTPBasePort() const { return m_wRTPBasePort; }
    BOOL IsRTPSourceIPPerTrunk() const { return m_bRTPSourceIPPerTrunk; }
    // A copy: the text may be replaced by SetProxyKeepAliveSettings at any time.
    eString GetDefaultSettings() const;
    DWORD GetNumberOfLines() const { return m_nLines; }
    DWORD GetLinesInUse() const { return m_dwLinesInUse; }
    DWORD GetReceivedMessageCount() const { return m_dwReceived; }
    DWORD GetSentMessageCount() const { return m_dwSent; }
    // The call line of that number; NULL (and a report) for line >= n. Proxy lines are not
    // reachable here.
    SIPLine* GetLine(WORD line);
    // Any line, proxy lines included; NULL past the last one. For the manager's own passes.
    SIPLine* GetAnyLine(WORD line) { return line < m_nLines + PROXY_LINES && m_pLines ? &LineAt(line) : nullptr; }

    // ---- Receive path (sipmanagerrecv.cpp) ---------------------------------------------------
    static SIPDatagramKind ClassifyDatagram(const BYTE* data, int length);
    // The whole receive path of one datagram after it was read: classification, the STUN
    // answer, dispatch. buffer must have room for one byte after length (a NUL is stored there).
    void HandleDatagram(char* buffer, int length, DWORD sourceIP, WORD sourcePort);
    int ProcessMessage(char* text, int length, DWORD sourceIP, WORD sourcePort);
    int RouteToTransaction(SIPMessage* message, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                           SIPTransaction** out, WORD line);
    WORD FindCallID(const eString& key);
    // The same for the key callID followed by tag, without joining them; bucket is
    // eString::Hash8 of the two parts.
    WORD FindCallID(const eString& callID, const eString& tag, BYTE bucket);
    int AddCallID(const eString& key, WORD line);
    int RemoveCallID(const eString& key);
    void GenerateCallID(WORD line, eString& out);
    DWORD GetCallIDEntryCount();
    int AllocateLine(WORD index, BOOL reuse, WORD* outLine, WORD first, WORD last, const int* busy);
    int FreeLine(WORD line);
    BOOL IsLocked(WORD line);

    // ---- Sending (sipmanagersend.cpp) --------------------------------------------------------
    int OpenSocket(const char* localIP);
    int AllocateSocketBuffers(DWORD target, DWORD minimum);
    void CloseSocket();
    // 0 sent whole; 1 the host does not resolve, the send would block or was short; 5 any other
    // socket error.
    int Send(const char* text, const char* host, WORD port, const char* trunk);
    static int SendRelay(const char* text, const char* destIP, WORD destPort, const char* trunk, const char* localIP,
                         WORD localPort, BOOL isRegister, int transport, void* user);
    int SendResponse(int status, SIPMessage* request, DWORD sourceIP, WORD sourcePort);
    int SendResponseMessage(SIPMessage* response, SIPMessage* request, DWORD sourceIP, WORD sourcePort);
    int SendSTUNResponse(const BYTE* request, int length, DWORD sourceIP, WORD sourcePort);
    SIPTransaction* FindTransaction(const SIPMessage* message, int cseqMethod, BOOL sameMethod, BOOL branchMatching);
    void MoveTransaction(SIPTransaction* transaction);
    void DeleteTransaction(SIPTransaction* transaction, BYTE bucket);
    // Takes transaction out of bucket (whose lock the caller holds) and hands it to the caller;
    // nullptr when it is not there.
    SIPTransaction* UnlinkTransaction(SIPTransaction* transaction, BYTE bucket);
    // A manager-level transaction with the manager's fixed timers (not yet in the table).
    SIPTransaction* CreateManagerTransaction(BOOL userAgentHeader, DWORD t64);
    void ProcessTransactionTimers();
    // TRUE while an INVITE, CANCEL or BYE this side sent for a call has had neither its final
    // answer nor its time-out: a call is then not yet ended at the peer. The SIP transaction
    // time-outs bound how long that lasts.
    bool HasOpenCallExchanges();
    DWORD GetManagerTransactionCount() const { return m_dwTransactions; }

    // ---- Device notifications (sipmanagernotify.cpp) ---------------------------------------
    // Sends the notification the record describes through the first proxy of trunk 0 that is up:
    // an OPTIONS for the type "options" (any case), otherwise the NOTIFY of that type for the
    // device's model. 1 when no proxy is up, the type or model is not notified, or a text of the
    // record holds a control character; otherwise the transaction's send result (0 sent). For
    // the kinds "notify-mwi", "notify-call-park", "notify-reset" and "notify-config-set" the
    // record's accepted time-out is set. The outcome goes to the notify result callback.
    int SendNotifyAppMessage(SIPGWNotifyAppMessage* request);
    // After one of those four kinds timed out: the event NOTIFY ("notify-eventd") through the
    // same choice of proxy. 1 when no proxy is up.
    int ResendAsNotifyEvent(SIPGWNotifyAppMessage* request);
    // The event NOTIFY to dest:port; 0 and nothing sent for any other kind.
    int SendNotifyEvent(SIPGWNotifyAppMessage* request, const char* dest, WORD port);
    // One of the four kinds above, whose time-out is followed by the event NOTIFY.
    static bool IsNotifyEventKind(const SIPGWNotifyAppMessage& request);
    // Stateless mode's answer to an INVITE to a device that timed out (instead of marking its
    // proxy down): with one trunk and no Route in the INVITE, the proxy of trunk 0 that is up and
    // was the INVITE's destination is asked to remove every binding of the device's user (the
    // device a 101 named, else the INVITE's P-HV-User, else its To user). It takes the trunk lock
    // to find the proxy and lets it go before it takes the proxy line's lock to send, so the two
    // are never held together: what a caller may hold is in the lock order above.
    void DeregisterDevice(SIPTransaction* transaction);

    // ---- Trunks, proxies, registration, cause tables (sipmanagerproxy.cpp) --------------------
    void LoadTrunks();
    void LoadPRIToSIPTables();
    int GetSIPStatusForPRICause(DWORD tableIndex, DWORD cause);
    DWORD GetNumberOfTrunks();
    DWORD GetNumberOfProxies();

    // Registration of the gateway with the proxies of its trunks. trunk NULL: every trunk, else
    // the trunks of exactly that name. name NULL, empty or "none" (any case) de-registers and
    // stops the trunks' periodic registration; any other name registers with it (proxies that
    // take no inbound calls register "Not_accepting_inbound_sip_calls"). Always 0.
    int RegisterGateway(const char* name, const char* trunk);
    // A fresh REGISTER to every usable proxy of the trunks (all for NULL). Always 0.
    int ReregisterGateway(const char* trunk);
    // A 20-byte STUN Binding Request from the SIP socket, keeping the path's bindings open; its
    // answer is dropped by the receive path. Nothing is sent for a host that does not resolve.
    void SendSTUNRequest(const char* host, WORD port);
    // One tick of the registration thread (every second): periodic REGISTER, OPTIONS and STUN
    // requests per proxy of each served trunk, and the keep-alive time-out of the proxies.
    void RunRegisterGateway();

    // ---- Proxy state: the keep-alive and registration results ---------------------------------
    // A proxy reachable (up) or not. With a trunk name the first trunk of that name applies it,
    // without one every trunk; each trunk event that results (18 up, 19 down, 20 a report
    // without change) goes to the event callback with line 0xFFFF, with the proxy-state lock
    // held, on the reporting thread. keepRegisterPending: the report does not end the proxy's
    // outstanding REGISTER (only a REGISTER's answer or time-out does).
    void SetProxyState(const char* host, WORD port, BOOL up, const char* trunk, BOOL keepRegisterPending);
    // The keep-alive client of proxy index answered: the proxy's keep-alive time is now.
    void RefreshProxyKeepAlive(unsigned index);
    // TRUE when ip:port is one of the manager's proxies, whose keep-alive time becomes now: every
    // SIP datagram from a proxy is a sign of life. The text form takes a dotted address (FALSE
    // for any other text).
    BOOL IsFromProxy(DWORD ip, WORD port);
    BOOL IsFromProxy(const char* ip, WORD port);
    // The tick of the last sign of life of the manager's proxy index (0 past the proxies).
    DWORD GetProxyKeepAliveTick(DWORD index);
    int IsProxyDown(const char* host, WORD port, const char* trunk);
    int GetNextActiveProxy(eString& host, WORD* port, const char* trunk);
    int GetNumberOfActiveProxies(const char* trunk);
    // Copies of the trunk's credentials ("" for an unknown trunk).
    eString GetTrunkUserName(const char* trunk);
    eString GetTrunkPassword(const char* trunk);
    void CallLineSetupCallback(const char* trunkName, CSIPControllerSettings* lineSettings);

    // The nonce and realm of the last REGISTER challenge, kept for the credentials that later
    // requests send before they are asked. Written and read under a lock of their own (any
    // line's thread may read while a registration dialog writes); the readers get copies, and
    // GetRegisterChallenge the two as one consistent pair.
    void SetRegisterNonce(const char* nonce);
    void SetRegisterRealm(const char* realm);
    eString GetRegisterNonce() const;
    eString GetRegisterRealm() const;
    void GetRegisterChallenge(eString& nonce, eString& realm) const;

    // The trunk event callback (trunk events 18 to 20, line 0xFFFF).
    int RaiseTrunkEvent(int event, const char* trunk);

private:
    friend void RecvThread(void* arg);
    friend void RetransmissionThread(void* arg);
    friend void RegisterGatewayThread(void* arg);

    SIPLine& LineAt(DWORD line) const;
    void Reset();
    void RecvLoop();
    void RetransmissionLoop();
    void RegisterGatewayLoop();
    // Waits for a thread's done event, reporting once after 10000 ms and waiting on; then joins.
    int WaitForThread(CEvent* done, CThread& thread, std::atomic<bool>& started, const char* name);
    int DecodeMessage(const char* text, SIPMessage& message);
    void ProcessUnmatchedMessage(SIPMessage* message, DWORD sourceIP, WORD sourcePort);
    void ProcessFunctionCodeNotify(SIPMessage* message, DWORD sourceIP, WORD sourcePort);
    void Trace(const char* text, int isResponse, int method, int direction);
    CSIPProxyTrunk* SelectTrunk(const char* trunk, bool* unknown);
    // The trunk at index, NULL past the last (trunks are never deleted while the manager runs).
    CSIPProxyTrunk* TrunkAt(DWORD index);
    // Under the registration lock: proxy j of trunk, when usable, is marked REGISTER-outstanding
    // and sent its REGISTER from proxy line n + j; a send that fails with a socket error marks
    // the proxy down at once.
    void SendGatewayRegister(CSIPProxyTrunk& trunk, DWORD j, BOOL unregister);
    // Stop's de-registration: when this run sent a REGISTER, every trunk is de-registered and
    // the answers are waited for, at most 2000 ms.
    void DeregisterOnStop();
    bool HasOutstandingRegister();
    void ClearCallIDTable();
    void DeleteManagerTransactions(bool report);
    // What a request that failed to decode kept of its headers addresses a 400: Via, From, To,
    // Call-ID and CSeq were read; never a response or an ACK.
    static bool IsAnswerableMalformedRequest(const SIPMessage& message);
    void ReportTimedOutInvite(SIPTransaction* t, WORD line);
    int ChooseNotifyDestination(eString& dest, WORD* port);
    void BuildDeviceRequest(SIPMessage& request, const SIPGWNotifyAppMessage& record, const char* fromUser,
                            const char* callId, const char* dest, WORD port);
    int SendDeviceRequest(SIPMessage& request, const SIPGWNotifyAppMessage* record, DWORD t64, const char* dest,
                          WORD port);
    // LoadTrunks under the trunk lock; the indexes of the proxies new to the manager's table.
    void LoadTrunksLocked(std::vector<DWORD>& newProxies);

    DWORD m_nLines;
    std::unique_ptr<SIPLine[]> m_pLines;
    // Written under the line lock; the retransmission thread polls them without it.
    std::unique_ptr<std::atomic<int>[]> m_pLineInUse;
    CRITICAL_SECTION m_csLine;
    BOOL m_bLockNextLine = FALSE;
    WORD m_wLastLine;

    CRITICAL_SECTION m_csCallID;
    eString m_strCallIDSeed;
    DWORD m_dwCallIDCounter = 0;
    DWORD m_dwCallIDEntries = 0;
    CLineID* m_pCallIDBuckets[BUCKETS];

    SIPTransaction* m_pTransactionBuckets[BUCKETS];
    CRITICAL_SECTION m_csBuckets[BUCKETS];
    std::atomic<DWORD> m_dwTransactions{0};

    SOCKET m_hUDPSocket = INVALID_SOCKET;
    WORD m_wUDPPort;
    WORD m_wConfiguredPort;
    const WORD m_wConstructedPort;
    eString m_strLocalIP;
    // Sending and receiving use the socket side by side (the kernel keeps each datagram whole);
    // only closing it waits for both and keeps them out.
    std::shared_mutex m_socketLock;

    std::atomic<BOOL> m_bRTPSourceIPPerTrunk{FALSE};
    BOOL m_bStateless = FALSE;

    DWORD m_dwTrunks = 0;
    CRITICAL_SECTION m_csTrunk;
    std::unique_ptr<CSIPProxyTrunk> m_pTrunks[MAX_TRUNKS];
    DWORD m_dwProxies = 0;
    CProxyAddress m_Proxies[PROXY_LINES];

    eString m_strUserName;
    eString m_strPassword;
    eString m_strProxyList;

    std::atomic<BOOL> m_bStop{FALSE};
    std::atomic<bool> m_bRecvThreadStarted{false};
    std::atomic<bool> m_bRetransmissionThreadStarted{false};
    std::atomic<bool> m_bRegisterThreadStarted{false};
    CEvent* m_hRecvThread = nullptr;
    CEvent* m_hRetransmissionThread = nullptr;
    CEvent* m_hRetransmissionStop = nullptr;
    CEvent* m_hRegisterGatewayThread = nullptr;
    CEvent* m_hRegisterStop = nullptr;
    CThread m_RecvThread;
    CThread m_RetransmissionThread;
    CThread m_RegisterThread;

    CRITICAL_SECTION m_csRegister;
    std::atomic<bool> m_bRegisterSent{false};        // a REGISTER went out since Start
    mutable CRITICAL_SECTION m_csRegisterChallenge;  // guards the two texts below only
    eString m_strRegisterNonce;
    eString m_strRegisterRealm;
    std::atomic<DWORD> m_dwRegisterGatewayInterval{60};
    BOOL m_bEnableUserAgentHeader;
    const BOOL m_bConstructedUserAgentHeader;
    BOOL m_bEnableLocalTCF = FALSE;
    std::atomic<DWORD> m_dwProxyKeepAliveTimeout{5000};
    std::atomic<DWORD> m_dwOptionsInterval{0};
    std::atomic<DWORD> m_dwSTUNInterval{0};
    std::atomic<BOOL> m_bProxySTUNClients{TRUE};
    mutable CRITICAL_SECTION m_csSettings;  // guards m_strDefaultSettings
    eString m_strDefaultSettings;
    std::atomic<DWORD> m_dwLinesInUse{0};
    std::atomic<WORD> m_wRTPBasePort{30000};
    BOOL m_bReceiveInviteOnlyFromProxy = FALSE;
    BOOL m_bReceiveOnlyFromProxy = FALSE;
    BOOL m_bEnableSipuraSRTP = FALSE;
    BOOL m_bDebugLog;
    BOOL m_bSIPLog;
    BOOL m_bEnableTransactionLog = FALSE;
    BOOL m_bRegisterGateway;

    CRITICAL_SECTION m_csProxyState;
    std::atomic<SIPEventCallback> m_pEventCallback{nullptr};
    std::atomic<void*> m_pEventUser{nullptr};
    std::atomic<SIPLineSetupCallback> m_pLineSetupCallback{nullptr};
    std::atomic<SIPNotifyResultCallback> m_pNotifyResultCallback{nullptr};
    std::atomic<void*> m_pNotifyResultUser{nullptr};
    std::atomic<SIPAllocateLineCallback> m_pAllocateLineCallback{nullptr};
    std::atomic<void*> m_pAllocateLineUser{nullptr};

    DWORD m_dwNumberOfPRIToSIPTables = 0;
    CRITICAL_SECTION m_csPRI;
    PRIToSIPTable m_BuiltInPRITable;
    PRIToSIPTable m_PRITables[MAX_PRI_TABLES];

    std::atomic<SIPMessageTraceCallback> m_pTraceCallback{nullptr};
    std::atomic<void*> m_pTraceUser{nullptr};
    std::atomic<SIPRequestFilterCallback> m_pRequestFilterCallback{nullptr};
    std::atomic<void*> m_pRequestFilterUser{nullptr};

    std::atomic<DWORD> m_dwReceived{0};
    std::atomic<DWORD> m_dwSent{0};
    BOOL m_bEnableMitelAlertTimeout = FALSE;
    DWORD m_dwNotifyAcceptedTimeout = 10000;
    DWORD m_dwNotifyConfigGetTimeout = 10000;
    DWORD m_dwNotifyRetransmissionTimeout = 120000;
    DWORD m_dwOptionsRetransmissionTimeout = 10000;
};

// The thread procedures (argument: the manager).
void RecvThread(void* arg);
void RetransmissionThread(void* arg);
void RegisterGatewayThread(void* arg);
