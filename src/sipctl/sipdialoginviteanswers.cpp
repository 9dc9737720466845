// SIPDialog: the answers to an INVITE that makes a call, and their ACK, both ways. Received:
// the answers to our INVITE (provisional, 2xx, redirection, challenge, failure), also those that
// come after the call was given up, and a fork's sibling dialog. Sent: the line controller's
// answers to an offered call step by step (100, 180 or 183, the 200 that connects it, a refusal
// after an alert time-out). The ACK of a 2xx both ways, and the ACK of a failure sent on its own.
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
#include "sipmsg/siplog.h"
#include "sipmsg/sipservicecode.h"

using namespace sipctl;

namespace {

// A service code given by the upper layer; FALSE when there is none or it does not parse.
bool ParseServiceCode(const char* text, SIPServiceCode& code) {
    if (!text || !*text) return false;
    eString rest(text);
    return code.Parse(rest) == 0;
}

bool IsOneOf(int status, std::initializer_list<int> list) {
    for (int s : list)
        if (s == status) return true;
    return false;
}

}  // namespace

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

int SIPDialog::AnsweringStateResult(const char* invalidText, std::initializer_list<int> accepted) {
    for (int state : accepted)
        if (m_nState == state) return -1;
    switch (m_nState) {
    case UA_IDLE: return 1;
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED: return 0;
    default:
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, invalidText, m_nState);
        return 1;
    }
}

void SIPDialog::TakeAnswerMedia(const RTPInfo* media, bool needCoders) {
    if (m_bLocalSDPBuilt || !media || media->m_szIPAddress[0] == '\0') return;
    // 255 alone stands for "no coder yet": such media can carry no answer.
    if (needCoders && (media->m_dwCoderCount == 0 || (media->m_dwCoderCount == 1 && media->m_dwCoders[0] == 255)))
        return;
    BuildLocalSDP(*media, SIPSDP::DIR_NONE, FALSE, true);
}

SIPRemotePartyID SIPDialog::AnswerPartyID() {
    const bool polycom = StartsWith(GetModel(), "polycom");
    SIPRemotePartyID rpid;
    rpid.SetUser(EscapeSIPUser(m_strRPIDNumber));
    rpid.SetDisplayName(m_strRPIDName);
    rpid.SetHost(polycom ? "" : static_cast<const char*>(m_strLocalIP));
    rpid.SetPort(polycom ? 0 : m_wLocalPort);
    rpid.SetScreen(TRUE);
    rpid.SetParty("calling");
    rpid.SetIdType("subscriber");
    rpid.SetPrivacy(m_strRPIDNumber == "anonymous" ? "full" : "off");
    return rpid;
}

int SIPDialog::AcceptCall(const RTPInfo* localMedia) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("AcceptCall invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("AcceptCall: Can't find the transaction");
        return 1;
    }
    TakeAnswerMedia(localMedia, true);
    m_nAnswerProgress = 1;
    const SIPContact contact = LocalContact();
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    return t->SendResponse(100, GetLocalTag(), &contact, m_bLocalSDPBuilt ? &m_LocalSDP : nullptr, nullptr, FALSE,
                           m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                           nullptr, nullptr, m_strGID, m_strTrunkName, nullptr, calls, lines);
}

int SIPDialog::CallAlerting(const RTPInfo* earlyMedia, const char* serviceCode) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("CallAlerting invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    return SendProvisional(m_bEarlyAnswer && !m_bFakeSDP ? 183 : 180, earlyMedia, serviceCode, "CallAlerting");
}

int SIPDialog::CallProgressing(const RTPInfo* earlyMedia, const char* serviceCode) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("CallProgressing invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    return SendProvisional(m_bFakeSDP ? 180 : 183, earlyMedia, serviceCode, "CallProgressing");
}

int SIPDialog::SendProvisional(int status, const RTPInfo* earlyMedia, const char* serviceCode, const char* what) {
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget(eString(what) + ": Can't find the transaction");
        return 1;
    }
    // RFC 3262: reliable when the INVITE requires it; otherwise only when this side allows it, the
    // peer did not opt out, and the INVITE said it supports it.
    const bool reliable =
        m_StoredInvite.GetRequire().Contains("100rel") ||
        (m_Settings.m_bEnablePRAck && m_bPrackWanted && m_StoredInvite.GetSupported().Contains("100rel"));
    if (reliable && m_bReliableUnacked) {
        // One unacknowledged reliable provisional at a time (RFC 3262 section 3): this one goes
        // when the PRACK of the last one comes (a later one replaces it).
        m_nDeferredProvisional = status;
        m_bDeferredHasMedia = earlyMedia ? TRUE : FALSE;
        if (earlyMedia) m_DeferredMedia = *earlyMedia;
        m_strDeferredServiceCode = serviceCode ? serviceCode : "";
        return 0;
    }
    const int rseq = reliable ? NextRSeq() : 0;
    TakeAnswerMedia(earlyMedia, true);
    m_nAnswerProgress = 1;

    SIPMessage answer(TRUE, 0, status);
    const bool quintum = m_bDazuraVuvevPeer != FALSE;
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    SIPServiceCode code;
    if (ParseServiceCode(serviceCode, code) && code.m_strCode.CompareNoCase("Pickup") == 0 &&
        code.m_strANI.GetLength() > 0) {
        // A listed paging phone learns a picked-up call from the 200's Alert-Info instead.
        if (IsPagingPhoneModel()) return 0;
        m_strRPIDNumber = code.m_strANI;
        m_strRPIDName = code.m_strName;
        answer.AddRemotePartyID(AnswerPartyID());
    }
    const SIPContact contact = LocalContact();
    const SIPSDP* sdp = (!m_bFakeSDP && m_bLocalSDPBuilt) ? &m_LocalSDP : nullptr;
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    int rc =
        t->SendResponse(status, GetLocalTag(), &contact, sdp, nullptr, m_Settings.m_bEnableAllowInAlert,
                        (!quintum && m_bSendUserAgent) ? GetSIPGatewayUserAgent() : nullptr, rseq, nullptr, 0, 0, 0,
                        nullptr, nullptr, quintum ? "0c0103" : nullptr, quintum ? GetQuintumUserAgent() : nullptr,
                        m_strGID, m_strTrunkName, nullptr, calls, lines, 0, &answer);
    if (rc == 0 && reliable) {
        // The copy retransmits the reliable answer until its PRACK comes (RFC 3262 section 3).
        SIPTransaction* copy = m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE);
        rc = copy ? copy->MakeReliableCopy(t, static_cast<DWORD>(rseq)) : 1;
        if (rc == 0) m_bReliableUnacked = TRUE;
    }
    m_bAlertingSent = TRUE;
    return rc;
}

int SIPDialog::ConnectCall(const RTPInfo* localMedia, const char* phoneModel, const char* serviceCode) {
    CCriticalSectionLock lock(&m_csDialog);
    if (m_nState == UA_CALL_CONNECTING || m_nState == UA_CALL_CONNECTED) return 0;
    if (const int rc = AnsweringStateResult("ConnectCall invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("ConnectCall: Can't find the transaction");
        return 1;
    }
    if (m_strPhoneModel.GetLength() == 0 && phoneModel && *phoneModel) {
        m_strPhoneModel = phoneModel;
        m_bModelParsed = FALSE;
    }
    m_strServiceCode = serviceCode ? serviceCode : "";
    SIPContact contact = LocalContact();
    eString number, name;
    SIPServiceCode code;
    if (IsListedPhoneModel() && ParseServiceCode(serviceCode, code)) {
        if (code.m_strCode.CompareNoCase("Paging") == 0) {
            contact.SetUser("pagingserver");
            contact.SetDisplayName(code.m_strGroup);
            m_bPagingAnswered = TRUE;
            m_strPagingTarget = code.m_strGroup;
            if (StartsWith(GetModel(), "polycom")) {
                number = code.m_strGroup;
                name = "Paging";
            }
        } else if (code.m_strCode.CompareNoCase("Pickup") == 0) {
            number = code.m_strANI;
            name = code.m_strName;
        }
    }
    TakeAnswerMedia(localMedia, false);
    if (!m_bLocalSDPBuilt) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "ConnectCall: RTP must be initialized!");
        return 1;
    }
    DWORD interval = 0;
    int refresher = 0;
    if (NegotiateSessionTimer(&interval, &refresher)) return SendSessionIntervalTooSmall(t);
    ChangeState(UA_CALL_CONNECTING);
    m_pLine->EndReliableProvisionals(m_strCallID, m_wLine, m_wNumber);
    m_nAnswerProgress = 2;

    SIPMessage answer(TRUE, 0, 200);
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    if (number.GetLength() > 0) {
        if (IsPagingPhoneModel()) {
            SIPAlertInfo& alert = answer.GetAlertInfo();
            alert.SetURI("Trunk Call");
            alert.SetLine("0");
            alert.SetGroup("0");
            alert.SetPickupCall(TRUE);
            alert.SetActNum(number);
            if (eString(GetModel()).CompareNoCase("rtxdectbase") != 0) alert.SetActName(name);
        } else {
            m_strRPIDNumber = number;
            m_strRPIDName = name;
            answer.AddRemotePartyID(AnswerPartyID());
        }
    }
    return SendOkWithSession(t, contact, answer, interval, refresher);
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

int SIPDialog::OnAck(SIPMessage& request, DWORD sourceIP, WORD sourcePort) {
    FixRequestAddress(request, sourceIP, sourcePort);
    const BOOL wasDelayed = m_bDelayedOffer;
    const BOOL changed = ProcessRemoteMessage(request);
    m_bEarlyUpdate = FALSE;
    if (m_nState == UA_CALL_CONNECTING) {
        ChangeState(UA_CALL_CONNECTED);
        RaiseEvent(SIP_EV_CONNECTED);
    } else if (m_nState == UA_CALL_CLEARED) {
        RaiseEvent(SIP_EV_CLEARED);
    }
    if (wasDelayed) {
        RaiseEvent(UsesE2ECN() ? SIP_EV_E2E_ACK_SDP : SIP_EV_ACK_SDP);
        m_bDelayedOffer = FALSE;
    } else if (changed) {
        RaiseEvent(SIP_EV_MEDIA_CHANGED);
    }
    // Only the ACK of the peer's own open INVITE ends an exchange: the ACK of a refusal (our
    // 491 in glare, a 488) leaves our own open re-INVITE open.
    if (m_StoredInvite.GetMethod() == SIP_METHOD_INVITE && !m_StoredInvite.IsResponse() &&
        std::strcmp(m_StoredInvite.GetFrom().GetTag(), request.GetFrom().GetTag()) == 0 &&
        m_StoredInvite.GetCSeq().GetNumber() == request.GetCSeq().GetNumber())
        ProcessReinviteQueue();
    return 0;
}
