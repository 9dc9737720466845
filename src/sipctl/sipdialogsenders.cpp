// SIPDialog: the requests the dialog sends on its own: the initial INVITE, the ACK of a 2xx, and
// the clearing requests BYE and CANCEL.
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

namespace {

const char* Text(const char* text) { return text ? text : ""; }

}  // namespace

int SIPDialog::MakeCall(const char* called, const char* host, WORD port, const char* toUserParam, const char* dialplan,
                        const char* route, const char* calling, int oli, const char* callingName,
                        const char* chargeNumber, const char* assertedUser, const char* assertedName,
                        const char* privateUser, const char* gid, const RTPInfo* localMedia, const char* destHost,
                        WORD destPort, const SIPReplaces* replaces, BOOL keepCallID, const char* trunk,
                        const char* phoneModel, const char* serviceCode, int inviteOption,
                        const SIPHeaderArray<SIPDiversion>* diversions,
                        const SIPHeaderArray<SIPHistoryInfo>* historyInfos, const SIPProxyAuthenticate* /*challenge*/,
                        bool calledIsWireForm) {
    CCriticalSectionLock lock(&m_csDialog);
    if (m_nState != UA_IDLE || !m_pManager || !m_pLine) return 1;
    // Texts of the upper layer must not be able to add lines or parameters to the request.
    for (const char* text : {called, host, toUserParam, dialplan, route, calling, callingName, chargeNumber,
                             assertedUser, assertedName, privateUser, gid, destHost, trunk, phoneModel, serviceCode}) {
        if (!IsSafeSIPText(text)) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: call refused, a text for the INVITE holds a control character", m_wLine);
            return 1;
        }
    }
    // 2. The call's own data.
    m_strTrunkName = Text(trunk);
    if (phoneModel != m_strPhoneModel.operator const char*()) m_strPhoneModel = Text(phoneModel);
    m_bModelParsed = FALSE;
    m_strServiceCode = Text(serviceCode);
    m_nInviteOption = inviteOption;
    // 3. Forwarding history, taken over once.
    if (m_Diversions.GetCount() == 0 && diversions && diversions != &m_Diversions) {
        for (int i = 0; i < diversions->GetCount(); ++i) {
            SIPDiversion d = *diversions->GetAt(i);
            d.m_URL.SetHost(m_strLocalIP);
            d.m_URL.SetPort(m_wLocalPort);
            m_Diversions.AddTail(d);
        }
    }
    if (m_HistoryInfos.GetCount() == 0 && historyInfos && historyInfos != &m_HistoryInfos) {
        for (int i = 0; i < historyInfos->GetCount(); ++i) {
            SIPHistoryInfo h = *historyInfos->GetAt(i);
            h.m_URL.SetHost(m_strLocalIP);
            h.m_URL.SetPort(m_wLocalPort);
            m_HistoryInfos.AddTail(h);
        }
    }
    // 4.
    const eString callingUser = (calling && *calling) ? EscapeSIPUser(calling) : eString("unknown");
    const eString calledUser = calledIsWireForm ? eString(Text(called)) : EscapeSIPUser(called);
    // 5, 6.
    SIPMessage invite(FALSE, SIP_METHOD_INVITE, 0);
    if (m_bSendUserAgent) invite.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    invite.GetCSeq().SetNumber(NextCSeq());
    invite.GetCSeq().SetMethod(SIP_METHOD_INVITE);
    // 7.
    if (!keepCallID) {
        eString id;
        m_pManager->GenerateCallID(m_wLine, id);
        if (m_strTrunkName.GetLength() > 0) id = id + "." + m_strTrunkName;
        invite.GetCallID().Set(id, m_strLocalIP);
        m_strCallID = invite.GetCallID().GetValue();
    } else {
        invite.GetCallID().Set(m_strCallID, nullptr);
    }
    // 8.
    SIPURL& uri = invite.GetRequestURI();
    uri.SetUser(calledUser);
    uri.SetHost(Text(host));
    uri.SetPort(port);
    uri.SetDialplan(Text(dialplan));
    uri.SetRoute(Text(route));
    uri.SetTgrp(Text(privateUser));
    uri.SetLastDevice(m_strRouteInfoDevice);
    // 10.
    SIPFrom& from = invite.GetFrom();
    from.SetUser(callingUser);
    from.SetHost(m_strLocalIP);
    from.SetPort(m_wLocalPort);
    from.m_strDisplayName = Text(callingName);
    from.SetTag(GetLocalTag());
    const BOOL tollFree = IsTollFreeNumber(Text(called));
    if ((m_Settings.m_bSendOLIDID && m_Settings.m_bSendOLITF) || (tollFree && m_Settings.m_bSendOLITF) ||
        (!tollFree && m_Settings.m_bSendOLIDID))
        from.SetIsupOli(oli);
    // 11.
    if (chargeNumber && *chargeNumber) {
        m_strChargeNumber = chargeNumber;
        invite.GetChargeInfo().SetUser(EscapeSIPUser(chargeNumber));
        invite.GetChargeInfo().SetHost(m_strLocalIP);
        invite.GetChargeInfo().SetPort(m_wLocalPort);
    }
    // 12.
    m_LocalParty = from;
    m_RequestURI = uri;
    // 13-17.
    if (m_strTrunkName.GetLength() > 0) invite.GetTrunk().SetValue(m_strTrunkName);
    if (!m_pManager->IsRTPSourceIPPerTrunk()) invite.GetSourceRTP().SetValue(eString(m_nSourceRTPIndex));
    if (privateUser && *privateUser) invite.GetHVUser().SetUser(privateUser);
    m_strGID = Text(gid);
    if (m_strGID.GetLength() > 0) invite.GetGID().SetValue(m_strGID);
    invite.GetNumberOfCalls().SetCalls(static_cast<int>(m_pManager->GetLinesInUse()));
    invite.GetNumberOfCalls().SetLines(static_cast<int>(m_pManager->GetNumberOfLines()));
    const bool listed = IsListedPhoneModel();
    const bool anonymous = calling && std::strcmp(calling, "anonymous") == 0;
    // 18.
    if (m_Settings.m_bEnableAssertedId && !listed) {
        SIPPrivateAssertedIdentity& pai = invite.GetAssertedIdentity();
        pai.SetUser(EscapeSIPUser(assertedUser));
        pai.SetDisplayName(Text(assertedName));
        pai.SetHost(m_strLocalIP);
        pai.SetPort(m_wLocalPort);
        invite.GetPrivacy().SetText(anonymous ? "id" : "none");
        m_strAssertedUser = Text(assertedUser);
        m_strAssertedName = Text(assertedName);
    }
    // 19.
    if (m_Settings.m_bEnableRemotePartyID && !listed) {
        SIPRemotePartyID rpid;
        rpid.SetUser(EscapeSIPUser(assertedUser));
        rpid.SetDisplayName(Text(assertedName));
        rpid.SetHost(m_strLocalIP);
        rpid.SetPort(m_wLocalPort);
        rpid.SetScreen(TRUE);
        rpid.SetParty("calling");
        rpid.SetIdType("subscriber");
        rpid.SetPrivacy(anonymous ? "full" : "off");
        invite.AddRemotePartyID(rpid);
        SIPRPIDPrivacy privacy;
        privacy.SetParty("calling");
        privacy.SetIdType("subscriber");
        privacy.SetPrivacy(anonymous ? "full" : "off");
        invite.GetRPIDPrivacies().AddHead(privacy);
        invite.GetProxyRequire().Set("privacy");
        m_strAssertedUser = Text(assertedUser);
        m_strAssertedName = Text(assertedName);
    }
    // 20, 21.
    SIPTo& to = invite.GetTo();
    to.SetUser(calledUser);
    to.SetHost(Text(host));
    to.SetPort(port);
    to.SetTgrp(Text(privateUser));
    if (!toUserParam || std::strcmp(toUserParam, "ip") != 0) to.m_URL.SetUserParam(Text(toUserParam));
    m_strDialplan = Text(dialplan);
    m_strRoute = Text(route);
    m_strPrivateUser = Text(privateUser);
    m_RemoteParty = to;
    // 22.
    for (int i = 0; i < m_Diversions.GetCount(); ++i) invite.GetDiversions().AddTail(*m_Diversions.GetAt(i));
    for (int i = 0; i < m_HistoryInfos.GetCount(); ++i) invite.GetHistoryInfos().AddTail(*m_HistoryInfos.GetAt(i));
    // 23, 25.
    SIPContact contact;
    contact.SetUser(callingUser);
    contact.SetHost(m_strLocalIP);
    contact.SetPort(m_wLocalPort);
    invite.AddContact(contact);
    invite.GetAllow().SetSend(TRUE);
    // 26-28.
    if (m_Settings.m_bEnableTelephoneEvent) invite.GetAllowEvents().m_strValue = "telephone-event";
    invite.GetSupported().SetValue(m_strSupported);
    if (m_Settings.m_bEnableSessionTimer) {
        invite.GetMinSE().SetSeconds(m_Settings.m_dwMinSessionTimer);
        invite.GetSessionExpires().SetSeconds(m_Settings.m_dwDefaultSessionTimer);
        invite.GetSessionExpires().SetRefresher(1);
    }
    // 29.
    if (replaces) invite.GetReplaces() = *replaces;
    // 31.
    eString branch;
    GenerateBranch(invite, branch, nullptr);
    AddVia(invite, branch);
    // 32. The offer.
    if (localMedia) {
        m_LocalSDP.m_strSessionName = "SIP Call";
        m_LocalSDP.m_strOwnerUser = m_LocalParty.GetUser();
        m_LocalSDP.m_dwOwnerSessionID = static_cast<DWORD>(GetSDPSessionID());
        m_LocalSDP.m_dwOwnerVersion = static_cast<DWORD>(NextSDPVersion());
        m_LocalSDP.m_strOwnerAddress = localMedia->m_szIPAddress;
        m_LocalSDP.m_strConnectionAddress = localMedia->m_szIPAddress;
        m_LocalSDP.m_wAudioPort = localMedia->m_wRTPPort;
        const BOOL firstOnly = localMedia->m_dwSingleCoder ? TRUE : (m_Settings.m_bSendOneCoderToSIP ? TRUE : FALSE);
        m_LocalSDP.SetCodecs(localMedia->m_dwCoders, localMedia->m_dwCoderCount, firstOnly);
        m_LocalSDP.m_wT38Port = localMedia->m_wT38Port;
        m_LocalSDP.m_byRFC2833PayloadType = localMedia->m_byRFC2833PayloadType;
        m_LocalSDP.m_bTelephoneEvent = localMedia->m_byRFC2833PayloadType != SIPSDP::NO_TELEPHONE_EVENT;
        m_LocalSDP.m_bT38 = FALSE;
        m_LocalSDP.m_bAnnexB = m_bSilence;
        m_LocalSDP.m_nDirection = SIPSDP::DIR_NONE;
        m_bLocalSDPBuilt = TRUE;
        invite.SetSDP(m_LocalSDP);
        m_LocalMedia = *localMedia;
    }
    // 33. Answers and requests of this call reach the line by Call-ID and local tag.
    if (!keepCallID) m_pManager->AddCallID(m_strCallID + m_strLocalTag, m_wLine);
    // 34, 35.
    m_strInviteProxy = Text(destHost);
    m_wInvitePort = destPort;
    m_StoredInvite = invite;
    ChangeState(UA_MAKING_CALL);
    // 36.
    SIPTransaction* t = m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE);
    if (!t) return 1;
    return t->SendMessage(&invite, destHost, destPort);
}

int SIPDialog::SendAck(SIPTransaction* inviteTransaction, BOOL keepBranch, const SIPMessage& cseqSource,
                       BOOL withSDP, int direction) {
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
    eString host;
    WORD port = 0;
    if (*m_RemoteTarget.m_URL.GetHost() == '\0') {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't send ACK, remote contact not found");
        Alarm(kAlarmProtocol, m_strCallID, "Can't send ACK, remote contact not found");
        return 1;
    }
    if (!keepBranch) GenerateBranch(ack, m_strAckBranch, nullptr);
    AddVia(ack, m_strAckBranch);
    RouteRequest(ack, host, &port);
    if (!inviteTransaction) return 1;
    return inviteTransaction->SendMessage(&ack, host, port);
}

int SIPDialog::ClearCall(BYTE cause, int status) {
    CCriticalSectionLock lock(&m_csDialog);
    switch (m_nState) {
    case UA_IDLE:
        return 0;
    case UA_MAKING_CALL:
        // Nothing was heard from the peer yet: RFC 3261 forbids a CANCEL before a provisional
        // answer, so the call just ends here.
        ClearedWithStatus(200);
        RaiseEvent(SIP_EV_CLEARED);
        return 0;
    case UA_CALL_ACCEPTED:
    case UA_CALL_ALERTING:
    case UA_CALL_PROGRESSING:
        return SendCancel(TRUE);
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED:
        return 0;
    case UA_CALL_OFFERED: {
        int answer = status;
        if (answer == 0 && m_pManager) answer = m_pManager->GetSIPStatusForPRICause(m_Settings.m_dwPRIToSIPTableIndex, cause);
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
    case UA_CALL_CONNECTED:
        return SendBye();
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
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't send BYE, remote contact not found");
        Alarm(kAlarmProtocol, m_strCallID, "Can't send BYE, remote contact not found");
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
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t) return 1;
    return t->SendMessage(&bye, host, port);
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
    cancel.SetRequestURI(m_StoredInvite.GetRequestURI());
    if (m_strRouteInfoHost.GetLength() == 0) {
        cancel.GetRequestURI().SetRoute(m_strRouteInfoHost);
        cancel.GetRequestURI().SetProxy(m_strRouteInfoProxy);
    }
    if (m_strTrunkName.GetLength() > 0) cancel.GetTrunk().SetValue(m_strTrunkName);
    cancel.GetHVUser().SetUser(m_StoredInvite.GetHVUser().GetUser());
    if (m_pManager) {
        cancel.GetNumberOfCalls().SetCalls(static_cast<int>(m_pManager->GetLinesInUse()));
        cancel.GetNumberOfCalls().SetLines(static_cast<int>(m_pManager->GetNumberOfLines()));
    }
    const SIPURL& uri = cancel.GetRequestURI();
    const eString host = *uri.GetMaddr() ? uri.GetMaddr() : uri.GetHost();
    const WORD port = uri.GetPort();
    if (enterCanceling) ChangeState(UA_CANCELING_CALL);
    SIPTransaction* t = m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t) return 1;
    return t->SendMessage(&cancel, host, port);
}
