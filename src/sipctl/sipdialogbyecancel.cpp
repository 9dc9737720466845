// SIPDialog: the end of a call, both ways. The upper layer's clearing and the dialog giving up a
// call, the BYE and CANCEL this side sends and their answers, and the BYE and CANCEL the peer
// sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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

using namespace sipctl;

int SIPDialog::ClearCall(BYTE cause, int status) {
    CCriticalSectionLock lock(&m_csDialog);
    switch (m_nState) {
    case UA_IDLE: return 0;
    case UA_MAKING_CALL:
        // Nothing but perhaps route information was heard from the peer: the call ends here at
        // once, and the peer's INVITE is cancelled as soon as RFC 3261 allows.
        return GiveUpCall(200);
    case UA_CALL_ACCEPTED:
    case UA_CALL_ALERTING:
    case UA_CALL_PROGRESSING: return SendCancel(TRUE);
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED: return 0;
    case UA_CALL_OFFERED: {
        int answer = status;
        if (answer == 0 && m_pManager)
            answer = m_pManager->GetSIPStatusForPRICause(m_Settings.m_dwPRIToSIPTableIndex, cause);
        ClearedWithStatus(answer);
        SIPTransaction* t =
            m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
        if (t)
            return t->SendResponse(answer, GetLocalTag(), nullptr, nullptr, nullptr, FALSE,
                                   m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, nullptr, 0, 0, 0, nullptr,
                                   nullptr, nullptr, nullptr, m_strGID, m_strTrunkName, nullptr, 0, 0);
        RaiseEvent(SIP_EV_CLEARED);
        return 0;
    }
    case UA_CALL_CONNECTING:
    case UA_CALL_CONNECTED: return SendBye();
    default:
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Unknown state %d",
               m_nState);
        return 1;
    }
}

int SIPDialog::ClearCallOnRTPTimeout(DWORD elapsedMs) {
    CCriticalSectionLock lock(&m_csDialog);
    if (m_nState != UA_CALL_CONNECTING && m_nState != UA_CALL_CONNECTED) return 0;
    SendBye();
    if (elapsedMs != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: RTP timeout (%d ms). Call terminated. %s %s:%d", m_wLine, static_cast<int>(elapsedMs),
               m_RemoteParty.GetUser(), m_RemoteTarget.GetHost(), m_RemoteTarget.GetPort());
        Alarm(kAlarmCall, m_strCallID, "RTP timeout. Call terminated");
    }
    ClearedWithStatus(200);
    RaiseEvent(SIP_EV_CLEARED);
    return 0;
}

int SIPDialog::GiveUpCall(int status) {
    switch (m_nState) {
    case UA_MAKING_CALL:
        // RFC 3261 section 9.1: no CANCEL before a provisional answer. Until one comes, the
        // CANCEL waits; a 2xx instead is acknowledged and ended with a BYE.
        if (m_bProvisionalReceived) {
            if (!m_bCancelSent) SendCancel(FALSE);
        } else {
            m_bCancelPending = TRUE;
        }
        break;
    case UA_CALL_ACCEPTED:
    case UA_CALL_ALERTING:
    case UA_CALL_PROGRESSING:
        if (!m_bCancelSent) SendCancel(FALSE);
        break;
    case UA_CALL_CONNECTING:
    case UA_CALL_CONNECTED:
        SendBye();  // best effort: the call is cleared here whatever becomes of it
        break;
    default: break;
    }
    ClearedWithStatus(status);
    return RaiseEvent(SIP_EV_CLEARED);
}

int SIPDialog::SendBye() {
    if (m_bInviteOpen && m_Settings.m_bByeWaitForReinvite && m_bReinviteTickSet &&
        GetTickCount() - m_dwReinviteTick < m_Settings.m_dwByeWaitForReinviteTimeout) {
        m_bByeDeferred = TRUE;
        return 0;
    }
    SIPMessage bye(FALSE, SIP_METHOD_BYE, 0);
    BuildInDialogRequest(bye, SIP_METHOD_BYE, 0, true);
    eString host;
    WORD port = 0;
    if (!RouteRequest(bye, host, &port)) {
        ReportNoTarget("Can't send BYE, remote contact not found");
        return 1;
    }
    if (ProxyFailover(bye, host, &port, "BYE") < 0) {
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    eString branch;
    GenerateBranch(bye, branch, nullptr);
    AddVia(bye, std::move(branch));
    SetDialplanParameter(bye);
    ChangeState(UA_CLEARING_CALL);
    m_bByeSent = TRUE;
    // The BYE's transaction stays even when its first send fails: its time-out ends the call.
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t) return 1;
    return t->SendMessage(std::move(bye), host, port);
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
        if (via.m_strRoute.Text().Split(':', host, port)) {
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

int SIPDialog::SendCancel(BOOL enterCanceling) {
    SIPMessage cancel(FALSE, SIP_METHOD_CANCEL, 0);
    cancel.GetCSeq().SetNumber(m_StoredInvite.GetCSeq().GetNumber());
    cancel.GetCSeq().SetMethod(SIP_METHOD_CANCEL);
    if (m_bSendUserAgent) cancel.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    cancel.GetCallID().Set(m_strCallID, nullptr);
    if (m_strGID.GetLength() > 0) cancel.GetGID().SetValue(m_strGID);
    if (const SIPVia* via = m_StoredInvite.GetVias().GetAt(0)) cancel.AddVia(*via);
    cancel.SetRoutes(m_StoredInvite.GetRoutes());
    cancel.SetFrom(m_StoredInvite.GetFrom());
    cancel.SetTo(m_StoredInvite.GetTo());
    // RFC 3261 section 9.1: the INVITE's Request-URI and top Via, to where the INVITE went.
    cancel.SetRequestURI(m_StoredInvite.GetRequestURI());
    if (m_strTrunkName.GetLength() > 0) cancel.GetTrunk().SetValue(m_strTrunkName);
    cancel.GetHVUser().SetUser(m_StoredInvite.GetHVUser().GetUser());
    if (m_pManager) {
        cancel.GetNumberOfCalls().SetCalls(static_cast<int>(m_pManager->GetLinesInUse()));
        cancel.GetNumberOfCalls().SetLines(static_cast<int>(m_pManager->GetNumberOfLines()));
    }
    const SIPURL& uri = cancel.GetRequestURI();
    const bool sentSomewhere = m_strInviteProxy.GetLength() > 0;
    const eString host = sentSomewhere ? m_strInviteProxy : eString(*uri.GetMaddr() ? uri.GetMaddr() : uri.GetHost());
    const WORD port = sentSomewhere ? m_wInvitePort : uri.GetPort();
    if (enterCanceling) ChangeState(UA_CANCELING_CALL);
    m_bCancelSent = TRUE;
    m_bCancelPending = FALSE;
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t) return 1;
    // From now on the INVITE's own transaction waits for its final answer within the CANCEL's
    // time-out (a forked sibling's INVITE is the first dialog's: any dialog number).
    if (SIPTransaction* invite = m_pLine->FindTransaction(m_StoredInvite, m_wLine, 0xFFFF, 0, TRUE, TRUE))
        invite->CancelSent(GetTickCount());
    return t->SendMessage(&cancel, host, port);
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

int SIPDialog::OnBye(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    // The peer gives up an INVITE still waiting for its final answer: that INVITE ends with 487
    // (RFC 3261 section 15.1.2), whichever side sent it.
    if (m_nState == UA_MAKING_CALL || m_nState == UA_CALL_OFFERED) {
        if (SIPTransaction* invite = m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE))
            invite->CancelRequest(GetLocalTag());
    }
    CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    // Our own BYE crossed it: the answer to ours ends the call.
    if (m_nState == UA_CLEARING_CALL) return 0;
    // A BYE on what is still an early dialog of our call here (a callee must not send one, RFC
    // 3261 section 15, but its 2xx may have been lost or dropped): our INVITE, still without a
    // final answer, is CANCELled as when the call is given up on this side. Of a forked call only
    // the dialog the upper layer follows does so: the CANCEL ends every branch.
    const bool early = m_nState == UA_MAKING_CALL || m_nState == UA_CALL_ACCEPTED || m_nState == UA_CALL_ALERTING ||
                       m_nState == UA_CALL_PROGRESSING;
    if (early && (!m_pLine->IsForked() || m_pLine->IsCurrentDialog(m_wNumber))) return GiveUpCall(200);
    ClearedWithStatus(200);
    return RaiseEvent(SIP_EV_CLEARED);
}

int SIPDialog::OnCancel(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    SIPTransaction* target = m_pLine->FindTransaction(request, m_wLine, m_wNumber, SIP_METHOD_CANCEL, FALSE, TRUE);
    const int rc = target ? target->CancelRequest(GetLocalTag()) : 1;
    if (rc == 0 || rc == 3) {
        CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
        if (rc == 0 && target->GetMethod() == SIP_METHOD_INVITE) {
            ClearedWithStatus(487);
            return RaiseEvent(SIP_EV_CLEARED);
        }
        return 0;
    }
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
           "Request can't be canceled, CSeq=%d", request.GetCSeq().GetNumber());
    Alarm(kAlarmProtocol, m_strCallID, "Request can't be canceled");
    CheckSent(PlainAnswer(t, 481), m_strCallID, text, length, m_wLine);
    return 0;
}
