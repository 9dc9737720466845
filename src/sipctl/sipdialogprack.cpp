// SIPDialog: reliable provisional answers (RFC 3262), both ways: the PRACK of a reliable answer
// to our INVITE, and the PRACK that acknowledges one of ours, which lets a provisional that waited
// behind it go.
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

// Handles reliable provisional answers in both directions. For answers to our INVITE, CheckRSeq
// screens each RSeq against m_nLastRSeqReceived, and SendPrack builds, routes and sends the PRACK
// whose RAck names the answer. For a PRACK received from the peer, OnPrack matches its RAck to a
// reliable provisional the line still holds and answers 200 or 481. On a match,
// ReliableProvisionalAcknowledged releases any provisional that was waiting behind the
// unacknowledged one.
int SIPDialog::CheckRSeq(SIPMessage& response) {
    const int rseq = response.GetRSeq().GetValue();
    if (rseq == 0) return 0;
    if (rseq == m_nLastRSeqReceived) return 1;
    // The first reliable answer is taken with any RSeq, and later ones only in sequence: with the
    // last at 5, RSeq 5 returns 1 as a repeat, 6 is stored and PRACKed, and 8 is reported and
    // ignored.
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
    // When no proxy is left, the call is cleared with 408, and the result of raising the event is
    // returned in place of a send result.
    if (ProxyFailover(prack, host, &port, "PRACK", false) < 0) {
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    }
    eString branch;
    GenerateBranch(prack, branch, nullptr);
    AddVia(prack, branch);
    return SendNewRequest(prack, host, port, TRUE);
}

int SIPDialog::OnPrack(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // The remote CSeq is taken from every PRACK, including one that is then refused with 481.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    const SIPRAck& rack = request.GetRAck();
    // The lookup is by RSeq alone, among the line's reliable provisionals for this line and
    // number; method and CSeq are checked afterwards.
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
        // An unmatched PRACK is refused only while the call is idle or still offered; in any other
        // state it is simply answered 200.
        if (m_nState != UA_IDLE && m_nState != UA_CALL_OFFERED) {
            CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
            return 0;
        }
        what.Format("Line %d: PRACK (RSeq=%d) doesn't match responses", m_wLine, static_cast<int>(rack.GetRSeq()));
        return refuse(what);
    }
    const SIPMessage& answered = copy->GetRequest();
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
    // The matched provisional's transaction is ended before the 200 is sent and before any waiting
    // provisional is released.
    copy->Terminate();
    CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    ReliableProvisionalAcknowledged();
    return 0;
}

void SIPDialog::ReliableProvisionalAcknowledged() {
    m_bReliableUnacked = FALSE;
    // The deferred status is cleared before SendProvisional runs, so a provisional that is
    // deferred again during that call is not wiped out afterwards.
    const int status = m_nDeferredProvisional;
    m_nDeferredProvisional = 0;
    if (status == 0 || m_nState != UA_CALL_OFFERED) return;
    // Copies are passed so that the deferred fields can be rewritten during SendProvisional
    // without changing its arguments.
    const RTPInfo media = m_DeferredMedia;
    const eString serviceCode(m_strDeferredServiceCode);
    // A deferred 183 is sent as CallProgressing; any other status is sent as CallAlerting.
    SendProvisional(status, m_bDeferredHasMedia ? &media : nullptr, serviceCode,
                    status == 183 ? "CallProgressing" : "CallAlerting");
}
