// SIPTransaction: construction, the send and receive state machines, the ACK, CANCEL answer and
// retransmission. Matching and responses are in siptransactionmatch.cpp, the timer pass in
// siptransactiontimers.cpp.
#include "sipctl/siptransaction.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/socketaddress.h"
#include "platform/tickcount.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"

using namespace sipctl;

// Every tick field starts at the construction time, so ages and timers count from here until a
// send or an answer moves them.
SIPTransaction::SIPTransaction(BOOL serverMode, SIPTransactionSendCallback sendCallback, void* sendUser, DWORD context,
                               BOOL userAgentHeader, WORD line, WORD dialog, DWORD inviteTimeout,
                               DWORD altInviteTimeout, BOOL reportAckTimeout, BOOL transactionLog, BOOL replyToSource,
                               BOOL replyToReceived, DWORD alertingTimeout, const char* localIP, WORD localPort,
                               DWORD transactionTimeout, DWORD transactionCleanTimeout, DWORD t1, DWORD t2, DWORD t4,
                               DWORD t64, BOOL onlyOneInfo, int transport)
    : m_bServerMode(serverMode),
      m_bOnlyOneInfo(onlyOneInfo),
      m_bReportAckTimeout(reportAckTimeout),
      m_nTransport(transport),
      m_dwInviteTimeout(inviteTimeout),
      m_dwAltInviteTimeout(altInviteTimeout),
      m_dwAlertingTimeout(alertingTimeout),
      m_dwTransactionTimeout(transactionTimeout),
      m_dwTransactionCleanTimeout(transactionCleanTimeout),
      m_dwT1Timer(t1),
      m_dwT2Timer(t2),
      m_dwT4Timer(t4),
      m_dw64T1Timer(t64),
      m_dwContext(context),
      m_pSendCallback(sendCallback),
      m_pSendUser(sendUser),
      m_bUserAgentHeader(userAgentHeader),
      m_wLine(line),
      m_wDialog(dialog),
      m_bTransactionLog(transactionLog),
      m_bReplyToSource(replyToSource),
      m_bReplyToReceived(replyToReceived),
      m_strLocalIP(localIP ? localIP : ""),
      m_wLocalPort(localPort) {
    const DWORD now = GetTickCount();
    m_dwLastSendTick = m_dwStartTick = m_dwFinalTick = m_dwAckTick = now;
}

SIPTransaction::~SIPTransaction() = default;

// Time since m_dwStartTick. Send and RecvMessage move that tick on a new request and on each
// provisional answer, so the age counts from the latest of these.
DWORD SIPTransaction::GetAge() const { return TickElapsed(GetTickCount(), m_dwStartTick); }

// Writes only when the transaction log was enabled at construction. The CSeq and method come from
// the transaction, not from any message.
void SIPTransaction::RecordState(const char* stateName, const char* text, int line) {
    if (!m_bTransactionLog) return;
    CSIPLog().WriteTransactionState(m_strCallID, this, static_cast<int>(m_dwCSeq), GetMethodName(m_nMethod), stateName,
                                    0, text, line);
}

void SIPTransaction::SetState(int state) {
    m_nState = state;
    RecordState(GetTransactionStateName(state), "State Change", 0);
}

// Formats the text once and uses it for both a warning report and an alarm. The alarm is filed as
// a server alarm in server mode and as a protocol alarm otherwise.
void SIPTransaction::RefuseReport(const char* format, ...) {
    eString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "%s",
           static_cast<const char*>(text));
    Alarm(m_bServerMode ? kAlarmServer : kAlarmProtocol, m_strCallID, text);
}

// Dotted text is taken as it is. A name goes through ResolveIPv4, which fails at once on a thread
// that forbids the resolver, and the address found is stored as dotted text. On failure the
// outputs are cleared, a warning and an alarm are raised, and 1 is returned.
int SIPTransaction::ResolveDestination(const char* host, WORD port, eString& outIP, WORD* outPort) {
    DWORD address = 0;
    if (ParseDottedIPv4(host, nullptr)) {
        outIP = host;
        *outPort = port;
        return 0;
    }
    if (ResolveIPv4(host, &address) == 0) {
        outIP = DottedText(address);
        *outPort = port;
        return 0;
    }
    Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, "", nullptr, 0,
           "Can't gethostbyname(%s)", host ? host : "");
    Alarm(m_bServerMode ? kAlarmServer : kAlarmProtocol, "", "Can't send message, gethostbyname() failed");
    outIP = "";
    *outPort = 0;
    return 1;
}

// Encodes msg into a TEXT_SIZE stack buffer and copies the result into text; what names the
// message in the error report. Returns false without touching text when the message does not fit.
// Example: a 300-character message leaves the cursor at buffer+301, and 301-1 gives a length of
// 300.
bool SIPTransaction::Encode(SIPMessage& msg, eString& text, const char* what) {
    char buffer[TEXT_SIZE];
    char* cursor = buffer;
    unsigned room = sizeof buffer;
    buffer[0] = '\0';
    msg.Encode(&cursor, &room);
    if (msg.IsTruncated()) {
        // Part of the message was left out: sending the rest would put a different message on
        // the wire than the one that was built.
        Report(kModTransaction, kSevError, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "%s does not fit into %d bytes and is not sent", what, static_cast<int>(TEXT_SIZE));
        return false;
    }
    // The cursor stands past the closing NUL, and no piece of a message holds a NUL of its own:
    // the text's length is known without measuring it.
    text.Assign(buffer, static_cast<int>(cursor - buffer) - 1);
    return true;
}

// Hands the text to the send callback with the current destination, trunk and local address. The
// REGISTER flag is TRUE only for a REGISTER transaction. Returns 1 when no callback was given,
// else the callback's result.
int SIPTransaction::Deliver(const char* text) {
    if (!m_pSendCallback) return 1;
    return m_pSendCallback(text, m_strDestIP, m_wDestPort, m_strTrunk, m_strLocalIP, m_wLocalPort,
                           m_nMethod == SIP_METHOD_REGISTER ? TRUE : FALSE, m_nTransport, m_pSendUser);
}

// Encodes and sends msg. With keep, the text is stored as m_strLastSent for later retransmission;
// without it, the stored text stays as it was. A non-empty trunk on the message replaces the
// transaction's trunk.
int SIPTransaction::SendText(SIPMessage* msg, bool keep) {
    const char* trunk = std::as_const(*msg).GetTrunk().GetValue();
    if (trunk && *trunk) m_strTrunk = trunk;
    eString text;
    if (!Encode(*msg, text, msg->IsResponse() ? "Response" : "Request")) return 1;
    if (!keep) return Deliver(text);
    m_strLastSent = std::move(text);
    return Deliver(m_strLastSent);
}

// Fixes the destination and encodes the request into text without sending it. A null or empty host
// is neither dotted nor deferred, so it goes to ResolveDestination and fails there. Returns 1 when
// resolving or encoding fails; the destination fields may already have been set by then.
int SIPTransaction::PrepareRequest(SIPMessage* msg, const char* destHost, WORD destPort, bool* deferred, eString& text,
                                   const char* what) {
    // On a thread that must not block on the resolver a host name is kept as it is and the
    // first send is left to the timer pass, which resolves it.
    // A dotted address (what nearly every request is sent to) is taken as it is, as
    // ResolveDestination would take it, without reading it a second time.
    const bool dotted = ParseDottedIPv4(destHost, nullptr);
    *deferred = destHost && *destHost && !dotted && IsResolverForbiddenOnThisThread();
    if (*deferred || dotted) {
        m_strDestIP = destHost;
        m_wDestPort = destPort;
    } else if (ResolveDestination(destHost, destPort, m_strDestIP, &m_wDestPort) != 0) {
        return 1;
    }
    if (!Encode(*msg, text, what)) return 1;
    const char* trunk = std::as_const(*msg).GetTrunk().GetValue();
    // The trunk is taken only after encoding succeeded, so a refused message does not change it.
    if (trunk && *trunk) m_strTrunk = trunk;
    return 0;
}

// This lvalue form copies the request into the transaction; the rvalue form below moves it,
// leaving the caller's message moved-from.
int SIPTransaction::SendMessage(SIPMessage* msg, const char* destHost, WORD destPort) {
    return Send(msg, destHost, destPort, false);
}

int SIPTransaction::SendMessage(SIPMessage&& msg, const char* destHost, WORD destPort) {
    return Send(&msg, destHost, destPort, true);
}

// One step of the state machine for an outgoing message. In IDLE, a request starts a client
// transaction in CALLING. After a final answer to INVITE, only an ACK is accepted. A server
// transaction sends provisional or final responses, and after a final response a server-mode
// INVITE may send responses again. Anything else is refused with a report and an alarm and returns
// 1. Otherwise the result is the delivery's, or 0 for a deferred send.
int SIPTransaction::Send(SIPMessage* msg, const char* destHost, WORD destPort, bool takeRequest) {
    if (!msg) return 1;
    switch (m_nState) {
    case SIP_TS_IDLE: {
        if (msg->IsResponse()) {
            RefuseReport("The first message must be a request");
            return 1;
        }
        bool deferred = false;
        eString text;
        if (PrepareRequest(msg, destHost, destPort, &deferred, text, "Request") != 0) return 1;
        m_nType = SIP_TT_CLIENT;
        m_nMethod = msg->GetMethod();
        m_dwCSeq = static_cast<DWORD>(msg->GetCSeq().GetNumber());
        m_strCallID = msg->GetCallID().GetValue();
        if (takeRequest)
            m_Request = std::move(*msg);
        else
            m_Request = *msg;
        // The state is set before delivery, so a failed delivery still leaves a CALLING
        // transaction with its text kept for retransmission.
        m_dwLastSendTick = m_dwStartTick = GetTickCount();
        m_dwSendCount = 1;
        SetState(SIP_TS_CALLING);
        m_strLastSent = std::move(text);
        // Returns 0 even though nothing has gone out yet.
        if (deferred) {
            m_bDeferredSend = TRUE;
            return 0;
        }
        return Deliver(m_strLastSent);
    }
    case SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE:
    case SIP_TS_CONFIRMING: {
        if (msg->IsResponse() || msg->GetMethod() != SIP_METHOD_ACK) {
            RefuseReport("Only ACK should be sent in SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE");
            return 1;
        }
        bool deferred = false;
        eString text;
        if (PrepareRequest(msg, destHost, destPort, &deferred, text, "ACK") != 0) return 1;
        m_strLastSent = std::move(text);
        int rc = 0;
        if (deferred)
            m_bDeferredSend = TRUE;
        else
            rc = Deliver(m_strLastSent);
        // CONFIRMING is entered whether or not the ACK was delivered.
        SetState(SIP_TS_CONFIRMING);
        return rc;
    }
    case SIP_TS_REQUEST_RECEIVED:
    case SIP_TS_PROCEEDING: {
        if (!msg->IsResponse()) {
            RefuseReport("SendMessage(SIP server) state %d, message must be a response", m_nState);
            return 1;
        }
        if (ResolveDestination(destHost, destPort, m_strDestIP, &m_wDestPort) != 0) return 1;
        // The first To tag seen in a response is copied into the stored request, which carries it
        // from then on.
        if (*m_Request.GetTo().GetTag() == '\0' && *msg->GetTo().GetTag() != '\0')
            m_Request.GetTo().SetTag(msg->GetTo().GetTag());
        eString text;
        if (!Encode(*msg, text, "Response")) return 1;
        const char* trunk = std::as_const(*msg).GetTrunk().GetValue();
        if (trunk && *trunk) m_strTrunk = trunk;
        const int status = msg->GetStatusCode();
        const DWORD now = GetTickCount();
        // Example: 180 resets the start tick and gives PROCEEDING. 200 gives SUCCESS and 486 gives
        // FAILURE; both stamp the final tick.
        if (status > 199) {
            m_dwFinalTick = now;
            SetState(status < 300 ? SIP_TS_SUCCESS : SIP_TS_FAILURE);
        } else {
            m_dwStartTick = now;
            SetState(SIP_TS_PROCEEDING);
        }
        m_strLastSent = std::move(text);
        const int rc = Deliver(m_strLastSent);
        m_dwLastSendTick = GetTickCount();
        m_dwSendCount = 1;
        m_nLastStatus = status;
        return rc;
    }
    case SIP_TS_SUCCESS:
    case SIP_TS_FAILURE:
    case SIP_TS_CONFIRMED:
        // Only a server-mode INVITE may send responses after its final one. They go out without
        // replacing the kept text, so retransmissions still carry the earlier response.
        if (m_bServerMode && msg->IsResponse() && m_nMethod == SIP_METHOD_INVITE) {
            if (ResolveDestination(destHost, destPort, m_strDestIP, &m_wDestPort) != 0) return 1;
            m_nLastStatus = msg->GetStatusCode();
            return SendText(msg, false);
        }
        break;
    case SIP_TS_CALLING:
    case SIP_TS_CALL_TRYING:
    case SIP_TS_CALL_PROCEEDING:
    case SIP_TS_COMPLETED: break;
    default:
        // The transaction's address serves as its id in the report.
        RefuseReport("Transaction ID [%lld] Unknown state %d", static_cast<long long>(reinterpret_cast<intptr_t>(this)),
                     m_nState);
        return 1;
    }
    if (msg->IsResponse())
        RefuseReport("Can't send response %d in state %d. Original method %s", msg->GetStatusCode(), m_nState,
                     GetMethodName(m_nMethod));
    else
        RefuseReport("Can't send method %s in state %d", GetMethodName(msg->GetMethod()), m_nState);
    return 1;
}

// True only when the port matches and the stored destination text parses to the same address as
// ip.
bool SIPTransaction::IsFromDestination(DWORD ip, WORD port) const {
    DWORD dest = 0;
    return port == m_wDestPort && ParseIPv4Address(m_strDestIP, &dest) && dest == ip;
}

// Route IP and device are taken from the first 101 only. The Request-URI's route and proxy are
// updated on every 101 that comes from the destination.
void SIPTransaction::TakeRouteInfo(const SIPMessage& response) {
    const SIPPrivateHVUser& user = response.GetHVUser();
    if (m_strRouteIP.GetLength() == 0) {
        m_strRouteIP = user.GetIP();
        m_strRouteDevice = user.GetDevice();
    }
    m_Request.GetRequestURI().SetRoute(user.GetIP());
    m_Request.GetRequestURI().SetProxy(user.GetProxy());
    // Retransmissions and the ACK carry the new Request-URI from now on. A text that no longer
    // fits keeps the previous one.
    eString text;
    if (Encode(m_Request, text, "Request")) m_strLastSent = std::move(text);
}

// One step of the state machine for an incoming message; the source address is recorded for the
// first message only. Requests start or continue a server transaction, and responses advance a
// client transaction. A message that does not fit the state is refused with 1. A repeated message
// is answered from the kept text, by a new ACK or by another 100.
int SIPTransaction::RecvMessage(SIPMessage* msg, DWORD sourceIP, WORD sourcePort) {
    if (!msg) return 1;
    if (m_strSourceIP.GetLength() == 0 && m_wSourcePort == 0) {
        m_strSourceIP = DottedText(sourceIP);
        m_wSourcePort = sourcePort;
    }
    switch (m_nState) {
    case SIP_TS_IDLE: {
        if (msg->IsResponse()) {
            RefuseReport("The first message must be a request");
            return 1;
        }
        m_nType = SIP_TT_SERVER;
        m_nMethod = msg->GetMethod();
        m_dwCSeq = static_cast<DWORD>(msg->GetCSeq().GetNumber());
        m_strCallID = msg->GetCallID().GetValue();
        m_Request = *msg;
        m_dwStartTick = GetTickCount();
        SetState(SIP_TS_REQUEST_RECEIVED);
        // Outside server mode, an INVITE is answered at once with 100, carrying the request's GID
        // and trunk.
        if (m_nMethod == SIP_METHOD_INVITE && !m_bServerMode)
            return SendResponse(100, nullptr, nullptr, nullptr, nullptr, FALSE, GetSIPGatewayUserAgent(), 0, nullptr, 0,
                                0, 0, nullptr, nullptr, nullptr, nullptr, std::as_const(*msg).GetGID().GetValue(),
                                std::as_const(*msg).GetTrunk().GetValue());
        return 0;
    }
    case SIP_TS_CALLING:
    case SIP_TS_CALL_TRYING:
    case SIP_TS_CALL_PROCEEDING: {
        if (!msg->IsResponse()) {
            RefuseReport("RecvMessage(SIP client) state %d, message must be a response", m_nState);
            return 1;
        }
        const int status = msg->GetStatusCode();
        m_nLastStatus = status;
        if (*m_Request.GetTo().GetTag() == '\0' && *msg->GetTo().GetTag() != '\0')
            m_Request.GetTo().SetTag(msg->GetTo().GetTag());
        // Example: 100 gives CALL_TRYING. 101 changes no state and only takes routing from the
        // destination. 180 resets the start tick and gives CALL_PROCEEDING. 486 to an INVITE is
        // ACKed here and gives CONFIRMING. 200 to a non-INVITE request gives COMPLETED.
        if (status == 100) {
            SetState(SIP_TS_CALL_TRYING);
        } else if (status == 101) {
            if (IsFromDestination(sourceIP, sourcePort)) TakeRouteInfo(*msg);
        } else if (status < 200) {
            m_dwStartTick = GetTickCount();
            SetState(SIP_TS_CALL_PROCEEDING);
        } else if (m_nMethod == SIP_METHOD_INVITE) {
            m_dwAckTick = GetTickCount();
            // Every 2xx is a success (RFC 3261 section 17.1.1.2): its ACK is the dialog's, end to
            // end, never this transaction's.
            if (status < 300) {
                // The ACK for a 2xx is left to the caller, which sends it through Send in this
                // state.
                SetState(SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE);
            } else {
                const int rc = SendAck(msg->GetTo().GetTag());
                SetState(SIP_TS_CONFIRMING);
                return rc;
            }
        } else {
            m_dwFinalTick = GetTickCount();
            SetState(SIP_TS_COMPLETED);
        }
        return 0;
    }
    case SIP_TS_CONFIRMING:
        if (!msg->IsResponse()) {
            RefuseReport("RecvMessage(SIP client) state %d, message must be a response", m_nState);
            return 1;
        }
        // A repeated final answer of 300 or above to an INVITE gets the ACK again, freshly built.
        if (m_nMethod == SIP_METHOD_INVITE && msg->GetStatusCode() >= 300) {
            RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
            return SendAck(msg->GetTo().GetTag());
        }
        return 0;
    case SIP_TS_REQUEST_RECEIVED:
        // A repeated request in this state gets another 100, under the same rule as the first one.
        if (m_nMethod == SIP_METHOD_INVITE && !m_bServerMode)
            return SendResponse(100, nullptr, nullptr, nullptr, nullptr, FALSE, GetSIPGatewayUserAgent(), 0, nullptr, 0,
                                0, 0, nullptr, nullptr, nullptr, nullptr, std::as_const(m_Request).GetGID().GetValue(),
                                std::as_const(m_Request).GetTrunk().GetValue());
        return 0;
    case SIP_TS_PROCEEDING:
    case SIP_TS_SUCCESS:
    case SIP_TS_FAILURE:
        if (msg->IsResponse()) {
            RefuseReport("The message must be a request");
            return 1;
        }
        // For an INVITE, an ACK confirms the final response. In server mode, a repeat after
        // success is absorbed; anything else goes to Retransmit.
        if (m_nMethod == SIP_METHOD_INVITE) {
            if (msg->GetMethod() == SIP_METHOD_ACK) {
                m_dwAckTick = GetTickCount();
                SetState(SIP_TS_CONFIRMED);
                return 0;
            }
            if (m_bServerMode && m_nState == SIP_TS_SUCCESS) return 0;
        }
        RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
        return Retransmit();
    case SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE:
    case SIP_TS_COMPLETED:
    case SIP_TS_CONFIRMED:
    case SIP_TS_TERMINATED: return 0;
    default: RefuseReport("Unknown state %d", m_nState); return 1;
    }
}

// Builds the ACK from the stored request: the same Call-ID and CSeq number, only the top Via,
// From, and To with the answer's tag, plus the contacts, routes, Request-URI and the private user,
// GID and trunk values. The text is kept as m_strLastSent and sent with the REGISTER flag off.
// Returns 1 when it does not fit or no callback exists.
int SIPTransaction::SendAck(const char* toTag) {
    SIPMessage ack(FALSE, SIP_METHOD_ACK, 0);
    if (m_bUserAgentHeader)
        ack.GetUserAgent().SetValue(m_bServerMode ? GetSIPProxyUserAgent() : GetSIPGatewayUserAgent());
    ack.GetCSeq().SetNumber(static_cast<int>(m_dwCSeq));
    ack.GetCSeq().SetMethod(SIP_METHOD_ACK);
    ack.GetCallID().Set(m_strCallID, nullptr);
    if (const SIPVia* top = m_Request.GetVias().GetAt(0)) ack.AddVia(*top);
    ack.SetFrom(m_Request.GetFrom());
    ack.SetTo(m_Request.GetTo());
    ack.GetTo().SetTag(toTag);
    ack.SetContacts(m_Request.GetContacts());
    ack.GetHVUser().SetUser(std::as_const(m_Request).GetHVUser().GetUser());
    ack.GetGID().SetValue(std::as_const(m_Request).GetGID().GetValue());
    ack.GetTrunk().SetValue(std::as_const(m_Request).GetTrunk().GetValue());
    ack.SetRoutes(m_Request.GetRoutes());
    ack.SetRequestURI(m_Request.GetRequestURI());
    eString text;
    if (!Encode(ack, text, "ACK")) return 1;
    m_strLastSent = std::move(text);
    return m_pSendCallback ? m_pSendCallback(m_strLastSent, m_strDestIP, m_wDestPort, m_strTrunk, m_strLocalIP, m_wLocalPort,
                                             FALSE, m_nTransport, m_pSendUser)
                           : 1;
}

// While the request has no final response, it is ended with 487 and SendResponse's result is
// returned. Returns 3 when a final response was already sent or confirmed. Returns 1 in any other
// state, reporting only values outside IDLE to TERMINATED.
int SIPTransaction::CancelRequest(const char* toTag) {
    switch (m_nState) {
    case SIP_TS_REQUEST_RECEIVED:
    case SIP_TS_PROCEEDING: return SendResponse(487, toTag);
    case SIP_TS_SUCCESS:
    case SIP_TS_FAILURE:
    case SIP_TS_CONFIRMED: return 3;
    default:
        if (m_nState < SIP_TS_IDLE || m_nState > SIP_TS_TERMINATED) {
            Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Unknown state %d",
                   m_nState);
            Alarm(m_bServerMode ? kAlarmServer : kAlarmProtocol, m_strCallID, "Unknown state in CancelRequest()");
        }
        return 1;
    }
}

// Counts the attempt and stamps its time even when nothing is sent. The text goes out again only
// on transport 0 and only when one is kept; otherwise the result is 0.
int SIPTransaction::Retransmit() {
    ++m_dwSendCount;
    m_dwLastSendTick = GetTickCount();
    if (m_strLastSent.GetLength() == 0 || m_nTransport != 0) return 0;
    return Deliver(m_strLastSent);
}

// Turns this transaction into an IDLE reliable copy of source, with the same request, kept text,
// destination and status, plus rseq. Its timers start from the source's last send, with one send
// counted.
int SIPTransaction::MakeReliableCopy(const SIPTransaction* source, DWORD rseq) {
    m_nType = SIP_TT_RELIABLE_COPY;
    m_nState = SIP_TS_IDLE;
    m_nMethod = source->m_nMethod;
    m_dwCSeq = source->m_dwCSeq;
    m_strCallID = source->m_strCallID;
    m_nLastStatus = source->m_nLastStatus;
    m_Request = source->m_Request;
    m_strLastSent = source->m_strLastSent;
    m_strDestIP = source->m_strDestIP;
    m_wDestPort = source->m_wDestPort;
    m_dwRSeq = rseq;
    m_dwSendCount = 1;
    m_dwLastSendTick = m_dwStartTick = source->m_dwLastSendTick;
    return 0;
}
