// SIPDialog: the answers to the requests the dialog sends besides INVITE: UPDATE, BYE, CANCEL,
// REFER, REGISTER, OPTIONS or PING, INFO and MORVEL. They arrive on the receive thread under the
// line lock, after the line matched them to the dialog and fed them to their transaction.
#include <cstdlib>

#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

int SIPDialog::OnUpdateResponse(SIPMessage& response, DWORD sourceIP, WORD sourcePort) {
    const int status = response.GetStatusCode();
    FixAnswerAddress(response, sourceIP, sourcePort);
    if (status >= 200 && status != 407) m_bAuthenticationRetried = FALSE;
    if (status < 200) return 0;
    m_bEarlyUpdateOpen = FALSE;
    // The call is given up: the reroute decision is taken on the state it was in.
    auto giveUp = [this](int clearingStatus) {
        if (m_nState != UA_CALL_CLEARED) {
            m_nClearingStatus = clearingStatus;
            UpdateRerouteAllowed();
            ChangeState(UA_CALL_CLEARED);
        }
        const int rc = RaiseEvent(SIP_EV_CLEARED);
        ProcessReinviteQueue();
        return rc;
    };
    if (status == 200) {
        const BOOL changed = ProcessRemoteMessage(response);
        if (m_nState == UA_CALL_CONNECTED || m_nState == UA_CALL_CONNECTING) SetSessionTimerFromMessage(response);
        int rc = 0;
        if (changed) rc = RaiseEvent(SIP_EV_MEDIA_CHANGED);
        ProcessReinviteQueue();
        return rc;
    }
    if (status == 407) {
        if (m_bAuthenticationRetried) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "UPDATE authentication failed. Call is cleared");
            Alarm(kAlarmCall, m_strCallID, "UPDATE authentication failed. Call is cleared");
            m_bAuthenticationRetried = FALSE;
            return giveUp(407);
        }
        if (*response.GetProxyAuthenticate().GetNonce()) return RetryReinviteWithChallenge(response, SIP_METHOD_UPDATE);
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Proxy-Authenticate not found in 407 response to UPDATE. Call is cleared");
        Alarm(kAlarmCall, m_strCallID, "Proxy-Authenticate not found in 407 response to UPDATE. Call is cleared");
        return giveUp(400);
    }
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
           "Unexpected response (%d) to UPDATE", status);
    Alarm(kAlarmProtocol, m_strCallID, "Unexpected response to UPDATE");
    ProcessReinviteQueue();
    return 0;
}

int SIPDialog::OnByeResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    if (m_nState == UA_CALL_CLEARED) return 0;
    if (m_nState != UA_CLEARING_CALL) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't process a response to BYE in state %d", m_nState);
        return 1;
    }
    // A provisional answer says nothing about the end of the call: the final answer or the
    // BYE's time-out decides. Every 2xx is the peer's agreement.
    if (status < 200) return 0;
    const SIPContact* contact = response.GetContact(0);
    if (status >= 300 && status < 400 && contact && m_nRedirectCount < 2) {
        // The BYE is sent again through the Contact, towards the target its route= names.
        ++m_nRedirectCount;
        const SIPURL via = contact->m_URL;
        if (SIPRoute* first = m_RouteSet.GetAt(0)) {
            first->m_URL.SetHost(via.GetHost());
            first->m_URL.SetPort(via.GetPort());
        } else {
            // Without a route set the Contact becomes the one (loose) route of the dialog.
            SIPRoute route;
            route.m_URL.SetHost(via.GetHost());
            route.m_URL.SetPort(via.GetPort());
            route.m_URL.m_bLR = TRUE;
            m_RouteSet.AddTail(route);
        }
        eString host, port;
        if (via.m_strRoute.Split(':', host, port)) {
            m_RemoteTarget.SetHost(host);
            m_RemoteTarget.SetPort(static_cast<WORD>(std::atoi(port)));
        } else {
            m_RemoteTarget.SetHost(via.m_strRoute);
            m_RemoteTarget.SetPort(5060);
        }
        const int rc = SendBye();
        if (rc == 0) return 0;
        ClearedWithStatus(status);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    m_nRedirectCount = 0;
    ClearedWithStatus(status);
    return RaiseEvent(SIP_EV_CLEARED);
}

int SIPDialog::OnCancelResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    if (m_nState == UA_CANCELING_CALL) {
        if (status < 200) return 0;
        ClearedWithStatus(status);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    if (m_nState == UA_IDLE || m_nState == UA_CLEARING_CALL || m_nState == UA_CALL_CLEARED) return 0;
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
           "Can't process a response to CANCEL in state %d", m_nState);
    return 1;
}

int SIPDialog::OnReferResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    switch (m_nState) {
    case UA_CALL_CONNECTING:
    case UA_CALL_CONNECTED:
        // A refused transfer reads like a NOTIFY with the refusal's status.
        if (status < 300) return 0;
        m_nNotifyStatus = status;
        return RaiseEvent(SIP_EV_NOTIFY);
    case UA_IDLE:
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED: return 0;
    default:
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't process a response to REFER in state %d", m_nState);
        return 1;
    }
}

int SIPDialog::OnRegisterResponse(SIPMessage& response, SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    // An answer to an older REGISTER than the last one sent says nothing about the registration.
    // The comparison is with that REGISTER, not with the dialog's last request: the OPTIONS
    // keep-alive of the same proxy line may have gone out since.
    if (!transaction || transaction->GetCSeq() != static_cast<DWORD>(m_nRegisterCSeq)) return 0;
    if (status >= 200 && status != 401) m_bAuthenticationRetried = FALSE;
    const SIPMessage& request = transaction->GetRequest();
    if (*request.GetHVUser().GetUser()) return 0;
    const SIPURL& proxy = request.GetRequestURI();
    if (status == 200) {
        if (request.GetMethod() != SIP_METHOD_REGISTER || *request.GetTo().GetHost() == '\0') return 1;
        if (m_pManager) m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), TRUE, m_strTrunkName, FALSE);
        return 0;
    }
    if (status == 401) {
        if (m_bAuthenticationRetried) {
            m_bAuthenticationRetried = FALSE;
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "REGISTER authentication failed");
            Alarm(kAlarmProxy, m_strCallID, "REGISTER authentication failed");
            return 1;
        }
        if (*response.GetWWWAuthenticate().GetNonce()) {
            m_bAuthenticationRetried = TRUE;
            const SIPWWWAuthenticate challenge = response.GetWWWAuthenticate();
            const eString proxyHost(m_strRegistrationProxy), text(m_strEmergencyText), trunk(m_strTrunkName);
            const int rc = Register(proxyHost, m_wRegistrationPort, m_bUnregister, &challenge, m_nRegistrationCalls,
                                    m_nRegistrationLines, text, trunk);
            if (rc == 5 && m_pManager)
                m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), FALSE, m_strTrunkName, TRUE);
            m_strRegistrationProxy = "";
            m_wRegistrationPort = 0;
            return 0;
        }
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "WWW-Authenticate not found in 401 response to REGISTER");
        Alarm(kAlarmProxy, m_strCallID, "WWW-Authenticate not found in 401 response to REGISTER");
        return 1;
    }
    if (status < 400) return 0;
    if (m_pManager) m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), FALSE, m_strTrunkName, TRUE);
    return 0;
}

int SIPDialog::OnOptionsResponse(SIPMessage& response) {
    m_nOptionsStatus = response.GetStatusCode();
    m_dwOptionsCSeq = static_cast<DWORD>(response.GetCSeq().GetNumber());
    m_strRemoteServer = response.GetServer().GetValue();
    m_strOptionsSourceHost = response.GetSourceAddress().GetAddress();
    m_wOptionsSourcePort = response.GetSourceAddress().GetPort();
    m_nOptionsTimestamp = std::atoi(response.GetTimestamp().GetValue());
    return RaiseEvent(SIP_EV_OPTIONS_RESULT);
}

int SIPDialog::OnMorvelResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    // A call already cleared takes no more news from its test records.
    if (status < 200 || m_nState == UA_CALL_CLEARED) {
        m_strLastMorvelResponseBody = response.GetBody();
        return 0;
    }
    if (status < 300) return RaiseMorvelEvent(SIP_EV_MORVEL_RESPONSE, response);
    m_strLastMorvelResponseBody = response.GetBody();
    // The server refused the record: the call ends, at the peer too. A call whose BYE is already
    // under way ends with that BYE's answer.
    if (m_nState == UA_CLEARING_CALL) return 0;
    return GiveUpCall(408);
}
