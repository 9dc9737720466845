// SIPDialog: one call, or one REGISTER or OPTIONS exchange, on one SIPLine. MORVEL requests
// travel inside a call's dialog.
//
// The record holds everything the SIP call controller knows about the exchange: a copy of the
// line's settings taken when the dialog was made, the identifiers that tie messages to it
// (Call-ID, tags, CSeq numbers, branches), the call state UA_IDLE .. UA_CALL_CLEARED, the parties
// and the route set, both SDP bodies and the media descriptions made from them, the options the
// peer asked for in its private headers, the session-timer state and the messages it must keep.
//
// The source is split by SIP method and usage, each file with both directions (what this side
// sends and what it receives):
//   sipdialog.cpp          record, reset, call states, tags and branches, matching, dialog queries
//   sipdialogremote.cpp    what a peer's message says: Contact, route set, options, remote SDP
//   sipdialogrequests.cpp  in-dialog request building and routing, local SDP, answer identity
//   sipdialogdispatch.cpp  requests, answers and transaction time-outs dispatched by method
//   sipdialoginvite.cpp    the INVITE of a call: placed (with its re-sends) and offered
//   sipdialoginviteanswers.cpp  the answers to that INVITE both ways, and their ACK
//   sipdialogbyecancel.cpp clearing a call: BYE and CANCEL both ways, giving a call up
//   sipdialogprack.cpp     reliable provisional answers and PRACK
//   sipdialogreinvite.cpp  re-INVITE and UPDATE both ways, the queue of waiting ones, glare
//   sipdialogsessiontimer.cpp  the session timer: negotiation, 422, refresh and expiry
//   sipdialogregister.cpp  REGISTER (with de-registration) and OPTIONS
//   sipdialoginfo.cpp      INFO, MORVEL, REFER, NOTIFY and SUBSCRIBE
//
// Clearing rules every handler keeps: SIP_EV_CLEARED goes up at most once per dialog, and
// UA_CALL_CLEARED is final (no state change leaves it; the first clearing status stays). A call
// given up before its INVITE was answered is still ended at the peer: the first provisional
// answer that comes later gets a CANCEL (never one before, RFC 3261 section 9.1), and a 2xx is
// acknowledged and followed by a BYE.
//
// Locking: the dialog lock (recursive) guards the whole record. Call-control operations and the
// entry points for timers take it for their whole run; the receive path calls the request and
// answer handlers under the line lock only (ProcessMessage is the dispatch that takes the dialog
// lock as well). Events are raised through the line's relay with the locks the caller holds.
// The dialog lock's place in the SIP call controller's lock order is written in sipmanager.h.
#pragma once

#include <initializer_list>

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "sipctl/sipblockcache.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipmessage.h"
#include "sipmsg/sipreferto.h"
#include "sipmsg/siproute.h"
#include "sipmsg/sipsdp.h"
#include "sipmsg/sipto.h"
#include "sipmsg/sipurl.h"
#include "toolkit/csipcontrollersettings.h"
#include "toolkit/ctklist.h"
#include "toolkit/estring.h"
#include "toolkit/rtpinfo.h"
#include "toolkit/smartobject.h"

class SIPManager;
class SIPLine;
class SIPDialog;
class SIPTransaction;
class SIPReplaces;
class SIPProxyAuthenticate;
class SIPWWWAuthenticate;
class CSIPChallenge;
class CSIPCredentials;
class SIPServiceCode;

// Call states.
enum UAState {
    UA_IDLE = 0,
    UA_MAKING_CALL = 1,
    UA_CALL_ACCEPTED = 2,
    UA_CALL_ALERTING = 3,
    UA_CALL_PROGRESSING = 4,
    UA_CANCELING_CALL = 5,
    UA_CALL_OFFERED = 6,
    UA_CALL_CONNECTING = 7,
    UA_CALL_CONNECTED = 8,
    UA_CLEARING_CALL = 9,
    UA_CALL_CLEARED = 10,
};

// "UA_IDLE" .. "UA_CALL_CLEARED"; "" outside 0..10.
const char* GetUAStateName(int state);

// Every dialog event goes through this callback (the line's relay, the line as user).
using SIPDialogEventCallback = int (*)(int event, SIPDialog* dialog, void* user);

// Texts from the upper layer that go into SIP: FALSE when they hold CR, LF or another control
// character (a NULL text is fine).
bool IsSafeSIPText(const char* text);
// The user part of a SIP URI as RFC 3261 section 25 writes it: unreserved and user-unreserved
// characters as they are, every other byte as %HH.
eString EscapeSIPUser(const char* user);

// A re-INVITE or UPDATE asked for while another INVITE-type exchange of the dialog is open: it
// waits in the dialog's queue with what it was asked with.
class CSIPReinviteData : public CSmartObject {
public:
    CSIPReinviteData(int methodCode, const RTPInfo* localMedia, BOOL answerInAck, const char* callPark, int direction);
    ~CSIPReinviteData() override = default;

    int m_nMethod;
    BOOL m_bHasMedia;
    RTPInfo m_Media;
    BOOL m_bAnswerInAck;
    eString m_strCallPark;
    int m_nDirection;
};

class SIPDialog {
public:
    // Requests a dialog keeps waiting behind an open exchange; one more is refused.
    enum { MAX_QUEUED_REINVITES = 16 };

    SIPDialog(WORD number, const CSIPControllerSettings* lineSettings);
    virtual ~SIPDialog();
    // A line makes and drops a dialog per call: their memory is kept for the next calls.
    SIP_BLOCK_CACHE_OPERATORS(SIPDialog, 512)
    SIPDialog(const SIPDialog&) = delete;
    SIPDialog& operator=(const SIPDialog&) = delete;

    // ---- Wiring (the line, right after construction) --------------------------------------------
    void SetManager(SIPManager* manager) { m_pManager = manager; }
    void SetLine(SIPLine* line) { m_pLine = line; }
    void SetLineNumber(WORD line) { m_wLine = line; }
    void SetUserAgentFlag(BOOL on) { m_bSendUserAgent = on; }
    void SetLocalAddress(const char* ip, WORD port) {
        m_strLocalIP = ip;
        m_wLocalPort = port;
    }
    void SetEventCallback(SIPDialogEventCallback fn, void* user) {
        m_pEventCallback = fn;
        m_pEventUser = user;
    }
    CRITICAL_SECTION* GetLock() { return &m_csDialog; }

    // ---- Record, states, counters, events and dialog queries (sipdialog.cpp) --------------------
    // keepIdentity 0: the full reset of construction. 1: prepares the INVITE to be sent again;
    // Call-ID, local tag, local CSeq, local party, the call's data and local media stay.
    int Reset(BOOL keepIdentity) { return ResetState(keepIdentity, false); }
    void ChangeState(int state);
    int GetState() const { return m_nState; }
    const char* GetLocalTag();
    void GenerateTag(eString& out);
    void GenerateBranch(const SIPMessage& message, eString& out, const char* suffix);
    int NextCSeq() { return ++m_nLocalCSeq; }
    int NextRSeq() { return ++m_nRSeqCounter; }
    int GetSDPSessionID();
    int NextSDPVersion();
    // 0 when the message belongs to this dialog.
    int Compare(const SIPMessage& message) const;
    // The remote media when a remote SDP is known, else NULL. Under the dialog's locks only.
    const RTPInfo* GetRemoteMedia() const { return m_bRemoteSDPKnown ? &m_RemoteMedia : nullptr; }
    int RaiseEvent(int event);
    // Raises SIP_EV_MORVEL_REQUEST or SIP_EV_MORVEL_RESPONSE for message: it becomes the last
    // MORVEL request or answer (kept apart), and its body is copied for the upper layer before
    // the event goes up, so that what it reads is what this event carried.
    int RaiseMorvelEvent(int event, const SIPMessage& message);
    // A function-code NOTIFY matched this (paging) call: 0 when reported.
    int OnFunctionCode();
    // Dialog queries of the line's accessors.
    const char* GetANI() const;
    const char* GetCallerName() const;
    BOOL IsPresentationRestricted() const;
    void SetSingleCoder(int payloadType);
    void SetLocalRTPAddress(const char* ip);
    BOOL UsesE2ECN() const { return (m_bE2ECN || m_bE2ECNNoSDP) && (m_bE2ECNAllowed || m_bE2ECNNoSDPAllowed); }
    BOOL UsesE2ECNNoSDP() const { return m_bE2ECNNoSDP && m_bE2ECNNoSDPAllowed; }
    // The media gateway has no SRTP: no crypto suite is ever accepted or selected (1), and the
    // chosen suite stays 0.
    int AcceptSRTPCrypto();
    int SelectSRTPCrypto();
    int GetSRTPKeys(BYTE* key1, BYTE* key2, int* notCiscoSPA);

    // ---- Received headers and remote SDP (sipdialogremote.cpp) ----------------------------------
    // 1 when the message brings a new offer. It may change the message (P-HV-Settings replaced
    // by the manager's default settings, a fake SDP put into an offer-less INVITE).
    BOOL ProcessRemoteMessage(SIPMessage& message);
    void ReorderCoders(RTPInfo* list, const RTPInfo* preferred);
    // TRUE when the media of sdp can be used: a dotted IPv4 connection address that fits the
    // media description, and plain RTP (an offer that allows only SRTP cannot be taken).
    static BOOL IsUsableSDP(const SIPSDP& sdp);

    // ---- Request building and routing (sipdialogrequests.cpp) -----------------------------------
    // The common header set of an in-dialog request (Call-ID, From, To, route set, private
    // headers; User-Agent when on). cseq 0 takes the next local CSeq.
    void BuildInDialogRequest(SIPMessage& request, int method, int cseq, bool privateHeaders);
    // Request-URI and destination from the route set and the remote target. FALSE (nothing set)
    // when the remote target has no host.
    bool RouteRequest(SIPMessage& request, eString& host, WORD* port);
    // The same towards target instead of the remote target.
    void RouteRequestTo(SIPMessage& request, const SIPURL& target, eString& host, WORD* port);
    // Mid-call failover when the destination is a proxy of the trunk marked down: 0 keep the
    // destination, 1 switched, -1 no proxy left. what names the request in the reports of a
    // failure and, with reportSwitch, of a switch.
    int ProxyFailover(const SIPMessage& request, eString& host, WORD* port, const char* what, bool reportSwitch = true);
    void AddVia(SIPMessage& request, const char* branch);
    void AddVia(SIPMessage& request, eString&& branch);  // the branch text is taken over
    void SetDialplanParameter(SIPMessage& request);
    // The local SDP built from a media description and a direction code (5: recvonly when the
    // peer's SDP is sendonly, else none).
    void BuildLocalSDP(const RTPInfo& media, int direction, BOOL t38Only, bool withCrypto);
    // Identity headers of the answers the dialog builds.
    void SetAnswerIdentity(SIPMessage& response, bool quintumForm, int calls, int lines);
    bool IsListedPhoneModel();
    bool IsPagingPhoneModel();
    // The model of the phone-model text, lower-cased ("" without one).
    const char* GetModel() {
        ParsePhoneModel();
        return m_strModel;
    }

    // ---- Dispatch of requests, answers and time-outs (sipdialogdispatch.cpp) --------------------
    // The dispatch by method; 1 when the request's new transaction refused it.
    int ProcessRequest(SIPMessage& request, const char* text, int length, DWORD sourceIP, WORD sourcePort);
    // transaction: the client transaction the answer matched; NULL for an answer to an INVITE
    // whose transaction has ended (a late or repeated answer the dialog still has to act on).
    int ProcessResponse(SIPMessage& response, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                        SIPTransaction* transaction);
    // The dispatch of either under the dialog lock: a response goes to ProcessResponse, a request
    // to ProcessRequest, and their result is returned. The line's own dispatch calls those two
    // directly; a caller of this one holds the line's lock, taken before the dialog's.
    int ProcessMessage(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                       SIPTransaction* transaction);
    int OnOtherRequest(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int OnTransactionTimeout(SIPTransaction* transaction, int code);

    // ---- The INVITE of a call, both ways (sipdialoginvite.cpp) ----------------------------------
    // calledIsWireForm: the called user is already escaped (a Refer-To user, or the Request-URI
    // user of a re-send).
    int MakeCall(const char* called, const char* host, WORD port, const char* toUserParam, const char* dialplan,
                 const char* route, const char* calling, int oli, const char* callingName, const char* chargeNumber,
                 const char* assertedUser, const char* assertedName, const char* privateUser, const char* gid,
                 const RTPInfo* localMedia, const char* destHost, WORD destPort, const SIPReplaces* replaces,
                 BOOL keepCallID, const char* trunk, const char* phoneModel, const char* serviceCode, int inviteOption,
                 const SIPHeaderArray<SIPDiversion>* diversions, const SIPHeaderArray<SIPHistoryInfo>* historyInfos,
                 const SIPProxyAuthenticate* challenge, bool calledIsWireForm = false);
    // Sends the call's INVITE again on this dialog (same Call-ID and tag, next CSeq) after a reset
    // that keeps its identity: to calledUser (wire form) at host:port, to destHost:destPort.
    int ResendInvite(const char* calledUser, const char* host, WORD port, const char* toUserParam, const char* route,
                     const char* destHost, WORD destPort, const SIPReplaces* replaces,
                     const SIPProxyAuthenticate* challenge);
    // Proxy-Authorization for request: the digest of the trunk's credentials for the challenge
    // (or, without one, the manager's kept REGISTER nonce and realm, but only towards a proxy of
    // the dialog's trunk: credentials go unasked to no one else). FALSE when none was added.
    bool AddProxyCredentials(SIPMessage& request, const SIPProxyAuthenticate* challenge, const char* destHost,
                             WORD destPort);
    // The same into any credentials header (Authorization for REGISTER).
    bool AddCredentials(SIPMessage& request, CSIPCredentials& credentials, const CSIPChallenge* challenge,
                        const char* destHost, WORD destPort);
    int OnInvite(SIPMessage& request, SIPTransaction* t, const char* text, int length, DWORD sourceIP, WORD sourcePort);

    // ---- Answers to the INVITE of a call and their ACK, both ways (sipdialoginviteanswers.cpp) --
    int OnInviteResponse(SIPMessage& response, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                         SIPTransaction* transaction);
    // 100 (with SDP when the local SDP is built), 180/183 (reliable when both sides support
    // 100rel), and the 200 that connects the call; each takes the first usable media given.
    int AcceptCall(const RTPInfo* localMedia);
    int CallAlerting(const RTPInfo* earlyMedia, const char* serviceCode);
    int CallProgressing(const RTPInfo* earlyMedia, const char* serviceCode);
    int ConnectCall(const RTPInfo* localMedia, const char* phoneModel, const char* serviceCode);
    int CheckMitelAlertTimeout();
    // Without inviteTransaction (it has ended) the ACK is sent on its own, straight to the peer.
    int SendAck(SIPTransaction* inviteTransaction, BOOL keepBranch, const SIPMessage& cseqSource, BOOL withSDP,
                int direction);
    int OnAck(SIPMessage& request, DWORD sourceIP, WORD sourcePort);
    void UpdateRerouteAllowed();
    void TakeRerouteTTL() { m_dwRerouteTTL = m_Settings.m_dwExRouteTTL; }
    void CopyForFork(const SIPDialog& first);
    // A sibling opened by a 2xx that reached a call already given up: it takes no part in the
    // call (no events) and only ends what the peer answered.
    void MarkAbandoned();

    // ---- Clearing a call: BYE and CANCEL, both ways (sipdialogbyecancel.cpp) --------------------
    int ClearCall(BYTE cause, int status);
    // A connected call whose media stopped ends at once (BYE sent, status 200, event raised).
    int ClearCallOnRTPTimeout(DWORD elapsedMs);
    int SendBye();
    int SendCancel(BOOL enterCanceling);
    // Ends the call at the peer as far as its state allows (BYE once connected, CANCEL once a
    // provisional answer came, else a CANCEL left for the first provisional answer), then clears
    // it with status and raises SIP_EV_CLEARED (once).
    int GiveUpCall(int status);
    int OnBye(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int OnCancel(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int OnByeResponse(SIPMessage& response);
    int OnCancelResponse(SIPMessage& response);

    // ---- Reliable provisional answers and PRACK, both ways (sipdialogprack.cpp) -----------------
    int SendPrack(const SIPMessage& reliableResponse);
    // 0: go on with the provisional answer; non-zero: a repetition or a gap, ignored.
    int CheckRSeq(SIPMessage& response);
    int OnPrack(SIPMessage& request, SIPTransaction* t, const char* text, int length);

    // ---- Re-INVITE and UPDATE, both ways (sipdialogreinvite.cpp) --------------------------------
    // A media change (methodCode 1 re-INVITE, 16 UPDATE): sent at once, or queued while another
    // INVITE-type exchange is open or the peer does not take UPDATE. 0 sent or queued; 1 no
    // remote target, the send failed or the queue is full; the event's result when the call was
    // given up because no proxy is left. challenge: the peer's, for the retry after 401/407.
    int SendReinvite(const SIPProxyAuthenticate* challenge, const RTPInfo* localMedia, int methodCode, BOOL answerInAck,
                     const char* callPark, int direction);
    int GetQueuedReinviteCount() { return m_ReinviteQueue.GetCount(); }
    // The end of an INVITE-type exchange: sends a deferred BYE, or lets the next waiting request go.
    void ProcessReinviteQueue();
    // Sends the re-INVITE that a 491 refused once its random delay has passed and no other
    // INVITE exchange is open (the line's timer pass calls it).
    void CheckGlareRetry();
    int SendAckWithSDP(const RTPInfo* localMedia, int direction);
    // Answers the stored re-INVITE or UPDATE with 200 (result: a park result text or NULL).
    int AcceptMedia(const RTPInfo* localMedia, const char* result, int direction);
    // Answers the early UPDATE with 200.
    int AcceptMediaBeforeAnswer(const RTPInfo* localMedia);
    // Refuses the stored re-INVITE or UPDATE (status 0: the RejectMediaStatus setting) and
    // forgets its offer.
    int RejectMedia(int status);
    int OnUpdate(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int OnUpdateResponse(SIPMessage& response, DWORD sourceIP, WORD sourcePort);

    // ---- The session timer (sipdialogsessiontimer.cpp) ------------------------------------------
    void SetSessionTimerFromMessage(const SIPMessage& message);
    void SetSessionTimer(BOOL keep);
    // The session timer runs from now with interval seconds; refresher: this side refreshes.
    void StartSessionTimer(DWORD interval, BOOL refresher);
    // RFC 4028 for the answer to the stored request: TRUE when its interval is too small (the
    // answer must be 422); otherwise the interval (0: none) and refresher (0 none, 1 uac, 2 uas)
    // for the answer, and the dialog's session timer (re)started or stopped.
    BOOL NegotiateSessionTimer(DWORD* sessionExpires, int* refresher);
    void CheckSessionTimer();

    // ---- REGISTER and OPTIONS, both ways (sipdialogregister.cpp) --------------------------------
    // The gateway's REGISTER (or de-REGISTER) to one proxy of a trunk; challenge is the 401's,
    // NULL otherwise. Every REGISTER of the dialog keeps its Call-ID and local tag, so the
    // proxy sees refreshes of one registration. The result of the send (0, 1 or 5).
    int Register(const char* proxyHost, WORD proxyPort, BOOL unregister, const SIPWWWAuthenticate* challenge,
                 int callsInUse, int callLines, const char* registrationText, const char* trunk);
    // Removes every binding of user at the proxy (Contact "*", Expires 0); no credentials.
    void UnregisterAll(const char* proxyHost, WORD proxyPort, const char* user);
    int OnRegisterResponse(SIPMessage& response, SIPTransaction* transaction);
    int SendOptions(const char* toUser, const char* toHost, WORD toPort, const char* fromUser, const char* destHost,
                    WORD destPort, int timestamp, BOOL usePing);
    int OnOptions(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int OnOptionsResponse(SIPMessage& response);

    // ---- INFO, MORVEL, REFER, NOTIFY and SUBSCRIBE, both ways (sipdialoginfo.cpp) ---------------
    int SendInfoDTMF(char digit);
    int OnInfo(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int OnInfoResponse(SIPMessage&) { return 0; }
    // 1, nothing sent, when the remote target is unknown, no proxy is left, or the request with
    // its body does not fit the send buffer.
    int SendMorvel(const char* text);
    int OnMorvel(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    // Answers the last received MORVEL request: 0 sent, 1 not.
    int SendResponseToMorvel(int status, const char* body);
    int OnMorvelResponse(SIPMessage& response);
    int SendRefer(const char* target, int ignored, const char* serviceCode, const char* referredBy);
    int SendReferNotify(int status);
    int OnRefer(SIPMessage& request, SIPTransaction* t);
    int OnReferResponse(SIPMessage& response);
    int OnNotify(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    int SendSubscribe(const char* event);
    int OnSubscribe(SIPMessage& request, SIPTransaction* t);
    int SendTelephoneEventNotify();

    // ---- Members read by the line's accessors ---------------------------------------------------
    WORD GetNumber() const { return m_wNumber; }
    const char* GetCallID() const { return m_strCallID; }
    const char* GetTrunkName() const { return m_strTrunkName; }
    const char* GetLocalTagText() const { return m_strLocalTag; }
    const char* GetRemoteTag() const { return m_strRemoteTag; }

    // Links of the line's dialog list.
    SIPDialog* m_pPrev = nullptr;
    SIPDialog* m_pNext = nullptr;

    // The record. Public like a plain record: the line's accessors read single members under the
    // line lock, and the dialog's own handlers (the files listed at the top) fill them.
    CSIPControllerSettings m_Settings;
    eString m_strTrunkName;
    int m_nSourceRTPIndex = 0;
    SIPManager* m_pManager = nullptr;
    SIPLine* m_pLine = nullptr;
    WORD m_wLine = 0;
    WORD m_wNumber;
    BOOL m_bSendUserAgent = FALSE;
    eString m_strSupported;
    eString m_strLocalIP;
    WORD m_wLocalPort = 0;
    int m_nAnswerProgress = 0;
    CRITICAL_SECTION m_csDialog;
    int m_nState = UA_IDLE;
    eString m_strCallID;
    eString m_strLocalTag;
    eString m_strRemoteTag;
    int m_nLocalCSeq = 0;
    int m_nRemoteCSeq = 0;
    // The remote CSeq holds a request's number (a first request may carry 0).
    BOOL m_bRemoteCSeqTaken = FALSE;
    eString m_strTagSeed;
    BOOL m_bUnregister = FALSE;
    BOOL m_bAuthenticationRetried = FALSE;
    int m_nRSeqCounter = 0;
    int m_nLastRSeqReceived = 0;
    BOOL m_bAlertingSent = FALSE;
    int m_nClearingStatus = 0;
    DWORD m_dwBranchCounter = 0;
    eString m_strDialplan;
    eString m_strRoute;
    eString m_strRemoteUserAgent;
    eString m_strRemoteServer;
    BOOL m_bEarlyUpdate = FALSE;
    BOOL m_bEarlyUpdateOpen = FALSE;
    BOOL m_bInviteOpen = TRUE;
    DWORD m_dwReinviteTick = 0;
    BOOL m_bReinviteTickSet = FALSE;
    BOOL m_bByeDeferred = FALSE;
    eString m_strAckBranch;
    SIPHeaderArray<SIPDiversion> m_Diversions;
    SIPHeaderArray<SIPHistoryInfo> m_HistoryInfos;
    eString m_strPhoneModel;
    eString m_strModel;
    eString m_strFirmware;
    BOOL m_bModelParsed = FALSE;
    eString m_strServiceCode;
    BOOL m_bPagingCall = FALSE;
    BOOL m_bPagingAnswered = FALSE;
    eString m_strPagingTarget;
    eString m_strCallPark;
    SIPFrom m_LocalParty;
    SIPTo m_RemoteParty;
    SIPHeaderArray<SIPRoute> m_RouteSet;
    SIPURL m_RequestURI;
    eString m_strAssertedUser;
    eString m_strAssertedName;
    eString m_strCallingUser;
    eString m_strCallingName;
    BOOL m_bPrivacy = FALSE;
    eString m_strChargeNumber;
    eString m_strChargeInfo;
    eString m_strPrivateUser;
    eString m_strGID;
    int m_nRedirectCount = 0;
    eString m_strRedirectNumber;
    eString m_strRedirectInfo;
    BOOL m_bLocalSDPBuilt = FALSE;
    BOOL m_bRemoteSDPKnown = FALSE;
    SIPSDP m_LocalSDP;
    SIPSDP m_RemoteSDP;
    RTPInfo m_RemoteMedia;
    RTPInfo m_LocalMedia;
    BOOL m_bDazuraVuvevPeer = FALSE;
    eString m_strReceivedDialplan;
    eString m_strRegistrationProxy;
    WORD m_wRegistrationPort = 0;
    eString m_strInviteProxy;
    WORD m_wInvitePort = 0;
    int m_nSDPSessionID = 0;
    int m_nSDPVersion = 0;
    char m_cDTMFDigit = 0;
    int m_nNotifyStatus = 0;
    // P-HV-Settings options.
    BOOL m_bEarlyAnswer = FALSE;
    BOOL m_bRingback = FALSE;
    BOOL m_bMusicOnHold = FALSE;
    BOOL m_bPreferredCodec = FALSE;
    RTPInfo m_RequestedCoders;
    BOOL m_bModem = FALSE;
    BOOL m_bModemG711 = FALSE;
    BOOL m_bSilence = FALSE;
    BOOL m_bT38FaxMode = FALSE;
    BOOL m_bFaxBypass = FALSE;
    int m_nMaxSimCalls = -1;
    int m_nMaxSimCallsDirection = 2;
    BOOL m_bRemap403 = FALSE;
    int m_nDropTo = -1;
    int m_nDropFrom = -1;
    BOOL m_bForceConnect = FALSE;
    eString m_strFaxANI;
    RTPInfo m_FaxANICoders;
    BOOL m_bNoJBC = FALSE;
    BOOL m_bCoderReorderAllowed = TRUE;
    BOOL m_bCPEChanges = FALSE;
    // Arguments of the re-INVITE or UPDATE being sent.
    BOOL m_bReinviteAnswerInAck = FALSE;
    eString m_strReinviteCallPark;
    int m_nReinviteDirection = 0;
    DWORD m_dwOfferTick = 0;
    BOOL m_bE2ECN = FALSE;
    BOOL m_bE2ECNNoSDP = FALSE;
    BOOL m_bE2ECNAllowed = FALSE;
    BOOL m_bE2ECNNoSDPAllowed = FALSE;
    BOOL m_bOnHold = FALSE;
    BOOL m_bPeerAllowsUpdate = FALSE;
    BOOL m_bDelayedOffer = FALSE;
    int m_nRegistrationCalls = 0;
    int m_nRegistrationLines = 0;
    // CSeq number of the last REGISTER of Register: the registration's answers are told from
    // those of the OPTIONS keep-alives that share the proxy line's current dialog.
    int m_nRegisterCSeq = 0;
    eString m_strEmergencyText;
    BOOL m_bPrackWanted = TRUE;
    BOOL m_bRxPrfId = FALSE;
    // Session timer.
    BOOL m_bSessionTimerActive = FALSE;
    BOOL m_bSessionRefresher = FALSE;
    DWORD m_dwSessionInterval = 0;
    DWORD m_dwSessionStartTick = 0;
    SIPMessage m_StoredInvite;
    // Made when the first early UPDATE comes (few calls see one).
    SIPLazy<SIPMessage> m_StoredEarlyUpdate;
    // The re-INVITEs and UPDATEs waiting for the open exchange to end, first in first out.
    CTKList<CSIPReinviteData> m_ReinviteQueue;
    SIPContact m_RemoteTarget;
    SIPReferTo m_ReferTo;
    SIPDialogEventCallback m_pEventCallback = nullptr;
    void* m_pEventUser = nullptr;
    BOOL m_bPeerSipura = FALSE;
    BYTE m_SRTPKeyData[64] = {};
    int m_nSRTPParam1 = 0;
    int m_nSRTPParam2 = 0;
    int m_nInviteOption = 0;
    int m_nSRTPSuite = 0;
    int m_nCryptoTag = 0;
    BYTE m_SRTPKey1[32] = {};
    BYTE m_SRTPKey2[32] = {};
    eString m_strSRTPKeyText;
    int m_nANI2Digits = -1;
    // The answer to our OPTIONS (or PING).
    int m_nOptionsStatus = 0;
    DWORD m_dwOptionsCSeq = 0;
    int m_nOptionsTimestamp = 0;
    eString m_strOptionsSourceHost;
    WORD m_wOptionsSourcePort = 0;
    BOOL m_bRerouteAllowed = FALSE;
    DWORD m_dwRerouteTTL = 0;
    // The last MORVEL request and the body of the last MORVEL answer are kept apart, with the body
    // of the one that last raised an event copied when it was raised. (Of an answer only its body
    // is ever read: the whole message is not copied for every test record.)
    SIPLazy<SIPMessage> m_LastMorvelRequest;  // made when the first one comes
    eString m_strLastMorvelResponseBody;
    eString m_strMorvelEventBody;
    eString m_strSourceAddress;
    WORD m_wSourcePort = 0;
    eString m_strRouteInfoHost;
    eString m_strRouteInfoProxy;
    eString m_strRouteInfoDevice;
    BOOL m_bRouteInfoFlag = FALSE;
    int m_nRouteInfoRetries = 0;
    eString m_strRPIDName;
    eString m_strRPIDNumber;
    BOOL m_bFakeSDP = FALSE;
    // The INVITE being placed: a provisional answer came (a CANCEL may go), a CANCEL waits for
    // the first provisional answer (the call was given up before any), a CANCEL went out.
    BOOL m_bProvisionalReceived = FALSE;
    BOOL m_bCancelPending = FALSE;
    BOOL m_bCancelSent = FALSE;
    // Our re-INVITE was refused with 491 (glare): it goes again once m_dwGlareRetryTick has
    // passed; other changes wait behind it meanwhile.
    BOOL m_bGlareRetryPending = FALSE;
    DWORD m_dwGlareRetryTick = 0;
    // A reliable provisional answer of ours waits for its PRACK; the provisional asked for
    // meanwhile (status, early media, service code) goes when it comes.
    BOOL m_bReliableUnacked = FALSE;
    int m_nDeferredProvisional = 0;
    BOOL m_bDeferredHasMedia = FALSE;
    RTPInfo m_DeferredMedia;
    eString m_strDeferredServiceCode;
    // This side made the dialog's Call-ID (it placed the call): its glare delay is the longer one.
    BOOL m_bCallIDOwner = FALSE;
    // The Min-SE of a 422 to our INVITE, which the INVITE sent again honours (0: none came).
    // Kept by the reset that prepares the re-send; a second 422 ends the call.
    DWORD m_dwPeerMinSE = 0;
    // The dialog's ending: SIP_EV_CLEARED raised, a BYE built, the call connected at some time.
    BOOL m_bClearedRaised = FALSE;
    BOOL m_bByeSent = FALSE;
    BOOL m_bWasConnected = FALSE;
    // What the upper layer gave MakeCall, as given, for the re-sends of the INVITE.
    eString m_strOutCalling;
    eString m_strOutCallingName;
    int m_nOutOLI = -1;
    eString m_strOutAssertedUser;
    eString m_strOutAssertedName;
    BOOL m_bOutWithMedia = FALSE;

private:
    // ---- sipdialog.cpp --------------------------------------------------------------------------
    // Reset's work. fresh: the objects were just constructed, so the headers and the URI that
    // a reset clears are already in their cleared state and are left alone.
    int ResetState(BOOL keepIdentity, bool fresh);
    void BuildSupportedText();
    // UA_CALL_CLEARED with status, unless the dialog is already cleared (the first status stays).
    void ClearedWithStatus(int status);
    // The call is being ended: waiting re-INVITEs and UPDATEs, a glare retry and the session
    // timer are dropped.
    void StopInDialogWork();

    // ---- sipdialogremote.cpp --------------------------------------------------------------------
    void TakeOptions(SIPMessage& message);

    // ---- sipdialogrequests.cpp ------------------------------------------------------------------
    void ParsePhoneModel();
    // The answer a dialog gives most requests through their server transaction: status, local
    // tag, Server, P-HV-GID, P-HV-Trunk, P-HV-Number-Of-Calls; Allow when allow.
    int PlainAnswer(SIPTransaction* t, int status, BOOL allow = FALSE, const char* supported = nullptr);
    // A Contact with the local party's user, the local address and port.
    SIPContact LocalContact() const;
    // The request's Call-ID: the dialog's own once it has one (so that an OPTIONS dialog and
    // every refresh of a registration keep theirs, RFC 3261 10.2.4), else a new one, with
    // ".trunk" when the dialog has a trunk, that the manager's table maps (with the local tag) to
    // this line so that the answers find it.
    void UseDialogCallID(SIPMessage& request);
    // The warning and protocol alarm of a request that has no remote target to go to.
    void ReportNoTarget(const char* text);
    // A new line transaction sends request to host:port. A request the transaction refused
    // before anything went out (it does not fit, its host does not resolve) leaves no
    // transaction behind. handOver: the caller is done with request, which the transaction then
    // takes over instead of copying (request is left valid but unspecified).
    int SendNewRequest(SIPMessage& request, const char* host, WORD port, BOOL withAlertingTimeout,
                       bool handOver = false);
    // Sends a message outside any transaction (the ACK of a 2xx whose INVITE transaction has
    // ended): 1 when it does not fit or could not be sent.
    int SendStateless(SIPMessage& message, const char* host, WORD port);
    // The common sending steps of the in-dialog senders of MORVEL, REFER, NOTIFY and SUBSCRIBE:
    // remote target, routing, optional failover (what names the request in its reports), Via,
    // optional dialplan, transaction. *noProxy is set when the failover found no proxy. The
    // request is handed over to its transaction: request is left valid but unspecified.
    int SendInDialog(SIPMessage& request, const char* what, const char* noTargetText, bool failover, bool dialplan,
                     bool* noProxy);

    // ---- sipdialogdispatch.cpp ------------------------------------------------------------------
    // With EnableLocalNAT: the Contact of an answer from a peer behind NAT takes the address and
    // port the answer came from.
    void FixAnswerAddress(SIPMessage& response, DWORD sourceIP, WORD sourcePort);
    // Received requests: the NAT fix of the source address into the top Via and Contact, and the
    // common server transaction (NULL when it refused the request).
    void FixRequestAddress(SIPMessage& request, DWORD sourceIP, WORD sourcePort);
    SIPTransaction* NewServerTransaction(SIPMessage& request, DWORD sourceIP, WORD sourcePort);
    // The CSeq rule of received requests: 0 go on, 1 a repeat (dropped), 2 out of order (500 sent).
    int CheckRemoteCSeq(SIPMessage& request, SIPTransaction* t, const char* text, int length);

    // ---- sipdialoginvite.cpp --------------------------------------------------------------------
    // The paging extensions of an INVITE to a listed phone model.
    void AddPagingExtensions(SIPMessage& invite, const SIPServiceCode* code, const char* caller, const eString& number);
    // The INVITE of a new offered call.
    int OnNewInvite(SIPMessage& request, const char* text, int length, DWORD sourceIP, WORD sourcePort);

    // ---- sipdialoginviteanswers.cpp -------------------------------------------------------------
    // What an answer to the stored INVITE does once the call is being or has been ended here.
    int OnInviteResponseAfterEnd(SIPMessage& response, SIPTransaction* transaction);
    // The ACK of a non-2xx final answer to the stored INVITE, for an answer that arrives after the
    // INVITE's transaction has ended.
    int AckFailureStateless(const SIPMessage& response);
    // Answering: the media taken into the local SDP.
    void TakeAnswerMedia(const RTPInfo* media, bool needCoders);
    int SendProvisional(int status, const RTPInfo* earlyMedia, const char* serviceCode, const char* what);
    SIPRemotePartyID AnswerPartyID();
    // Answering operations in these states do nothing: 1 in UA_IDLE, 0 while ending; -1 go on.
    int AnsweringStateResult(const char* invalidText, std::initializer_list<int> accepted);

    // ---- sipdialogprack.cpp ---------------------------------------------------------------------
    // The reliable provisional answer was acknowledged (or its retransmissions ended): the one
    // that waited behind it goes.
    void ReliableProvisionalAcknowledged();

    // ---- sipdialogreinvite.cpp ------------------------------------------------------------------
    int OnReinviteResponse(SIPMessage& response, SIPTransaction* transaction);
    // A challenged re-INVITE or UPDATE sent again once with the challenge of response.
    int RetryReinviteWithChallenge(const SIPMessage& response, int method);
    // A refused media offer (the address is no dotted IPv4, or it allows only SRTP): 488.
    int RefuseUnusableOffer(SIPMessage& request, SIPTransaction* t, const char* text, int length);
    // A 200 to a media offer.
    int AnswerMediaOffer(SIPTransaction* t, const char* result);

    // ---- sipdialogsessiontimer.cpp --------------------------------------------------------------
    // The 422 of a session interval below MinSessionTimer: TRUE when sent (the request's interval
    // was too small).
    BOOL RefuseSmallSessionInterval(SIPMessage& request, SIPTransaction* t);
    // Answering with 422.
    int SendSessionIntervalTooSmall(SIPTransaction* t);
    // The 200 of an answer with the local SDP, Allow, Supported and the negotiated session timer.
    int SendOkWithSession(SIPTransaction* t, const SIPContact& contact, SIPMessage& answer, DWORD interval,
                          int refresher);

    // ---- sipdialogregister.cpp ------------------------------------------------------------------
    // What every REGISTER of the dialog carries: User-Agent, CSeq, Call-ID, P-HV-Trunk, the
    // Request-URI of the proxy, From (with the local tag) and To of user at the local address.
    void BuildRegisterRequest(SIPMessage& request, const char* proxyHost, WORD proxyPort, const char* user);
};
