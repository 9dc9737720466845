// SIPDialog: where what the line matched to the dialog goes. A request is dispatched by its
// method after the rules every received request shares (server transaction, the CSeq order, the
// NAT fix of the source address); an answer by the method of its CSeq; a transaction's time-out by
// the method of the request it carried. They run on the receive or retransmission thread under
// the line lock; ProcessMessage dispatches a message under the dialog lock as well.
#include <cstdlib>
#include <cstring>

#include "platform/random.h"
#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipctl/siptransaction.h"
#include "sipdialogtext.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"

using namespace sipctl;

int SIPDialog::ProcessMessage(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                              SIPTransaction* transaction) {
    CCriticalSectionLock lock(&m_csDialog);
    if (msg.IsResponse()) return ProcessResponse(msg, text, length, sourceIP, sourcePort, transaction);
    return ProcessRequest(msg, text, length, sourceIP, sourcePort);
}

int SIPDialog::ProcessRequest(SIPMessage& request, const char* text, int length, DWORD sourceIP, WORD sourcePort) {
    const int method = request.GetMethod();
    if (method == SIP_METHOD_ACK) return OnAck(request, sourceIP, sourcePort);
    if (method == SIP_METHOD_INVITE || method == SIP_METHOD_UPDATE) FixRequestAddress(request, sourceIP, sourcePort);
    SIPTransaction* t = NewServerTransaction(request, sourceIP, sourcePort);
    if (!t) return 1;
    if (m_strCallID.GetLength() == 0) m_strCallID = request.GetCallID().GetValue();
    // CANCEL names the request it ends by that request's CSeq: it takes no part in the order.
    if (method == SIP_METHOD_CANCEL) return OnCancel(request, t, text, length);
    if (CheckRemoteCSeq(request, t, text, length) != 0) return 0;
    switch (method) {
    case SIP_METHOD_INVITE: return OnInvite(request, t, text, length, sourceIP, sourcePort);
    case SIP_METHOD_UPDATE: return OnUpdate(request, t, text, length);
    case SIP_METHOD_BYE: return OnBye(request, t, text, length);
    case SIP_METHOD_PRACK: return OnPrack(request, t, text, length);
    case SIP_METHOD_REFER:
        // A REFER does not move the remote CSeq on.
        return OnRefer(request, t);
    // These two take the CSeq only when they accept the request: one refused as malformed (400)
    // leaves the order where it was, or a junk request with a high number would have the peer's
    // next requests refused as out of order.
    case SIP_METHOD_NOTIFY: return OnNotify(request, t, text, length);
    case SIP_METHOD_MORVEL: return OnMorvel(request, t, text, length);
    default: break;
    }
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    switch (method) {
    case SIP_METHOD_INFO: return OnInfo(request, t, text, length);
    case SIP_METHOD_SUBSCRIBE: return OnSubscribe(request, t);
    case SIP_METHOD_OPTIONS: return OnOptions(request, t, text, length);
    default: return OnOtherRequest(request, t, text, length);
    }
}

void SIPDialog::FixRequestAddress(SIPMessage& request, DWORD sourceIP, WORD sourcePort) {
    if (!m_Settings.m_bEnableLocalNAT) return;
    const eString source = DottedText(sourceIP);
    SIPVia* via = request.GetVias().GetAt(0);
    if (!via || (source == via->GetHost() && via->GetPort() == sourcePort)) return;
    via->SetReceived(source);
    via->SetRPort(TRUE, sourcePort);
    SIPContact* contact = request.GetContact(0);
    if (contact && (source != contact->GetHost() || contact->GetPort() != sourcePort)) {
        contact->SetReceived(source);
        contact->SetRPort(sourcePort);
    }
}

SIPTransaction* SIPDialog::NewServerTransaction(SIPMessage& request, DWORD sourceIP, WORD sourcePort) {
    SIPTransaction* t =
        m_pLine ? m_pLine->CreateTransaction(request.GetCallID().GetValue(), m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t || t->RecvMessage(&request, sourceIP, sourcePort) != 0) return nullptr;
    return t;
}

int SIPDialog::CheckRemoteCSeq(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // A dialog that has taken no request yet takes any number, 0 included.
    if (!m_bRemoteCSeqTaken) return 0;
    const int method = request.GetMethod();
    const bool offer = method == SIP_METHOD_INVITE || method == SIP_METHOD_UPDATE;
    const DWORD n = static_cast<DWORD>(request.GetCSeq().GetNumber());
    const DWORD r = static_cast<DWORD>(m_nRemoteCSeq);
    if (n == r) {
        if (offer)
            Report(kModController, method == SIP_METHOD_INVITE ? kSevInfo : kSevWarning, SIPCTL_SOURCE, __LINE__,
                   m_strCallID, text, static_cast<DWORD>(length),
                   "%s received with the same CSeq (%d), State=%d, RemoteCSeq=%d.", GetMethodName(method),
                   static_cast<int>(n), m_nState, m_nRemoteCSeq);
        return 1;
    }
    if (n > r) return 0;
    // Out of order: RFC 3261 section 12.2.2 answers it with 500.
    if (offer) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "%s received with bad CSeq (%d), State=%d, RemoteCSeq=%d. Response=500", GetMethodName(method),
               static_cast<int>(n), m_nState, m_nRemoteCSeq);
        Alarm(kAlarmProtocol, m_strCallID, "Request received with bad CSeq");
    }
    PlainAnswer(t, 500);
    return 2;
}

int SIPDialog::OnOtherRequest(SIPMessage& /*request*/, SIPTransaction* t, const char* text, int length) {
    return CheckSent(PlainAnswer(t, 405, TRUE), m_strCallID, text, length, m_wLine);
}

int SIPDialog::ProcessResponse(SIPMessage& response, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                               SIPTransaction* transaction) {
    switch (response.GetCSeq().GetMethod()) {
    case SIP_METHOD_INVITE: return OnInviteResponse(response, text, length, sourceIP, sourcePort, transaction);
    case SIP_METHOD_BYE: return OnByeResponse(response);
    case SIP_METHOD_CANCEL: return OnCancelResponse(response);
    case SIP_METHOD_OPTIONS:
    case SIP_METHOD_PING: return OnOptionsResponse(response);
    case SIP_METHOD_REGISTER: return OnRegisterResponse(response, transaction);
    case SIP_METHOD_INFO: return OnInfoResponse(response);
    case SIP_METHOD_REFER: return OnReferResponse(response);
    case SIP_METHOD_UPDATE: return OnUpdateResponse(response, sourceIP, sourcePort);
    case SIP_METHOD_MORVEL: return OnMorvelResponse(response);
    default: return 0;
    }
}

void SIPDialog::FixAnswerAddress(SIPMessage& response, DWORD sourceIP, WORD sourcePort) {
    if (!m_Settings.m_bEnableLocalNAT) return;
    const eString source = DottedText(sourceIP);
    SIPContact* contact = response.GetContact(0);
    if (!contact) return;
    const bool contactDiffers = source != contact->GetHost() || contact->GetPort() != sourcePort;
    const SIPRecordRoute* rr = response.GetRecordRoutes().GetAt(0);
    const bool routeDiffers = !rr || source != rr->GetHost() || rr->GetPort() != sourcePort;
    if (contactDiffers && routeDiffers) {
        contact->SetReceived(source);
        contact->SetRPort(sourcePort);
    }
}

int SIPDialog::OnTransactionTimeout(SIPTransaction* transaction, int code) {
    CCriticalSectionLock lock(&m_csDialog);
    if (!transaction || std::strcmp(transaction->GetCallID(), m_strCallID) != 0) return 1;
    if (transaction->GetType() == SIP_TT_RELIABLE_COPY) {
        // Its PRACK never came: a provisional that waited behind it may go now.
        ReliableProvisionalAcknowledged();
        return 0;
    }
    // The time-outs below are those of requests this side sent; a request received and left
    // unanswered (a MORVEL request nobody answers) ends nothing.
    const bool sent = transaction->GetType() == SIP_TT_CLIENT;
    auto timedOut = [this](const char* method) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Line %d: %s time out",
               m_wLine, method);
        Alarm(kAlarmProtocol, m_strCallID, "Request time out");
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    };
    switch (transaction->GetMethod()) {
    case SIP_METHOD_CANCEL:
        if (!sent || (m_nState != UA_CANCELING_CALL && m_nState != UA_CLEARING_CALL && m_nState != UA_CALL_CLEARED))
            return 0;
        return timedOut("CANCEL");
    case SIP_METHOD_BYE: return sent ? timedOut("BYE") : 0;
    case SIP_METHOD_REGISTER: {
        const SIPMessage& request = transaction->GetRequest();
        const SIPURL& proxy = request.GetRequestURI();
        if (sent && request.GetMethod() == SIP_METHOD_REGISTER && *proxy.GetHost() && m_pManager)
            m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), FALSE, m_strTrunkName, FALSE);
        return 0;
    }
    case SIP_METHOD_OPTIONS:
    case SIP_METHOD_PING:
        if (!sent) return 0;
        m_nOptionsStatus = 408;
        m_dwOptionsCSeq = transaction->GetRequest().GetCSeq().GetNumber();
        m_strOptionsSourceHost = m_strLocalIP;
        m_wOptionsSourcePort = m_wLocalPort;
        m_strRemoteServer = "";
        return RaiseEvent(SIP_EV_OPTIONS_RESULT);
    case SIP_METHOD_MORVEL:
        // The server did not answer a test record: the call ends, at the peer too, unless it is
        // already ending or ended.
        if (!sent || m_nState == UA_CLEARING_CALL || m_nState == UA_CALL_CLEARED) return 0;
        return GiveUpCall(408);
    case SIP_METHOD_UPDATE:
        // An UPDATE that was never answered ends its exchange all the same, so that the
        // requests waiting behind it (and a deferred BYE) are not held for ever.
        if (!sent) return 0;
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: UPDATE time out", m_wLine);
        m_bEarlyUpdateOpen = FALSE;
        if (m_nState == UA_CALL_CONNECTED) m_bEarlyUpdate = FALSE;
        ProcessReinviteQueue();
        return 0;
    case SIP_METHOD_INVITE: break;
    default: return 0;
    }

    // The ACK of our refusal of the peer's re-INVITE never came: that server transaction is over,
    // the call is not (RFC 3261 section 17.2.1 ends only the transaction).
    if (!sent && m_nState != UA_CALL_CLEARED && transaction->GetLastStatus() >= 300) {
        const SIPMessage& refused = transaction->GetRequest();
        if (!m_StoredInvite.IsResponse() && m_StoredInvite.GetMethod() == SIP_METHOD_INVITE &&
            m_StoredInvite.GetCSeq().GetNumber() == refused.GetCSeq().GetNumber() &&
            std::strcmp(m_StoredInvite.GetFrom().GetTag(), refused.GetFrom().GetTag()) == 0)
            ProcessReinviteQueue();
        return 0;
    }

    if (m_nState == UA_CALL_CLEARED) {
        // The call was given up or refused before: its INVITE's end tells the upper layer nothing
        // new, except that a refused offer whose ACK never came is over now. A BYE that waited
        // for this exchange goes.
        ProcessReinviteQueue();
        return RaiseEvent(SIP_EV_CLEARED);
    }
    const bool stateless = m_pManager && m_pManager->IsStateless();
    // An INVITE that no proxy answered at all goes, as the same call, to the trunk's next proxy.
    if (!stateless && m_Settings.m_bChangeProxyInMidCall && code == SIP_TIMER_INVITE_TIMEOUT &&
        m_nState == UA_MAKING_CALL && m_pManager) {
        eString next;
        WORD nextPort = 0;
        if (m_pManager->GetNextActiveProxy(next, &nextPort, m_strTrunkName) == 0 &&
            !(next == m_strInviteProxy && nextPort == m_wInvitePort)) {
            Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: INVITE switching to next proxy %s : %d", m_wLine, static_cast<const char*>(next),
                   nextPort);
            const SIPURL uri = m_StoredInvite.GetRequestURI();
            const bool uriIsProxy = m_strInviteProxy == uri.GetHost() && m_wInvitePort == uri.GetPort();
            const eString userParam(m_StoredInvite.GetTo().GetUserParam());
            return ResendInvite(uri.GetUser(), uriIsProxy ? static_cast<const char*>(next) : uri.GetHost(),
                                uriIsProxy ? nextPort : uri.GetPort(), userParam, m_strRoute, next, nextPort, nullptr,
                                nullptr);
        }
    }
    // A route that a "Route Info" answer named gets one second attempt.
    if (stateless && m_strRouteInfoHost.GetLength() > 0 && m_bRouteInfoFlag && code == SIP_TIMER_INVITE_TIMEOUT &&
        m_nState != UA_CALL_CONNECTED && m_nRouteInfoRetries == 0) {
        if (m_bProvisionalReceived && !m_bCancelSent) SendCancel(FALSE);
        ++m_nRouteInfoRetries;
        m_strRoute = "";
        const SIPTo to = m_StoredInvite.GetTo();
        return ResendInvite(to.GetUser(), to.GetHost(), to.GetPort(), to.GetUserParam(), "", to.GetHost(), to.GetPort(),
                            nullptr, nullptr);
    }
    // The call fails.
    if (code == SIP_TIMER_NO_ALERTING && m_nState != UA_CALL_CONNECTED) {
        if (m_Settings.m_bExRouteAlertTimeout) TakeRerouteTTL();
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: INVITE timeout, didn't receive alert or final response", m_wLine);
    } else {
        if (m_Settings.m_bExRouteInviteTimeout) TakeRerouteTTL();
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: INVITE timeout, didn't receive 100 Trying", m_wLine);
    }
    Alarm(kAlarmProtocol, m_strCallID, "INVITE timeout");
    m_nClearingStatus = 408;
    UpdateRerouteAllowed();
    // The exchange has ended; the call is ended at the peer as far as its state allows.
    const BOOL byeWaiting = m_bByeDeferred;
    m_bByeDeferred = FALSE;
    m_bInviteOpen = FALSE;
    switch (m_nState) {
    case UA_MAKING_CALL:
    case UA_CALL_ACCEPTED:
    case UA_CALL_ALERTING:
    case UA_CALL_PROGRESSING:
        if (!m_bProvisionalReceived)
            m_bCancelPending = TRUE;
        else if (!m_bCancelSent)
            SendCancel(FALSE);
        break;
    case UA_CALL_CONNECTING:
    case UA_CALL_CONNECTED: SendBye(); break;
    default: break;
    }
    if (byeWaiting && !m_bByeSent) SendBye();
    ChangeState(UA_CALL_CLEARED);
    return RaiseEvent(SIP_EV_CLEARED);
}
