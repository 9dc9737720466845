// SIPLine: one numbered slot of the SIP call controller. It owns the SIP transactions and dialogs
// of that slot, a copy of the SIPController settings from which they start, one lock that
// serialises everything done on the slot, and the event callback through which every dialog
// event leaves the SIP call controller.
//
// The manager builds all lines at once: call lines 0..n-1 and proxy lines n..n+19. A call line is
// seized by a call (MakeCall) or by an incoming INVITE and handed back with Release.
//
// The source is split by concern: sipline.cpp (record, lists, dispatch, forking, event relay,
// housekeeping), siplineaccessors.cpp (per-dialog getters and setters), siplinecalls.cpp (the
// line controller's call operations), siplineregister.cpp (the proxy line's REGISTER senders).
//
// Locking. The line lock is recursive: the line controller's event handler runs under it and
// calls the line again on the same thread. Its place in the SIP call controller's lock order is
// written in sipmanager.h. Every accessor takes the line lock and hands out copies, never
// pointers into a dialog: the receive thread may change or free a dialog's members as soon as
// the lock is released.
//
// Texts from the upper layer that go into SIP (numbers, names, Request-URI parts) are refused
// when they hold CR, LF or any other control character; a user part is escaped as RFC 3261
// section 25 requires.
#pragma once

#include <atomic>
#include <initializer_list>
#include <vector>

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipstunclient.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipreferto.h"
#include "toolkit/csipcontrollersettings.h"
#include "toolkit/estring.h"
#include "toolkit/rtpinfo.h"
#include "toolkit/smartobject.h"

class SIPManager;
class SIPDialog;
class SIPMessage;
class SIPTransaction;

class SIPLine {
public:
    // Dialogs one forked call may open; answers that would open more are dropped.
    enum { MAX_DIALOGS = 16 };

    SIPLine();
    virtual ~SIPLine();
    SIPLine(const SIPLine&) = delete;
    SIPLine& operator=(const SIPLine&) = delete;

    // ---- Wiring (the manager) -------------------------------------------------------------
    void SetManager(SIPManager* manager) { m_pManager = manager; }
    void SetLineNumber(WORD line) { m_wLine = line; }
    WORD GetLineNumber() const { return m_wLine; }
    void SetLocalTCF(BOOL on) { m_bLocalTCF = on; }
    void SetUserAgentHeader(BOOL on) { m_bUserAgentHeader = on; }
    BOOL IsLocalTCFEnabled() const { return m_bLocalTCF.load(); }
    // The TCF mode handed to a media session: the local-TCF setting.
    BOOL GetTCFMode() const { return m_bLocalTCF.load(); }
    void SetEventCallback(SIPEventCallback fn, void* user);
    CRITICAL_SECTION* GetLock() { return &m_csLine; }
    CSIPControllerSettings& GetSettings() { return m_Settings; }
    // Ends everything on the line and hands it back to the manager (its FreeLine result).
    int Release();
    int Reset();

    // ---- Transactions (callers hold the line lock) ------------------------------------------
    SIPTransaction* CreateTransaction(const char* callID, WORD line, WORD dialog, BOOL withAlertingTimeout);
    void DeleteTransaction(SIPTransaction* transaction);
    SIPTransaction* FindTransaction(const SIPMessage& msg, WORD line, WORD dialog, int cseqMethod, BOOL sameMethod,
                                    BOOL branchMatching);
    SIPTransaction* FindReliableProvisional(const SIPMessage& msg, DWORD rseq, WORD line, WORD dialog);
    void EndReliableProvisionals(const char* callID, WORD line, WORD dialog);
    void ClearTransactions();
    int GetTransactionCount() const { return m_nTransactions; }
    bool HasTransaction(const SIPTransaction* t) const;
    SIPTransaction* GetTransactionList() const { return m_pTransactions; }

    // ---- Dialogs ---------------------------------------------------------------------------
    SIPDialog* CreateSIPDialog();
    void DeleteDialog(SIPDialog* dialog);
    void DeleteAllDialogs();
    SIPDialog* FindDialog(const SIPMessage& msg);
    SIPDialog* FindDialogByNumber(WORD number);
    SIPDialog* FindDialogByTrunk(const char* trunk);
    WORD GetCurrentDialogNumber();
    BOOL IsCurrentDialog(WORD number);
    int GetDialogCount() const { return m_nDialogs; }
    // The current dialog (number 0) or the numbered one; NULL when there is none. Under the lock.
    SIPDialog* ChooseDialog(WORD number);

    // ---- Received messages (the manager's dispatcher) ---------------------------------------
    int ProcessMessage(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                       SIPTransaction* transaction);

    // ---- Events --------------------------------------------------------------------------
    static int DialogEventCallback(int event, SIPDialog* dialog, void* user);
    int RaiseEvent(int event, SIPDialog* dialog);
    // Read without the line lock by the line controller.
    BOOL IsForked() const { return m_bForked.load(); }

    // ---- Calls given up before their end at the peer (siplineremnants.cpp) --------------------
    // Release keeps the dialog of an outgoing call whose INVITE, CANCEL or BYE still waits for
    // its final answer, with its transactions and its Call-ID entry, after the line went back to
    // the free ones: a late provisional still gets its CANCEL, a 2xx (one crossing the CANCEL
    // too) its ACK and BYE. The kept dialog raises no event (the upper layer is done with it);
    // it ends once none of its exchanges is open any more. Callers hold the line lock.
    // TRUE while an INVITE, CANCEL or BYE sent on the line has had no final answer and has not
    // timed out.
    bool HasOpenCallExchange();
    // An INVITE, CANCEL or BYE this side sent that has had no final answer and no time-out.
    static bool IsOpenCallExchange(const SIPTransaction& t);
    // Ends the kept dialogs that have nothing open any more.
    void EndSpentRemnants();

    // ---- Housekeeping (the manager's threads) -----------------------------------------------
    int OnTransactionTimeout(SIPTransaction* t, int code);
    void CheckSessionTimers();
    // Sends the re-INVITEs refused for glare whose delay has passed (every timer pass).
    void CheckGlareRetries();
    int CheckMitelAlertTimeout(WORD dialog);
    void SetTransactionTimers(DWORD transactionTimeout, DWORD transactionCleanTimeout, DWORD t1, DWORD t2, DWORD t4,
                              DWORD t64);

    // ---- Call control (siplinecalls.cpp) ----------------------------------------------------
    // Places a call through the trunk's next active proxy: 0 when the INVITE went out.
    int MakeCall(const char* called, const char* dialplan, const char* calling, int oli, const char* callingName,
                 const char* chargeNumber, const char* assertedUser, const char* assertedName, const char* privateUser,
                 const char* gid, const char* trunk, const RTPInfo* localMedia, WORD refuse,
                 const CSIPControllerSettings* settings, const char* phoneModel, const char* serviceCode,
                 int inviteOption, const SIPHeaderArray<SIPDiversion>* diversions,
                 const SIPHeaderArray<SIPHistoryInfo>* historyInfos, BOOL e2ecnAllowed, BOOL e2ecnNoSDPAllowed);
    // The same towards the target of a received REFER (user, host, port, user= and Replaces of
    // its Refer-To).
    int MakeCall(const char* calling, int oli, const char* callingName, const char* chargeNumber,
                 const RTPInfo* localMedia, const SIPReferTo* target, const char* trunk, WORD refuse,
                 const CSIPControllerSettings* settings, const char* phoneModel, const char* serviceCode,
                 int inviteOption, const SIPHeaderArray<SIPDiversion>* diversions,
                 const SIPHeaderArray<SIPHistoryInfo>* historyInfos, BOOL e2ecnAllowed, BOOL e2ecnNoSDPAllowed);
    // Dialog 0: after forking only the current dialog, otherwise every dialog of the line.
    int ClearCall(BYTE cause, WORD dialog, int status);
    // Every dialog of the line ends its connected call: the media stopped for elapsedMs.
    int ClearCallOnRTPTimeout(DWORD elapsedMs);
    // The manager matched a function-code NOTIFY to this line's paging call: 1 without a
    // current dialog.
    int NotifyFunctionCode(const SIPMessage& notify, int, int);
    // A media change in the dialog: method 1 re-INVITE, 16 UPDATE, 0 chooses (re-INVITE once the
    // call is connected, UPDATE before). Queued while another exchange is open. 1 without the
    // dialog.
    int SendReinvite(const RTPInfo* localMedia, int method, WORD dialog, BOOL answerInAck, const char* callPark,
                     int direction);
    // Answering an offered call: 100 (with SDP once the local media is known), 180, 183, and the
    // 200 that connects it (its ACK raises SIP_EV_CONNECTED). The first usable media given
    // becomes the local SDP of every later answer. 1 without the dialog.
    int AcceptCall(const RTPInfo* localMedia, WORD dialog);
    int CallAlerting(const RTPInfo* earlyMedia, WORD dialog, const char* serviceCode);
    int CallProgressing(BYTE ignored, const RTPInfo* earlyMedia, WORD dialog, const char* serviceCode);
    int ConnectCall(const RTPInfo* localMedia, WORD dialog, const char* phoneModel, const char* serviceCode);
    // Answers the peer's re-INVITE or UPDATE offer (SIP_EV_REINVITE...) with 200; result is a
    // park result text or NULL, direction 1..4 or 5 (recvonly when the peer sends only).
    int AcceptMedia(const RTPInfo* localMedia, WORD dialog, const char* result, int direction);
    // Answers the peer's UPDATE before the call was answered (SIP_EV_UPDATE_EARLY) with 200.
    int AcceptMediaBeforeAnswer(const RTPInfo* localMedia, WORD dialog);
    // Refuses the peer's media offer with status (0: the RejectMediaStatus setting).
    int RejectMedia(WORD dialog, int status);
    // The ACK that answers the offer of a 200 (the INVITE went without SDP): 0, nothing sent,
    // without the dialog.
    int SendAckWithSDP(const RTPInfo* localMedia, WORD dialog, int direction);
    // A digit as INFO (application/dtmf-relay).
    int SendDTMF(char digit, WORD dialog);
    int SendRefer(const char* target, int ignored, const char* serviceCode, const char* referredBy, WORD dialog);
    // The NOTIFY that reports the progress of a received REFER with a status.
    int SendReferNotify(int status, WORD dialog);
    // The private MORVEL request with text as its text/plain body; its 200 answer raises
    // SIP_EV_MORVEL_RESPONSE, any other final answer or a time-out clears the call (408).
    int SendMorvel(const char* text, WORD dialog);
    // Answers the dialog's last received MORVEL request with status and a text/plain body.
    int SendResponseToMorvel(int status, const char* body, WORD dialog);
    // SUBSCRIBE to an event package, in the current dialog.
    int SendSubscribe(const char* event);
    // OPTIONS (or PING) from the line's current dialog, made for it when missing (proxy lines).
    int SendOptions(const char* toUser, const char* toHost, WORD toPort, const char* fromUser, const char* destHost,
                    WORD destPort, DWORD timestamp, BOOL ping);

    // ---- Proxy-line REGISTER senders (siplineregister.cpp) ----------------------------------
    // The gateway's REGISTER to one proxy: with a trunk name from that trunk's own dialog on the
    // line (made, not current, when missing), so each trunk keeps its registration; without one
    // from the current dialog (made current when missing). The dialog's send result, or 1 with
    // "Failed to create a sip dialog".
    int SendRegister(const char* proxyHost, WORD proxyPort, BOOL unregister, int callsInUse, int callLines,
                     const char* registrationText, const char* trunk);
    // When the manager starts again: every dialog the line kept (a proxy line's registration
    // dialogs) takes the manager's current address and port, and its Call-ID and local tag are
    // entered in the manager's table again.
    void ResumeKeptDialogs();
    // Removes every binding of user at the proxy, from the current dialog (made when missing).
    void UnregisterAll(const char* proxyHost, WORD proxyPort, const char* user);

    // ---- Per-dialog getters (copies; siplineaccessors.cpp) -----------------------------------
    // Texts: "" when the dialog does not exist. Records: false (and out untouched) when it does
    // not exist or holds no such record.
    // The proxy keep-alive STUN client of a proxy line (sipstunclient.h): 0 when it runs, 1 on
    // failure or when it was started before (a line starts its client at most once; it runs
    // until the line is destroyed).
    int StartSTUNClient(DWORD proxyIndex, const char* sourceIP, WORD sourcePort, const char* destIP, WORD destPort);
    // 0 sent, 1 would block, short or no client, 5 any other socket error (the proxy is down).
    int SendSTUNKeepAlive() { return m_STUNClient.SendKeepAlive(); }
    bool IsSTUNClientRunning() const { return m_STUNClient.IsRunning(); }
    const SIPProxySTUNClient& GetSTUNClient() const { return m_STUNClient; }
    SIPProxySTUNClient& GetSTUNClient() { return m_STUNClient; }

    eString GetCallID(WORD dialog);
    eString GetTrunkName(WORD dialog);
    eString GetDNIS(WORD dialog);
    eString GetDialPlan(WORD dialog);
    eString GetPrivateUser(WORD dialog);
    eString GetRemoteContactHost(WORD dialog);
    WORD GetRemoteContactPort(WORD dialog);
    eString GetRemoteUserAgent(WORD dialog);
    eString GetRemoteServer(WORD dialog);
    eString GetChargeInfo(WORD dialog);
    eString GetCallPark(WORD dialog);
    eString GetRedirectNumber(WORD dialog);
    eString GetRedirectInfo(WORD dialog);
    eString GetSourceAddress(WORD dialog);
    WORD GetSourcePort(WORD dialog);
    eString GetPhoneModel(WORD dialog);
    eString GetServiceCode(WORD dialog);
    eString GetFaxANI(WORD dialog);
    // The body of the dialog's last MORVEL message that raised an event (the request of event 45
    // or the 200 answer of event 46), as copied when the event was raised.
    eString GetMorvelBody(WORD dialog);
    // The calling number: the caller's user, else the remote party's user.
    eString GetANI(WORD dialog);
    // The caller's display name, or the remote party's when the caller's user is empty.
    eString GetCallerName(WORD dialog);
    BOOL IsPresentationRestricted(WORD dialog);
    BOOL IsListedPhoneModel(WORD dialog);
    BOOL IsPagingPhoneModel(WORD dialog);
    eString GetMorvelRequestBody(WORD dialog);
    eString GetMorvelResponseBody(WORD dialog);
    int GetDialogState(WORD dialog);
    int GetClearingStatus(WORD dialog);
    int GetOLI(WORD dialog);
    int GetSourceRTPIndex(WORD dialog);
    int GetDropTo(WORD dialog);
    int GetDropFrom(WORD dialog);
    int GetMaxSimCalls(int* direction, WORD dialog);
    BOOL IsUpdateEnabled(WORD dialog);
    BOOL IsOnHold(WORD dialog);
    BOOL IsDelayedOffer(WORD dialog);
    BOOL IsEarlyAnswer(WORD dialog);
    BOOL IsRingback(WORD dialog);
    BOOL IsMusicOnHold(WORD dialog);
    BOOL IsPreferredCodec(WORD dialog);
    BOOL IsModemCall(WORD dialog);
    BOOL IsModemG711(WORD dialog);
    BOOL IsT38FaxMode(WORD dialog);
    BOOL IsFaxBypass(WORD dialog);
    BOOL IsSilenceSuppression(WORD dialog);
    BOOL IsRemap403(WORD dialog);
    BOOL IsForceConnect(WORD dialog);
    BOOL IsNoJBCForG711(WORD dialog);
    BOOL IsCoderReorderAllowed(WORD dialog);
    BOOL IsCPEChanges(WORD dialog);
    BOOL IsE2ECN(WORD dialog);
    BOOL IsE2ECNNoSDP(WORD dialog);
    BOOL IsPagingCall(WORD dialog);
    BOOL IsRerouteAllowed(WORD dialog);
    DWORD GetRerouteTTL(WORD dialog);
    char GetDTMFDigit(WORD dialog);
    int GetOptionsStatus(WORD dialog);
    DWORD GetOptionsCSeq(WORD dialog);
    int GetOptionsTimestamp(WORD dialog);
    eString GetOptionsSourceAddress(WORD dialog);
    WORD GetOptionsSourcePort(WORD dialog);
    int GetReferStatus(WORD dialog);
    int GetSRTPParam1(WORD dialog);
    int GetSRTPParam2(WORD dialog);
    // The dialog's 64-byte SRTP key area copied into out; false without the dialog.
    bool GetSRTPKeyData(BYTE out[64], WORD dialog);
    // 0 when a crypto attribute of the peer's offer (answer) was chosen (accepted). The media
    // gateway has no SRTP, so none ever is: 1.
    int SelectSRTPCrypto(WORD dialog);
    int AcceptSRTPCrypto(WORD dialog);
    // The chosen suite (0: none) and, with one, the two 32-byte keys copied.
    int GetSRTPKeys(BYTE* key1, BYTE* key2, int* notCiscoSPA, WORD dialog);
    bool GetRemoteMedia(RTPInfo& out, WORD dialog);
    bool GetRequestedCoders(RTPInfo& out, WORD dialog);
    bool GetFaxANICoders(RTPInfo& out, WORD dialog);
    bool GetLocalParty(SIPFrom& out, WORD dialog);
    bool GetReferTo(SIPReferTo& out, WORD dialog);
    bool GetDiversionList(SIPHeaderArray<SIPDiversion>& out, WORD dialog);
    bool GetHistoryInfoList(SIPHeaderArray<SIPHistoryInfo>& out, WORD dialog);

    // ---- Per-dialog setters ------------------------------------------------------------------
    void SetSessionTimer(BOOL keep, WORD dialog);
    void SetLocalMedia(const RTPInfo* media, WORD dialog);
    void SetLocalRTPAddress(const char* ip, WORD dialog);
    void SetSingleCoder(int payloadType, WORD dialog);
    void SetGID(const char* gid, WORD dialog);
    void SetE2ECNAllowed(BOOL allow, WORD dialog);
    void SetE2ECNNoSDPAllowed(BOOL allow, WORD dialog);

    // Held (under the line lock, before any dialog lock) while the line calls into its dialogs.
    // An event handler may release the line from inside such a call: the dialogs are then only
    // unlinked, and deleted when the outermost call has returned, so that no dialog code runs on
    // (or unlocks) a freed dialog.
    class DialogCallScope {
    public:
        explicit DialogCallScope(SIPLine& line) : m_line(line) { ++m_line.m_nDialogCalls; }
        ~DialogCallScope();
        DialogCallScope(const DialogCallScope&) = delete;
        DialogCallScope& operator=(const DialogCallScope&) = delete;

    private:
        SIPLine& m_line;
    };

private:
    // Runs fn on the chosen dialog under the line lock; fallback when there is none.
    template <class T, class F>
    T WithDialog(WORD dialog, T fallback, F fn);
    WORD NextDialogNumber();
    template <class F>
    void ForEachDialog(F fn);
    template <class Send>
    int PlaceCall(std::initializer_list<const char*> texts, const CSIPControllerSettings* settings, const char* trunk,
                  WORD refuse, BOOL e2ecnAllowed, BOOL e2ecnNoSDPAllowed, Send send);
    int ProcessRequest(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort);
    int ProcessResponse(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                        SIPTransaction* transaction);
    void UnknownDialogReport(const SIPMessage& msg, const char* text, int length, const char* what);
    // Moves the outgoing dialogs with an open exchange from the line's list to m_Remnants and
    // silences them (Release).
    void KeepOpenExchanges();
    bool IsRemnantCall(const char* callID) const;
    SIPDialog* FindRemnant(const SIPMessage& msg) const;
    SIPDialog* FindRemnantOf(const SIPTransaction* t) const;

    CSIPControllerSettings m_Settings;
    SIPManager* m_pManager = nullptr;
    WORD m_wLine = 0;
    SIPDialog* m_pCurrentDialog = nullptr;
    BOOL m_bIncoming = FALSE;
    SIPTransaction* m_pTransactions = nullptr;
    int m_nTransactions = 0;
    std::atomic<BOOL> m_bLocalTCF{FALSE};
    std::atomic<BOOL> m_bUserAgentHeader{FALSE};
    SIPDialog* m_pDialogs = nullptr;
    int m_nDialogs = 0;
    // DialogCallScope: the calls into dialogs in progress, and the dialogs unlinked meanwhile.
    int m_nDialogCalls = 0;
    std::vector<SIPDialog*> m_RetiredDialogs;
    WORD m_wLastDialog = 0;
    CRITICAL_SECTION m_csLine;
    std::atomic<BOOL> m_bForked{FALSE};
    BOOL m_bConnected = FALSE;
    SIPEventCallback m_pEventCallback = nullptr;
    void* m_pEventUser = nullptr;
    BOOL m_bTransactionLog = FALSE;
    SIPProxySTUNClient m_STUNClient;
    // Dialogs kept by Release until their exchanges end (not in m_pDialogs, never current).
    std::vector<SIPDialog*> m_Remnants;
};

template <class T, class F>
T SIPLine::WithDialog(WORD dialog, T fallback, F fn) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    SIPDialog* d = ChooseDialog(dialog);
    return d ? fn(*d) : fallback;
}
