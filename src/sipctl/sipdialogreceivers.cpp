// SIPDialog: requests and answers the line has matched to this dialog. This file holds the
// request handlers that neither make nor end a call, the answer to a received MORVEL request,
// the dispatch of answers, and everything the dialog does with the answers to its INVITE.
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
#include "sipmsg/sipdef.h"

using namespace sipctl;

namespace {

bool IsOneOf(int status, std::initializer_list<int> list) {
    for (int s : list)
        if (s == status) return true;
    return false;
}

}  // namespace

namespace {

// The handlers' answers that are checked: a failure is reported and the handler still succeeds.
int Checked(int sendResult, const char* callID, const char* text, int length, WORD line) {
    if (sendResult != 0)
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, callID, text, static_cast<DWORD>(length),
               "Line %d: SendResponse failed", line);
    return 0;
}

}  // namespace

int SIPDialog::OnInfo(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    switch (request.GetContentType().GetType()) {
    case SIPMessage::BODY_DTMF_RELAY:
        // The digit is readable through the line while the event is raised, and only then.
        m_cDTMFDigit = request.GetDTMFSignal();
        RaiseEvent(SIP_EV_INFO_DTMF);
        m_cDTMFDigit = 0;
        return Checked(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    case SIPMessage::BODY_SIPURA: return Checked(PlainAnswer(t, 406), m_strCallID, text, length, m_wLine);
    default: return Checked(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    }
}

int SIPDialog::OnNotify(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // A NOTIFY refused with 400 does not move the remote CSeq on; an accepted one does.
    if (request.GetContentType().GetType() != SIPMessage::BODY_SIPFRAG)
        return Checked(PlainAnswer(t, 400), m_strCallID, text, length, m_wLine);
    // The body is a status line: "SIP/2.0", a blank, the status, a blank and the reason.
    int answer = 400;
    const eString body(request.GetBody());
    const int blank = body.Find(' ', 0);
    if (blank >= 0) {
        eString rest = body.Mid(blank + 1);
        rest.TrimLeft();
        rest.TrimRight();
        const int next = rest.Find(' ', 0);
        if (next >= 0) {
            eString token = rest.Left(next);
            token.TrimLeft();
            token.TrimRight();
            if (token.GetLength() > 0) {
                m_nNotifyStatus = token.ToInt();
                answer = 200;
            }
        }
    }
    if (answer != 400) {
        m_nRemoteCSeq = request.GetCSeq().GetNumber();
        m_bRemoteCSeqTaken = TRUE;
    }
    RaiseEvent(SIP_EV_NOTIFY);
    return Checked(PlainAnswer(t, answer), m_strCallID, text, length, m_wLine);
}

int SIPDialog::OnSubscribe(SIPMessage& request, SIPTransaction* t) {
    if (eString(request.GetEvent().GetEvent()).CompareNoCase("telephone-event") != 0) {
        PlainAnswer(t, 406);
        return 0;
    }
    int expiry = request.GetExpires().GetValue();
    if (expiry == -1 || expiry == 0) expiry = 86400;
    SIPMessage answer(TRUE, 0, 200);
    answer.GetExpires().SetValue(expiry);
    const SIPContact contact = LocalContact();
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    t->SendResponse(200, GetLocalTag(), &contact, nullptr, nullptr, FALSE,
                    m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                    nullptr, nullptr, m_strGID, m_strTrunkName, nullptr, calls, lines, 6, &answer);
    return SendTelephoneEventNotify();
}

int SIPDialog::OnRefer(SIPMessage& request, SIPTransaction* t) {
    const SIPReferTo& referTo = request.GetReferTo();
    if (!referTo.IsPresent() || *referTo.GetUser() == '\0') {
        PlainAnswer(t, 400);
        return 0;
    }
    if (m_nState != UA_CALL_CONNECTING && m_nState != UA_CALL_CONNECTED) {
        PlainAnswer(t, 503);
        return 0;
    }
    PlainAnswer(t, 202);
    m_ReferTo = referTo;
    return RaiseEvent(SIP_EV_REFER);
}

int SIPDialog::OnOptions(SIPMessage& /*request*/, SIPTransaction* t, const char* text, int length) {
    return Checked(PlainAnswer(t, 200, TRUE, m_strSupported), m_strCallID, text, length, m_wLine);
}

int SIPDialog::OnMorvel(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // Only a MORVEL that is taken moves the remote CSeq on: one refused with 400 does not.
    if (request.GetContentType().GetType() == SIPMessage::BODY_TEXT) {
        m_nRemoteCSeq = request.GetCSeq().GetNumber();
        m_bRemoteCSeqTaken = TRUE;
        return RaiseMorvelEvent(SIP_EV_MORVEL_REQUEST, request);
    }
    const int rc = t->SendResponse(400, GetLocalTag(), nullptr, nullptr, nullptr, TRUE, GetSIPGatewayUserAgent());
    return Checked(rc, m_strCallID, text, length, m_wLine);
}

int SIPDialog::OnOtherRequest(SIPMessage& /*request*/, SIPTransaction* t, const char* text, int length) {
    return Checked(PlainAnswer(t, 405, TRUE), m_strCallID, text, length, m_wLine);
}

int SIPDialog::SendResponseToMorvel(int status, const char* body) {
    SIPTransaction* t =
        m_pLine ? m_pLine->FindTransaction(m_LastMorvelRequest, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "SendResponseToMorvel: Can't find the transaction");
        return 1;
    }
    if (t->SendResponse(status, GetLocalTag(), nullptr, nullptr, nullptr, FALSE, GetSIPGatewayUserAgent(), 0, nullptr,
                        0, 0, 0, nullptr, body, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 2) != 0) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "SendResponseToMorvel failed");
        return 1;
    }
    return 0;
}

// ---- Answers ---------------------------------------------------------------------------------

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

int SIPDialog::OnInviteResponse(SIPMessage& response, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                                SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    FixAnswerAddress(response, sourceIP, sourcePort);
    if (status >= 200 && status != 407) m_bAuthenticationRetried = FALSE;

    if (!transaction) {
        // The INVITE's transaction has ended (timed out, or done with its 2xx). Only an answer to
        // the INVITE the dialog still stands for is looked at: a repeated 200 of a connected call
        // is acknowledged again; a call that was given up is ended at the peer.
        if (response.GetCSeq().GetNumber() != m_StoredInvite.GetCSeq().GetNumber()) return 1;
        if (m_nState == UA_CALL_CONNECTED)
            return status >= 200 && status < 300 ? SendAck(nullptr, TRUE, response, m_bReinviteAnswerInAck, 5) : 0;
        if (m_nState == UA_CANCELING_CALL || m_nState == UA_CLEARING_CALL || m_nState == UA_CALL_CLEARED)
            return OnInviteResponseAfterEnd(response, nullptr);
        return 1;
    }

    switch (m_nState) {
    case UA_MAKING_CALL:
    case UA_CALL_ACCEPTED:
    case UA_CALL_ALERTING:
    case UA_CALL_PROGRESSING: break;
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED: return OnInviteResponseAfterEnd(response, transaction);
    case UA_CALL_CONNECTED: return OnReinviteResponse(response, transaction);
    default:
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "Can't process a response to INVITE in state %d", m_nState);
        return 1;
    }

    if (*m_RemoteParty.GetTag() == '\0' && *response.GetTo().GetTag() != '\0') {
        m_RemoteParty.SetTag(response.GetTo().GetTag());
        m_strRemoteTag = response.GetTo().GetTag();
    }
    if (status < 200) m_bProvisionalReceived = TRUE;
    if (status == 100) {
        ChangeState(UA_CALL_ACCEPTED);
        ProcessRemoteMessage(response);
        return RaiseEvent(SIP_EV_TRYING);
    }
    if (status == 101) {
        // Routing data is taken only from where the INVITE went, as its transaction does.
        if (m_strRouteInfoHost.GetLength() > 0 || !transaction || !transaction->IsFromDestination(sourceIP, sourcePort))
            return 0;
        const SIPPrivateHVUser& user = response.GetHVUser();
        m_strRouteInfoHost = user.GetIP();
        m_bRouteInfoFlag = user.GetMRCPE();
        m_strRouteInfoDevice = user.GetDevice();
        m_strRouteInfoProxy = user.GetProxy();
        m_StoredInvite.GetRequestURI().SetRoute(m_strRouteInfoHost);
        m_StoredInvite.GetRequestURI().SetProxy(m_strRouteInfoProxy);
        return 0;
    }
    if (status < 200) {
        ProcessRemoteMessage(response);
        // A repeated reliable answer is not reported twice, one out of order not at all; a PRACK
        // that ended the call (no proxy left) leaves nothing to report.
        if (CheckRSeq(response) != 0 || m_nState == UA_CALL_CLEARED) return 0;
        ChangeState(status == 183 ? UA_CALL_PROGRESSING : UA_CALL_ALERTING);
        return RaiseEvent(status == 183 ? SIP_EV_PROGRESSING : SIP_EV_ALERTING);
    }
    if (status < 300) {
        // Every 2xx accepts the call (RFC 3261 section 13.2.2.4), 202 included.
        if (m_Settings.m_dwMitelDelayConnect > 0) Sleep(m_Settings.m_dwMitelDelayConnect);
        ChangeState(UA_CALL_CONNECTED);
        ProcessRemoteMessage(response);
        SendAck(transaction, FALSE, response, FALSE, 5);
        SetSessionTimerFromMessage(response);
        const int rc = RaiseEvent(SIP_EV_CONNECTED);
        m_nRedirectCount = 0;
        ProcessReinviteQueue();
        return rc;
    }
    if (status == 305) {
        const SIPContact* contact = response.GetContact(0);
        if (!contact) {
            ClearedWithStatus(400);
            return RaiseEvent(SIP_EV_CLEARED);
        }
        if (m_nRedirectCount >= 2) {
            ClearedWithStatus(482);
            return RaiseEvent(SIP_EV_CLEARED);
        }
        ++m_nRedirectCount;
        const char* sourceRTP = response.GetSourceRTP().GetValue();
        if (*sourceRTP) {
            const int index = std::atoi(sourceRTP);
            if (index != m_nSourceRTPIndex) {
                m_nSourceRTPIndex = index;
                RaiseEvent(SIP_EV_SOURCE_RTP_CHANGED);
            }
        }
        const SIPURL target = contact->m_URL;
        return ResendInvite(target.GetUser(), target.GetHost(), target.GetPort(), target.GetUserParam(),
                            target.m_strRoute, target.GetHost(), target.GetPort(), &response.GetReplaces(), nullptr);
    }
    if (status < 400 && status != 407) {
        // A redirection ends the call; the upper layer reads the target.
        if (const SIPContact* contact = response.GetContact(0)) {
            m_strRedirectNumber = contact->GetUser();
            m_strRedirectInfo = response.GetIGInfo().m_strValue;
        }
        ClearedWithStatus(m_strRedirectNumber.GetLength() > 0 ? status : 400);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    if (status == 407) {
        if (m_bAuthenticationRetried) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
                   "INVITE authentication failed. Call is cleared");
            Alarm(kAlarmCall, m_strCallID, "INVITE authentication failed. Call is cleared");
            m_bAuthenticationRetried = FALSE;
            m_nClearingStatus = 407;
            UpdateRerouteAllowed();
            ChangeState(UA_CALL_CLEARED);
            return RaiseEvent(SIP_EV_CLEARED);
        }
        if (*response.GetProxyAuthenticate().GetNonce()) {
            // The challenge is answered towards where the INVITE went and for the Request-URI it
            // carried: the answer's To is the peer's text and decides nothing about either.
            const SIPURL uri = m_StoredInvite.GetRequestURI();
            const eString userParam(m_StoredInvite.GetTo().GetUserParam());
            return ResendInvite(uri.GetUser(), uri.GetHost(), uri.GetPort(), userParam, m_strRoute, m_strInviteProxy,
                                m_wInvitePort, &response.GetReplaces(), &response.GetProxyAuthenticate());
        }
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "Proxy-Authenticate not found in 407 response to INVITE. Call is cleared");
        Alarm(kAlarmCall, m_strCallID, "Proxy-Authenticate not found in 407 response to INVITE. Call is cleared");
        m_nClearingStatus = 400;
        UpdateRerouteAllowed();
        ChangeState(UA_CALL_CLEARED);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    // RFC 4028 section 7.4: the session interval was too small for the peer. The INVITE goes
    // again once, as the same call, with the peer's Min-SE.
    const DWORD peerMinSE = static_cast<DWORD>(response.GetMinSE().GetSeconds());
    if (status == 422 && m_Settings.m_bEnableSessionTimer && m_dwPeerMinSE == 0 && peerMinSE > 0) {
        m_dwPeerMinSE = peerMinSE;
        const SIPURL uri = m_StoredInvite.GetRequestURI();
        const eString userParam(m_StoredInvite.GetTo().GetUserParam());
        return ResendInvite(uri.GetUser(), uri.GetHost(), uri.GetPort(), userParam, m_strRoute, m_strInviteProxy,
                            m_wInvitePort, nullptr, nullptr);
    }
    // 400 and above. A route that a "Route Info" answer named gets one second attempt.
    if (m_pManager && m_pManager->IsStateless() && m_strRouteInfoHost.GetLength() > 0 && m_bRouteInfoFlag &&
        !IsOneOf(status, {600, 486, 404}) && m_nRouteInfoRetries == 0) {
        ++m_nRouteInfoRetries;
        m_strRoute = "";
        const SIPTo to = m_StoredInvite.GetTo();
        return ResendInvite(to.GetUser(), to.GetHost(), to.GetPort(), to.GetUserParam(), "", to.GetHost(), to.GetPort(),
                            nullptr, nullptr);
    }
    if ((m_Settings.m_bExRouteInviteTimeout && status == 408) ||
        (m_Settings.m_bExRouteAlertToError && (m_nState == UA_CALL_ALERTING || m_nState == UA_CALL_PROGRESSING) &&
         !IsOneOf(status, {600, 486, 407, 481, 487})))
        TakeRerouteTTL();
    ProcessRemoteMessage(response);
    m_nRedirectCount = 0;
    m_nClearingStatus = (status == 603 && IsListedPhoneModel()) ? 486 : status;
    UpdateRerouteAllowed();
    ChangeState(UA_CALL_CLEARED);
    return RaiseEvent(SIP_EV_CLEARED);
}

int SIPDialog::OnInviteResponseAfterEnd(SIPMessage& response, SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    if (status < 200) {
        // The first provisional answer to an INVITE given up before any answer gets its CANCEL.
        m_bProvisionalReceived = TRUE;
        if (m_bCancelPending && !m_bCancelSent) return SendCancel(FALSE);
        return 0;
    }
    m_bCancelPending = FALSE;
    int rc = 0;
    if (status < 300) {
        // The peer took a call this side no longer has (or a repeated 2xx of one that ended):
        // it is acknowledged, and a call that never connected here is ended with a BYE.
        if (*m_RemoteParty.GetTag() == '\0' && *response.GetTo().GetTag() != '\0') {
            m_RemoteParty.SetTag(response.GetTo().GetTag());
            m_strRemoteTag = response.GetTo().GetTag();
        }
        ProcessRemoteMessage(response);
        // A repeated 2xx gets the same ACK again (RFC 3261 section 13.2.2.4).
        const BOOL repeat = transaction ? transaction->GetState() == SIP_TS_CONFIRMING : m_strAckBranch != "undefined";
        rc = SendAck(transaction, repeat, response, FALSE, 5);
    } else if (!transaction) {
        rc = AckFailureStateless(response);
    }
    if (m_nState == UA_CANCELING_CALL && status >= 300) return rc;  // the CANCEL's answer ends the call
    ProcessReinviteQueue();
    if (status < 300 && !m_bByeSent && !m_bWasConnected) rc = SendBye();
    return rc;
}

int SIPDialog::OnReinviteResponse(SIPMessage& response, SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    if (status < 200) return 0;
    // Every 2xx is the re-INVITE's success, 202 included.
    const bool success = status < 300;
    if (success && transaction->GetState() == SIP_TS_CONFIRMING)
        return SendAck(transaction, TRUE, response, m_bReinviteAnswerInAck, 5);
    if (success) {
        const bool e2e = UsesE2ECN();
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
            if (changed && !m_bByeDeferred) RaiseEvent(SIP_EV_MEDIA_CHANGED);
        }
        ProcessReinviteQueue();
        return 0;
    }
    if (status == 407) {
        if (m_bAuthenticationRetried) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "reINVITE authentication failed. Call is cleared");
            Alarm(kAlarmCall, m_strCallID, "reINVITE authentication failed. Call is cleared");
            SendBye();
            m_bAuthenticationRetried = FALSE;
            ClearedWithStatus(407);
            return RaiseEvent(SIP_EV_CLEARED);
        }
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
        m_bGlareRetryPending = TRUE;
        m_dwGlareRetryTick = GetTickCount() + delay;
    } else {
        // The change failed; the call stays up and the upper layer decides whether to end it.
        m_nClearingStatus = status;
        RaiseEvent(SIP_EV_CLEARED);
    }
    ProcessReinviteQueue();
    return 0;
}

int SIPDialog::RetryReinviteWithChallenge(const SIPMessage& response, int method) {
    m_bAuthenticationRetried = TRUE;
    m_bInviteOpen = FALSE;
    const SIPProxyAuthenticate challenge = response.GetProxyAuthenticate();
    const eString callPark(m_strReinviteCallPark);
    return SendReinvite(&challenge, nullptr, method, m_bReinviteAnswerInAck, callPark, m_nReinviteDirection);
}

int SIPDialog::CheckRSeq(SIPMessage& response) {
    const int rseq = response.GetRSeq().GetValue();
    if (rseq == 0) return 0;
    if (rseq == m_nLastRSeqReceived) return 1;
    if (m_nLastRSeqReceived == 0 || rseq == m_nLastRSeqReceived + 1) {
        m_nLastRSeqReceived = rseq;
        return SendPrack(response);
    }
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
           "Provisional response was received with RSeq out of order(%d) should ne (%d). Message ignored", rseq,
           m_nLastRSeqReceived + 1);
    Alarm(kAlarmCall, m_strCallID, "Provisional response was received with RSeq out of order. Message ignored");
    return 1;
}

void SIPDialog::UpdateRerouteAllowed() {
    const bool early = m_Settings.m_bRejectCallAfterAlerting
                           ? (m_nState == UA_MAKING_CALL || m_nState == UA_CALL_ACCEPTED ||
                              m_nState == UA_CALL_ALERTING || m_nState == UA_CALL_PROGRESSING)
                           : (m_nState == UA_MAKING_CALL || m_nState == UA_CALL_ACCEPTED);
    if (early && m_Settings.m_bRejectForAllResponses) {
        m_bRerouteAllowed = TRUE;
        return;
    }
    const int s = m_nClearingStatus;
    m_bRerouteAllowed = (early && !IsOneOf(s, {600, 486, 407, 481, 487})) ? TRUE : FALSE;
    if (m_bRerouteAllowed && s == 403 && m_bRemap403) m_bRerouteAllowed = FALSE;
}

void SIPDialog::CopyForFork(const SIPDialog& first) {
    m_nAnswerProgress = first.m_nAnswerProgress;
    m_nState = UA_MAKING_CALL;
    m_strCallID = first.m_strCallID;
    m_strLocalTag = first.m_strLocalTag;
    m_strRemoteTag = "";
    m_nLocalCSeq = first.m_nLocalCSeq;
    m_nRemoteCSeq = 0;
    m_strDialplan = first.m_strDialplan;
    m_LocalParty = first.m_LocalParty;
    m_RemoteParty = first.m_StoredInvite.GetTo();
    m_RemoteParty.SetTag("");
    m_RequestURI = first.m_RequestURI;
    m_LocalSDP = first.m_LocalSDP;
    m_bLocalSDPBuilt = first.m_bLocalSDPBuilt;
    m_LocalMedia = first.m_LocalMedia;
    m_strInviteProxy = first.m_strInviteProxy;
    m_wInvitePort = first.m_wInvitePort;
    m_nSDPSessionID = first.m_nSDPSessionID;
    m_nSDPVersion = first.m_nSDPVersion;
    m_StoredInvite = first.m_StoredInvite;
    // The sibling belongs to the same call: its trunk and private data go with it.
    m_strTrunkName = first.m_strTrunkName;
    m_strGID = first.m_strGID;
    m_strPrivateUser = first.m_strPrivateUser;
    m_bProvisionalReceived = first.m_bProvisionalReceived;
}

void SIPDialog::MarkAbandoned() {
    m_nState = UA_CALL_CLEARED;
    m_nClearingStatus = 200;
    m_bClearedRaised = TRUE;
}

int SIPDialog::OnFunctionCode() {
    {
        CCriticalSectionLock lock(&m_csDialog);
        if (m_nState != UA_CALL_CONNECTING && m_nState != UA_CALL_CONNECTED) return 1;
    }
    RaiseEvent(SIP_EV_FUNCTION_CODE);
    return 0;
}
