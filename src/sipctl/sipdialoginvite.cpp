// SIPDialog: the INVITE that makes a call, both ways. Sent: the initial INVITE of an outgoing
// call, and the same INVITE sent again on the same dialog (after a 305, a 407 challenge, a failed
// or timed-out first route, a proxy that does not answer), with the credentials a proxy asks for.
// Received: a new call offered to the line, or a re-INVITE handed on to its own handling.
#include <algorithm>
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
#include "sipmsg/sipdigest.h"
#include "sipmsg/sipservicecode.h"

using namespace sipctl;

namespace {

// Only ASCII '0' to '9' count, whatever the locale; used for the ANI II prefixes in OnNewInvite.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A Remote-Party-ID of the calling party as the paging extensions send it.
SIPRemotePartyID CallingPartyID(const char* user, const char* name, const char* host, WORD port, const char* privacy) {
    // Screening is set on in every party ID this builds; callers choose only the identity and the
    // privacy value, "full" for an anonymous number and "off" otherwise.
    SIPRemotePartyID rpid;
    rpid.SetUser(user);
    rpid.SetDisplayName(name);
    rpid.SetHost(host);
    rpid.SetPort(port);
    rpid.SetScreen(TRUE);
    rpid.SetParty("calling");
    rpid.SetIdType("subscriber");
    rpid.SetPrivacy(privacy);
    return rpid;
}

}  // namespace

// The dialog must be idle and have both a manager and a line, otherwise 1 is returned. A re-send
// from ResendInvite comes through here as well, so it also needs the idle state at this point.
// Otherwise the result is the INVITE transaction's send result.
int SIPDialog::MakeCall(const char* called, const char* host, WORD port, const char* toUserParam, const char* dialplan,
                        const char* route, const char* calling, int oli, const char* callingName,
                        const char* chargeNumber, const char* assertedUser, const char* assertedName,
                        const char* privateUser, const char* gid, const RTPInfo* localMedia, const char* destHost,
                        WORD destPort, const SIPReplaces* replaces, BOOL keepCallID, const char* trunk,
                        const char* phoneModel, const char* serviceCode, int inviteOption,
                        const SIPHeaderArray<SIPDiversion>* diversions,
                        const SIPHeaderArray<SIPHistoryInfo>* historyInfos, const SIPProxyAuthenticate* challenge,
                        bool calledIsWireForm) {
    // The lock is held across the whole build, the state change and the send, so no other request
    // on this dialog sees a half-built INVITE.
    CCriticalSectionLock lock(&m_csDialog);
    if (m_nState != UA_IDLE || !m_pManager || !m_pLine) return 1;
    // Texts of the upper layer must not be able to add lines or parameters to the request.
    for (const char* text : {called, host, toUserParam, dialplan, route, calling, callingName, chargeNumber,
                             assertedUser, assertedName, privateUser, gid, destHost, trunk, phoneModel, serviceCode}) {
        // Every check runs before any member is written, so a refused call leaves the dialog's
        // data as it was.
        if (!IsSafeSIPText(text)) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: call refused, a text for the INVITE holds a control character", m_wLine);
            return 1;
        }
    }
    // 2. The call's own data. A re-send passes the dialog's own texts back: copies are taken
    // before the members are written.
    const eString callingArg(Text(calling)), callingNameArg(Text(callingName)), assertedUserArg(Text(assertedUser)),
        assertedNameArg(Text(assertedName));
    // These stored values are what ResendInvite reads back to rebuild the same INVITE.
    m_strOutCalling = callingArg;
    m_strOutCallingName = callingNameArg;
    m_nOutOLI = oli;
    m_strOutAssertedUser = assertedUserArg;
    m_strOutAssertedName = assertedNameArg;
    m_bOutWithMedia = localMedia != nullptr;
    m_strTrunkName = Text(trunk);
    m_strPhoneModel = Text(phoneModel);
    // Cleared because m_strPhoneModel has just been replaced.
    m_bModelParsed = FALSE;
    m_strServiceCode = Text(serviceCode);
    m_nInviteOption = inviteOption;
    SIPServiceCode code;
    bool hasCode = false;
    if (m_strServiceCode.GetLength() > 0) {
        eString text(m_strServiceCode);
        // hasCode is true only when a non-empty service code parses with result 0; otherwise code
        // is never consulted below.
        hasCode = code.Parse(text) == 0;
    }
    // 3. Forwarding history, taken over once.
    if (m_Diversions.GetCount() == 0 && diversions && diversions != &m_Diversions) {
        for (int i = 0; i < diversions->GetCount(); ++i) {
            SIPDiversion d = *diversions->GetAt(i);
            d.m_URL.SetHost(m_strLocalIP);
            d.m_URL.SetPort(m_wLocalPort);
            m_Diversions.AddTail(d);
        }
    }
    // Same rule as the diversions: copied once, never from itself, with the local address put in
    // each entry.
    if (m_HistoryInfos.GetCount() == 0 && historyInfos && historyInfos != &m_HistoryInfos) {
        for (int i = 0; i < historyInfos->GetCount(); ++i) {
            SIPHistoryInfo h = *historyInfos->GetAt(i);
            h.m_URL.SetHost(m_strLocalIP);
            h.m_URL.SetPort(m_wLocalPort);
            m_HistoryInfos.AddTail(h);
        }
    }
    // 4.
    const eString callingUser = callingArg.GetLength() > 0 ? EscapeSIPUser(callingArg) : eString("unknown");
    const eString number = callingArg.GetLength() > 0 ? callingArg : eString("unknown");
    // A wire-form called user is already escaped and is used as it stands. Escaping it again would
    // escape its escapes.
    const eString calledUser = calledIsWireForm ? eString(Text(called)) : EscapeSIPUser(called);
    // 5, 6. The INVITE is built where the dialog keeps it rather than built and copied there.
    if (*m_StoredInvite.GetCallID().GetValue() != '\0') m_StoredInvite = SIPMessage(FALSE, SIP_METHOD_INVITE, 0);
    SIPMessage& invite = m_StoredInvite;
    invite.SetMethod(SIP_METHOD_INVITE);
    if (m_bSendUserAgent) invite.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    invite.GetCSeq().SetNumber(NextCSeq());
    invite.GetCSeq().SetMethod(SIP_METHOD_INVITE);
    // 7.
    if (!keepCallID) {
        eString id;
        m_pManager->GenerateCallID(m_wLine, id);
        // With a trunk, a generated ID "abc" becomes "abc.T1" for trunk "T1" before the local IP
        // is attached.
        if (m_strTrunkName.GetLength() > 0) id = id + "." + m_strTrunkName;
        invite.GetCallID().Set(id, m_strLocalIP);
        m_strCallID = invite.GetCallID().GetValue();
        m_bCallIDOwner = TRUE;
    } else {
        // The kept m_strCallID already holds the full printed value, so no host is added to it.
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
    // 9. Local number portability: the routing number goes into the user parameters.
    if (hasCode && code.m_strCode.CompareNoCase("LRN") == 0 && m_Settings.m_strLRN.GetLength() > 0) {
        if (code.m_strRN.GetLength() == 0) {
            if (code.m_strNPDI.GetLength() > 0)
                uri.m_strUserInfoParams = eString("npdi=") + EscapeSIPUser(code.m_strNPDI);
        } else {
            eString pattern(m_Settings.m_strLRN);
            pattern.Replace('&', ';');
            // The +5 skips the five characters of "{LRN}".
            const int at = pattern.Find("{LRN}", 0);
            // The routing number is the upper layer's text: escaped like every user part.
            if (at >= 0) uri.m_strUserInfoParams = pattern.Left(at) + EscapeSIPUser(code.m_strRN) + pattern.Mid(at + 5);
        }
    }
    // 10.
    SIPFrom& from = invite.GetFrom();
    from.SetUser(callingUser);
    from.SetHost(m_strLocalIP);
    from.SetPort(m_wLocalPort);
    from.m_strDisplayName = callingNameArg;
    from.SetTag(GetLocalTag());
    // The toll-free test uses the called text as given, not the escaped user.
    const BOOL tollFree = IsTollFreeNumber(Text(called));
    // Taken together, OLI goes out for a toll-free number when m_bSendOLITF is set, and for any
    // other number when m_bSendOLIDID is set.
    if ((m_Settings.m_bSendOLIDID && m_Settings.m_bSendOLITF) || (tollFree && m_Settings.m_bSendOLITF) ||
        (!tollFree && m_Settings.m_bSendOLIDID))
        from.SetIsupOli(oli);
    // 11.
    if (chargeNumber && *chargeNumber) {
        // An empty charge number adds no Charge-Info header.
        m_strChargeNumber = chargeNumber;
        invite.GetChargeInfo().SetUser(EscapeSIPUser(chargeNumber));
        invite.GetChargeInfo().SetHost(m_strLocalIP);
        invite.GetChargeInfo().SetPort(m_wLocalPort);
    }
    // 13-17.
    if (m_strTrunkName.GetLength() > 0) invite.GetTrunk().SetValue(m_strTrunkName);
    // The source RTP index header is sent only when the manager does not choose the RTP source
    // address per trunk.
    if (!m_pManager->IsRTPSourceIPPerTrunk()) invite.GetSourceRTP().SetValue(eString(m_nSourceRTPIndex));
    if (privateUser && *privateUser) invite.GetHVUser().SetUser(privateUser);
    m_strGID = Text(gid);
    if (m_strGID.GetLength() > 0) invite.GetGID().SetValue(m_strGID);
    // Line counts are taken at build time, so a re-send reports the counts of its own moment.
    invite.GetNumberOfCalls().SetCalls(static_cast<int>(m_pManager->GetLinesInUse()));
    invite.GetNumberOfCalls().SetLines(static_cast<int>(m_pManager->GetNumberOfLines()));
    // Listed phone models get neither P-Asserted-Identity nor Remote-Party-ID from steps 18 and
    // 19; they get the paging extensions instead.
    const bool listed = IsListedPhoneModel();
    // This is an exact comparison: only the lowercase text "anonymous" asks for privacy.
    const bool anonymous = callingArg == "anonymous";
    // 18.
    if (m_Settings.m_bEnableAssertedId && !listed) {
        // Privacy is "id" for an anonymous caller and "none" otherwise.
        SIPPrivateAssertedIdentity& pai = invite.GetAssertedIdentity();
        pai.SetUser(EscapeSIPUser(assertedUserArg));
        pai.SetDisplayName(assertedNameArg);
        pai.SetHost(m_strLocalIP);
        pai.SetPort(m_wLocalPort);
        invite.GetPrivacy().SetText(anonymous ? "id" : "none");
        m_strAssertedUser = assertedUserArg;
        m_strAssertedName = assertedNameArg;
    }
    // 19.
    if (m_Settings.m_bEnableRemotePartyID && !listed) {
        // When both identity settings are on, both headers are sent and both write the same
        // asserted user and name. The RPID-Privacy entry goes to the head of its list, and
        // Proxy-Require asks for privacy support.
        invite.AddRemotePartyID(CallingPartyID(EscapeSIPUser(assertedUserArg), assertedNameArg, m_strLocalIP,
                                               m_wLocalPort, anonymous ? "full" : "off"));
        SIPRPIDPrivacy privacy;
        privacy.SetParty("calling");
        privacy.SetIdType("subscriber");
        privacy.SetPrivacy(anonymous ? "full" : "off");
        invite.GetRPIDPrivacies().AddHead(privacy);
        invite.GetProxyRequire().Set("privacy");
        m_strAssertedUser = assertedUserArg;
        m_strAssertedName = assertedNameArg;
    }
    // 20, 21.
    SIPTo& to = invite.GetTo();
    to.SetUser(calledUser);
    to.SetHost(Text(host));
    to.SetPort(port);
    to.SetTgrp(Text(privateUser));
    // A user parameter of exactly "ip" is not put on the To URI; any other value is.
    if (!toUserParam || std::strcmp(toUserParam, "ip") != 0) to.m_URL.SetUserParam(Text(toUserParam));
    // These are kept for ResendInvite, which reads the dialplan back from the dialog.
    m_strDialplan = Text(dialplan);
    m_strRoute = Text(route);
    m_strPrivateUser = Text(privateUser);
    // 22.
    for (int i = 0; i < m_Diversions.GetCount(); ++i) invite.GetDiversions().AddTail(*m_Diversions.GetAt(i));
    for (int i = 0; i < m_HistoryInfos.GetCount(); ++i) invite.GetHistoryInfos().AddTail(*m_HistoryInfos.GetAt(i));
    // 23, 24, 25.
    SIPContact contact;
    contact.SetUser(callingUser);
    contact.SetHost(m_strLocalIP);
    contact.SetPort(m_wLocalPort);
    invite.AddContact(contact);
    // This has to follow AddContact, because the paging extensions may rewrite Contact 0.
    if (listed) AddPagingExtensions(invite, hasCode ? &code : nullptr, callingNameArg, number);
    invite.GetAllow().SetSend(TRUE);
    // 12. The local party is the From as sent (the paging extensions may have changed it).
    m_LocalParty = invite.GetFrom();
    // The stored Request-URI includes any LRN user parameters set above.
    m_RequestURI = uri;
    m_RemoteParty = invite.GetTo();
    // 26-28.
    if (m_Settings.m_bEnableTelephoneEvent) invite.GetAllowEvents().m_strValue = "telephone-event";
    invite.GetSupported().SetValue(m_strSupported);
    if (m_Settings.m_bEnableSessionTimer) {
        // After a 422 the peer's Min-SE is the least either value may be (RFC 4028 section 7.4).
        invite.GetMinSE().SetSeconds(std::max(m_Settings.m_dwMinSessionTimer, m_dwPeerMinSE));
        invite.GetSessionExpires().SetSeconds(std::max(m_Settings.m_dwDefaultSessionTimer, m_dwPeerMinSE));
        invite.GetSessionExpires().SetRefresher(1);
    }
    // 29.
    if (replaces) invite.GetReplaces() = *replaces;
    // 30.
    AddProxyCredentials(invite, challenge, destHost, destPort);
    // 31.
    eString branch;
    // The branch is made once the request is otherwise complete, then moved into the new Via.
    GenerateBranch(invite, branch, nullptr);
    AddVia(invite, std::move(branch));
    // 32. The offer: the media's first coder alone when it asks for a single coder.
    if (localMedia) {
        // Without local media, the INVITE carries no SDP, and m_bOutWithMedia makes a re-send do
        // the same.
        const RTPInfo media = *localMedia;
        BuildLocalSDP(media, SIPSDP::DIR_NONE, FALSE, false);
        // A single-coder request keeps only the first of the media's coders in the offer.
        if (media.m_dwSingleCoder) m_LocalSDP.SetCodecs(media.m_dwCoders, media.m_dwCoderCount, TRUE);
        m_LocalSDP.m_bTelephoneEvent = media.m_byRFC2833PayloadType != SIPSDP::NO_TELEPHONE_EVENT;
        invite.SetSDP(m_LocalSDP);
    }
    // 33. Answers and requests of this call reach the line by Call-ID and local tag.
    if (!keepCallID) m_pManager->AddCallID(m_strCallID + m_strLocalTag, m_wLine);
    // 34, 35.
    m_strInviteProxy = Text(destHost);
    // The proxy and port the INVITE went to are kept with the dialog.
    m_wInvitePort = destPort;
    // The state moves to making-call before the transaction is created and the INVITE sent.
    ChangeState(UA_MAKING_CALL);
    // 36.
    SIPTransaction* t = m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE);
    if (!t) return 1;
    return t->SendMessage(&invite, destHost, destPort);
}

// Builds the paging-related headers for a phone model on the listed models, choosing by service
// code. With no code, a paging model gets a trunk-call Alert-Info and any other model gets a
// calling Remote-Party-ID. "Paging", "PagingTransfer" and "RingGroup" each get their own headers,
// and any other code adds nothing. The caller text is the calling name, and number is the raw
// calling number, or "unknown" when that was empty.
void SIPDialog::AddPagingExtensions(SIPMessage& invite, const SIPServiceCode* code, const char* caller,
                                    const eString& number) {
    const eString model(GetModel());
    const bool paging = IsPagingPhoneModel();
    const bool polycom = StartsWith(model, "polycom");
    const bool ciscoSpa = StartsWith(model, "cisco_spa");
    // Polycom models get a Remote-Party-ID with no host and port 0; the others get the local
    // address.
    const char* host = polycom ? "" : static_cast<const char*>(m_strLocalIP);
    const WORD port = polycom ? 0 : m_wLocalPort;
    const eString group = code ? code->m_strGroup : eString("");
    // This is a case-sensitive test: a caller name holding "Paging" has the From display name
    // cleared.
    const bool callerPaging = std::strstr(caller, "Paging") != nullptr;
    // The trunk-call Alert-Info uses line and group "0" and the calling number as its caller ID.
    // It is used for paging models with no code and with a "RingGroup" code.
    auto trunkCallAlert = [&]() {
        SIPAlertInfo& alert = invite.GetAlertInfo();
        alert.SetURI("Trunk Call");
        alert.SetLine("0");
        alert.SetGroup("0");
        alert.SetCID(number);
    };
    if (!code) {
        if (paging) {
            trunkCallAlert();
        } else {
            m_strRPIDName = caller;
            m_strRPIDNumber = number;
            invite.AddRemotePartyID(
                CallingPartyID(EscapeSIPUser(number), caller, host, port, number == "anonymous" ? "full" : "off"));
        }
        if (callerPaging) invite.GetFrom().m_strDisplayName = "";
        return;
    }
    if (code->m_strCode.CompareNoCase("Paging") == 0) {
        // Any "Paging" code marks the call as a paging call, whichever model branch follows.
        m_bPagingCall = TRUE;
        if (paging) {
            // On a paging model, From and Contact both become "pagingserver", with the group as
            // From's display name.
            invite.GetFrom().SetUser("pagingserver");
            invite.GetFrom().m_strDisplayName = group;
            if (SIPContact* contact = invite.GetContact(0)) {
                contact->SetUser("pagingserver");
                contact->SetDisplayName("Paging");
            }
        } else if (polycom || ciscoSpa) {
            m_strRPIDName = eString(caller) + " " + number;
            // Example: group "Lobby" gives "Paging Lobby", while a group already holding "Paging"
            // is used as it is.
            m_strRPIDNumber = group.Find("Paging", 0) >= 0 ? group : eString("Paging ") + group;
            invite.AddRemotePartyID(CallingPartyID(EscapeSIPUser(m_strRPIDNumber), m_strRPIDName,
                                                   ciscoSpa ? static_cast<const char*>(m_strLocalIP) : "",
                                                   ciscoSpa ? m_wLocalPort : 0, "off"));
            if (polycom) {
                invite.GetAlertInfo().SetURI("paging");
            } else {
                eString alert;
                // The Cisco SPA models get an auto-answer Alert-Info pointing at our own address
                // and port.
                alert.Format("<sip:%s:%u>;info=alert-autoanswer;delay=0", static_cast<const char*>(m_strLocalIP),
                             m_wLocalPort);
                invite.GetAlertInfo().SetURI(alert);
            }
        }
    } else if (code->m_strCode.CompareNoCase("PagingTransfer") == 0) {
        // A paging transfer names "pagingserver" at our own address as the referrer.
        SIPReferredBy& by = invite.GetReferredBy();
        by.m_URL.SetUser("pagingserver");
        by.m_URL.SetHost(m_strLocalIP);
        by.m_URL.SetPort(m_wLocalPort);
    } else if (code->m_strCode.CompareNoCase("RingGroup") == 0) {
        if (paging) {
            invite.GetICDInfo().SetGroup("0");
            invite.GetICDInfo().SetName(group);
            trunkCallAlert();
            if (callerPaging) invite.GetFrom().m_strDisplayName = "";
        } else {
            // Example: caller "Desk 4" and group "Sales" give "Desk 4 to Sales". An empty caller
            // gives just the group, and an empty group gives just the caller.
            if (*caller == '\0')
                m_strRPIDName = group;
            else if (group.GetLength() > 0)
                m_strRPIDName = eString(caller) + " to " + group;
            else
                m_strRPIDName = caller;
            m_strRPIDNumber = number;
            invite.AddRemotePartyID(CallingPartyID(EscapeSIPUser(number), m_strRPIDName, host, port, "off"));
        }
    }
}

// Proxy credentials are written into the request's Proxy-Authorization header.
bool SIPDialog::AddProxyCredentials(SIPMessage& request, const SIPProxyAuthenticate* challenge, const char* destHost,
                                    WORD destPort) {
    return AddCredentials(request, request.GetProxyAuthorization(), challenge, destHost, destPort);
}

// Returns false without a manager, and also when no challenge was given and either the proxy check
// or the register nonce and realm rule it out. A challenge with an empty nonce is handled as no
// challenge.
bool SIPDialog::AddCredentials(SIPMessage& request, CSIPCredentials& credentials, const CSIPChallenge* challenge,
                               const char* destHost, WORD destPort) {
    if (!m_pManager) return false;
    eString nonce, realm, opaque;
    bool withOpaque = false;  // the opaque parameter goes back only when the challenge had one
    if (challenge && *challenge->GetNonce()) {
        nonce = challenge->GetNonce();
        realm = challenge->GetRealm();
        opaque = challenge->GetOpaque();
        withOpaque = challenge->HasOpaque() != 0;
    } else {
        // Credentials nobody asked for go only to the trunk's own proxies: anyone else would
        // learn a response computed from the trunk's password.
        if (m_pManager->IsProxyDown(destHost, destPort, m_strTrunkName) > 1) return false;
        // Unasked credentials reuse the nonce and realm from the register challenge; if either is
        // empty, none are added.
        m_pManager->GetRegisterChallenge(nonce, realm);
        if (nonce.GetLength() == 0 || realm.GetLength() == 0) return false;
    }
    // The digest's uri is the Request-URI exactly as it is printed.
    char printed[256];
    char* cursor = printed;
    // Print gets one byte less than the buffer, so the terminating zero written after it has room.
    unsigned room = sizeof printed - 1;
    request.GetRequestURI().Print(&cursor, &room);
    *cursor = '\0';
    const eString user = m_pManager->GetTrunkUserName(m_strTrunkName);
    const eString password = m_pManager->GetTrunkPassword(m_strTrunkName);
    SIPDigest digest;
    // The digest and the uri parameter use the same printed text, so what the server recomputes
    // matches.
    digest.Compute(request.GetMethod(), password, user, nonce, realm, eString(printed));
    credentials.SetRealm(realm);
    credentials.SetUserName(user);
    credentials.SetNonce(nonce);
    // The register-challenge path never sends an opaque.
    credentials.SetOpaque(withOpaque ? static_cast<const char*>(opaque) : nullptr);
    credentials.SetResponse(digest.GetResponse());
    credentials.SetURI(printed);
    return true;
}

// Sends the INVITE again on the same dialog: the Call-ID is kept and the stored caller data is
// reused. Only the called party, the route and the destination come from the caller. A cleared
// call returns 1.
int SIPDialog::ResendInvite(const char* calledUser, const char* host, WORD port, const char* toUserParam,
                            const char* route, const char* destHost, WORD destPort, const SIPReplaces* replaces,
                            const SIPProxyAuthenticate* challenge) {
    // A call the upper layer has been told is cleared is not placed again.
    if (m_nState == UA_CALL_CLEARED) return 1;
    // Everything the re-send needs is copied before the reset and MakeCall write the members.
    const eString called(Text(calledUser)), uriHost(Text(host)), userParam(Text(toUserParam)), routeText(Text(route)),
        dest(Text(destHost));
    // These copies are needed because MakeCall overwrites the very members it would otherwise be
    // reading.
    const eString dialplan(m_strDialplan), calling(m_strOutCalling), callingName(m_strOutCallingName),
        charge(m_strChargeNumber), assertedUser(m_strOutAssertedUser), assertedName(m_strOutAssertedName),
        privateUser(m_strPrivateUser), gid(m_strGID), trunk(m_strTrunkName), phoneModel(m_strPhoneModel),
        serviceCode(m_strServiceCode);
    const int oli = m_nOutOLI;
    const int option = m_nInviteOption;
    const BOOL withMedia = m_bOutWithMedia;
    const RTPInfo media = m_LocalMedia;
    SIPReplaces replacesCopy;
    // A Replaces with an empty Call-ID is handled as no Replaces.
    const bool hasReplaces = replaces && *replaces->GetCallID();
    if (hasReplaces) replacesCopy = *replaces;
    SIPProxyAuthenticate challengeCopy;
    if (challenge) challengeCopy = *challenge;
    Reset(TRUE);
    // A challenge is answered once: a second one in a row ends the call.
    if (challenge) m_bAuthenticationRetried = TRUE;
    // The dialog's own lists are passed, so MakeCall's copy step skips them and the INVITE carries
    // them as they already are. The called user is passed as wire form because it is taken as
    // already escaped.
    return MakeCall(called, uriHost, port, userParam, dialplan, routeText, calling, oli, callingName, charge,
                    assertedUser, assertedName, privateUser, gid, withMedia ? &media : nullptr, dest, destPort,
                    hasReplaces ? &replacesCopy : nullptr, TRUE, trunk, phoneModel, serviceCode, option, &m_Diversions,
                    &m_HistoryInfos, challenge ? &challengeCopy : nullptr, true);
}

// Handles an incoming INVITE by state. When idle, it is a new call once the session interval and
// the offer pass. In connecting or connected, it is a re-INVITE. In any other state it gets a 405.
int SIPDialog::OnInvite(SIPMessage& request, SIPTransaction* t, const char* text, int length, DWORD sourceIP,
                        WORD sourcePort) {
    const bool idle = m_nState == UA_IDLE;
    // A refused session interval ends a new call with status 422; an established call carries on
    // unchanged.
    if (RefuseSmallSessionInterval(request, t)) {
        if (!idle) return 0;
        m_nClearingStatus = 422;
        return RaiseEvent(SIP_EV_CLEARED);
    }
    if (idle) {
        if (CarriesSDP(request) && !IsUsableSDP(request.GetSDP())) {
            // A new call with an unusable offer is refused and reported to the upper layer as
            // cleared with 488.
            RefuseUnusableOffer(request, t, text, length);
            m_nClearingStatus = 488;
            return RaiseEvent(SIP_EV_CLEARED);
        }
        return OnNewInvite(request, text, length, sourceIP, sourcePort);
    }
    // Any state other than idle, connecting or connected gets a 405 and raises an alarm.
    if (m_nState != UA_CALL_CONNECTED && m_nState != UA_CALL_CONNECTING) {
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "INVITE received in wrong state=%d. Response=405", m_nState);
        Alarm(kAlarmProtocol, m_strCallID, "INVITE received in wrong state");
        PlainAnswer(t, 405, TRUE);
        return 0;
    }
    // A re-INVITE. RFC 3261 section 14.2: one offer at a time per dialog.
    if (m_bInviteOpen) return t->SendResponse(491, GetLocalTag());
    // An unusable re-offer is refused and the call stays as it was.
    if (CarriesSDP(request) && !IsUsableSDP(request.GetSDP())) return RefuseUnusableOffer(request, t, text, length);
    // Until m_bInviteOpen is cleared, any further re-INVITE gets a 491.
    m_bInviteOpen = TRUE;
    m_dwReinviteTick = GetTickCount();
    m_bReinviteTickSet = TRUE;
    // The stored INVITE becomes this re-INVITE, and later answers are built from it.
    m_StoredInvite = request;
    const BOOL changed = ProcessRemoteMessage(request);
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    // End-to-end handling takes priority over the change check.
    if (UsesE2ECN())
        return RaiseEvent(m_bDelayedOffer && UsesE2ECNNoSDP() ? SIP_EV_E2E_REINVITE_NOSDP : SIP_EV_E2E_REINVITE);
    if (changed) return RaiseEvent(m_bDelayedOffer ? SIP_EV_REINVITE_DELAYED_OFFER : SIP_EV_REINVITE);
    // Nothing new (a session refresh, or the same offer again): answered here.
    const RTPInfo media = m_LocalMedia;
    // The current local media is answered again unchanged.
    return AcceptMedia(&media, nullptr, 5);
}

int SIPDialog::OnNewInvite(SIPMessage& request, const char* /*text*/, int /*length*/, DWORD sourceIP, WORD sourcePort) {
    // a, b.
    m_StoredInvite = request;
    // An absent or empty source RTP header gives index 0.
    m_strTrunkName = request.GetTrunk().GetValue();
    const char* sourceRTP = request.GetSourceRTP().GetValue();
    m_nSourceRTPIndex = (sourceRTP && *sourceRTP) ? eString(sourceRTP).ToInt() : 0;
    // c, d.
    ProcessRemoteMessage(request);
    // The local party comes from To and the remote party, with its tag, from From.
    m_LocalParty.m_URL = request.GetTo().m_URL;
    m_LocalParty.m_strDisplayName = request.GetTo().m_strDisplayName;
    m_RemoteParty.m_URL = request.GetFrom().m_URL;
    m_RemoteParty.m_strDisplayName = request.GetFrom().m_strDisplayName;
    m_RemoteParty.SetTag(request.GetFrom().GetTag());
    m_strRemoteTag = request.GetFrom().GetTag();
    m_RequestURI = request.GetRequestURI();
    // e. Who calls: the asserted identity, else the preferred one where it is trusted, else the
    // calling Remote-Party-IDs (the last one wins).
    m_bPrivacy = FALSE;
    SIPPrivacy& privacy = request.GetPrivacy();
    // "id" is matched in three spellings only: "id", "Id" and "ID".
    const bool privacyId = privacy.Contains("id") || privacy.Contains("Id") || privacy.Contains("ID");
    if (request.GetAssertedIdentity().IsPresent()) {
        m_strCallingUser = request.GetAssertedIdentity().GetUser();
        m_strCallingName = request.GetAssertedIdentity().GetDisplayName();
        m_bPrivacy = privacyId ? TRUE : FALSE;
    } else if (request.GetRemotePartyIDs().GetCount() == 0) {
        // The preferred identity counts only when the setting or m_bRxPrfId allows it. If it is
        // absent or not allowed, the calling user is not set here.
        if ((m_Settings.m_bReceivePreferredIdentity || m_bRxPrfId) && request.GetPreferredIdentity().IsPresent()) {
            m_strCallingUser = request.GetPreferredIdentity().GetUser();
            m_strCallingName = request.GetPreferredIdentity().GetDisplayName();
            m_bPrivacy = privacyId ? TRUE : FALSE;
        }
    } else {
        // Only entries with no party or party "calling" count, and the last one wins. Privacy,
        // once set by any counted entry, stays set.
        for (int i = 0; i < request.GetRemotePartyIDs().GetCount(); ++i) {
            const SIPRemotePartyID* rpid = request.GetRemotePartyIDs().GetAt(i);
            if (!rpid) continue;
            const eString party(rpid->GetParty());
            if (party.GetLength() != 0 && party != "calling") continue;
            m_strCallingUser = rpid->GetUser();
            m_strCallingName = rpid->GetDisplayName();
            const eString p(rpid->GetPrivacy());
            if (p == "full" || p == "uri" || p == "name") m_bPrivacy = TRUE;
        }
    }
    // f. ANI II digits: a "*" or a two-digit "NN*" prefix of the called number.
    m_nANI2Digits = 0;
    // Example: To user "61*4000" gives 61. A Request-URI user "61*4000" also gives 61 and becomes
    // "4000", while "*4000" gives 0 and becomes "4000". The Request-URI result replaces the To
    // result.
    if (m_Settings.m_bEnableANI2Digit) {
        const eString to(m_LocalParty.GetUser());
        if (to.GetLength() > 2 && IsDigit(to.GetAt(0)) && IsDigit(to.GetAt(1)) && to.GetAt(2) == '*')
            m_nANI2Digits = (to.GetAt(0) - '0') * 10 + (to.GetAt(1) - '0');
        const eString user(m_RequestURI.GetUser());
        if (user.GetLength() > 0 && user.GetAt(0) == '*') {
            m_nANI2Digits = 0;
            m_RequestURI.SetUser(user.Mid(1));
        } else if (user.GetLength() > 2 && IsDigit(user.GetAt(0)) && IsDigit(user.GetAt(1)) && user.GetAt(2) == '*') {
            m_nANI2Digits = (user.GetAt(0) - '0') * 10 + (user.GetAt(1) - '0');
            m_RequestURI.SetUser(user.Mid(3));
        }
    }
    // A From OLI, when enabled and present (not -1), replaces both prefix results.
    if (m_Settings.m_bEnableFromOLI && m_RemoteParty.m_URL.GetIsupOli() != -1)
        m_nANI2Digits = m_RemoteParty.m_URL.GetIsupOli();
    // g.
    if (std::strcmp(request.GetReferredBy().m_URL.GetUser(), "pagingserver") == 0)
        m_strServiceCode = "event=PagingTransfer";
    // h.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    // The CSeq is kept so later requests from the peer can be checked against it.
    m_bRemoteCSeqTaken = TRUE;
    m_strCallID = request.GetCallID().GetValue();
    m_strReceivedDialplan = request.GetRequestURI().m_strDialplan;
    // The source address and port are kept as the packet's origin, not as any address inside the
    // message.
    m_strSourceAddress = DottedText(sourceIP);
    m_wSourcePort = sourcePort;
    GetLocalTag();
    // The offer time is recorded just before the call is offered to the line.
    m_dwOfferTick = GetTickCount();
    // i. The transaction has sent "100 Trying"; the line controller answers.
    ChangeState(UA_CALL_OFFERED);
    return RaiseEvent(SIP_EV_CALL_OFFERED);
}
