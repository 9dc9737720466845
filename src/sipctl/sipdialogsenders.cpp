// SIPDialog: the in-dialog requests that do not change the call (the ACK of a 2xx, PRACK, INFO
// with a digit), the clearing requests BYE and CANCEL, and the ending of a call the dialog gives
// up on.
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

int SIPDialog::SendAck(SIPTransaction* inviteTransaction, BOOL keepBranch, const SIPMessage& cseqSource, BOOL withSDP,
                       int direction) {
    SIPMessage ack(FALSE, SIP_METHOD_ACK, 0);
    BuildInDialogRequest(ack, SIP_METHOD_ACK, cseqSource.GetCSeq().GetNumber(), true);
    ack.SetContacts(m_StoredInvite.GetContacts());
    if (m_bEarlyUpdate) {
        m_bEarlyUpdate = FALSE;
        ack.SetSDP(m_LocalSDP);
    } else if (withSDP) {
        BuildLocalSDP(m_LocalMedia, direction, FALSE, false);
        ack.SetSDP(m_LocalSDP);
    }
    if (*m_RemoteTarget.m_URL.GetHost() == '\0') {
        ReportNoTarget("Can't send ACK, remote contact not found");
        return 1;
    }
    if (!keepBranch) GenerateBranch(ack, m_strAckBranch, nullptr);
    AddVia(ack, m_strAckBranch);
    eString host;
    WORD port = 0;
    RouteRequest(ack, host, &port);
    // The ACK of a 2xx is end to end: once the INVITE's transaction has ended it goes on its own.
    if (!inviteTransaction) return SendStateless(ack, host, port);
    return inviteTransaction->SendMessage(&ack, host, port);
}

int SIPDialog::SendAckWithSDP(const RTPInfo* localMedia, int direction) {
    if (localMedia) m_LocalMedia = *localMedia;
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "ConnectCall: Can't find the transaction");
        Alarm(kAlarmProtocol, m_strCallID, "ConnectCall: Can't find the transaction");
        return 1;
    }
    m_bReinviteAnswerInAck = TRUE;
    return SendAck(t, FALSE, m_StoredInvite, TRUE, direction);
}

int SIPDialog::SendPrack(const SIPMessage& reliableResponse) {
    SIPMessage prack(FALSE, SIP_METHOD_PRACK, 0);
    BuildInDialogRequest(prack, SIP_METHOD_PRACK, 0, true);
    if (const SIPContact* contact = m_StoredInvite.GetContact(0)) prack.AddContact(*contact);
    // RFC 3262: the RAck names the reliable answer by its RSeq and by the CSeq it answers.
    SIPRAck& rack = prack.GetRAck();
    rack.SetRSeq(reliableResponse.GetRSeq().GetValue());
    rack.SetCSeq(reliableResponse.GetCSeq().GetNumber());
    rack.SetMethod(reliableResponse.GetCSeq().GetMethod());
    // A PRACK never fails for want of a remote target: the INVITE's Request-URI stands in.
    eString host;
    WORD port = 0;
    const SIPURL& target = *m_RemoteTarget.m_URL.GetHost() ? m_RemoteTarget.m_URL : m_StoredInvite.GetRequestURI();
    RouteRequestTo(prack, target, host, &port);
    if (ProxyFailover(prack, host, &port, "PRACK", false) < 0) {
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    eString branch;
    GenerateBranch(prack, branch, nullptr);
    AddVia(prack, branch);
    return SendNewRequest(prack, host, port, TRUE);
}

int SIPDialog::SendInfoDTMF(char digit) {
    // The digit is the upper layer's: a control character would change the body's lines.
    const unsigned char d = static_cast<unsigned char>(digit);
    if (d <= 0x20 || d == 0x7F) return 1;
    SIPMessage info(FALSE, SIP_METHOD_INFO, 0);
    BuildInDialogRequest(info, SIP_METHOD_INFO, 0, false);
    if (m_Settings.m_bEnableTelephoneEvent) info.AddContact(LocalContact());
    eString host;
    WORD port = 0;
    if (!RouteRequest(info, host, &port)) {
        ReportNoTarget("Can't send INFO, remote contact not found");
        return 1;
    }
    if (ProxyFailover(info, host, &port, "INFO") < 0) return 1;
    eString branch;
    GenerateBranch(info, branch, nullptr);
    AddVia(info, branch);
    char body[64];
    std::snprintf(body, sizeof body, "Signal= %c\r\nDuration= 100\r\n", digit);
    info.SetDTMFRelayBody(body);
    return SendNewRequest(info, host, port, TRUE);
}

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
    AddVia(bye, branch);
    SetDialplanParameter(bye);
    ChangeState(UA_CLEARING_CALL);
    m_bByeSent = TRUE;
    // The BYE's transaction stays even when its first send fails: its time-out ends the call.
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t) return 1;
    return t->SendMessage(std::move(bye), host, port);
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
    return t->SendMessage(&cancel, host, port);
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

int SIPDialog::AckFailureStateless(const SIPMessage& response) {
    // What the INVITE's transaction would have sent (RFC 3261 section 17.1.1.3): the INVITE's
    // branch and Request-URI, the answer's To tag.
    SIPMessage ack(FALSE, SIP_METHOD_ACK, 0);
    if (m_bSendUserAgent) ack.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    ack.GetCSeq().SetNumber(m_StoredInvite.GetCSeq().GetNumber());
    ack.GetCSeq().SetMethod(SIP_METHOD_ACK);
    ack.GetCallID().Set(m_strCallID, nullptr);
    if (const SIPVia* top = m_StoredInvite.GetVias().GetAt(0)) ack.AddVia(*top);
    ack.SetFrom(m_StoredInvite.GetFrom());
    ack.SetTo(m_StoredInvite.GetTo());
    ack.GetTo().SetTag(response.GetTo().GetTag());
    ack.SetRoutes(m_StoredInvite.GetRoutes());
    ack.SetRequestURI(m_StoredInvite.GetRequestURI());
    if (m_strTrunkName.GetLength() > 0) ack.GetTrunk().SetValue(m_strTrunkName);
    return SendStateless(ack, m_strInviteProxy, m_wInvitePort);
}
