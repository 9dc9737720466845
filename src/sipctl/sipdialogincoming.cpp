// SIPDialog: the dispatch of a request the line matched to the dialog, the rules every received
// request shares (server transaction, the CSeq order, the NAT fix of the source address), and
// the requests that make, change and end a call: INVITE (a new call or a re-INVITE), UPDATE,
// ACK, BYE, CANCEL and PRACK. They run on the receive thread under the line lock.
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

namespace {

// A failed answer is reported; the handler still goes on.
void CheckSent(int sendResult, const char* callID, const char* text, int length, WORD line) {
    if (sendResult != 0)
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, callID, text, static_cast<DWORD>(length),
               "Line %d: SendResponse failed", line);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The offer a request carries, if any.
bool CarriesSDP(const SIPMessage& message) { return message.GetContentType().GetType() == SIPMessage::BODY_SDP; }

}  // namespace

int SIPDialog::ProcessMessage(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                              SIPTransaction* transaction) {
    CCriticalSectionLock lock(&m_csDialog);
    if (msg.IsResponse()) return ProcessResponse(msg, text, length, sourceIP, sourcePort, transaction);
    return ProcessRequest(msg, text, length, sourceIP, sourcePort);
}

int SIPDialog::ProcessRequest(SIPMessage& request, const char* text, int length, DWORD sourceIP, WORD sourcePort) {
    const int method = request.GetMethod();
    // ACK gets no server transaction and skips CheckRemoteCSeq. The ACK of an INVITE carries that
    // INVITE's CSeq number, which OnInvite has already taken, so the check would drop it as a
    // repeat.
    if (method == SIP_METHOD_ACK) return OnAck(request, sourceIP, sourcePort);
    // The Via and Contact are rewritten before the server transaction is made and before any
    // handler runs, so both see the received and rport values.
    if (method == SIP_METHOD_INVITE || method == SIP_METHOD_UPDATE) FixRequestAddress(request, sourceIP, sourcePort);
    SIPTransaction* t = NewServerTransaction(request, sourceIP, sourcePort);
    // No answer is sent when the transaction can't be made or RecvMessage refuses the request.
    if (!t) return 1;
    // A dialog with no Call-ID yet takes the one from its first request.
    if (m_strCallID.GetLength() == 0) m_strCallID = request.GetCallID().GetValue();
    // CANCEL names the request it ends by that request's CSeq: it takes no part in the order.
    if (method == SIP_METHOD_CANCEL) return OnCancel(request, t, text, length);
    // A nonzero result means the request has already been handled. For 1, a repeat of the last
    // number, nothing is sent. For 2, a lower number, a 500 has been sent.
    if (CheckRemoteCSeq(request, t, text, length) != 0) return 0;
    // The handlers in this switch take the CSeq themselves, and REFER never takes it. A refusal
    // from them can therefore leave the order untouched.
    switch (method) {
    case SIP_METHOD_INVITE: return OnInvite(request, t, text, length, sourceIP, sourcePort);
    case SIP_METHOD_UPDATE: return OnUpdate(request, t, text, length);
    case SIP_METHOD_BYE: return OnBye(request, t, text, length);
    case SIP_METHOD_PRACK: return OnPrack(request, t, text, length);
    case SIP_METHOD_REFER:
        // A REFER does not move the remote CSeq on.
        return OnRefer(request, t);
    // These two take the CSeq only when they accept the request: one refused as malformed (400)
    // leaves the order where it was, or a junk request with a high number would have the peer's
    // next requests refused as out of order.
    case SIP_METHOD_NOTIFY: return OnNotify(request, t, text, length);
    case SIP_METHOD_MORVEL: return OnMorvel(request, t, text, length);
    default: break;
    }
    // Every other method moves the remote CSeq on before its handler runs, whatever that handler
    // answers.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    switch (method) {
    case SIP_METHOD_INFO: return OnInfo(request, t, text, length);
    case SIP_METHOD_SUBSCRIBE: return OnSubscribe(request, t);
    case SIP_METHOD_OPTIONS: return OnOptions(request, t, text, length);
    // Any method not named above is answered 405.
    default: return OnOtherRequest(request, t, text, length);
    }
}

// ---- Common steps --------------------------------------------------------------------------------

void SIPDialog::FixRequestAddress(SIPMessage& request, DWORD sourceIP, WORD sourcePort) {
    if (!m_Settings.m_bEnableLocalNAT) return;
    const eString source = DottedText(sourceIP);
    SIPVia* via = request.GetVias().GetAt(0);
    if (!via || (source == via->GetHost() && via->GetPort() == sourcePort)) return;
    via->SetReceived(source);
    via->SetRPort(TRUE, sourcePort);
    SIPContact* contact = request.GetContact(0);
    // The Contact is checked on its own and is marked only when its host or port differs from the
    // source.
    if (contact && (source != contact->GetHost() || contact->GetPort() != sourcePort)) {
        contact->SetReceived(source);
        contact->SetRPort(sourcePort);
    }
}

SIPTransaction* SIPDialog::NewServerTransaction(SIPMessage& request, DWORD sourceIP, WORD sourcePort) {
    SIPTransaction* t =
        m_pLine ? m_pLine->CreateTransaction(request.GetCallID().GetValue(), m_wLine, m_wNumber, TRUE) : nullptr;
    if (!t || t->RecvMessage(&request, sourceIP, sourcePort) != 0) return nullptr;
    return t;
}

// The result is 0 to go on, 1 for a repeat, or 2 for a refusal. Example with a stored number of 5:
// CSeq 6 gives 0, CSeq 5 gives 1, and CSeq 4 is answered 500 and gives 2.
int SIPDialog::CheckRemoteCSeq(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // A dialog that has taken no request yet takes any number, 0 included.
    if (!m_bRemoteCSeqTaken) return 0;
    const int method = request.GetMethod();
    const bool offer = method == SIP_METHOD_INVITE || method == SIP_METHOD_UPDATE;
    const DWORD n = static_cast<DWORD>(request.GetCSeq().GetNumber());
    // Both numbers are compared as unsigned 32-bit values.
    const DWORD r = static_cast<DWORD>(m_nRemoteCSeq);
    if (n == r) {
        // Only INVITE and UPDATE repeats are logged: an INVITE at info level, an UPDATE as a
        // warning.
        if (offer)
            Report(kModController, method == SIP_METHOD_INVITE ? kSevInfo : kSevWarning, SIPCTL_SOURCE, __LINE__,
                   m_strCallID, text, static_cast<DWORD>(length),
                   "%s received with the same CSeq (%d), State=%d, RemoteCSeq=%d.", GetMethodName(method),
                   static_cast<int>(n), m_nState, m_nRemoteCSeq);
        return 1;
    }
    // A higher number is accepted but not stored here; ProcessRequest or the handler stores it.
    if (n > r) return 0;
    // Out of order: RFC 3261 section 12.2.2 answers it with 500.
    if (offer) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "%s received with bad CSeq (%d), State=%d, RemoteCSeq=%d. Response=500", GetMethodName(method),
               static_cast<int>(n), m_nState, m_nRemoteCSeq);
        Alarm(kAlarmProtocol, m_strCallID, "Request received with bad CSeq");
    }
    // The 500 goes out for every method; only offers are logged and raise an alarm.
    PlainAnswer(t, 500);
    return 2;
}

BOOL SIPDialog::RefuseSmallSessionInterval(SIPMessage& request, SIPTransaction* t) {
    const DWORD interval = request.GetSessionExpires().GetSeconds();
    // The refusal applies only when the session timer is enabled, the peer lists "timer" in
    // Supported, and the interval is nonzero and below the minimum. Example with a minimum of 90:
    // Session-Expires 60 is refused, while 0 or 1800 passes.
    if (!m_Settings.m_bEnableSessionTimer || !request.GetSupported().Contains("timer") || interval == 0 ||
        interval >= m_Settings.m_dwMinSessionTimer)
        return FALSE;
    // The CSeq and Call-ID are taken even on refusal, so the peer's retry with a larger interval
    // and a higher CSeq passes CheckRemoteCSeq.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    m_strCallID = request.GetCallID().GetValue();
    SendSessionIntervalTooSmall(t);
    return TRUE;
}

int SIPDialog::RefuseUnusableOffer(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
           "%s offer refused: its media is not plain RTP to a dotted IPv4 address. Response=488",
           GetMethodName(request.GetMethod()));
    // The CSeq is taken so that the peer's next request, with a higher number, is not refused as
    // out of order. The function always returns 0.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    CheckSent(PlainAnswer(t, 488), m_strCallID, text, length, m_wLine);
    return 0;
}

// ---- INVITE --------------------------------------------------------------------------------------

int SIPDialog::OnInvite(SIPMessage& request, SIPTransaction* t, const char* text, int length, DWORD sourceIP,
                        WORD sourcePort) {
    const bool idle = m_nState == UA_IDLE;
    // A refused initial INVITE ends the idle dialog with 422. A refused re-INVITE leaves the call
    // as it is.
    if (RefuseSmallSessionInterval(request, t)) {
        if (!idle) return 0;
        m_nClearingStatus = 422;
        return RaiseEvent(SIP_EV_CLEARED);
    }
    if (idle) {
        // An initial INVITE with no SDP, a delayed offer, is not checked here and goes on to
        // OnNewInvite.
        if (CarriesSDP(request) && !IsUsableSDP(request.GetSDP())) {
            RefuseUnusableOffer(request, t, text, length);
            m_nClearingStatus = 488;
            return RaiseEvent(SIP_EV_CLEARED);
        }
        return OnNewInvite(request, text, length, sourceIP, sourcePort);
    }
    // A re-INVITE is accepted only in the connecting or connected states.
    if (m_nState != UA_CALL_CONNECTED && m_nState != UA_CALL_CONNECTING) {
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "INVITE received in wrong state=%d. Response=405", m_nState);
        Alarm(kAlarmProtocol, m_strCallID, "INVITE received in wrong state");
        PlainAnswer(t, 405, TRUE);
        return 0;
    }
    // A re-INVITE. RFC 3261 section 14.2: one offer at a time per dialog.
    if (m_bInviteOpen) return t->SendResponse(491, GetLocalTag());
    if (CarriesSDP(request) && !IsUsableSDP(request.GetSDP())) return RefuseUnusableOffer(request, t, text, length);
    // The open flag and the tick are what SendBye reads to defer a BYE for up to
    // m_dwByeWaitForReinviteTimeout after this re-INVITE.
    m_bInviteOpen = TRUE;
    m_dwReinviteTick = GetTickCount();
    m_bReinviteTickSet = TRUE;
    // OnAck matches the peer's ACK against this stored request by From tag and CSeq to end the
    // exchange.
    m_StoredInvite = request;
    const BOOL changed = ProcessRemoteMessage(request);
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    // With E2ECN the upper layer always gets the re-INVITE, changed or not. The NOSDP variant is
    // used only for a delayed offer when UsesE2ECNNoSDP holds.
    if (UsesE2ECN())
        return RaiseEvent(m_bDelayedOffer && UsesE2ECNNoSDP() ? SIP_EV_E2E_REINVITE_NOSDP : SIP_EV_E2E_REINVITE);
    if (changed) return RaiseEvent(m_bDelayedOffer ? SIP_EV_REINVITE_DELAYED_OFFER : SIP_EV_REINVITE);
    // Nothing new (a session refresh, or the same offer again): answered here.
    const RTPInfo media = m_LocalMedia;
    return AcceptMedia(&media, nullptr, 5);
}

int SIPDialog::OnNewInvite(SIPMessage& request, const char* /*text*/, int /*length*/, DWORD sourceIP, WORD sourcePort) {
    // a, b.
    m_StoredInvite = request;
    m_strTrunkName = request.GetTrunk().GetValue();
    const char* sourceRTP = request.GetSourceRTP().GetValue();
    // The index is 0 when the header is absent or empty.
    m_nSourceRTPIndex = (sourceRTP && *sourceRTP) ? eString(sourceRTP).ToInt() : 0;
    // c, d.
    ProcessRemoteMessage(request);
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
    // Only these three spellings of "id" in Privacy count.
    const bool privacyId = privacy.Contains("id") || privacy.Contains("Id") || privacy.Contains("ID");
    // The asserted identity wins. The preferred identity is used only when there is no
    // Remote-Party-ID and either the setting or m_bRxPrfId allows it.
    if (request.GetAssertedIdentity().IsPresent()) {
        m_strCallingUser = request.GetAssertedIdentity().GetUser();
        m_strCallingName = request.GetAssertedIdentity().GetDisplayName();
        m_bPrivacy = privacyId ? TRUE : FALSE;
    } else if (request.GetRemotePartyIDs().GetCount() == 0) {
        if ((m_Settings.m_bReceivePreferredIdentity || m_bRxPrfId) && request.GetPreferredIdentity().IsPresent()) {
            m_strCallingUser = request.GetPreferredIdentity().GetUser();
            m_strCallingName = request.GetPreferredIdentity().GetDisplayName();
            m_bPrivacy = privacyId ? TRUE : FALSE;
        }
    } else {
        for (int i = 0; i < request.GetRemotePartyIDs().GetCount(); ++i) {
            const SIPRemotePartyID* rpid = request.GetRemotePartyIDs().GetAt(i);
            if (!rpid) continue;
            const eString party(rpid->GetParty());
            // Entries whose party is something other than "calling" are skipped. An entry with an
            // empty party counts as calling.
            if (party.GetLength() != 0 && party != "calling") continue;
            m_strCallingUser = rpid->GetUser();
            m_strCallingName = rpid->GetDisplayName();
            const eString p(rpid->GetPrivacy());
            // Privacy is only ever raised inside this loop, so any one matching entry is enough to
            // set it.
            if (p == "full" || p == "uri" || p == "name") m_bPrivacy = TRUE;
        }
    }
    // f. ANI II digits: a "*" or a two-digit "NN*" prefix of the called number.
    m_nANI2Digits = 0;
    if (m_Settings.m_bEnableANI2Digit) {
        const eString to(m_LocalParty.GetUser());
        // Example: a To user "27*5551234" gives 27. The To user itself is not shortened.
        if (to.GetLength() > 2 && IsDigit(to.GetAt(0)) && IsDigit(to.GetAt(1)) && to.GetAt(2) == '*')
            m_nANI2Digits = (to.GetAt(0) - '0') * 10 + (to.GetAt(1) - '0');
        const eString user(m_RequestURI.GetUser());
        // A Request-URI user "*5551234" resets the digits to 0 and becomes "5551234". A user
        // "61*5551234" gives 61 and becomes "5551234". The Request-URI overrides the To value.
        if (user.GetLength() > 0 && user.GetAt(0) == '*') {
            m_nANI2Digits = 0;
            m_RequestURI.SetUser(user.Mid(1));
        } else if (user.GetLength() > 2 && IsDigit(user.GetAt(0)) && IsDigit(user.GetAt(1)) && user.GetAt(2) == '*') {
            m_nANI2Digits = (user.GetAt(0) - '0') * 10 + (user.GetAt(1) - '0');
            m_RequestURI.SetUser(user.Mid(3));
        }
    }
    // When enabled, an ISUP OLI on the From URI (any value but -1) overrides every prefix above.
    if (m_Settings.m_bEnableFromOLI && m_RemoteParty.m_URL.GetIsupOli() != -1)
        m_nANI2Digits = m_RemoteParty.m_URL.GetIsupOli();
    // g.
    if (std::strcmp(request.GetReferredBy().m_URL.GetUser(), "pagingserver") == 0)
        m_strServiceCode = "event=PagingTransfer";
    // h.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    m_strCallID = request.GetCallID().GetValue();
    m_strReceivedDialplan = request.GetRequestURI().m_strDialplan;
    m_strSourceAddress = DottedText(sourceIP);
    m_wSourcePort = sourcePort;
    GetLocalTag();
    m_dwOfferTick = GetTickCount();
    // i. The transaction has sent "100 Trying"; the line controller answers.
    ChangeState(UA_CALL_OFFERED);
    return RaiseEvent(SIP_EV_CALL_OFFERED);
}

// ---- UPDATE --------------------------------------------------------------------------------------

int SIPDialog::OnUpdate(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // A refused UPDATE leaves the dialog and its state untouched.
    if (RefuseSmallSessionInterval(request, t)) return 0;
    const bool connected = m_nState == UA_CALL_CONNECTED || m_nState == UA_CALL_CONNECTING;
    // An early UPDATE is taken in UA_CALL_PROGRESSING always, and in UA_CALL_ALERTING only when
    // m_bAcceptUpdateBeforeAnswer is set.
    const bool early =
        m_nState == UA_CALL_PROGRESSING || (m_nState == UA_CALL_ALERTING && m_Settings.m_bAcceptUpdateBeforeAnswer);
    if (!connected && !early) {
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "UPDATE received in wrong state=%d. Response=405", m_nState);
        Alarm(kAlarmProtocol, m_strCallID, "UPDATE received in wrong state");
        PlainAnswer(t, 405, TRUE);
        return 0;
    }
    if (CarriesSDP(request) && !IsUsableSDP(request.GetSDP())) return RefuseUnusableOffer(request, t, text, length);
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    if (early) {
        // The early UPDATE is kept apart from m_StoredInvite. SendCancel and ClearCall still build
        // from the INVITE itself.
        m_StoredEarlyUpdate = request;
        ProcessRemoteMessage(request);
        return RaiseEvent(SIP_EV_UPDATE_EARLY);
    }
    // An UPDATE opens no INVITE-type exchange here and never gets 491.
    m_StoredInvite = request;
    const BOOL changed = ProcessRemoteMessage(request);
    const bool e2e = UsesE2ECN();
    // Under E2ECN the upper layer hears of the UPDATE only when its SDP names a connection
    // address. Otherwise the call is answered here with the current media.
    if (e2e && request.GetSDP().m_strConnectionAddress.GetLength() > 0) return RaiseEvent(SIP_EV_E2E_REINVITE);
    if (!e2e && changed) return RaiseEvent(SIP_EV_REINVITE);
    const RTPInfo media = m_LocalMedia;
    return AcceptMedia(&media, nullptr, 5);
}

// ---- ACK, BYE, CANCEL, PRACK ---------------------------------------------------------------------

int SIPDialog::OnAck(SIPMessage& request, DWORD sourceIP, WORD sourcePort) {
    // The address fix runs here as well, because ProcessRequest passes ACK on before its own fix.
    FixRequestAddress(request, sourceIP, sourcePort);
    // The flag is read before ProcessRemoteMessage handles the ACK's body, so the event below
    // reflects whether an answer was awaited.
    const BOOL wasDelayed = m_bDelayedOffer;
    const BOOL changed = ProcessRemoteMessage(request);
    m_bEarlyUpdate = FALSE;
    // Only the ACK that completes a call moves it to connected. An ACK after clearing raises the
    // cleared event once more.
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

int SIPDialog::OnBye(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // BYE takes the CSeq before anything else.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    // The peer gives up an INVITE still waiting for its final answer: that INVITE ends with 487
    // (RFC 3261 section 15.1.2), whichever side sent it.
    if (m_nState == UA_MAKING_CALL || m_nState == UA_CALL_OFFERED) {
        if (SIPTransaction* invite = m_pLine->FindTransaction(m_StoredInvite, m_wLine, m_wNumber, 0, TRUE, TRUE))
            invite->CancelRequest(GetLocalTag());
    }
    // The 200 is sent before the call is cleared.
    CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    // Our own BYE crossed it: the answer to ours ends the call.
    if (m_nState == UA_CLEARING_CALL) return 0;
    // In every state except UA_CLEARING_CALL, the peer's BYE clears the call with status 200.
    ClearedWithStatus(200);
    return RaiseEvent(SIP_EV_CLEARED);
}

int SIPDialog::OnCancel(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    SIPTransaction* target = m_pLine->FindTransaction(request, m_wLine, m_wNumber, SIP_METHOD_CANCEL, FALSE, TRUE);
    // When no target transaction exists, rc is 1 and the CANCEL is answered 481.
    const int rc = target ? target->CancelRequest(GetLocalTag()) : 1;
    if (rc == 0 || rc == 3) {
        CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
        // Both 0 and 3 are answered 200, but only 0 on an INVITE ends the call, with 487.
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

int SIPDialog::OnPrack(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // The CSeq is taken even when this PRACK is refused with 481.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    const SIPRAck& rack = request.GetRAck();
    SIPTransaction* copy =
        m_pLine->FindReliableProvisional(request, static_cast<DWORD>(rack.GetRSeq()), m_wLine, m_wNumber);
    auto refuse = [&](const eString& what) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, text, static_cast<DWORD>(length),
               "%s", static_cast<const char*>(what));
        Alarm(kAlarmProtocol, m_strCallID, "PRACK does not match a reliable response");
        CheckSent(PlainAnswer(t, 481), m_strCallID, text, length, m_wLine);
        return 0;
    };
    eString what;
    if (!copy) {
        // Outside idle and offered, a PRACK that matches no provisional is simply answered 200
        // with no alarm. Only in those two states is it refused.
        if (m_nState != UA_IDLE && m_nState != UA_CALL_OFFERED) {
            CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
            return 0;
        }
        what.Format("Line %d: PRACK (RSeq=%d) doesn't match responses", m_wLine, static_cast<int>(rack.GetRSeq()));
        return refuse(what);
    }
    const SIPMessage& answered = copy->GetRequest();
    // The method and CSeq in RAck must both match the request that the provisional answered.
    if (rack.m_nMethod != answered.GetCSeq().GetMethod()) {
        what.Format("Line %d: PRACK (method=%s) doesn't match the response (method=%s)", m_wLine,
                    GetMethodName(rack.m_nMethod), GetMethodName(answered.GetCSeq().GetMethod()));
        return refuse(what);
    }
    if (rack.m_nCSeq != answered.GetCSeq().GetNumber()) {
        what.Format("Line %d: PRACK (CSeq=%d) doesn't match the response (CSeq=%d)", m_wLine,
                    static_cast<int>(rack.m_nCSeq), static_cast<int>(answered.GetCSeq().GetNumber()));
        return refuse(what);
    }
    // The copy is ended before the 200 is sent. ReliableProvisionalAcknowledged then lets a
    // provisional waiting behind it go, as the copy's time-out also does.
    copy->Terminate();
    CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    ReliableProvisionalAcknowledged();
    return 0;
}
