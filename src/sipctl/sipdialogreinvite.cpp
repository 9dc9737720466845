// SIPDialog: media changes inside a call, both ways. Sent: a re-INVITE (or UPDATE when the peer
// takes it), the queue that keeps one such exchange open per dialog at a time, the glare retry,
// and the answers to them. Received: an UPDATE (early or in the call) and a re-INVITE's offer,
// which the line controller accepts or refuses. The answer, ACK and time-out handling call
// ProcessReinviteQueue whenever an INVITE-type exchange ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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
#include "sipmsg/sipservicecode.h"

using namespace sipctl;

namespace {

// True only when the media lists exactly one coder and that coder is the T.38 payload. For
// example, two coders with T.38 first give false, and the SDP is then built as an ordinary audio
// offer.
bool IsT38Only(const RTPInfo& media) { return media.m_dwCoderCount == 1 && media.m_dwCoders[0] == SIPSDP::T38_PAYLOAD; }

}  // namespace

// Holds one media change waiting in m_ReinviteQueue until ProcessReinviteQueue replays it. The
// media is copied only when one is given, and m_bHasMedia records that, so the replay passes
// nullptr and SendReinvite keeps the dialog's current m_LocalMedia. A null call-park text is
// stored as empty.
CSIPReinviteData::CSIPReinviteData(int methodCode, const RTPInfo* localMedia, BOOL answerInAck, const char* callPark,
                                   int direction)
    : m_nMethod(methodCode),
      m_bHasMedia(localMedia ? TRUE : FALSE),
      m_bAnswerInAck(answerInAck),
      m_strCallPark(callPark ? callPark : ""),
      m_nDirection(direction) {
    if (localMedia) m_Media = *localMedia;
}

// Returns 0 when the request went out or was queued, and 1 when it was refused or nothing was
// sent. When proxy failover runs out, the call is cleared and the result of raising SIP_EV_CLEARED
// is returned. The numbered comments below mark the order of steps.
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
    // Any method code other than UPDATE is sent as an INVITE.
    const int method = methodCode == SIP_METHOD_UPDATE ? SIP_METHOD_UPDATE : SIP_METHOD_INVITE;
    // 1. One INVITE-type exchange at a time; an UPDATE the peer does not take waits for the call
    // to be connected, when it goes as a re-INVITE.
    if (m_bInviteOpen || m_bGlareRetryPending || (method == SIP_METHOD_UPDATE && !m_bPeerAllowsUpdate)) {
        // Once the queue holds MAX_QUEUED_REINVITES entries, a further change is refused with 1
        // and is not kept.
        if (m_ReinviteQueue.GetCount() >= MAX_QUEUED_REINVITES) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: %s refused, %d requests already wait", m_wLine, GetMethodName(method),
                   static_cast<int>(MAX_QUEUED_REINVITES));
            return 1;
        }
        // A queued change counts as accepted (0). It goes out only when ProcessReinviteQueue runs
        // after the open exchange ends.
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
    // The source-RTP header is added only when the manager does not choose the RTP source IP per
    // trunk.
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
    // A route set with no remote target cannot be followed, so the request is refused. With no
    // route set, the target falls back to the stored INVITE's Request-URI.
    if (!hasTarget && m_RouteSet.GetCount() > 0) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't send reINVITE, remote contact not found");
        Alarm(kAlarmProtocol, m_strCallID, "Can't send INVITE, remote contact not found");
        return 1;
    }
    const SIPURL target = hasTarget ? m_RemoteTarget.m_URL : m_StoredInvite.GetRequestURI();
    eString host;
    WORD port = 0;
    // RouteRequestTo fills in the host and port the request is first sent to. ProxyFailover may
    // then change them.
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
    // With zero coders the request goes out without any SDP body.
    if (media.m_dwCoderCount > 0) request.SetSDP(m_LocalSDP);
    // 9-11.
    if (method == SIP_METHOD_INVITE) m_StoredInvite = request;
    // An UPDATE sent before the call is connected marks an early exchange. While m_bEarlyUpdate or
    // m_bEarlyUpdateOpen is set, ProcessReinviteQueue does nothing.
    const bool early =
        method == SIP_METHOD_UPDATE &&
        (m_nState == UA_CALL_OFFERED || m_nState == UA_MAKING_CALL || m_nState == UA_CALL_ACCEPTED ||
         m_nState == UA_CALL_ALERTING || m_nState == UA_CALL_PROGRESSING || m_nState == UA_CALL_CONNECTING);
    // The old flags are saved so that a send that never happened can restore them below.
    const BOOL wasEarly = m_bEarlyUpdate, wasEarlyOpen = m_bEarlyUpdateOpen;
    if (early) m_bEarlyUpdate = m_bEarlyUpdateOpen = TRUE;
    m_bInviteOpen = TRUE;
    m_dwReinviteTick = GetTickCount();
    m_bReinviteTickSet = TRUE;
    // 12.
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, FALSE) : nullptr;
    const int rc = t ? t->SendMessage(&request, host, port) : 1;
    // A transaction left idle is deleted here. Without this, m_bInviteOpen would stay set and
    // every later change would wait in the queue forever.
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
    // Any nonzero send result is reported as 1.
    return rc != 0 ? 1 : 0;
}

// Runs whenever an INVITE-type exchange ends and starts at most one queued change. The checks run
// in this order: early UPDATE, deferred BYE, glare retry, then the queue head. The next entry goes
// out only when the exchange this one opens ends.
void SIPDialog::ProcessReinviteQueue() {
    // This returns before m_bInviteOpen is cleared, so nothing else can start during an early
    // UPDATE.
    if (m_bEarlyUpdate || m_bEarlyUpdateOpen) return;
    if (m_bByeDeferred) {
        // The exchange the BYE waited for has ended: the BYE goes now, whatever the state, and
        // the changes asked for meanwhile are moot.
        m_bByeDeferred = FALSE;
        m_bInviteOpen = FALSE;
        // The queue is emptied before SendBye, so no change follows the BYE.
        m_ReinviteQueue.RemoveAll();
        SendBye();
        return;
    }
    // The flag is cleared before SendReinvite, so the popped entry is sent instead of being queued
    // again.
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

// Polled until the glare delay is due. The signed difference survives tick wrap: with the tick at
// 0xFFFFFF00 and the due time at 0x100, the difference is 0xFFFFFE00, which is negative as an int,
// so it keeps waiting.
void SIPDialog::CheckGlareRetry() {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_bGlareRetryPending || m_bInviteOpen) return;
    if (static_cast<int>(GetTickCount() - m_dwGlareRetryTick) < 0) return;
    // The pending flag is cleared first; otherwise SendReinvite would queue this retry instead of
    // sending it.
    m_bGlareRetryPending = FALSE;
    // SendReinvite assigns m_strReinviteCallPark from this argument, so a copy is passed rather
    // than the member itself.
    const eString callPark(m_strReinviteCallPark);
    // Null media reuses the m_LocalMedia of the refused attempt. If the retry fails, the queue
    // moves on.
    if (SendReinvite(nullptr, nullptr, SIP_METHOD_INVITE, m_bReinviteAnswerInAck, callPark, m_nReinviteDirection) != 0)
        ProcessReinviteQueue();
}

// Provisional answers are ignored. A 2xx is handled in one of four ways, chosen by end-to-end mode
// and by whether the answer goes in the ACK. A 407 gets one retry, a 491 schedules the glare
// retry, and any other final answer is reported to the upper layer.
int SIPDialog::OnReinviteResponse(SIPMessage& response, SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    if (status < 200) return 0;
    // Every 2xx is the re-INVITE's success, 202 included.
    const bool success = status < 300;
    // When the transaction is already in SIP_TS_CONFIRMING, only the ACK is sent again. The media
    // handling and queue below are skipped.
    if (success && transaction->GetState() == SIP_TS_CONFIRMING)
        return SendAck(transaction, TRUE, response, m_bReinviteAnswerInAck, 5);
    if (success) {
        const bool e2e = UsesE2ECN();
        // No ACK is sent on this path; the upper layer sends it later through SendAckWithSDP.
        if (e2e && m_bReinviteAnswerInAck) {
            // The line controller sends the ACK with its answer (SendAckWithSDP).
            ProcessRemoteMessage(response);
            m_nClearingStatus = 0;
            RaiseEvent(SIP_EV_E2E_REINVITE_RESULT);
            SetSessionTimerFromMessage(response);
            m_nRedirectCount = 0;
        } else if (e2e) {
            ProcessRemoteMessage(response);
            SendAck(transaction, FALSE, response, FALSE, 5);
            SetSessionTimerFromMessage(response);
            m_nRedirectCount = 0;
            m_nClearingStatus = 0;
            RaiseEvent(SIP_EV_E2E_REINVITE_RESULT);
        } else if (m_bReinviteAnswerInAck) {
            ProcessRemoteMessage(response);
            RaiseEvent(SIP_EV_MEDIA_CHANGED);
            SendAck(transaction, FALSE, response, TRUE, 5);
            SetSessionTimerFromMessage(response);
            m_nRedirectCount = 0;
        } else {
            const BOOL changed = ProcessRemoteMessage(response);
            SendAck(transaction, FALSE, response, FALSE, 5);
            SetSessionTimerFromMessage(response);
            m_nRedirectCount = 0;
            // The event is raised only when the answer changed the remote media and no BYE is
            // waiting.
            if (changed && !m_bByeDeferred) RaiseEvent(SIP_EV_MEDIA_CHANGED);
        }
        ProcessReinviteQueue();
        return 0;
    }
    if (status == 407) {
        // A second 407 after a retry sends BYE and clears the call with 407.
        if (m_bAuthenticationRetried) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "reINVITE authentication failed. Call is cleared");
            Alarm(kAlarmCall, m_strCallID, "reINVITE authentication failed. Call is cleared");
            SendBye();
            m_bAuthenticationRetried = FALSE;
            ClearedWithStatus(407);
            return RaiseEvent(SIP_EV_CLEARED);
        }
        // The first 407 is always retried as an INVITE.
        return RetryReinviteWithChallenge(response, SIP_METHOD_INVITE);
    }
    m_nRedirectCount = 0;
    if (UsesE2ECN()) {
        m_nClearingStatus = status;
        RaiseEvent(SIP_EV_E2E_REINVITE_RESULT);
    } else if (status == 491) {
        // Glare (RFC 3261 section 14.1): the same change goes again after a random delay, 2.1 to
        // 4 s when this side made the Call-ID, else up to 2 s, in steps of 10 ms.
        const DWORD delay = m_bCallIDOwner ? 2100 + (Random32() % 191) * 10 : (Random32() % 201) * 10;
        // While this flag is set, SendReinvite queues new changes and ProcessReinviteQueue stops
        // before the queue.
        m_bGlareRetryPending = TRUE;
        m_dwGlareRetryTick = GetTickCount() + delay;
    } else {
        // The change failed; the call stays up and the upper layer decides whether to end it.
        m_nClearingStatus = status;
        RaiseEvent(SIP_EV_CLEARED);
    }
    // After a 491 this only clears m_bInviteOpen, because the pending retry blocks the queue.
    ProcessReinviteQueue();
    return 0;
}

// The retried flag makes a second 407 give up. m_bInviteOpen is cleared first, so SendReinvite
// sends at once instead of queuing. Null media reuses m_LocalMedia.
int SIPDialog::RetryReinviteWithChallenge(const SIPMessage& response, int method) {
    m_bAuthenticationRetried = TRUE;
    m_bInviteOpen = FALSE;
    const SIPProxyAuthenticate challenge = response.GetProxyAuthenticate();
    const eString callPark(m_strReinviteCallPark);
    return SendReinvite(&challenge, nullptr, method, m_bReinviteAnswerInAck, callPark, m_nReinviteDirection);
}

// The answer's address is fixed first. Every final answer closes the early UPDATE, and every final
// answer other than 407 resets the authentication retry.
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
        // The session timer is taken from the answer only in the connected or connecting states,
        // not from an early UPDATE's answer.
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
        // A retry needs a nonce in the challenge; without one the call is given up with 400.
        if (*response.GetProxyAuthenticate().GetNonce()) return RetryReinviteWithChallenge(response, SIP_METHOD_UPDATE);
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Proxy-Authenticate not found in 407 response to UPDATE. Call is cleared");
        Alarm(kAlarmCall, m_strCallID, "Proxy-Authenticate not found in 407 response to UPDATE. Call is cleared");
        return giveUp(400);
    }
    // Any other final status, including a 2xx other than 200, is only reported; the call stays up.
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
           "Unexpected response (%d) to UPDATE", status);
    Alarm(kAlarmProtocol, m_strCallID, "Unexpected response to UPDATE");
    ProcessReinviteQueue();
    return 0;
}

// The ACK carries the stored INVITE's data and is sent on the transaction found through
// m_StoredInvite. Media given here replaces m_LocalMedia first.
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

// An UPDATE is taken when connected or connecting, or early when progressing, or when alerting if
// m_bAcceptUpdateBeforeAnswer is set. Any other state gets 405.
int SIPDialog::OnUpdate(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    if (RefuseSmallSessionInterval(request, t)) return 0;
    const bool connected = m_nState == UA_CALL_CONNECTED || m_nState == UA_CALL_CONNECTING;
    const bool early =
        m_nState == UA_CALL_PROGRESSING || (m_nState == UA_CALL_ALERTING && m_Settings.m_bAcceptUpdateBeforeAnswer);
    if (!connected && !early) {
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "UPDATE received in wrong state=%d. Response=405", m_nState);
        Alarm(kAlarmProtocol, m_strCallID, "UPDATE received in wrong state");
        PlainAnswer(t, 405, TRUE);
        return 0;
    }
    // An offer that does not pass IsUsableSDP is answered with 488.
    if (CarriesSDP(request) && !IsUsableSDP(request.GetSDP())) return RefuseUnusableOffer(request, t, text, length);
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    // The early UPDATE is stored so that AcceptMediaBeforeAnswer can find its transaction.
    if (early) {
        m_StoredEarlyUpdate.Get() = request;
        ProcessRemoteMessage(request);
        return RaiseEvent(SIP_EV_UPDATE_EARLY);
    }
    // An UPDATE opens no INVITE-type exchange here and never gets 491.
    m_StoredInvite = request;
    const BOOL changed = ProcessRemoteMessage(request);
    const bool e2e = UsesE2ECN();
    // In end-to-end mode the upper layer decides only when the offer carries a connection address;
    // otherwise the UPDATE is answered below.
    if (e2e && request.GetSDP().m_strConnectionAddress.GetLength() > 0) return RaiseEvent(SIP_EV_E2E_REINVITE);
    if (!e2e && changed) return RaiseEvent(SIP_EV_REINVITE);
    // With no event raised, the UPDATE is answered at once with the current local media. The copy
    // keeps the argument apart from the member that AcceptMedia may rebuild from.
    const RTPInfo media = m_LocalMedia;
    return AcceptMedia(&media, nullptr, 5);
}

// The remote CSeq is recorded even for a refused offer. The caller always gets 0, whether or not
// the 488 went out.
int SIPDialog::RefuseUnusableOffer(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
           "%s offer refused: its media is not plain RTP to a dotted IPv4 address. Response=488",
           GetMethodName(request.GetMethod()));
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    CheckSent(PlainAnswer(t, 488), m_strCallID, text, length, m_wLine);
    return 0;
}

// A session interval that fails negotiation gets the interval-too-small answer instead of 200. A
// call-park result of "SUCCESS" in any case gives "Success"; any other nonempty text, such as
// "busy", gives "Failed". Either one clears m_strCallPark.
int SIPDialog::AnswerMediaOffer(SIPTransaction* t, const char* result) {
    DWORD interval = 0;
    int refresher = 0;
    if (NegotiateSessionTimer(&interval, &refresher)) return SendSessionIntervalTooSmall(t);
    SIPMessage answer(TRUE, 0, 200);
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    if (result && *result) {
        m_strCallPark = "";
        answer.GetCallPark().SetValue(eString(result).CompareNoCase("SUCCESS") == 0 ? "Success" : "Failed");
    }
    if (IsListedPhoneModel() && (m_strRPIDName.GetLength() > 0 || m_strRPIDNumber.GetLength() > 0))
        answer.AddRemotePartyID(AnswerPartyID());
    const SIPContact contact = LocalContact();
    return SendOkWithSession(t, contact, answer, interval, refresher);
}

// A non-negative result from AnsweringStateResult is returned as is, and nothing is answered.
// Media without an IP address leaves the local SDP built earlier in place.
int SIPDialog::AcceptMedia(const RTPInfo* localMedia, const char* result, int direction) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("AcceptMedia invalid state %d", {UA_CALL_CONNECTING, UA_CALL_CONNECTED});
        rc >= 0)
        return rc;
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("AcceptMedia: Can't find the transaction");
        return 1;
    }
    if (localMedia && localMedia->m_szIPAddress[0] != '\0') {
        const RTPInfo media = *localMedia;  // it may be the dialog's own local media
        BuildLocalSDP(media, direction, IsT38Only(media) ? TRUE : FALSE, true);
    }
    // With no local SDP ever built, 1 is returned and the offer stays unanswered.
    if (!m_bLocalSDPBuilt) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "AcceptMedia: RTP must be initialized!");
        return 1;
    }
    return AnswerMediaOffer(t, result);
}

// Unlike AcceptMedia, this has no state check and looks up the early UPDATE's transaction. It also
// sends no call-park result.
int SIPDialog::AcceptMediaBeforeAnswer(const RTPInfo* localMedia) {
    CCriticalSectionLock lock(&m_csDialog);
    SIPTransaction* t =
        m_pLine ? m_pLine->FindTransaction(m_StoredEarlyUpdate.Read(), m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("AcceptMedia: Can't find the transaction");
        return 1;
    }
    if (localMedia && localMedia->m_szIPAddress[0] != '\0') {
        const RTPInfo media = *localMedia;
        BuildLocalSDP(media, 5, IsT38Only(media) ? TRUE : FALSE, true);
    }
    if (!m_bLocalSDPBuilt) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "AcceptMediaBeforeAnswer: RTP must be initialized!");
        return 1;
    }
    return AnswerMediaOffer(t, nullptr);
}

int SIPDialog::RejectMedia(int status) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("RejectMedia invalid state %d", {UA_CALL_CONNECTING, UA_CALL_CONNECTED});
        rc >= 0)
        return rc;
    // The refused offer's remote SDP and media are forgotten before the lookup, so they are reset
    // even when no transaction is found.
    m_bRemoteSDPKnown = FALSE;
    m_RemoteSDP.Reset();
    m_RemoteMedia.Reset();
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("RejectMedia: Can't find the transaction");
        return 1;
    }
    DWORD interval = 0;
    int refresher = 0;
    if (NegotiateSessionTimer(&interval, &refresher)) return SendSessionIntervalTooSmall(t);
    SIPMessage answer(TRUE, 0, 0);
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    const SIPContact contact = LocalContact();
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    // A zero status uses the configured m_eRejectMediaStatus. The call and line counts are 0 when
    // there is no manager.
    return t->SendResponse(status != 0 ? status : static_cast<int>(m_Settings.m_eRejectMediaStatus), GetLocalTag(),
                           &contact, nullptr, nullptr, TRUE, m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0,
                           m_strSupported, interval, refresher, 0, nullptr, nullptr, nullptr, nullptr, m_strGID,
                           m_strTrunkName, nullptr, calls, lines, 0, &answer);
}
