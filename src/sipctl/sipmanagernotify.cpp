// SIPManager: the device-notify service. An upper layer describes a notification for a device
// behind the gateway's proxies (a NOTIFY whose event package and body depend on the device's
// model, or an OPTIONS) in a request record; the manager sends it through the first proxy of the
// first trunk that is up, in a manager-level transaction that carries a copy of the record, and
// the outcome comes back through the notify result callback: each answer of the device (the
// receive path), a 202 of the manager's own when a NOTIFY stays unanswered past its accepted
// time-out, and a 408 when the request times out (the timer sweep). Four kinds of NOTIFY that
// time out are followed by an event NOTIFY instead of the 408. The service also de-registers
// the device behind a proxy when an INVITE to it times out in stateless mode.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socketaddress.h"
#include "platform/tickcount.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipgwnotifyappmessage.h"
#include "sipmsg/sipmd5.h"
#include "sipmsg/sipmessage.h"

using namespace sipctl;

namespace {

// The kinds whose device must accept the NOTIFY within the accepted time-out and which are
// followed by an event NOTIFY when they time out; the event's type parameter for each.
struct AcceptedKind {
    const char* type;
    const char* eventType;
};
constexpr AcceptedKind kAcceptedKinds[] = {
    {"notify-mwi", "message-summary"},
    {"notify-call-park", "call-park"},
    {"notify-reset", "reset"},
    {"notify-config-set", "config-set"},
};

const AcceptedKind* FindAcceptedKind(const eString& type) {
    for (const AcceptedKind& k : kAcceptedKinds)
        if (type.CompareNoCase(k.type) == 0) return &k;
    return nullptr;
}

std::string Trimmed(std::string s) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The device's model: DeviceType lower-cased and trimmed, or the value of its first item when
// it is written as "model=...;...".
std::string DeviceModel(const eString& deviceType) {
    std::string model = Lower(Trimmed(static_cast<const char*>(deviceType)));
    if (StartsWith(model, "model")) {
        const std::string item = model.substr(0, model.find(';'));
        const size_t eq = item.find('=');
        model = eq == std::string::npos ? "" : Trimmed(item.substr(eq + 1));
    }
    return model;
}

std::string OrZero(const eString& count) { return count.GetLength() > 0 ? std::string(count) : std::string("0"); }

// The message-summary body. Polycom phones read the urgent total before the second '/'.
std::string MessageSummary(const SIPGWNotifyAppMessage& r, bool urgentTotal) {
    const std::string fresh = OrZero(r.m_strNew), old = OrZero(r.m_strOld);
    const std::string freshUrgent = OrZero(r.m_strNewUrgent), oldUrgent = OrZero(r.m_strOldUrgent);
    std::string mwi = r.m_strMWI.GetLength() > 0 ? Lower(std::string(r.m_strMWI)) : std::string("no");
    if (fresh == "0" && old == "0" && freshUrgent == "0" && oldUrgent == "0") mwi = "no";
    const std::string urgent =
        urgentTotal ? std::to_string(std::atol(freshUrgent.c_str()) + std::atol(oldUrgent.c_str())) : freshUrgent;
    return "Messages-Waiting: " + mwi + "\r\n" + "Message-Account: " + std::string(r.m_strUser) + "@notifyserver\r\n" +
           "Voice-Message: " + fresh + "/" + old + " (" + urgent + "/" + oldUrgent + ")\r\n";
}

// rtxdectbase stations name their parameters between percent signs.
std::string ParameterName(std::string name, bool percent) {
    if (percent && !StartsWith(name, "%")) name = "%" + name + "%";
    return name;
}

// "name=value;name=value..." as one "name: value" line per pair; a quoted value has its plus
// signs read as blanks. Text after the last pair is dropped.
std::string ConfigSetBody(const eString& parameters, bool percent) {
    std::string rest = static_cast<const char*>(parameters);
    std::string body;
    while (!rest.empty() && rest.find('=') != std::string::npos) {
        const size_t eq = rest.find('=');
        const std::string name = Trimmed(rest.substr(0, eq));
        const size_t end = rest.find(';', eq + 1);
        std::string value = Trimmed(rest.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            for (char& c : value)
                if (c == '+') c = ' ';
        body += ParameterName(name, percent) + ": " + value + "\r\n";
    }
    return body;
}

// "name;name..." as one line per name (empty items are skipped).
std::string ConfigGetBody(const eString& parameters, bool percent) {
    std::string rest = static_cast<const char*>(parameters);
    std::string body;
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = std::min(rest.find(';', at), rest.size());
        const std::string item = Trimmed(rest.substr(at, end - at));
        if (!item.empty()) body += ParameterName(item, percent) + "\r\n";
        at = end + 1;
    }
    return body;
}

struct NotifyContent {
    std::string package;
    std::string contentType;  // empty: no body
    std::string body;
};

// The event package and body of a NOTIFY for the record's type and device model; false when
// that model is not notified of that type.
bool BuildNotifyContent(const SIPGWNotifyAppMessage& r, NotifyContent& out) {
    const std::string model = DeviceModel(r.m_strDeviceType);
    const std::string type = Lower(std::string(r.m_strType));
    const bool percent = Lower(std::string(r.m_strDeviceType)).find("rtxdectbase") != std::string::npos;
    if (model == "ip2007" || model == "ip2041" || model == "ip2082" || model == "rtxdectbase") {
        struct Row {
            const char* type;
            const char* package;
            const char* contentType;
        };
        static constexpr Row kRows[] = {
            {"notify-mwi", "message-summary", "application/simple-message-summary"},
            {"notify-call-park", "call-park", "application/simple-call-park"},
            {"notify-reset", "reset", "application/simple-reset"},
            {"notify-config-resync", "config-resync", "application/simple-config-resync"},
            {"notify-config-upload", "config-upload", "application/simple-config-upload"},
            {"notify-rev-http", "rev-http", "application/simple-rev-http"},
            {"notify-config-set", "config-set", "application/simple-config-set"},
            {"notify-config-get", "config-get", "application/simple-config-get"},
        };
        for (const Row& row : kRows) {
            if (type != row.type) continue;
            out.package = row.package;
            out.contentType = row.contentType;
            if (type == "notify-mwi") {
                out.body = MessageSummary(r, false);
            } else if (type == "notify-call-park") {
                if (model == "rtxdectbase") out.package = "Call-Park";
                out.body = std::string(r.m_strLights) + "\r\n";
            } else if (type == "notify-reset" || type == "notify-config-resync") {
                out.body = "Reset: " + std::string(r.m_strReset) + "\r\n";
            } else if (type == "notify-config-upload" || type == "notify-rev-http") {
                out.body = "url: " + std::string(r.m_strURL) + "\r\n";
            } else if (type == "notify-config-set") {
                out.body = ConfigSetBody(r.m_strParameters, percent);
            } else {
                out.body = ConfigGetBody(r.m_strParameters, percent);
            }
            return true;
        }
        return false;
    }
    const bool polycom = StartsWith(model, "polycom");
    if (!polycom && !StartsWith(model, "cisco_spa")) return false;
    if (type == "notify-mwi") {
        out.package = "message-summary";
        out.contentType = "application/simple-message-summary";
        out.body = MessageSummary(r, polycom);
        return true;
    }
    if (type == "notify-reset") {
        out.package = polycom ? "check-sync" : "reboot_now";
        return true;
    }
    if (type == "notify-config-resync") {
        out.package = polycom ? "check-sync" : "restart_now";
        return true;
    }
    return false;
}

// The first 8 bytes of the MD5 of text as 16 lower-case hex digits.
std::string HashHex(const std::string& text) {
    BYTE digest[16];
    SIPMD5().Digest(digest, text.data(), static_cast<int>(text.size()));
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

}  // namespace

// Under the registration lock: the first proxy of trunk 0 that is up, as its dotted address and
// port. A proxy given by a name that was not resolved to an address is sent to by its name: the
// transaction resolves it.
int SIPManager::ChooseNotifyDestination(eString& dest, WORD* port) {
    CCriticalSectionLock registerLock(&m_csRegister);
    CCriticalSectionLock trunkLock(&m_csTrunk);
    if (m_dwTrunks == 0) return 1;
    CSIPProxyTrunk& trunk = *m_pTrunks[0];
    for (DWORD i = 0; i < m_dwProxies && i < trunk.GetNumberOfProxies(); ++i) {
        CProxyAddress& p = trunk.GetProxy(i);
        if (!p.IsUp()) continue;
        const DWORD address = p.GetIP();
        if (address != 0 && address != 0xFFFFFFFF) {
            char text[IPV4_TEXT_SIZE];
            dest = FormatIPv4Address(address, text);
        } else {
            dest = p.GetHost();
        }
        *port = p.GetPort();
        return 0;
    }
    return 1;
}

// The parts every request of the service shares. user: "notifyserver" or "sipgw".
void SIPManager::BuildDeviceRequest(SIPMessage& request, const SIPGWNotifyAppMessage& r, const char* fromUser,
                                    const char* callId, const char* dest, WORD port) {
    const int method = request.GetMethod();
    SIPURL& uri = request.GetRequestURI();
    uri.SetUser(EscapeSIPUser(r.m_strExt));
    uri.SetHost(dest);
    uri.SetPort(port);
    request.GetCallID().Set(callId, nullptr);
    const std::string id = callId;
    SIPVia via;
    via.SetTransport("UDP");
    via.SetHost(m_strLocalIP);
    via.SetPort(m_wUDPPort);
    via.SetBranch(("z9hG4bK-" + id.substr(0, id.find('@')) + "-U" + std::string(r.m_strUser)).c_str());
    request.AddVia(via);
    SIPFrom& from = request.GetFrom();
    from.SetUser(fromUser);
    from.SetHost(r.m_strHost);
    from.m_URL.SetDefaultPort();  // the domain alone
    from.SetTag(r.m_strID);
    SIPTo& to = request.GetTo();
    to.SetUser(EscapeSIPUser(r.m_strExt));
    to.SetHost(dest);
    to.SetPort(port);
    to.SetTgrp(r.m_strUser);
    request.GetCSeq().SetNumber(static_cast<int>(std::strtoul(r.m_strID, nullptr, 10)));
    request.GetCSeq().SetMethod(method);
    SIPContact contact;
    contact.SetUser(fromUser);
    contact.SetHost(m_strLocalIP);
    contact.SetPort(m_wUDPPort);
    request.AddContact(contact);
    request.GetHVUser().SetUser(r.m_strUser);
    if (m_bEnableUserAgentHeader) request.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
}

// Sends request in a new manager-level transaction that carries record (NULL: none). The
// transaction is in the table before its first send, so that an answer that comes at once finds
// it; one that could not send at all is removed again.
int SIPManager::SendDeviceRequest(SIPMessage& request, const SIPGWNotifyAppMessage* record, DWORD t64, const char* dest,
                                  WORD port) {
    SIPTransaction* t = CreateManagerTransaction(m_bEnableUserAgentHeader, t64);
    if (!t) return 1;
    t->SetCallID(request.GetCallID().GetValue());
    if (record) t->GetNotifyRequest() = *record;
    const BYTE bucket = eString(t->GetCallID()).Hash8();
    CCriticalSectionLock lock(&m_csBuckets[bucket]);
    MoveTransaction(t);
    const int rc = t->SendMessage(&request, dest, port);
    if (t->GetState() == SIP_TS_IDLE) DeleteTransaction(t, bucket);
    return rc;
}

int SIPManager::SendNotifyAppMessage(SIPGWNotifyAppMessage* request) {
    if (!request) return 1;
    SIPGWNotifyAppMessage& r = *request;
    for (const eString* text : {&r.m_strHost, &r.m_strType, &r.m_strID, &r.m_strUser, &r.m_strExt, &r.m_strDeviceType,
                                &r.m_strLights, &r.m_strMWI, &r.m_strNew, &r.m_strOld, &r.m_strNewUrgent,
                                &r.m_strOldUrgent, &r.m_strReset, &r.m_strURL, &r.m_strParameters}) {
        if (!IsSafeSIPText(*text)) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Device notification for %s refused: a text of the request holds a control character",
                   IsSafeSIPText(r.m_strExt) ? static_cast<const char*>(r.m_strExt) : "?");
            return 1;
        }
    }
    eString dest;
    WORD port = 0;
    if (ChooseNotifyDestination(dest, &port) != 0) return 1;

    const bool options = r.m_strType.CompareNoCase("options") == 0;
    NotifyContent content;
    if (!options && !BuildNotifyContent(r, content)) return 1;
    const std::string callId = std::string(options ? "OPTIONS-" : "NOTIFY-") +
                               HashHex(std::string(r.m_strID) + std::string(r.m_strHost)) + "@" +
                               std::string(r.m_strHost);
    SIPMessage message(FALSE, options ? SIP_METHOD_OPTIONS : SIP_METHOD_NOTIFY, 0);
    BuildDeviceRequest(message, r, "notifyserver", callId.c_str(), dest, port);
    if (options) {
        message.GetAllow().SetSend(TRUE);
        return SendDeviceRequest(message, &r, m_dwOptionsRetransmissionTimeout, dest, port);
    }
    message.GetEvent().SetEvent(content.package.c_str());
    message.GetSubscriptionState().SetState("active");
    if (!content.contentType.empty()) message.SetBody(content.body.c_str(), content.contentType.c_str());
    DWORD t64 = m_dwNotifyConfigGetTimeout;
    if (FindAcceptedKind(r.m_strType)) {
        r.m_dwTimeout = m_dwNotifyAcceptedTimeout;
        t64 = m_dwNotifyRetransmissionTimeout;
    }
    return SendDeviceRequest(message, &r, t64, dest, port);
}

bool SIPManager::IsNotifyEventKind(const SIPGWNotifyAppMessage& request) {
    return FindAcceptedKind(request.m_strType) != nullptr;
}

int SIPManager::ResendAsNotifyEvent(SIPGWNotifyAppMessage* request) {
    if (!request) return 1;
    eString dest;
    WORD port = 0;
    if (ChooseNotifyDestination(dest, &port) != 0) return 1;
    return SendNotifyEvent(request, dest, port);
}

int SIPManager::SendNotifyEvent(SIPGWNotifyAppMessage* request, const char* dest, WORD port) {
    if (!request) return 0;
    const AcceptedKind* kind = FindAcceptedKind(request->m_strType);
    if (!kind) return 0;
    const std::string callId =
        "NOTIFY-" + HashHex(std::string(request->m_strID) + (dest ? dest : "") + std::to_string(GetTickCount())) + "@" +
        std::string(m_strLocalIP);
    SIPMessage message(FALSE, SIP_METHOD_NOTIFY, 0);
    BuildDeviceRequest(message, *request, "sipgw", callId.c_str(), dest, port);
    message.GetEvent().SetEvent("notify-eventd");
    message.GetEvent().SetType(kind->eventType);
    // RFC 6665 requires the header in every NOTIFY.
    message.GetSubscriptionState().SetState("active");
    return SendDeviceRequest(message, nullptr, 32000, dest, port);
}
void SIPManager::DeregisterDevice(SIPTransaction* transaction) {
    if (!transaction) return;
    const SIPMessage& invite = transaction->GetRequest();
    if (GetNumberOfTrunks() > 1 || invite.GetRoutes().GetCount() > 0) return;
    eString user = invite.GetHVUser().GetUser();
    if (user.GetLength() == 0) user = invite.GetTo().GetUser();
    eString host;
    WORD port = 0;
    DWORD index = 0;
    {
        CCriticalSectionLock lock(&m_csTrunk);
        if (m_dwTrunks == 0) return;
        CSIPProxyTrunk& trunk = *m_pTrunks[0];
        DWORD i = 0;
        for (; i < m_dwProxies && i < trunk.GetNumberOfProxies(); ++i) {
            CProxyAddress& p = trunk.GetProxy(i);
            if (p.IsUp() && std::strcmp(p.GetHost(), transaction->GetDestIP()) == 0 &&
                p.GetPort() == transaction->GetDestPort())
                break;
        }
        if (i >= m_dwProxies || i >= trunk.GetNumberOfProxies()) return;
        host = trunk.GetProxy(i).GetHost();
        port = trunk.GetProxy(i).GetPort();
        index = i;
    }
    if (*transaction->GetRouteDevice() != '\0') user = transaction->GetRouteDevice();
    // Reported before the request goes out, so that whoever sees the REGISTER also finds the
    // report that announced it.
    Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, transaction->GetCallID(), nullptr, 0,
           "Send request to proxy %s : %d to deregister the device %s", static_cast<const char*>(host), port,
           static_cast<const char*>(user));
    LineAt(m_nLines + index).UnregisterAll(host, port, user);
}
