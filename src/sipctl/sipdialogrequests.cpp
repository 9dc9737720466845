// SIPDialog: the pieces every in-dialog request is built from (header set, Request-URI and
// destination from the route set and the remote target, mid-call proxy failover, Via and
// branch), the local SDP made from a media description, the identity headers of the answers the
// dialog builds, and the phone-model tests.
#include <cstring>
#include <utility>

#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

// Fills the parts that every in-dialog request shares from dialog state, so Call-ID, route set and
// both parties must already be known. Via and Request-URI are added afterwards by AddVia and
// RouteRequestTo.
void SIPDialog::BuildInDialogRequest(SIPMessage& request, int method, int cseq, bool privateHeaders) {
    request.SetResponse(FALSE);
    request.SetMethod(method);
    if (m_bSendUserAgent) request.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    // cseq 0 takes the dialog's next number, while a given number is kept (the ACK passes its
    // INVITE's).
    request.GetCSeq().SetNumber(cseq != 0 ? cseq : NextCSeq());
    request.GetCSeq().SetMethod(method);
    request.GetCallID().Set(m_strCallID, nullptr);
    request.SetRoutes(m_RouteSet);
    request.SetFrom(m_LocalParty);
    request.SetTo(m_RemoteParty);
    if (m_strTrunkName.GetLength() > 0) request.GetTrunk().SetValue(m_strTrunkName);
    // Each private header is added only when its value is known. The call counts need a manager.
    if (privateHeaders) {
        if (m_strGID.GetLength() > 0) request.GetGID().SetValue(m_strGID);
        if (m_strPrivateUser.GetLength() > 0) request.GetHVUser().SetUser(m_strPrivateUser);
        if (m_pManager) {
            request.GetNumberOfCalls().SetCalls(static_cast<int>(m_pManager->GetLinesInUse()));
            request.GetNumberOfCalls().SetLines(static_cast<int>(m_pManager->GetNumberOfLines()));
        }
    }
}

// Returns false without touching the request when the remote target has no host; callers report
// this and send nothing.
bool SIPDialog::RouteRequest(SIPMessage& request, eString& host, WORD* port) {
    if (*m_RemoteTarget.m_URL.GetHost() == '\0') return false;
    RouteRequestTo(request, m_RemoteTarget.m_URL, host, port);
    return true;
}

// With no route, the request goes to the target itself. With a loose first route, it goes to that
// route while the target stays the Request-URI.
void SIPDialog::RouteRequestTo(SIPMessage& request, const SIPURL& target, eString& host, WORD* port) {
    SIPHeaderArray<SIPRoute>& routes = request.GetRoutes();
    const SIPURL* destination = nullptr;
    SIPRoute* first = routes.GetAt(0);
    if (!first) {
        request.SetRequestURI(target);
        destination = &request.GetRequestURI();
    } else if (first->m_URL.IsLooseRoute()) {
        request.SetRequestURI(target);
        destination = &first->m_URL;
    } else {
        // Strict routing (RFC 2543): the first route becomes the Request-URI and the target goes
        // to the end of the route list.
        request.SetRequestURI(first->m_URL);
        routes.RemoveHead();
        SIPRoute last;
        last.SetURL(target);
        routes.AddTail(last);
        destination = &request.GetRequestURI();
    }
    // maddr, when present, replaces the host as the place to send to; the port comes from the same
    // URL.
    host = *destination->GetMaddr() ? destination->GetMaddr() : destination->GetHost();
    *port = destination->GetPort();
}

// Returns 0 when failover is off or the current proxy is not reported down, leaving host and port
// unchanged. It returns -1 when no other proxy is active, and 1 after moving host and port to the
// next one. A null what silences both reports, and reportSwitch silences only the switch note.
int SIPDialog::ProxyFailover(const SIPMessage& request, eString& host, WORD* port, const char* what,
                             bool reportSwitch) {
    if (!m_Settings.m_bChangeProxyInMidCall || !m_pManager) return 0;
    if (m_pManager->IsProxyDown(host, *port, m_strTrunkName) != 1) return 0;
    eString next;
    WORD nextPort = 0;
    if (m_pManager->GetNextActiveProxy(next, &nextPort, m_strTrunkName) != 0) {
        if (what)
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: %s failed, can't find any active proxy", m_wLine, what);
        Alarm(kAlarmProtocol, m_strCallID, "Mid-call proxy failover found no active proxy");
        return -1;
    }
    if (what && reportSwitch)
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: %s switching to next proxy %s : %d", m_wLine, what, static_cast<const char*>(next), nextPort);
    host = next;
    *port = nextPort;
    // The dialog's own route set is changed, so later requests of the dialog also go to the new
    // proxy. This happens only when the request is routed.
    if (request.GetRoutes().GetCount() > 0) {
        if (SIPRoute* firstRoute = m_RouteSet.GetAt(0)) {
            firstRoute->m_URL.SetHost(next);
            firstRoute->m_URL.SetPort(nextPort);
        }
    }
    return 1;
}

// Returns 1 when no line or transaction is available, and otherwise the send result. With handOver
// the request is moved into the transaction, and the caller must not use it afterwards.
int SIPDialog::SendNewRequest(SIPMessage& request, const char* host, WORD port, BOOL withAlertingTimeout,
                              bool handOver) {
    SIPTransaction* t =
        m_pLine ? m_pLine->CreateTransaction(m_strCallID, m_wLine, m_wNumber, withAlertingTimeout) : nullptr;
    if (!t) return 1;
    const int rc = handOver ? t->SendMessage(std::move(request), host, port) : t->SendMessage(&request, host, port);
    // Refused before anything went out (it did not fit, its host did not resolve): a transaction
    // that never started would only time out later and be taken for an unanswered request.
    if (t->GetState() == SIP_TS_IDLE) m_pLine->DeleteTransaction(t);
    return rc;
}

// Encodes into a fixed buffer of TEXT_SIZE bytes and sends through the manager without a
// transaction.
int SIPDialog::SendStateless(SIPMessage& message, const char* host, WORD port) {
    if (!m_pManager) return 1;
    char text[SIPTransaction::TEXT_SIZE];
    char* cursor = text;
    unsigned room = sizeof text;
    text[0] = '\0';
    message.Encode(&cursor, &room);
    // An oversized message is reported and not sent, and 1 is returned.
    if (message.IsTruncated()) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "%s does not fit into %d bytes and is not sent", message.GetMethodText(),
               static_cast<int>(SIPTransaction::TEXT_SIZE));
        return 1;
    }
    return m_pManager->Send(text, host, port, m_strTrunkName);
}

// The answer carries only the dialog's tag, agent, GID, trunk and call counts; the counts are 0
// without a manager.
int SIPDialog::PlainAnswer(SIPTransaction* t, int status, BOOL allow, const char* supported) {
    if (!t) return 1;
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    return t->SendResponse(status, GetLocalTag(), nullptr, nullptr, nullptr, allow,
                           m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, supported, 0, 0, 0, nullptr,
                           nullptr, nullptr, nullptr, m_strGID, m_strTrunkName, nullptr, calls, lines, 6);
}

// An existing Call-ID is reused. Otherwise a new one is made, stored and registered with the
// manager under the local tag and the line.
void SIPDialog::UseDialogCallID(SIPMessage& request) {
    if (m_strCallID.GetLength() > 0) {
        request.GetCallID().Set(m_strCallID, nullptr);
        return;
    }
    eString id;
    m_pManager->GenerateCallID(m_wLine, id);
    // Example: id "abc" with trunk "T1" becomes "abc.T1".
    if (m_strTrunkName.GetLength() > 0) id = id + "." + m_strTrunkName;
    request.GetCallID().Set(id, m_strLocalIP);
    // The stored value is read back from the header, so it is whatever Set made of the id and the
    // local IP.
    m_strCallID = request.GetCallID().GetValue();
    m_pManager->AddCallID(m_strCallID + GetLocalTag(), m_wLine);
}

// The Contact for requests from this side: the local party's user at the local address and port.
SIPContact SIPDialog::LocalContact() const {
    SIPContact contact;
    contact.SetUser(m_LocalParty.GetUser());
    contact.SetHost(m_strLocalIP);
    contact.SetPort(m_wLocalPort);
    return contact;
}

void SIPDialog::ReportNoTarget(const char* text) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "%s", text);
    Alarm(kAlarmProtocol, m_strCallID, text);
}

// Routes, optionally fails over, adds a new Via with a fresh branch and, when asked, the dialplan,
// then hands the request over. *noProxy tells the caller that the failure came from failover
// finding no proxy rather than from routing.
int SIPDialog::SendInDialog(SIPMessage& request, const char* what, const char* noTargetText, bool failover,
                            bool dialplan, bool* noProxy) {
    *noProxy = false;
    eString host;
    WORD port = 0;
    if (!RouteRequest(request, host, &port)) {
        ReportNoTarget(noTargetText);
        return 1;
    }
    // Both 0 (no switch) and 1 (switched) go on to send.
    if (failover && ProxyFailover(request, host, &port, what) < 0) {
        *noProxy = true;
        return 1;
    }
    eString branch;
    GenerateBranch(request, branch, nullptr);
    AddVia(request, std::move(branch));
    if (dialplan) SetDialplanParameter(request);
    return SendNewRequest(request, host, port, TRUE, true);
}

void SIPDialog::AddVia(SIPMessage& request, const char* branch) { AddVia(request, eString(branch)); }

void SIPDialog::AddVia(SIPMessage& request, eString&& branch) {
    SIPVia via;  // a new Via's transport is UDP
    via.m_strHost = m_strLocalIP;
    via.SetPort(m_wLocalPort);
    via.m_strBranch = std::move(branch);
    request.AddVia(std::move(via));
}

// The dialog's own dialplan wins over a received one; with neither, the Request-URI is left
// unchanged.
void SIPDialog::SetDialplanParameter(SIPMessage& request) {
    if (m_strDialplan.GetLength() > 0)
        request.GetRequestURI().SetDialplan(m_strDialplan);
    else if (m_strReceivedDialplan.GetLength() > 0)
        request.GetRequestURI().SetDialplan(m_strReceivedDialplan);
}

// Rebuilds the local SDP from media, records media as the local media and takes a new SDP version
// on every call.
void SIPDialog::BuildLocalSDP(const RTPInfo& media, int direction, BOOL t38Only, bool withCrypto) {
    m_bLocalSDPBuilt = TRUE;
    m_LocalMedia = media;
    m_LocalSDP.m_strSessionName = "SIP Call";
    m_LocalSDP.m_strOwnerUser = m_LocalParty.GetUser();
    m_LocalSDP.m_dwOwnerSessionID = static_cast<DWORD>(GetSDPSessionID());
    m_LocalSDP.m_dwOwnerVersion = static_cast<DWORD>(NextSDPVersion());
    m_LocalSDP.m_strOwnerAddress = media.m_szIPAddress;
    m_LocalSDP.m_strConnectionAddress = media.m_szIPAddress;
    m_LocalSDP.m_wAudioPort = media.m_wRTPPort;
    m_LocalSDP.SetCodecs(media.m_dwCoders, media.m_dwCoderCount, m_Settings.m_bSendOneCoderToSIP ? TRUE : FALSE);
    m_LocalSDP.m_wT38Port = media.m_wT38Port;
    m_LocalSDP.m_byRFC2833PayloadType = media.m_byRFC2833PayloadType;
    m_LocalSDP.m_bAnnexB = m_bSilence;
    m_LocalSDP.m_bT38 = t38Only;
    // Direction 5 mirrors the peer: recvonly against a sendonly peer, and none in every other
    // case.
    if (direction == 5)
        direction = m_RemoteSDP.m_nDirection == SIPSDP::DIR_SENDONLY ? SIPSDP::DIR_RECVONLY : SIPSDP::DIR_NONE;
    m_LocalSDP.m_nDirection = direction;
    // Crypto is replaced only when asked for and a suite is chosen; otherwise earlier crypto
    // entries of m_LocalSDP stay.
    if (withCrypto && m_nSRTPSuite != 0) {
        m_LocalSDP.ClearCrypto();
        m_LocalSDP.AddCrypto(m_nCryptoTag, m_nSRTPSuite, m_strSRTPKeyText);
    }
}

// The special identity is used only when asked for and the peer was marked by
// ProcessRemoteMessage; it then sets both User-Agent and Server.
void SIPDialog::SetAnswerIdentity(SIPMessage& response, bool quintumForm, int calls, int lines) {
    if (quintumForm && m_bDazuraVuvevPeer) {
        response.GetQuintum().SetValue("0c0103");
        response.GetUserAgent().SetValue(GetQuintumUserAgent());
        response.GetServer().SetValue(GetQuintumUserAgent());
    } else if (m_bSendUserAgent) {
        response.GetServer().SetValue(GetSIPGatewayUserAgent());
    }
    if (m_strGID.GetLength() > 0) response.GetGID().SetValue(m_strGID);
    if (m_strTrunkName.GetLength() > 0) response.GetTrunk().SetValue(m_strTrunkName);
    // The counts are set on every answer, even when they are 0.
    response.GetNumberOfCalls().SetCalls(calls);
    response.GetNumberOfCalls().SetLines(lines);
}

// Splits m_strPhoneModel once per dialog, so a later change to it is not seen. Example:
// "model=IP2007;fw=1.2" gives model "ip2007" and firmware "1.2"; other names are skipped.
void SIPDialog::ParsePhoneModel() {
    if (m_bModelParsed) return;
    m_bModelParsed = TRUE;
    m_strModel = "";
    m_strFirmware = "";
    eString rest(m_strPhoneModel), item;
    while (rest.GetLength() > 0) {
        rest.ExtractToken(';', item);
        eString name, value;
        item.Split('=', name, value);
        name.TrimLeft();
        name.TrimRight();
        value.TrimLeft();
        value.TrimRight();
        if (name == "model") {
            value.MakeLower();
            m_strModel = value;
        } else if (name == "fw") {
            m_strFirmware = value;
        }
    }
}

// The model was already lower-cased by ParsePhoneModel, and the comparison also ignores case.
bool SIPDialog::IsPagingPhoneModel() {
    if (m_strPhoneModel.GetLength() == 0) return false;
    ParsePhoneModel();
    for (const char* model : {"ip2007", "ip2041", "ip2082", "rtxdectbase"})
        if (m_strModel.CompareNoCase(model) == 0) return true;
    return false;
}

bool SIPDialog::IsListedPhoneModel() {
    if (m_strPhoneModel.GetLength() == 0) return false;
    ParsePhoneModel();
    // Each prefix must stand at the very start of the lower-cased model.
    return IsPagingPhoneModel() || m_strModel.Find("polycom", 0) == 0 || m_strModel.Find("cisco_spa", 0) == 0;
}
