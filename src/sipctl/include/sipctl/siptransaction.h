// One SIP transaction over UDP: one request and the responses that answer it.
//
// The transaction keeps a copy of its request and the last text it sent, sends every text through
// the send callback given at construction (it owns no socket), decides whether a received
// message belongs to it (Match), answers the request it received (SendResponse), acknowledges
// non-200 final answers to its own INVITE, and is driven by the periodic timer pass
// (ProcessTimers), whose result code tells the owner what became of it.
//
// Decisions of this stack beyond RFC 3261: only status 200 counts as success of a server
// transaction (any other final status, 2xx included, leaves it in SIP_TS_FAILURE); a client
// INVITE that receives 200 waits in SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE for the dialog's ACK,
// which is sent through this same transaction; any other final answer is acknowledged here. A
// server INVITE transaction sends "100 Trying" itself. A "101" answer carries routing data in its
// P-HV-User header that rewrites the stored request's Request-URI; only a 101 from the request's
// own destination is taken, so that no third party can reroute a call.
//
// A text that does not fit the 3072-byte send buffer is never sent: the operation is reported
// and fails, and the transaction stays as it was.
//
// Host names: a destination given as a name is resolved here, except on a thread that must not
// block on the resolver (the SIP receive thread, see sipresolve.h). There the first send is left
// to the next timer pass, which resolves the name and sends.
//
// Thread safety: none of its own. The owner's lock covers every call (the line's lock for a
// line's transactions, a bucket lock of the manager for manager-level ones).
#pragma once

#include "platform/wintypes.h"
#include "sipctl/sipblockcache.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipgwnotifyappmessage.h"
#include "sipmsg/sipmessage.h"
#include "sipmsg/sipvalueptr.h"
#include "toolkit/estring.h"

class SIPContact;
class SIPSDP;
class SIPWWWAuthenticate;
class SIPProxyAuthenticate;

// Sends one text: the result is handed back unchanged as the send result (0: sent).
using SIPTransactionSendCallback = int (*)(const char* text, const char* destIP, WORD destPort, const char* trunk,
                                           const char* localIP, WORD localPort, BOOL isRegister, int transport,
                                           void* user);

enum SIPTransactionState {
    SIP_TS_IDLE = 0,
    SIP_TS_CALLING = 1,
    SIP_TS_CALL_TRYING = 2,
    SIP_TS_CALL_PROCEEDING = 3,
    SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE = 4,
    SIP_TS_CONFIRMING = 5,
    SIP_TS_COMPLETED = 6,
    SIP_TS_REQUEST_RECEIVED = 7,
    SIP_TS_PROCEEDING = 8,
    SIP_TS_SUCCESS = 9,
    SIP_TS_FAILURE = 10,
    SIP_TS_CONFIRMED = 11,
    SIP_TS_TERMINATED = 12,
};

enum SIPTransactionType {
    SIP_TT_UNUSED = 0,
    SIP_TT_CLIENT = 1,
    SIP_TT_SERVER = 2,
    SIP_TT_RELIABLE_COPY = 3,  // retransmits one reliable provisional response until its PRACK
};

// Result codes of ProcessTimers.
enum SIPTimerCode {
    SIP_TIMER_FINISHED = 0,         // terminated normally: delete it
    SIP_TIMER_RUNNING = 1,          // keep it
    SIP_TIMER_TIMED_OUT = 2,        // no final answer / no ACK / no PRACK in time: delete it
    SIP_TIMER_INVITE_TIMEOUT = 4,   // an INVITE got no answer at all within the INVITE time-out
    SIP_TIMER_STUCK = 6,            // older than the clean time-out
    SIP_TIMER_NO_ALERTING = 7,      // an INVITE answered only by 100 within the alerting time-out
    SIP_TIMER_NOTIFY_ACCEPTED = 8,  // a device NOTIFY unanswered within its accepted time-out
};

class SIPTransaction {
public:
    enum { TEXT_SIZE = 3072 };

    SIPTransaction(BOOL serverMode, SIPTransactionSendCallback sendCallback, void* sendUser, DWORD context,
                   BOOL userAgentHeader, WORD line, WORD dialog, DWORD inviteTimeout, DWORD altInviteTimeout,
                   BOOL reportAckTimeout, BOOL transactionLog, BOOL replyToSource, BOOL replyToReceived,
                   DWORD alertingTimeout, const char* localIP, WORD localPort, DWORD transactionTimeout,
                   DWORD transactionCleanTimeout, DWORD t1, DWORD t2, DWORD t4, DWORD t64, BOOL onlyOneInfo,
                   int transport);
    virtual ~SIPTransaction();
    SIPTransaction(const SIPTransaction&) = delete;
    // A call makes and drops a few transactions: their memory is kept for the next calls.
    SIP_BLOCK_CACHE_OPERATORS(SIPTransaction, 1024)
    SIPTransaction& operator=(const SIPTransaction&) = delete;

    // Sends a request (first use, or the ACK of a 200) or a response, by state. 1 when refused,
    // when the host cannot be resolved or when the text does not fit; otherwise the callback's.
    int SendMessage(SIPMessage* msg, const char* destHost, WORD destPort);
    // The same, for a caller that is done with msg: a request this transaction keeps is moved
    // into it rather than copied, leaving msg valid but unspecified.
    int SendMessage(SIPMessage&& msg, const char* destHost, WORD destPort);
    // Feeds a received message (sourceIP in network byte order). 0, 1 when refused, or the
    // result of a send the receipt caused (100 Trying, ACK, a repeated response).
    int RecvMessage(SIPMessage* msg, DWORD sourceIP, WORD sourcePort);
    // Builds a response to the stored request and sends it. Texts that are NULL or empty are
    // left out. rseq non-zero sets Require "100rel"; a non-zero Session-Expires interval sets
    // Require "timer" (which then wins). bodyType 6 sends bodyText as application/x-sipura, 2 as
    // text/plain, anything else sends no text body. prepared: a response message the caller made
    // (its status is set here and it stays the caller's); NULL builds one.
    int SendResponse(int status, const char* localTag = nullptr, const SIPContact* contact = nullptr,
                     const SIPSDP* sdp = nullptr, const SIPWWWAuthenticate* wwwAuthenticate = nullptr,
                     BOOL allow = FALSE, const char* server = nullptr, int rseq = 0, const char* supported = nullptr,
                     unsigned sessionExpires = 0, int refresher = 0, unsigned minSE = 0,
                     const SIPProxyAuthenticate* proxyAuthenticate = nullptr, const char* bodyText = nullptr,
                     const char* quintum = nullptr, const char* identity = nullptr, const char* gid = nullptr,
                     const char* trunk = nullptr, const char* sourceRTP = nullptr, int calls = 0, int lines = 0,
                     int bodyType = 0, SIPMessage* prepared = nullptr);
    // The ACK for a non-200 final answer to the stored INVITE, with that answer's To tag.
    int SendAck(const char* toTag);
    // Answers a pending received INVITE with 487: 0 sent (states 7, 8), 3 a final response was
    // already sent (states 9 to 11), 1 otherwise.
    int CancelRequest(const char* toTag);
    // A CANCEL of this client INVITE went out at tick now: from then on the INVITE waits at most
    // 64*T1 for its final answer, provisional answers or not, and is then given up (code 2), as
    // RFC 3261 section 9.1 asks. The first CANCEL counts; other transactions ignore it.
    void CancelSent(DWORD now);
    // Resends the last text; the send count and last-send tick move even when nothing is sent.
    int Retransmit();
    // 0 when msg belongs to this transaction, 1 otherwise.
    int Match(const SIPMessage* msg, int cseqMethod, BOOL sameMethod, DWORD context, BOOL branchMatching,
              int transport);
    // The periodic pass: a SIPTimerCode. now: the tick the pass read (one read serves a whole
    // list of transactions).
    int ProcessTimers();
    int ProcessTimers(DWORD now);
    // Turns a fresh transaction into the retransmitter of the reliable provisional response that
    // source has just sent.
    int MakeReliableCopy(const SIPTransaction* source, DWORD rseq);
    // SIP_TS_TERMINATED without a state record.
    void Terminate() { m_nState = SIP_TS_TERMINATED; }
    // A client transaction that has nothing left to do once its dialog is gone: terminated, an
    // INVITE that got a 2xx, or another request that got its final answer.
    bool IsSpentWithoutDialog() const {
        if (m_nType != SIP_TT_CLIENT) return false;
        if (m_nState == SIP_TS_TERMINATED) return true;
        if (m_nMethod == SIP_METHOD_INVITE)
            return (m_nState == SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE || m_nState == SIP_TS_CONFIRMING) &&
                   m_nLastStatus >= 200 && m_nLastStatus < 300;
        return m_nState == SIP_TS_COMPLETED;
    }
    DWORD GetAge() const;
    // A dotted address is taken as it stands; a name is resolved (not on a thread that forbids
    // it). 1 with "" and port 0 when that fails.
    int ResolveDestination(const char* host, WORD port, eString& outIP, WORD* outPort);
    void SetState(int state);

    int GetType() const { return m_nType; }
    int GetState() const { return m_nState; }
    int GetMethod() const { return m_nMethod; }
    DWORD GetCSeq() const { return m_dwCSeq; }
    const char* GetCallID() const { return m_strCallID; }
    void SetCallID(const char* callId) { m_strCallID = callId; }
    DWORD GetRSeq() const { return m_dwRSeq; }
    WORD GetLine() const { return m_wLine; }
    WORD GetDialog() const { return m_wDialog; }
    void SetLine(WORD line) { m_wLine = line; }
    void SetDialog(WORD dialog) { m_wDialog = dialog; }
    const char* GetDestIP() const { return m_strDestIP; }
    WORD GetDestPort() const { return m_wDestPort; }
    const char* GetRouteDevice() const { return m_strRouteDevice; }
    // TRUE when ip:port (ip in network byte order) is where this transaction sends its request:
    // only its destination may reroute it.
    bool IsFromDestination(DWORD ip, WORD port) const;
    int GetLastStatus() const { return m_nLastStatus; }
    DWORD GetSendCount() const { return m_dwSendCount; }
    const SIPMessage& GetRequest() const { return m_Request; }
    const char* GetLastSent() const { return m_strLastSent; }
    BOOL IsServerMode() const { return m_bServerMode; }
    // The record of a device NOTIFY this transaction carries, made on first use (few carry one);
    // through a const transaction an absent one reads as an empty record. Find: NULL while none.
    SIPGWNotifyAppMessage& GetNotifyRequest() { return m_NotifyRequest.Get(); }
    const SIPGWNotifyAppMessage& GetNotifyRequest() const { return m_NotifyRequest.Read(); }
    SIPGWNotifyAppMessage* FindNotifyRequest() const { return m_NotifyRequest.Find(); }

    // Links of the owner's list.
    SIPTransaction* m_pPrev = nullptr;
    SIPTransaction* m_pNext = nullptr;

private:
    // Encodes msg into text (3072 bytes). FALSE, with a report, when it did not fit.
    bool Encode(SIPMessage& msg, eString& text, const char* what);
    // Resolves the destination of a request (or keeps a name for the timer pass, *deferred) and
    // encodes it; the P-HV-Trunk value it carries becomes the trunk. 1 when either fails.
    int PrepareRequest(SIPMessage* msg, const char* destHost, WORD destPort, bool* deferred, eString& text,
                       const char* what);
    // Hands text to the send callback towards the stored destination.
    int Deliver(const char* text);
    // Stores the P-HV-Trunk value of a message that carries one, encodes and sends it; the
    // text becomes the retransmission text when keep is set.
    int SendText(SIPMessage* msg, bool keep);
    void RecordState(const char* stateName, const char* text, int line);
    void RefuseReport(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TakeRouteInfo(const SIPMessage& response);
    int TimersReliableCopy(DWORD now);
    int TimersInvite(DWORD now);
    int TimersOther(DWORD now);
    int StuckCheck(DWORD now);
    // A report of the request's parties: what, then the To and the Request-URI.
    void PartiesReport(const char* what, const char* alarm);
    DWORD Backoff(bool capped) const;

    // What the timer pass reads, together at the front of the object: a transaction holds its
    // request (kilobytes), and the pass walks every transaction of every line several times a
    // second.
    int m_nType = SIP_TT_UNUSED;
    int m_nState = SIP_TS_IDLE;
    int m_nMethod = 0;
    BOOL m_bDeferredSend = FALSE;
    BOOL m_bServerMode;
    BOOL m_bOnlyOneInfo;
    BOOL m_bReportAckTimeout;
    BOOL m_bCancelSent = FALSE;
    int m_nLastStatus = 0;
    int m_nTransport;
    DWORD m_dwSendCount = 0;
    DWORD m_dwLastSendTick;
    DWORD m_dwStartTick;
    DWORD m_dwFinalTick;
    DWORD m_dwAckTick;
    DWORD m_dwCancelTick = 0;
    DWORD m_dwInviteTimeout;
    DWORD m_dwAltInviteTimeout;
    DWORD m_dwAlertingTimeout;
    DWORD m_dwTransactionTimeout;
    DWORD m_dwTransactionCleanTimeout;
    DWORD m_dwT1Timer;
    DWORD m_dwT2Timer;
    DWORD m_dwT4Timer;
    DWORD m_dw64T1Timer;
    DWORD m_dwContext;
    DWORD m_dwCSeq = 0;
    eString m_strCallID;
    DWORD m_dwRSeq = 0;
    int Send(SIPMessage* msg, const char* destHost, WORD destPort, bool takeRequest);

    SIPMessage m_Request;
    eString m_strLastSent;
    eString m_strDestIP;
    WORD m_wDestPort = 0;
    SIPTransactionSendCallback m_pSendCallback;
    void* m_pSendUser;
    BOOL m_bUserAgentHeader;
    eString m_strSourceIP;
    WORD m_wSourcePort = 0;
    WORD m_wLine;
    WORD m_wDialog;
    BOOL m_bTransactionLog;
    BOOL m_bReplyToSource;
    BOOL m_bReplyToReceived;
    eString m_strLocalIP;
    WORD m_wLocalPort;
    eString m_strTrunk;
    eString m_strRouteIP;
    eString m_strRouteDevice;
    SIPLazy<SIPGWNotifyAppMessage> m_NotifyRequest;
};
