// SIPDialog: what the line controller answers. An offered call is answered step by step (100,
// 180 or 183, the 200 that connects it); a media offer inside the call (re-INVITE, UPDATE, an
// early UPDATE) is accepted or refused; every 200 to an INVITE-type request first negotiates the
// session timer (RFC 4028), which may turn it into a 422. Also the small dialog queries behind the
// line's accessors.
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
#include "sipmsg/sipservicecode.h"

using namespace sipctl;

namespace {

// A service code given by the upper layer; FALSE when there is none or it does not parse.
bool ParseServiceCode(const char* text, SIPServiceCode& code) {
    // Null or empty text counts as no code without calling Parse, and any nonzero Parse result
    // counts as unparsable, so callers skip the service-code branch in both cases.
    if (!text || !*text) return false;
    eString rest(text);
    return code.Parse(rest) == 0;
}

// Compares only as many characters as the prefix holds, so the text matches when it begins with
// the prefix. An empty prefix matches any text, and text must not be null.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Only media whose coder list is exactly one T.38 payload counts. Its result is passed as the
// third argument of BuildLocalSDP when the local SDP is rebuilt.
bool IsT38Only(const RTPInfo& media) { return media.m_dwCoderCount == 1 && media.m_dwCoders[0] == SIPSDP::T38_PAYLOAD; }

}  // namespace

// Returns -1 when the state is in the accepted list, and callers go on only when the result is
// negative. It returns 0 while a call is being cancelled or cleared, so the request quietly
// succeeds without sending anything. It returns 1 when idle, or in any other state after a
// warning. Example: ConnectCall in UA_CLEARING_CALL returns 0 and sends no 200.
int SIPDialog::AnsweringStateResult(const char* invalidText, std::initializer_list<int> accepted) {
    for (int state : accepted)
        if (m_nState == state) return -1;
    switch (m_nState) {
    case UA_IDLE: return 1;
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED: return 0;
    default:
        // The state number is formatted into the caller's %d text.
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, invalidText, m_nState);
        return 1;
    }
}

// The local SDP is built at most once here: once it exists, later media is ignored. Null media and
// media with an empty IP address are also ignored.
void SIPDialog::TakeAnswerMedia(const RTPInfo* media, bool needCoders) {
    if (m_bLocalSDPBuilt || !media || media->m_szIPAddress[0] == '\0') return;
    // 255 alone stands for "no coder yet": such media can carry no answer.
    if (needCoders && (media->m_dwCoderCount == 0 || (media->m_dwCoderCount == 1 && media->m_dwCoders[0] == 255)))
        return;
    // The provisional answers pass needCoders true, so a coder list that is empty or holds only
    // 255 builds nothing. ConnectCall passes false and accepts any media with an address.
    BuildLocalSDP(*media, SIPSDP::DIR_NONE, FALSE, true);
}

SIPRemotePartyID SIPDialog::AnswerPartyID() {
    // A model matching the checked prefix gets an empty host and port 0 in the Remote-Party-ID.
    // Other models get the local IP and port.
    const bool polycom = StartsWith(GetModel(), "polycom");
    SIPRemotePartyID rpid;
    rpid.SetUser(EscapeSIPUser(m_strRPIDNumber));
    rpid.SetDisplayName(m_strRPIDName);
    rpid.SetHost(polycom ? "" : static_cast<const char*>(m_strLocalIP));
    rpid.SetPort(polycom ? 0 : m_wLocalPort);
    rpid.SetScreen(TRUE);
    rpid.SetParty("calling");
    rpid.SetIdType("subscriber");
    // Privacy is "full" only when the stored number equals "anonymous"; any other number,
    // including an empty one, gives "off".
    rpid.SetPrivacy(m_strRPIDNumber == "anonymous" ? "full" : "off");
    return rpid;
}

int SIPDialog::SendSessionIntervalTooSmall(SIPTransaction* t) {
    // The in-use and total line counts go into every answer and are 0 when there is no manager.
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    // The 422 passes the configured minimum session timer in the slot where the 200 answers pass
    // 0, and it carries no SDP.
    return t->SendResponse(422, GetLocalTag(), nullptr, nullptr, nullptr, TRUE,
                           m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, m_strSupported, 0, 0,
                           m_Settings.m_dwMinSessionTimer, nullptr, nullptr, nullptr, nullptr, m_strGID, m_strTrunkName,
                           nullptr, calls, lines);
}

// Both outputs start at 0, so the answer carries no negotiated values unless the peer supports
// timers. TRUE comes back only when the offered interval is below the configured minimum, and
// every caller then sends a 422 instead of its answer.
BOOL SIPDialog::NegotiateSessionTimer(DWORD* sessionExpires, int* refresher) {
    *sessionExpires = 0;
    *refresher = 0;
    SIPMessage& request = m_StoredInvite;
    // Negotiation needs both the local setting and "timer" in the stored INVITE's Supported
    // header.
    if (m_Settings.m_bEnableSessionTimer && request.GetSupported().Contains("timer")) {
        const DWORD offered = request.GetSessionExpires().GetSeconds();
        // The answer's interval starts from the configured default, not from the offer. The offer
        // only decides the 422, and Min-SE can only raise the interval. Example: default 1800,
        // offer 900, Min-SE 3600 gives 3600. A minimum of 90 with an offer of 60 returns TRUE.
        DWORD interval = m_Settings.m_dwDefaultSessionTimer;
        // A refresher value of 2 makes this side refresh, and it is the value used when the peer
        // sent no Session-Expires.
        int who = 2;
        if (offered != 0) {
            if (offered < m_Settings.m_dwMinSessionTimer) return TRUE;
            const DWORD minSE = request.GetMinSE().GetSeconds();
            if (minSE > interval) interval = minSE;
            who = request.GetSessionExpires().GetRefresher();
            // When the peer names no refresher, this side keeps the refresher role only if its
            // timer is already running with that role. Otherwise the peer refreshes.
            if (who == 0) who = (m_bSessionTimerActive && m_bSessionRefresher) ? 2 : 1;
        }
        *sessionExpires = interval;
        *refresher = who;
        // This side answers the request: it refreshes when the refresher is the UAS.
        StartSessionTimer(interval, who == 2 ? TRUE : FALSE);
        return FALSE;
    }
    // Without peer support, a timer can still run locally with the default interval and this side
    // refreshing, while both outputs stay 0.
    if (m_Settings.m_bActivateSessionTimerForAll) {
        StartSessionTimer(m_Settings.m_dwDefaultSessionTimer, TRUE);
    } else {
        m_bSessionTimerActive = FALSE;
        m_bSessionRefresher = FALSE;
    }
    return FALSE;
}

int SIPDialog::SendOkWithSession(SIPTransaction* t, const SIPContact& contact, SIPMessage& answer, DWORD interval,
                                 int refresher) {
    // When m_bDazuraVuvevPeer is set, the gateway User-Agent is left out and two other values are
    // passed in its place.
    const bool quintum = m_bDazuraVuvevPeer != FALSE;
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    // The 200 always carries m_LocalSDP, so every caller checks m_bLocalSDPBuilt first.
    return t->SendResponse(200, GetLocalTag(), &contact, &m_LocalSDP, nullptr, TRUE,
                           (!quintum && m_bSendUserAgent) ? GetSIPGatewayUserAgent() : nullptr, 0, m_strSupported,
                           interval, refresher, 0, nullptr, nullptr, quintum ? "0c0103" : nullptr,
                           quintum ? GetQuintumUserAgent() : nullptr, m_strGID, m_strTrunkName, nullptr, calls, lines,
                           0, &answer);
}

// ---- Answering an offered call -------------------------------------------------------------------

int SIPDialog::AcceptCall(const RTPInfo* localMedia) {
    CCriticalSectionLock lock(&m_csDialog);
    // Only an offered call can be accepted.
    if (const int rc = AnsweringStateResult("AcceptCall invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    // The answer goes through the server transaction of the stored INVITE. Without it nothing is
    // sent and 1 is returned.
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("AcceptCall: Can't find the transaction");
        return 1;
    }
    // The 100 carries SDP only if media built it now or earlier.
    TakeAnswerMedia(localMedia, true);
    // Set to 1 by provisional answers and to 2 by ConnectCall.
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
    // 183 needs early answer on and fake SDP off; every other combination sends 180.
    return SendProvisional(m_bEarlyAnswer && !m_bFakeSDP ? 183 : 180, earlyMedia, serviceCode, "CallAlerting");
}

int SIPDialog::CallProgressing(const RTPInfo* earlyMedia, const char* serviceCode) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("CallProgressing invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    // Unlike CallAlerting, this sends 183 unless fake SDP is on. Example: early answer off and
    // fake SDP off gives 180 here for alerting and 183 for progressing.
    return SendProvisional(m_bFakeSDP ? 180 : 183, earlyMedia, serviceCode, "CallProgressing");
}

// Called by CallAlerting, CallProgressing and ReliableProvisionalAcknowledged, which pick the
// status. The what text only names the caller in reports.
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
        // The media is copied by value because the send happens after this call returns. A
        // deferred answer without media leaves the stored copy unused.
        if (earlyMedia) m_DeferredMedia = *earlyMedia;
        m_strDeferredServiceCode = serviceCode ? serviceCode : "";
        // A deferred answer reports success although nothing was sent yet.
        return 0;
    }
    // An RSeq is drawn only for answers actually sent reliably, so deferred ones do not consume
    // numbers.
    const int rseq = reliable ? NextRSeq() : 0;
    TakeAnswerMedia(earlyMedia, true);
    m_nAnswerProgress = 1;

    SIPMessage answer(TRUE, 0, status);
    const bool quintum = m_bDazuraVuvevPeer != FALSE;
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    SIPServiceCode code;
    // Only a Pickup code with a non-empty ANI adds caller identity; other codes add nothing.
    if (ParseServiceCode(serviceCode, code) && code.m_strCode.CompareNoCase("Pickup") == 0 &&
        code.m_strANI.GetLength() > 0) {
        // A listed paging phone learns a picked-up call from the 200's Alert-Info instead.
        if (IsPagingPhoneModel()) return 0;
        // Stored on the dialog so later 200 answers for listed models repeat the same identity.
        m_strRPIDNumber = code.m_strANI;
        m_strRPIDName = code.m_strName;
        answer.AddRemotePartyID(AnswerPartyID());
    }
    const SIPContact contact = LocalContact();
    // Fake SDP keeps SDP out of provisional answers even when one is built.
    const SIPSDP* sdp = (!m_bFakeSDP && m_bLocalSDPBuilt) ? &m_LocalSDP : nullptr;
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    int rc =
        t->SendResponse(status, GetLocalTag(), &contact, sdp, nullptr, m_Settings.m_bEnableAllowInAlert,
                        (!quintum && m_bSendUserAgent) ? GetSIPGatewayUserAgent() : nullptr, rseq, nullptr, 0, 0, 0,
                        nullptr, nullptr, quintum ? "0c0103" : nullptr, quintum ? GetQuintumUserAgent() : nullptr,
                        m_strGID, m_strTrunkName, nullptr, calls, lines, 0, &answer);
    // The retransmitting copy is made only after a successful send. If it cannot be created, rc
    // becomes 1 and the unacknowledged flag stays clear, so the next provisional is not deferred.
    if (rc == 0 && reliable) {
        // The copy retransmits the reliable answer until its PRACK comes (RFC 3262 section 3).
        SIPTransaction* copy = m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, TRUE);
        rc = copy ? copy->MakeReliableCopy(t, static_cast<DWORD>(rseq)) : 1;
        if (rc == 0) m_bReliableUnacked = TRUE;
    }
    // Set even when the send failed.
    m_bAlertingSent = TRUE;
    return rc;
}

int SIPDialog::ConnectCall(const RTPInfo* localMedia, const char* phoneModel, const char* serviceCode) {
    CCriticalSectionLock lock(&m_csDialog);
    // Repeated connects while connecting or connected return 0 and send no second 200.
    if (m_nState == UA_CALL_CONNECTING || m_nState == UA_CALL_CONNECTED) return 0;
    if (const int rc = AnsweringStateResult("ConnectCall invalid state %d", {UA_CALL_OFFERED}); rc >= 0) return rc;
    SIPTransaction* t = m_pLine ? m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
    if (!t) {
        ReportNoTarget("ConnectCall: Can't find the transaction");
        return 1;
    }
    // A phone model from the caller is used only when none is known yet. The parsed flag is
    // cleared so the model is read again.
    if (m_strPhoneModel.GetLength() == 0 && phoneModel && *phoneModel) {
        m_strPhoneModel = phoneModel;
        m_bModelParsed = FALSE;
    }
    m_strServiceCode = serviceCode ? serviceCode : "";
    SIPContact contact = LocalContact();
    eString number, name;
    SIPServiceCode code;
    // The special Contact and identity apply only to listed models with a parsable service code.
    if (IsListedPhoneModel() && ParseServiceCode(serviceCode, code)) {
        if (code.m_strCode.CompareNoCase("Paging") == 0) {
            contact.SetUser("pagingserver");
            contact.SetDisplayName(code.m_strGroup);
            m_bPagingAnswered = TRUE;
            m_strPagingTarget = code.m_strGroup;
            // Only models matching this prefix get the group number and the name "Paging" in the
            // 200 for a paging answer.
            if (StartsWith(GetModel(), "polycom")) {
                number = code.m_strGroup;
                name = "Paging";
            }
        } else if (code.m_strCode.CompareNoCase("Pickup") == 0) {
            number = code.m_strANI;
            name = code.m_strName;
        }
    }
    // needCoders is false here, so a final answer accepts media without a coder list.
    TakeAnswerMedia(localMedia, false);
    // Without local SDP the call stays offered and the INVITE stays unanswered, and the caller
    // gets 1.
    if (!m_bLocalSDPBuilt) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "ConnectCall: RTP must be initialized!");
        return 1;
    }
    DWORD interval = 0;
    int refresher = 0;
    // On 422 the call stays in UA_CALL_OFFERED and no reliable provisionals are ended.
    if (NegotiateSessionTimer(&interval, &refresher)) return SendSessionIntervalTooSmall(t);
    // The state changes before the 200 goes out. The reliable provisional copies made by
    // SendProvisional are ended because the 200 supersedes them.
    ChangeState(UA_CALL_CONNECTING);
    m_pLine->EndReliableProvisionals(m_strCallID, m_wLine, m_wNumber);
    m_nAnswerProgress = 2;

    SIPMessage answer(TRUE, 0, 200);
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    if (number.GetLength() > 0) {
        // Paging-phone models learn the picked-up call from Alert-Info; other models get a
        // Remote-Party-ID. A Pickup code with an empty ANI adds neither.
        if (IsPagingPhoneModel()) {
            SIPAlertInfo& alert = answer.GetAlertInfo();
            alert.SetURI("Trunk Call");
            alert.SetLine("0");
            alert.SetGroup("0");
            alert.SetPickupCall(TRUE);
            alert.SetActNum(number);
            // Every model except the one compared here also gets the name.
            if (eString(GetModel()).CompareNoCase("rtxdectbase") != 0) alert.SetActName(name);
        } else {
            m_strRPIDNumber = number;
            m_strRPIDName = name;
            answer.AddRemotePartyID(AnswerPartyID());
        }
    }
    return SendOkWithSession(t, contact, answer, interval, refresher);
}

// ---- Media offers inside the call ----------------------------------------------------------------

int SIPDialog::AnswerMediaOffer(SIPTransaction* t, const char* result) {
    // Shared by AcceptMedia and AcceptMediaBeforeAnswer. A too-short interval answers 422 and
    // leaves the media offer unaccepted.
    DWORD interval = 0;
    int refresher = 0;
    if (NegotiateSessionTimer(&interval, &refresher)) return SendSessionIntervalTooSmall(t);
    SIPMessage answer(TRUE, 0, 200);
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    // A non-empty result clears the stored park value. It answers "Success" only for SUCCESS in
    // any case: "success" gives Success, and "busy" gives Failed.
    if (result && *result) {
        m_strCallPark = "";
        answer.GetCallPark().SetValue(eString(result).CompareNoCase("SUCCESS") == 0 ? "Success" : "Failed");
    }
    // For listed models, each 200 repeats any identity stored by an earlier pickup.
    if (IsListedPhoneModel() && (m_strRPIDName.GetLength() > 0 || m_strRPIDNumber.GetLength() > 0))
        answer.AddRemotePartyID(AnswerPartyID());
    const SIPContact contact = LocalContact();
    return SendOkWithSession(t, contact, answer, interval, refresher);
}

// Only a connecting or connected call takes a media offer here.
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
        // Unlike TakeAnswerMedia, this rebuilds the SDP even when one exists, using the caller's
        // direction. Media that is null or has an empty address keeps the existing SDP.
        BuildLocalSDP(media, direction, IsT38Only(media) ? TRUE : FALSE, true);
    }
    if (!m_bLocalSDPBuilt) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "AcceptMedia: RTP must be initialized!");
        return 1;
    }
    return AnswerMediaOffer(t, result);
}

// No state check is made; the answer goes through the transaction of the stored early UPDATE
// instead of the INVITE.
int SIPDialog::AcceptMediaBeforeAnswer(const RTPInfo* localMedia) {
    CCriticalSectionLock lock(&m_csDialog);
    SIPTransaction* t =
        m_pLine ? m_pLine->FindTransaction(m_StoredEarlyUpdate, m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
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
    // A null result keeps the Call-Park header out.
    return AnswerMediaOffer(t, nullptr);
}

int SIPDialog::RejectMedia(int status) {
    CCriticalSectionLock lock(&m_csDialog);
    if (const int rc = AnsweringStateResult("RejectMedia invalid state %d", {UA_CALL_CONNECTING, UA_CALL_CONNECTED});
        rc >= 0)
        return rc;
    // The remote SDP is forgotten before the transaction lookup, so it is cleared even when
    // nothing can be sent.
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
    // The session timer is negotiated even for a refusal, so a too-short interval answers 422
    // instead.
    if (NegotiateSessionTimer(&interval, &refresher)) return SendSessionIntervalTooSmall(t);
    // The status given here is a placeholder; SendResponse receives the real one.
    SIPMessage answer(TRUE, 0, 0);
    if (m_Settings.m_bEnableTelephoneEvent) answer.GetAllowEvents().m_strValue = "telephone-event";
    const SIPContact contact = LocalContact();
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    // Status 0 selects the configured reject status. No SDP goes with the refusal.
    return t->SendResponse(status != 0 ? status : static_cast<int>(m_Settings.m_eRejectMediaStatus), GetLocalTag(),
                           &contact, nullptr, nullptr, TRUE, m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0,
                           m_strSupported, interval, refresher, 0, nullptr, nullptr, nullptr, nullptr, m_strGID,
                           m_strTrunkName, nullptr, calls, lines, 0, &answer);
}

// ---- Dialog queries ------------------------------------------------------------------------------

const char* SIPDialog::GetANI() const {
    // The calling user wins whenever it is non-empty; otherwise the remote party's user is
    // returned.
    return m_strCallingUser.GetLength() > 0 ? static_cast<const char*>(m_strCallingUser) : m_RemoteParty.GetUser();
}

const char* SIPDialog::GetCallerName() const {
    // The choice depends on the calling user, not the calling name. With a user set and no name,
    // this returns an empty name even if the remote party has a display name.
    return m_strCallingUser.GetLength() > 0 ? static_cast<const char*>(m_strCallingName)
                                            : static_cast<const char*>(m_RemoteParty.m_strDisplayName);
}

BOOL SIPDialog::IsPresentationRestricted() const {
    const eString user(m_RemoteParty.GetUser());
    // The user comparisons ignore case, and the privacy flag restricts on its own.
    return (m_bPrivacy || user.CompareNoCase("anonymous") == 0 || user.CompareNoCase("restricted") == 0) ? TRUE : FALSE;
}

void SIPDialog::SetSingleCoder(int payloadType) {
    // Only the count limits the list, so entries past index 0 stay in the array but are no longer
    // used.
    m_LocalMedia.m_dwCoders[0] = static_cast<DWORD>(payloadType);
    m_LocalMedia.m_dwCoderCount = 1;
}

void SIPDialog::SetLocalRTPAddress(const char* ip) {
    // Text refused by IsSafeSIPText leaves the address unchanged.
    if (!IsSafeSIPText(ip)) return;
    // At most the buffer size minus one characters are copied and the last byte is always set to
    // '\0', so longer addresses are cut off.
    std::strncpy(m_LocalMedia.m_szIPAddress, ip ? ip : "", sizeof m_LocalMedia.m_szIPAddress - 1);
    m_LocalMedia.m_szIPAddress[sizeof m_LocalMedia.m_szIPAddress - 1] = '\0';
}

int SIPDialog::AcceptSRTPCrypto() {
    // With the suite at 0, GetSRTPKeys returns 0 and copies no keys.
    m_nSRTPSuite = 0;
    return 1;
}

int SIPDialog::SelectSRTPCrypto() {
    m_nSRTPSuite = 0;
    return 1;
}

// Returns 0 without touching any output when no suite is set. Otherwise each non-null key buffer
// must hold the full key array size.
int SIPDialog::GetSRTPKeys(BYTE* key1, BYTE* key2, int* notCiscoSPA) {
    if (m_nSRTPSuite == 0) return 0;
    if (key1) std::memcpy(key1, m_SRTPKey1, sizeof m_SRTPKey1);
    if (key2) std::memcpy(key2, m_SRTPKey2, sizeof m_SRTPKey2);
    // Set to 0 for models matching the checked prefix and to 1 for all others.
    if (notCiscoSPA) *notCiscoSPA = StartsWith(GetModel(), "cisco_spa") ? 0 : 1;
    return m_nSRTPSuite;
}

BOOL SIPDialog::IsUsableSDP(const SIPSDP& sdp) {
    // SDP asking for SRTP is never usable here.
    if (sdp.m_bSRTP) return FALSE;
    const eString& address = sdp.m_strConnectionAddress;
    DWORD parsed = 0;
    return (address.GetLength() < static_cast<int>(sizeof RTPInfo().m_szIPAddress) && ParseDottedIPv4(address, &parsed))
               ? TRUE
               : FALSE;
}

void SIPDialog::ReliableProvisionalAcknowledged() {
    // Cleared first so the deferred answer sent below is not deferred again.
    m_bReliableUnacked = FALSE;
    const int status = m_nDeferredProvisional;
    // Cleared before sending, so each deferred answer goes out at most once. Nothing is sent if
    // none was waiting or the call has left UA_CALL_OFFERED.
    m_nDeferredProvisional = 0;
    if (status == 0 || m_nState != UA_CALL_OFFERED) return;
    // Local copies keep the arguments valid while SendProvisional may write the deferred fields.
    const RTPInfo media = m_DeferredMedia;
    const eString serviceCode(m_strDeferredServiceCode);
    // The report name follows the status: 183 reports as CallProgressing, and any other status as
    // CallAlerting.
    SendProvisional(status, m_bDeferredHasMedia ? &media : nullptr, serviceCode, status == 183 ? "CallProgressing"
                                                                                             : "CallAlerting");
}
