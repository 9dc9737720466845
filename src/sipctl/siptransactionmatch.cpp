// SIPTransaction: which received message belongs to it, and the responses it builds to the
// request it received (with the RFC 3581 reply rules).
#include <cstring>
#include <memory>

#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

namespace {

// Only the first seven characters are compared, against the RFC 3261 branch cookie. A branch
// shorter than that differs at its terminator, so it counts as a pre-3261 branch.
bool IsRFC3261Branch(const char* branch) { return std::strncmp(branch, "z9hG4bK", 7) == 0; }

// This is an exact, case-sensitive comparison, and both pointers must be non-null.
bool Same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// Returns 0 when msg belongs to this transaction and 1 when it does not. A context of 0 accepts
// any transaction context. With sameMethod FALSE the method must differ from the stored one, which
// lets a request with the same CSeq number but another method be tied to this transaction. A
// non-zero cseqMethod stands in for the message's CSeq method in the request compare.
int SIPTransaction::Match(const SIPMessage* msg, int cseqMethod, BOOL sameMethod, DWORD context, BOOL branchMatching,
                          int transport) {
    if (!msg) return 1;
    if (context != 0 && context != m_dwContext) return 1;
    // A transport of 4 accepts a transaction whose transport is 1 or 3. Any other value must equal
    // m_nTransport exactly.
    if (transport == 4 ? (m_nTransport != 1 && m_nTransport != 3) : transport != m_nTransport) return 1;
    const SIPVia* via = msg->GetVias().GetAt(0);
    const SIPVia* storedVia = m_Request.GetVias().GetAt(0);
    // A message or stored request without a Via never matches.
    if (!via || !storedVia || msg->GetVias().GetCount() == 0 || m_Request.GetVias().GetCount() == 0) return 1;
    // Only the received message's branch chooses the matching mode. The stored branch is compared
    // afterwards.
    const bool rfc3261 = IsRFC3261Branch(via->GetBranch());
    const SIPCSeq& cseq = msg->GetCSeq();
    const SIPCSeq& storedCSeq = m_Request.GetCSeq();

    if (msg->IsResponse()) {
        // When branchMatching is off or the branch lacks the cookie, a response is matched by the
        // full CSeq, Call-ID, To and From. The branch is ignored.
        if (!branchMatching || !rfc3261) {
            if (cseq.GetNumber() != storedCSeq.GetNumber() || cseq.GetMethod() != storedCSeq.GetMethod()) return 1;
            if (!Same(msg->GetCallID().GetValue(), m_Request.GetCallID().GetValue())) return 1;
            if (msg->GetTo() != m_Request.GetTo() || msg->GetFrom() != m_Request.GetFrom()) return 1;
            return 0;
        }
        // The CSeq method is checked against m_nMethod, the transaction's own method, not against
        // the stored request's CSeq method.
        if (!Same(via->GetBranch(), storedVia->GetBranch()) || cseq.GetMethod() != m_nMethod) return 1;
        // A matching branch with a different CSeq number is treated as the peer's error. It is
        // reported and alarmed, and still rejected.
        if (cseq.GetNumber() != storedCSeq.GetNumber()) {
            Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Transaction CSeq doesn't match the response (%d to %s) - this could be UAC fault",
                   msg->GetStatusCode(), GetMethodName(cseq.GetMethod()));
            Alarm(m_bServerMode ? kAlarmServer : kAlarmProtocol, m_strCallID,
                  "Transaction CSeq doesn't match the response");
            return 1;
        }
        return 0;
    }

    const bool isAck = msg->GetMethod() == SIP_METHOD_ACK;
    // An ACK always takes this compare path, even with a cookie branch, so that it can also be
    // tied by its dialog tags below.
    if (!branchMatching || !rfc3261 || isAck) {
        if (cseq.GetNumber() != storedCSeq.GetNumber()) return 1;
        const int method = cseqMethod != 0 ? cseqMethod : cseq.GetMethod();
        // For example, with sameMethod TRUE and a stored INVITE, a request with the same CSeq
        // number but method BYE returns 1 here.
        if (sameMethod ? method != storedCSeq.GetMethod() : method == storedCSeq.GetMethod()) return 1;
        if (!Same(msg->GetCallID().GetValue(), m_Request.GetCallID().GetValue())) return 1;
        if (isAck) {
            // An ACK is accepted early when its cookie branch and sent-by host equal the stored
            // Via's.
            if (branchMatching && rfc3261 && Same(via->GetBranch(), storedVia->GetBranch()) &&
                Same(via->GetHost(), storedVia->GetHost()))
                return 0;
            const char* toTag = msg->GetTo().GetTag();
            // It is also accepted when its To tag is non-empty and equals the stored To tag, and
            // the From tags are equal. An ACK with an empty To tag falls through to the header
            // compare.
            if (*toTag && Same(toTag, m_Request.GetTo().GetTag()) &&
                Same(msg->GetFrom().GetTag(), m_Request.GetFrom().GetTag()))
                return 0;
        }
        // In server mode an ACK's To is compared only by user, host and port, so other parts of
        // the header, such as its tag, may differ.
        if (m_bServerMode && isAck) {
            const SIPTo& to = msg->GetTo();
            const SIPTo& storedTo = m_Request.GetTo();
            if (!Same(to.GetUser(), storedTo.GetUser()) || !Same(to.GetHost(), storedTo.GetHost()) ||
                to.GetPort() != storedTo.GetPort())
                return 1;
        } else if (msg->GetTo() != m_Request.GetTo()) {
            return 1;
        }
        if (msg->GetFrom() != m_Request.GetFrom()) return 1;
        return 0;
    }

    // A non-ACK request with a cookie branch is matched by the top Via's branch and host, the
    // method rule and the CSeq number. Call-ID, To and From are not compared.
    if (!Same(via->GetBranch(), storedVia->GetBranch()) || !Same(via->GetHost(), storedVia->GetHost())) return 1;
    if (sameMethod ? msg->GetMethod() != m_Request.GetMethod() : msg->GetMethod() == m_Request.GetMethod()) return 1;
    if (cseq.GetNumber() != storedCSeq.GetNumber()) return 1;
    return 0;
}

// Fills prepared, or a new message when prepared is null, as a response to the stored request,
// then returns SendMessage's result. Text arguments take effect only when non-null and non-empty.
// The caller keeps ownership of prepared.
int SIPTransaction::SendResponse(int status, const char* localTag, const SIPContact* contact, const SIPSDP* sdp,
                                 const SIPWWWAuthenticate* wwwAuthenticate, BOOL allow, const char* server, int rseq,
                                 const char* supported, unsigned sessionExpires, int refresher, unsigned minSE,
                                 const SIPProxyAuthenticate* proxyAuthenticate, const char* bodyText,
                                 const char* quintum, const char* identity, const char* gid, const char* trunk,
                                 const char* sourceRTP, int calls, int lines, int bodyType, SIPMessage* prepared) {
    auto given = [](const char* text) { return text != nullptr && *text != '\0'; };
    std::unique_ptr<SIPMessage> built;
    SIPMessage* response = prepared;
    if (!response) {
        // built owns the new message, so it is released when the method returns, after
        // SendMessage.
        built = std::make_unique<SIPMessage>(TRUE, 0, status);
        response = built.get();
    }
    response->SetResponse(TRUE);
    response->SetStatusCode(status);

    if (given(server)) response->GetServer().SetValue(server);
    response->GetCSeq() = m_Request.GetCSeq();
    response->GetCallID() = m_Request.GetCallID();
    if (given(gid)) response->GetGID().SetValue(gid);
    if (given(trunk)) response->GetTrunk().SetValue(trunk);
    if (given(sourceRTP)) response->GetSourceRTP().SetValue(sourceRTP);
    response->GetNumberOfCalls().SetCalls(calls);
    response->GetNumberOfCalls().SetLines(lines);
    // All Vias are copied from the request. Only the top one is edited below.
    response->GetVias() = m_Request.GetVias();

    // RFC 3581: a client that asked with a bare "rport" learns the address and port its request
    // came from.
    if (SIPVia* top = response->GetVias().GetAt(0)) {
        // A bare rport is the parameter present without a value. Only such a Via gets received and
        // rport filled in.
        const bool bareRPort = top->IsRPort() && !top->HasRPortValue();
        // With m_bReplyToSource the fill is unconditional. With m_bReplyToReceived it happens only
        // when the Via's host or port differs from the request's source, for example Via port 5060
        // against source port 40000.
        if (m_bReplyToSource) {
            if (bareRPort) {
                top->SetReceived(m_strSourceIP);
                top->SetRPort(TRUE, m_wSourcePort);
            }
        } else if (m_bReplyToReceived && bareRPort &&
                   (!Same(top->GetHost(), m_strSourceIP) || top->GetPort() != m_wSourcePort)) {
            top->SetReceived(m_strSourceIP);
            top->SetRPort(TRUE, m_wSourcePort);
        }
    }

    response->SetFrom(m_Request.GetFrom());
    // The tag is written into the stored request's To, so later responses and ACK matching see the
    // same local tag.
    if (given(localTag) && !Same(localTag, m_Request.GetTo().GetTag())) m_Request.GetTo().SetTag(localTag);
    response->SetTo(m_Request.GetTo());
    response->GetRecordRoutes() = m_Request.GetRecordRoutes();
    // A 405 always carries Allow, whatever allow says.
    if (allow || status == 405) response->GetAllow().SetSend(TRUE);
    if (given(supported)) response->GetSupported().SetValue(supported);
    // Timestamp is echoed only when the request had a non-empty one.
    if (*m_Request.GetTimestamp().GetValue()) response->GetTimestamp() = m_Request.GetTimestamp();
    response->GetRSeq().m_nValue = rseq;
    // A non-zero rseq adds Require 100rel, and a non-zero sessionExpires adds Require timer, so
    // both can be present.
    if (rseq != 0) response->GetRequire().Set("100rel");
    response->GetMinSE().SetSeconds(minSE);
    response->GetSessionExpires().SetSeconds(sessionExpires);
    response->GetSessionExpires().SetRefresher(refresher);
    if (sessionExpires != 0) response->GetRequire().Set("timer");
    if (contact) response->AddContact(*contact);
    if (wwwAuthenticate) response->GetWWWAuthenticate() = *wwwAuthenticate;
    if (proxyAuthenticate) response->GetProxyAuthenticate() = *proxyAuthenticate;
    // identity goes to User-Agent only together with quintum. It always replaces the Server value
    // set from server earlier.
    if (given(quintum)) {
        response->GetQuintum().SetValue(quintum);
        if (given(identity)) response->GetUserAgent().SetValue(identity);
    }
    if (given(identity)) response->GetServer().SetValue(identity);
    // SDP takes precedence over bodyText. bodyText with a bodyType other than 6 or 2 is not
    // attached.
    if (sdp) {
        response->SetSDP(*sdp);
    } else if (given(bodyText)) {
        if (bodyType == 6)
            response->SetSipuraBody(bodyText);
        else if (bodyType == 2)
            response->SetTextBody(bodyText);
    }

    // The destination is chosen from the top Via after the rport edits above, so a received value
    // written there is honoured. With m_bReplyToReceived the rport value is preferred over the Via
    // port.
    eString host;
    WORD port = 0;
    const SIPVia* top = response->GetVias().GetAt(0);
    if (m_bReplyToSource || !top) {
        host = m_strSourceIP;
        port = m_wSourcePort;
    } else if (m_bReplyToReceived && *top->GetReceived()) {
        host = top->GetReceived();
        port = top->HasRPortValue() ? top->GetRPort() : top->GetPort();
    } else {
        host = top->GetHost();
        port = top->GetPort();
    }
    return SendMessage(response, host, port);
}
