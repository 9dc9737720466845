// SIPDialog: the requests a dialog sends besides call control: MORVEL (the test records between
// the tester and its server), REFER and the NOTIFYs of a transfer and of a telephone-event
// subscription, SUBSCRIBE, and the OPTIONS or PING of a dialog made for that one exchange.
#include <cstdio>
#include <cstring>

#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipservicecode.h"

using namespace sipctl;

namespace {
const char* Text(const char* text) { return text ? text : ""; }
}  // namespace

int SIPDialog::SendMorvel(const char* text) {
    SIPMessage morvel(FALSE, SIP_METHOD_MORVEL, 0);
    BuildInDialogRequest(morvel, SIP_METHOD_MORVEL, 0, false);
    // The body is the test record as the upper layer made it, byte for byte. A request that does
    // not fit the send buffer with it is refused whole by its transaction (result 1).
    morvel.SetTextBody(Text(text));
    bool noProxy = false;
    return SendInDialog(morvel, "MORVEL", "Can't send MORVEL, remote contact not found", true, false, &noProxy);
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

int SIPDialog::SendOptions(const char* toUser, const char* toHost, WORD toPort, const char* fromUser,
                           const char* destHost, WORD destPort, int timestamp, BOOL usePing) {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_pManager || !m_pLine) return 1;
    for (const char* text : {toUser, toHost, fromUser, destHost})
        if (!IsSafeSIPText(text)) return 1;
    const int method = usePing ? SIP_METHOD_PING : SIP_METHOD_OPTIONS;
    SIPMessage options(FALSE, method, 0);
    if (m_bSendUserAgent) options.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    options.GetCSeq().SetNumber(NextCSeq());
    options.GetCSeq().SetMethod(method);
    options.GetTimestamp().SetValue(eString(timestamp));
    // The dialog keeps its Call-ID and tag over every exchange, so that the answers find its line.
    UseDialogCallID(options);
    SIPURL& uri = options.GetRequestURI();
    uri.SetUser(EscapeSIPUser(toUser));
    uri.SetHost(Text(toHost));
    uri.SetPort(toPort);
    SIPFrom& from = options.GetFrom();
    from.SetUser(fromUser && *fromUser ? EscapeSIPUser(fromUser) : eString("unknown"));
    from.SetHost(m_strLocalIP);
    from.SetPort(m_wLocalPort);
    from.SetTag(GetLocalTag());
    m_LocalParty = from;
    SIPTo& to = options.GetTo();
    to.SetUser(EscapeSIPUser(toUser));
    to.SetHost(Text(toHost));
    to.SetPort(toPort);
    m_RemoteParty = to;
    eString branch;
    GenerateBranch(options, branch, nullptr);
    AddVia(options, branch);
    return SendNewRequest(options, destHost, destPort, TRUE);
}
