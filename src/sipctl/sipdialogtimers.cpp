// SIPDialog: what the retransmission thread's checks do to the dialog: a transaction that timed
// out, the session timer's expiry, and the alert time-out of an offered call.
#include <cstring>

#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"

using namespace sipctl;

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

void SIPDialog::CheckSessionTimer() {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_bSessionTimerActive) return;
    DWORD elapsed = GetTickCount() - m_dwSessionStartTick;
    if (elapsed > 0x7FFFFFFFu) elapsed = 0;
    const unsigned long long limit = static_cast<unsigned long long>(m_dwSessionInterval) * 1000ull;
    if (elapsed > limit) {
        m_bSessionTimerActive = FALSE;
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "SIP Session Timer Expired, call terminated (call ID = %s)", static_cast<const char*>(m_strCallID));
        Alarm(kAlarmProtocol, m_strCallID, "SIP Session Timer Expired, call terminated");
        ClearCall(102, 0);
    } else if (m_bSessionRefresher && elapsed > limit / 2) {
        // This side refreshes the session once, at half the interval; the answer restarts the
        // timer and decides again who refreshes.
        m_bSessionRefresher = FALSE;
        SendReinvite(nullptr, nullptr, SIP_METHOD_INVITE, FALSE, nullptr, 0);
    }
}

int SIPDialog::CheckMitelAlertTimeout() {
    CCriticalSectionLock lock(&m_csDialog);
    if (m_Settings.m_dwMitelAlertTimeout == 0 || m_nState != UA_CALL_OFFERED || m_bAlertingSent || !m_bCPEChanges)
        return 0;
    const DWORD elapsed = GetTickCount() - m_dwOfferTick;
    if (elapsed <= m_Settings.m_dwMitelAlertTimeout) return 0;
    CSIPLog().WriteEvent(m_strCallID, 0, "Detected Mitel alert timeout %d ms", static_cast<int>(elapsed));
    ClearCall(0, static_cast<int>(m_Settings.m_dwMitelAlertTimeoutSIPStatus));
    return 1;
}
