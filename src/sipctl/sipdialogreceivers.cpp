// SIPDialog: requests and answers the line has matched to this dialog. Requests get their
// server transaction (which absorbs repetitions and sends "100 Trying" for an INVITE) and the
// CSeq check; answers go to the handler of the method they answer.
#include <cstring>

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

int SIPDialog::ProcessRequest(SIPMessage& request, const char* text, int length, DWORD sourceIP, WORD sourcePort) {
    const int method = request.GetMethod();
    if (method == SIP_METHOD_ACK) {
        const BOOL changed = ProcessRemoteMessage(request);
        m_bEarlyUpdate = FALSE;
        if (m_nState == UA_CALL_CONNECTING) {
            ChangeState(UA_CALL_CONNECTED);
            RaiseEvent(SIP_EV_CONNECTED);
        } else if (m_nState == UA_CALL_CLEARED) {
            RaiseEvent(SIP_EV_CLEARED);
        }
        if (changed) RaiseEvent(SIP_EV_MEDIA_CHANGED);
        return 0;
    }
    // The request's server transaction: it absorbs repetitions and answers them again.
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(request.GetCallID().GetValue(), m_wLine, m_wNumber, TRUE)
                                : nullptr;
    if (!t || t->RecvMessage(&request, sourceIP, sourcePort) != 0) return 1;
    if (m_strCallID.GetLength() == 0) m_strCallID = request.GetCallID().GetValue();
    // A repeated CSeq is the last request again; a lower one is out of order.
    const DWORD n = static_cast<DWORD>(request.GetCSeq().GetNumber());
    if (m_nRemoteCSeq != 0 && n == static_cast<DWORD>(m_nRemoteCSeq)) return 0;
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    auto plainAnswer = [&](int status) {
        return t->SendResponse(status, GetLocalTag(), nullptr, nullptr, nullptr, FALSE,
                               m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, nullptr, 0, 0, 0, nullptr,
                               nullptr, nullptr, nullptr, m_strGID, m_strTrunkName, nullptr, calls, lines, 6);
    };
    if (m_nRemoteCSeq != 0 && n < static_cast<DWORD>(m_nRemoteCSeq)) {
        plainAnswer(400);
        return 0;
    }
    if (method == SIP_METHOD_BYE) {
        m_nRemoteCSeq = static_cast<int>(n);
        if (m_nState == UA_MAKING_CALL) {
            if (SIPTransaction* invite = m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE))
                invite->CancelRequest(GetLocalTag());
        }
        if (plainAnswer(200) != 0)
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
                   "Line %d: SendResponse failed", m_wLine);
        if (m_nState == UA_CLEARING_CALL) return 0;
        ClearedWithStatus(200);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    return 0;
}

int SIPDialog::ProcessResponse(SIPMessage& response, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                               SIPTransaction* transaction) {
    switch (response.GetCSeq().GetMethod()) {
    case SIP_METHOD_INVITE:
        return OnInviteResponse(response, text, length, sourceIP, sourcePort, transaction);
    case SIP_METHOD_BYE:
        return OnByeResponse(response);
    case SIP_METHOD_CANCEL:
        return OnCancelResponse(response);
    default:
        return 0;
    }
}

int SIPDialog::OnInviteResponse(SIPMessage& response, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                                SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    // Address fix for a peer behind NAT.
    if (m_Settings.m_bEnableLocalNAT) {
        const eString source = DottedText(sourceIP);
        if (SIPContact* contact = response.GetContact(0)) {
            const bool contactDiffers = source != contact->GetHost() || contact->GetPort() != sourcePort;
            const SIPRecordRoute* rr = response.GetRecordRoutes().GetAt(0);
            const bool routeDiffers = !rr || source != rr->GetHost() || rr->GetPort() != sourcePort;
            if (contactDiffers && routeDiffers) {
                contact->SetReceived(source);
                contact->SetRPort(sourcePort);
            }
        }
    }
    if (status >= 200 && status != 407) m_bAuthenticationRetried = FALSE;

    switch (m_nState) {
    case UA_MAKING_CALL:
    case UA_CALL_ACCEPTED:
    case UA_CALL_ALERTING:
    case UA_CALL_PROGRESSING: {
        if (*m_RemoteParty.GetTag() == '\0' && *response.GetTo().GetTag() != '\0') {
            m_RemoteParty.SetTag(response.GetTo().GetTag());
            m_strRemoteTag = response.GetTo().GetTag();
        }
        if (status == 100) {
            ChangeState(UA_CALL_ACCEPTED);
            ProcessRemoteMessage(response);
            return RaiseEvent(SIP_EV_TRYING);
        }
        if (status == 101) {
            if (m_strRouteInfoHost.GetLength() > 0) return 0;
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
            // A repeated reliable provisional answer is not reported twice.
            const int rseq = response.GetRSeq().GetValue();
            if (rseq != 0) {
                if (rseq == m_nLastRSeqReceived) return 0;
                m_nLastRSeqReceived = rseq;
            }
            ChangeState(status == 183 ? UA_CALL_PROGRESSING : UA_CALL_ALERTING);
            return RaiseEvent(status == 183 ? SIP_EV_PROGRESSING : SIP_EV_ALERTING);
        }
        if (status == 200) {
            if (m_Settings.m_dwMitelDelayConnect > 0) Sleep(m_Settings.m_dwMitelDelayConnect);
            ChangeState(UA_CALL_CONNECTED);
            ProcessRemoteMessage(response);
            SendAck(transaction, FALSE, response, FALSE, 5);
            SetSessionTimerFromMessage(response);
            const int rc = RaiseEvent(SIP_EV_CONNECTED);
            m_nRedirectCount = 0;
            return rc;
        }
        if (status < 400) {
            // A redirection (or another 2xx) ends the call; the upper layer reads the target.
            if (const SIPContact* contact = response.GetContact(0)) {
                m_strRedirectNumber = contact->GetUser();
                m_strRedirectInfo = response.GetIGInfo().m_strValue;
            }
            ClearedWithStatus(m_strRedirectNumber.GetLength() > 0 ? status : 400);
            return RaiseEvent(SIP_EV_CLEARED);
        }
        if ((m_Settings.m_bExRouteInviteTimeout && status == 408) ||
            (m_Settings.m_bExRouteAlertToError &&
             (m_nState == UA_CALL_ALERTING || m_nState == UA_CALL_PROGRESSING) && status != 600 && status != 486 &&
             status != 407 && status != 481 && status != 487))
            TakeRerouteTTL();
        ProcessRemoteMessage(response);
        m_nRedirectCount = 0;
        m_nClearingStatus = (status == 603 && IsListedPhoneModel()) ? 486 : status;
        UpdateRerouteAllowed();
        ChangeState(UA_CALL_CLEARED);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    case UA_CANCELING_CALL:
        if (status == 200) {
            // The INVITE was answered before our CANCEL took effect: take the call and end it.
            ProcessRemoteMessage(response);
            SendAck(transaction, FALSE, response, FALSE, 5);
            return SendBye();
        }
        return 0;
    case UA_CALL_CONNECTED:
        if (status == 200 && transaction && transaction->GetState() == SIP_TS_CONFIRMING)
            return SendAck(transaction, TRUE, response, m_bReinviteAnswerInAck, 5);
        return 0;
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED:
        if (status == 200) {
            ProcessRemoteMessage(response);
            return SendAck(transaction, FALSE, response, FALSE, 5);
        }
        return 0;
    default:
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "Can't process a response to INVITE in state %d", m_nState);
        return 1;
    }
}

int SIPDialog::OnByeResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    if (m_nState == UA_CALL_CLEARED) return 0;
    if (m_nState != UA_CLEARING_CALL) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't process a response to BYE in state %d", m_nState);
        return 1;
    }
    if (status < 200) return 0;  // wait for the final answer or the time-out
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
    m_bRerouteAllowed = (early && s != 600 && s != 486 && s != 407 && s != 481 && s != 487) ? TRUE : FALSE;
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
}

int SIPDialog::OnFunctionCode() {
    {
        CCriticalSectionLock lock(&m_csDialog);
        if (m_nState != UA_CALL_CONNECTING && m_nState != UA_CALL_CONNECTED) return 1;
    }
    RaiseEvent(SIP_EV_FUNCTION_CODE);
    return 0;
}
