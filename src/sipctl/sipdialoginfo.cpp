// SIPDialog: the requests inside a call that do not change it, both ways: INFO (a digit), MORVEL
// (the test records between the tester and its server), REFER and the NOTIFYs of a transfer,
// SUBSCRIBE to telephone events and their NOTIFY.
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

int SIPDialog::SendInfoDTMF(char digit) {
    // The digit is the upper layer's: a control character would change the body's lines.
    const unsigned char d = static_cast<unsigned char>(digit);
    if (d <= 0x20 || d == 0x7F) return 1;
    SIPMessage info(FALSE, SIP_METHOD_INFO, 0);
    BuildInDialogRequest(info, SIP_METHOD_INFO, 0, false);
    if (m_Settings.m_bEnableTelephoneEvent) info.AddContact(LocalContact());
    eString host;
    WORD port = 0;
    if (!RouteRequest(info, host, &port)) {
        ReportNoTarget("Can't send INFO, remote contact not found");
        return 1;
    }
    if (ProxyFailover(info, host, &port, "INFO") < 0) return 1;
    eString branch;
    GenerateBranch(info, branch, nullptr);
    AddVia(info, branch);
    char body[64];
    std::snprintf(body, sizeof body, "Signal= %c\r\nDuration= 100\r\n", digit);
    info.SetDTMFRelayBody(body);
    return SendNewRequest(info, host, port, TRUE);
}

int SIPDialog::OnInfo(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    switch (request.GetContentType().GetType()) {
    case SIPMessage::BODY_DTMF_RELAY:
        // The digit is readable through the line while the event is raised, and only then.
        m_cDTMFDigit = request.GetDTMFSignal();
        RaiseEvent(SIP_EV_INFO_DTMF);
        m_cDTMFDigit = 0;
        return CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    case SIPMessage::BODY_SIPURA: return CheckSent(PlainAnswer(t, 406), m_strCallID, text, length, m_wLine);
    default: return CheckSent(PlainAnswer(t, 200), m_strCallID, text, length, m_wLine);
    }
}

int SIPDialog::SendMorvel(const char* text) {
    SIPMessage morvel(FALSE, SIP_METHOD_MORVEL, 0);
    BuildInDialogRequest(morvel, SIP_METHOD_MORVEL, 0, false);
    // The body is the test record as the upper layer made it, byte for byte. A request that does
    // not fit the send buffer with it is refused whole by its transaction (result 1).
    morvel.SetTextBody(Text(text));
    bool noProxy = false;
    return SendInDialog(morvel, "MORVEL", "Can't send MORVEL, remote contact not found", true, false, &noProxy);
}

int SIPDialog::OnMorvelResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    // A call already cleared takes no more news from its test records.
    if (status < 200 || m_nState == UA_CALL_CLEARED) {
        m_strLastMorvelResponseBody = response.GetBody();
        return 0;
    }
    // Only a 200 carries the server's answer to the record.
    if (status == 200) return RaiseMorvelEvent(SIP_EV_MORVEL_RESPONSE, response);
    m_strLastMorvelResponseBody = response.GetBody();
    // Any other final answer, another 2xx included, ends the call with 408 as a time-out does,
    // at the peer too. A call whose BYE is already under way ends with that BYE's answer.
    if (m_nState == UA_CLEARING_CALL) return 0;
    return GiveUpCall(408);
}

int SIPDialog::OnMorvel(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // Only a MORVEL that is taken moves the remote CSeq on: one refused with 400 does not.
    if (request.GetContentType().GetType() == SIPMessage::BODY_TEXT) {
        m_nRemoteCSeq = request.GetCSeq().GetNumber();
        m_bRemoteCSeqTaken = TRUE;
        return RaiseMorvelEvent(SIP_EV_MORVEL_REQUEST, request);
    }
    const int rc = t->SendResponse(400, GetLocalTag(), nullptr, nullptr, nullptr, TRUE, GetSIPGatewayUserAgent());
    return CheckSent(rc, m_strCallID, text, length, m_wLine);
}

int SIPDialog::SendResponseToMorvel(int status, const char* body) {
    SIPTransaction* t =
        m_pLine ? m_pLine->FindTransaction(m_LastMorvelRequest.Read(), m_wLine, m_wNumber, 0, TRUE, TRUE) : nullptr;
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

int SIPDialog::SendRefer(const char* target, int /*ignored*/, const char* serviceCode, const char* referredBy) {
    for (const char* text : {target, serviceCode, referredBy})
        if (!IsSafeSIPText(text)) return 1;
    SIPMessage refer(FALSE, SIP_METHOD_REFER, 0);
    BuildInDialogRequest(refer, SIP_METHOD_REFER, 0, true);
    // 1. The transfer goes through our own address, or through the proxy after the first one
    // when the call was routed through more than one.
    eString host(m_strLocalIP);
    WORD port = m_wLocalPort;
    if (m_RouteSet.GetCount() > 1) {
        const SIPRoute* second = m_RouteSet.GetAt(1);
        host = second->m_URL.GetHost();
        port = second->m_URL.GetPort();
    }
    // 2.
    SIPReferTo& referTo = refer.GetReferTo();
    referTo.m_URL.SetUser(EscapeSIPUser(target));
    referTo.m_URL.SetHost(host);
    referTo.m_URL.SetPort(port);
    SIPReferredBy& by = refer.GetReferredBy();
    by.m_URL.SetUser(EscapeSIPUser(referredBy));
    by.m_URL.SetHost(host);
    by.m_URL.SetPort(port);
    SIPContact contact = LocalContact();
    // 3. A paging transfer names the paging server as the referrer.
    if (referredBy && *referredBy && IsPagingPhoneModel() && serviceCode) {
        SIPServiceCode code;
        eString codeText(serviceCode);
        if (code.Parse(codeText) == 0 && code.m_strCode.CompareNoCase("PagingTransfer") == 0) {
            by.m_URL.SetUser("pagingserver");
            contact.SetUser("pagingserver");
            contact.SetDisplayName(code.m_strGroup.GetLength() > 0 ? code.m_strGroup : m_strPagingTarget);
            refer.GetTo().SetUser("pagingserver");
        }
    }
    refer.AddContact(contact);
    bool noProxy = false;
    const int rc = SendInDialog(refer, "REFER", "Can't send REFER, remote contact not found", true, true, &noProxy);
    if (!noProxy) return rc;
    ClearedWithStatus(408);
    return RaiseEvent(SIP_EV_CLEARED);
}

int SIPDialog::OnReferResponse(SIPMessage& response) {
    const int status = response.GetStatusCode();
    switch (m_nState) {
    case UA_CALL_CONNECTING:
    case UA_CALL_CONNECTED:
        // A refused transfer reads like a NOTIFY with the refusal's status.
        if (status < 300) return 0;
        m_nNotifyStatus = status;
        return RaiseEvent(SIP_EV_NOTIFY);
    case UA_IDLE:
    case UA_CANCELING_CALL:
    case UA_CLEARING_CALL:
    case UA_CALL_CLEARED: return 0;
    default:
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Can't process a response to REFER in state %d", m_nState);
        return 1;
    }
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

int SIPDialog::SendReferNotify(int status) {
    SIPMessage notify(FALSE, SIP_METHOD_NOTIFY, 0);
    BuildInDialogRequest(notify, SIP_METHOD_NOTIFY, 0, false);
    notify.GetTrunk().SetValue("");
    notify.GetEvent().SetEvent("refer");
    if (status < 200) {
        notify.GetSubscriptionState().SetState("active");
    } else {
        notify.GetSubscriptionState().SetState("terminated");
        notify.GetSubscriptionState().SetReason("noresource");
    }
    char body[128];
    std::snprintf(body, sizeof body, "SIP/2.0 %d %s\r\n", status, GetReasonPhrase(status));
    notify.SetSipfragBody(body);
    bool noProxy = false;
    return SendInDialog(notify, "NOTIFY", "Can't send Notify, remote contact not found", false, false, &noProxy);
}

int SIPDialog::OnNotify(SIPMessage& request, SIPTransaction* t, const char* text, int length) {
    // A NOTIFY refused with 400 does not move the remote CSeq on; an accepted one does.
    if (request.GetContentType().GetType() != SIPMessage::BODY_SIPFRAG)
        return CheckSent(PlainAnswer(t, 400), m_strCallID, text, length, m_wLine);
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
    return CheckSent(PlainAnswer(t, answer), m_strCallID, text, length, m_wLine);
}

int SIPDialog::SendSubscribe(const char* event) {
    if (!IsSafeSIPText(event)) return 1;
    SIPMessage subscribe(FALSE, SIP_METHOD_SUBSCRIBE, 0);
    BuildInDialogRequest(subscribe, SIP_METHOD_SUBSCRIBE, 0, true);
    subscribe.GetEvent().SetEvent(Text(event));
    subscribe.AddContact(LocalContact());
    bool noProxy = false;
    return SendInDialog(subscribe, "SUBSCRIBE", "Can't send Subscribe, remote contact not found", false, true,
                        &noProxy);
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

int SIPDialog::SendTelephoneEventNotify() {
    SIPMessage notify(FALSE, SIP_METHOD_NOTIFY, 0);
    BuildInDialogRequest(notify, SIP_METHOD_NOTIFY, 0, false);
    notify.GetTrunk().SetValue("");
    SIPEvent& event = notify.GetEvent();
    event.SetEvent("telephone-event");
    event.m_Params.Add("rate");
    event.m_Params.Add(eString(static_cast<int>(m_Settings.m_dwNotifyTelephoneEventRate)));
    notify.GetSubscriptionState().SetState("active");
    notify.AddContact(LocalContact());
    bool noProxy = false;
    return SendInDialog(notify, "NOTIFY", "Can't send Notify, remote contact not found", false, false, &noProxy);
}
