// SIPDialog: media changes this side asks for inside a call (re-INVITE, or UPDATE when the peer
// takes it) and the queue that keeps one such exchange open per dialog at a time. The answer,
// ACK and time-out handling call ProcessReinviteQueue whenever an INVITE-type exchange ends.
#include <cstring>

#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

CSIPReinviteData::CSIPReinviteData(int methodCode, const RTPInfo* localMedia, BOOL answerInAck, const char* callPark,
                                   int direction)
    : m_nMethod(methodCode),
      m_bHasMedia(localMedia ? TRUE : FALSE),
      m_bAnswerInAck(answerInAck),
      m_strCallPark(callPark ? callPark : ""),
      m_nDirection(direction) {
    if (localMedia) m_Media = *localMedia;
}

int SIPDialog::SendReinvite(const SIPProxyAuthenticate* challenge, const RTPInfo* localMedia, int methodCode,
                            BOOL answerInAck, const char* callPark, int direction) {
    // The call-park text goes into a header: the upper layer's text must not add lines to it.
    if (!IsSafeSIPText(callPark)) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: reINVITE refused, its call-park text holds a control character", m_wLine);
        return 1;
    }
    // Nothing goes out in a call that is being or has been ended (a session refresh or a change
    // after our BYE would reach a peer that has ended the dialog).
    if (m_nState == UA_CANCELING_CALL || m_nState == UA_CLEARING_CALL || m_nState == UA_CALL_CLEARED || m_bByeSent ||
        m_bByeDeferred) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: reINVITE refused, the call is ending (state %s)", m_wLine, GetUAStateName(m_nState));
        return 1;
    }
    const int method = methodCode == SIP_METHOD_UPDATE ? SIP_METHOD_UPDATE : SIP_METHOD_INVITE;
    // 1. One INVITE-type exchange at a time; an UPDATE the peer does not take waits for the call
    // to be connected, when it goes as a re-INVITE.
    if (m_bInviteOpen || m_bGlareRetryPending || (method == SIP_METHOD_UPDATE && !m_bPeerAllowsUpdate)) {
        if (m_ReinviteQueue.GetCount() >= MAX_QUEUED_REINVITES) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: %s refused, %d requests already wait", m_wLine, GetMethodName(method),
                   static_cast<int>(MAX_QUEUED_REINVITES));
            return 1;
        }
        m_ReinviteQueue.AddTail(new CSIPReinviteData(method, localMedia, answerInAck, callPark, direction));
        return 0;
    }
    // 2, 3.
    m_bReinviteAnswerInAck = answerInAck;
    m_strReinviteCallPark = callPark ? callPark : "";
    m_nReinviteDirection = direction;
    SIPMessage request(FALSE, method, 0);
    BuildInDialogRequest(request, method, 0, true);
    if (m_bDazuraVuvevPeer) {
        request.GetUserAgent().SetValue(GetQuintumUserAgent());
        request.GetQuintum().SetValue("0c0103");
    }
    if (m_strReinviteCallPark.GetLength() > 0) request.GetCallPark().SetCallPark(m_strReinviteCallPark);
    if (m_strChargeNumber.GetLength() > 0) {
        request.GetChargeInfo().SetUser(EscapeSIPUser(m_strChargeNumber));
        request.GetChargeInfo().SetHost(m_strLocalIP);
        request.GetChargeInfo().SetPort(m_wLocalPort);
    }
    if (m_pManager && !m_pManager->IsRTPSourceIPPerTrunk()) request.GetSourceRTP().SetValue(eString(m_nSourceRTPIndex));
    SIPContact contact = LocalContact();
    contact.SetUserParam(m_LocalParty.m_URL.GetUserParam());
    request.AddContact(contact);
    request.GetAllow().SetSend(TRUE);
    if (m_Settings.m_bEnableTelephoneEvent) request.GetAllowEvents().m_strValue = "telephone-event";
    if (m_strSupported.GetLength() > 0) request.GetSupported().SetValue(m_strSupported);
    if (m_Settings.m_bEnableSessionTimer) {
        request.GetMinSE().SetSeconds(m_Settings.m_dwMinSessionTimer);
        request.GetSessionExpires().SetSeconds(m_Settings.m_dwDefaultSessionTimer);
        request.GetSessionExpires().SetRefresher(1);
    }
    if (IsListedPhoneModel() && (m_strRPIDName.GetLength() > 0 || m_strRPIDNumber.GetLength() > 0))
        request.AddRemotePartyID(AnswerPartyID());
    // 4. Towards the remote target through the route set; without a target, to the INVITE's
    // Request-URI when no route leads elsewhere.
    const bool hasTarget = *m_RemoteTarget.m_URL.GetHost() != '\0';
    if (!hasTarget && m_RouteSet.GetCount() > 0) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't send reINVITE, remote contact not found");
        Alarm(kAlarmProtocol, m_strCallID, "Can't send INVITE, remote contact not found");
        return 1;
    }
    const SIPURL target = hasTarget ? m_RemoteTarget.m_URL : m_StoredInvite.GetRequestURI();
    eString host;
    WORD port = 0;
    RouteRequestTo(request, target, host, &port);
    // 5.
    if (ProxyFailover(request, host, &port, "ReINVITE", false) < 0) {
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    // 6, 7. The dialplan parameter is part of the Request-URI the digest covers, so it is set first.
    SetDialplanParameter(request);
    AddProxyCredentials(request, challenge, host, port);
    eString branch;
    GenerateBranch(request, branch, m_strPrivateUser);
    AddVia(request, branch);
    // 8. The offer: on hold (sendonly) or parked, the connection address says so.
    if (localMedia) m_LocalMedia = *localMedia;
    const RTPInfo media = m_LocalMedia;
    const BOOL t38Only = media.m_dwCoderCount == 1 && media.m_dwCoders[0] == SIPSDP::T38_PAYLOAD ? TRUE : FALSE;
    BuildLocalSDP(media, direction, t38Only, true);
    m_LocalSDP.m_bTelephoneEvent = media.m_byRFC2833PayloadType != SIPSDP::NO_TELEPHONE_EVENT;
    if (direction == SIPSDP::DIR_SENDONLY || m_strReinviteCallPark.GetLength() > 0)
        m_LocalSDP.m_strConnectionAddress = "0.0.0.0";
    if (media.m_dwCoderCount > 0) request.SetSDP(m_LocalSDP);
    // 9-11.
    if (method == SIP_METHOD_INVITE) m_StoredInvite = request;
    const bool early =
        method == SIP_METHOD_UPDATE &&
        (m_nState == UA_CALL_OFFERED || m_nState == UA_MAKING_CALL || m_nState == UA_CALL_ACCEPTED ||
         m_nState == UA_CALL_ALERTING || m_nState == UA_CALL_PROGRESSING || m_nState == UA_CALL_CONNECTING);
    const BOOL wasEarly = m_bEarlyUpdate, wasEarlyOpen = m_bEarlyUpdateOpen;
    if (early) m_bEarlyUpdate = m_bEarlyUpdateOpen = TRUE;
    m_bInviteOpen = TRUE;
    m_dwReinviteTick = GetTickCount();
    m_bReinviteTickSet = TRUE;
    // 12.
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, FALSE) : nullptr;
    const int rc = t ? t->SendMessage(&request, host, port) : 1;
    if (t && t->GetState() == SIP_TS_IDLE) {
        // Nothing went out (it did not fit, its host did not resolve): no exchange is open, and
        // no transaction is left to end one.
        m_pLine->DeleteTransaction(t);
        t = nullptr;
    }
    if (!t) {
        m_bInviteOpen = FALSE;
        m_bEarlyUpdate = wasEarly;
        m_bEarlyUpdateOpen = wasEarlyOpen;
    }
    return rc != 0 ? 1 : 0;
}

void SIPDialog::ProcessReinviteQueue() {
    if (m_bEarlyUpdate || m_bEarlyUpdateOpen) return;
    if (m_bByeDeferred) {
        // The exchange the BYE waited for has ended: the BYE goes now, whatever the state, and
        // the changes asked for meanwhile are moot.
        m_bByeDeferred = FALSE;
        m_bInviteOpen = FALSE;
        m_ReinviteQueue.RemoveAll();
        SendBye();
        return;
    }
    m_bInviteOpen = FALSE;
    // A re-INVITE refused for glare goes first, once its delay has passed (CheckGlareRetry).
    if (m_bGlareRetryPending) return;
    CSmartPtr<CSIPReinviteData> next = m_ReinviteQueue.RemoveHead(0);
    if (!next) return;
    // Once the call is connected every waiting change goes as a re-INVITE.
    const int method = m_nState == UA_CALL_CONNECTED ? SIP_METHOD_INVITE : next->m_nMethod;
    SendReinvite(nullptr, next->m_bHasMedia ? &next->m_Media : nullptr, method, next->m_bAnswerInAck,
                 next->m_strCallPark, next->m_nDirection);
}

void SIPDialog::CheckGlareRetry() {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_bGlareRetryPending || m_bInviteOpen) return;
    if (static_cast<int>(GetTickCount() - m_dwGlareRetryTick) < 0) return;
    m_bGlareRetryPending = FALSE;
    const eString callPark(m_strReinviteCallPark);
    if (SendReinvite(nullptr, nullptr, SIP_METHOD_INVITE, m_bReinviteAnswerInAck, callPark, m_nReinviteDirection) != 0)
        ProcessReinviteQueue();
}
