// SIPDialog: REGISTER and OPTIONS, both ways. The gateway's REGISTER to a proxy of a trunk and
// its answers (with the 401 challenge), the REGISTER that removes every binding of a user, the
// OPTIONS or PING of a dialog made for that one exchange and its answer, and the answer to a
// received OPTIONS. A registration dialog carries no call: it stays idle and lives on a proxy
// line, one per trunk, for as long as the line keeps it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "sipmsg/sipwwwauthenticate.h"

using namespace sipctl;

void SIPDialog::BuildRegisterRequest(SIPMessage& request, const char* proxyHost, WORD proxyPort, const char* user) {
    if (m_bSendUserAgent) request.GetUserAgent().SetValue(GetSIPGatewayUserAgent());
    request.GetCSeq().SetNumber(NextCSeq());
    request.GetCSeq().SetMethod(SIP_METHOD_REGISTER);
    UseDialogCallID(request);
    m_strRegistrationProxy = Text(proxyHost);
    m_wRegistrationPort = proxyPort;
    if (m_strTrunkName.GetLength() > 0) request.GetTrunk().SetValue(m_strTrunkName);
    SIPURL& uri = request.GetRequestURI();
    uri.SetHost(Text(proxyHost));
    uri.SetPort(proxyPort);
    const eString escaped = EscapeSIPUser(user);
    SIPFrom& from = request.GetFrom();
    from.SetUser(escaped);
    from.SetHost(m_strLocalIP);
    from.SetPort(m_wLocalPort);
    from.SetTag(GetLocalTag());
    SIPTo& to = request.GetTo();
    to.SetUser(escaped);
    to.SetHost(m_strLocalIP);
    to.SetPort(m_wLocalPort);
}

int SIPDialog::Register(const char* proxyHost, WORD proxyPort, BOOL unregister, const SIPWWWAuthenticate* challenge,
                        int callsInUse, int callLines, const char* registrationText, const char* trunk) {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_pManager || !m_pLine) return 1;
    // The texts become header values: a line break in one would forge headers.
    for (const char* text : {proxyHost, registrationText, trunk})
        if (!IsSafeSIPText(text)) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: REGISTER refused, a text holds a control character", m_wLine);
            return 1;
        }
    // The 401 retry passes the dialog's own members: copies are taken before they are written.
    const eString host(Text(proxyHost)), text(Text(registrationText)), trunkName(Text(trunk));
    m_bUnregister = unregister;
    m_strEmergencyText = text;
    m_nRegistrationCalls = callsInUse;
    m_nRegistrationLines = callLines;
    m_strTrunkName = trunkName;
    const eString user = m_pManager->GetTrunkUserName(m_strTrunkName);

    SIPMessage request(FALSE, SIP_METHOD_REGISTER, 0);
    BuildRegisterRequest(request, host, proxyPort, user);
    m_nRegisterCSeq = m_nLocalCSeq;
    m_LocalParty = request.GetFrom();
    m_RemoteParty = request.GetTo();
    SIPContact contact;
    if (unregister) {
        request.GetExpires().SetValue(0);
        contact.SetWildcard();
    } else {
        contact.SetDisplayName(user);
        contact.SetUser(EscapeSIPUser(user));
        contact.SetHost(m_strLocalIP);
        contact.SetPort(m_wLocalPort);
    }
    request.AddContact(contact);
    request.GetNumberOfCalls().SetCalls(callsInUse);
    request.GetNumberOfCalls().SetLines(callLines);
    request.GetEmergencyNumber().SetValue(text);
    if (challenge && *challenge->GetNonce()) {
        // Kept for the credentials that later requests of every dialog send unasked.
        m_pManager->SetRegisterNonce(challenge->GetNonce());
        m_pManager->SetRegisterRealm(challenge->GetRealm());
    }
    AddCredentials(request, request.GetAuthorization(), challenge, host, proxyPort);
    eString branch;
    GenerateBranch(request, branch, nullptr);
    AddVia(request, branch);
    return SendNewRequest(request, host, proxyPort, TRUE);
}

void SIPDialog::UnregisterAll(const char* proxyHost, WORD proxyPort, const char* user) {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_pManager || !m_pLine) return;
    for (const char* text : {proxyHost, user})
        if (!IsSafeSIPText(text)) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "Line %d: REGISTER refused, a text holds a control character", m_wLine);
            return;
        }
    const eString host(Text(proxyHost)), userName(Text(user));
    SIPMessage request(FALSE, SIP_METHOD_REGISTER, 0);
    BuildRegisterRequest(request, host, proxyPort, userName);
    request.GetHVUser().SetUser(userName);
    request.GetExpires().SetValue(0);
    SIPContact contact;
    contact.SetWildcard();
    request.AddContact(contact);
    eString branch;
    GenerateBranch(request, branch, nullptr);
    AddVia(request, branch);
    SendNewRequest(request, host, proxyPort, TRUE);
}

int SIPDialog::OnRegisterResponse(SIPMessage& response, SIPTransaction* transaction) {
    const int status = response.GetStatusCode();
    // An answer to an older REGISTER than the last one sent says nothing about the registration.
    // The comparison is with that REGISTER, not with the dialog's last request: the OPTIONS
    // keep-alive of the same proxy line may have gone out since.
    if (!transaction || transaction->GetCSeq() != static_cast<DWORD>(m_nRegisterCSeq)) return 0;
    if (status >= 200 && status != 401) m_bAuthenticationRetried = FALSE;
    const SIPMessage& request = transaction->GetRequest();
    if (*request.GetHVUser().GetUser()) return 0;
    const SIPURL& proxy = request.GetRequestURI();
    if (status == 200) {
        if (request.GetMethod() != SIP_METHOD_REGISTER || *request.GetTo().GetHost() == '\0') return 1;
        if (m_pManager) m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), TRUE, m_strTrunkName, FALSE);
        return 0;
    }
    if (status == 401) {
        if (m_bAuthenticationRetried) {
            m_bAuthenticationRetried = FALSE;
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                   "REGISTER authentication failed");
            Alarm(kAlarmProxy, m_strCallID, "REGISTER authentication failed");
            return 1;
        }
        if (*response.GetWWWAuthenticate().GetNonce()) {
            m_bAuthenticationRetried = TRUE;
            const SIPWWWAuthenticate challenge = response.GetWWWAuthenticate();
            const eString proxyHost(m_strRegistrationProxy), text(m_strEmergencyText), trunk(m_strTrunkName);
            const int rc = Register(proxyHost, m_wRegistrationPort, m_bUnregister, &challenge, m_nRegistrationCalls,
                                    m_nRegistrationLines, text, trunk);
            if (rc == 5 && m_pManager)
                m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), FALSE, m_strTrunkName, TRUE);
            m_strRegistrationProxy = "";
            m_wRegistrationPort = 0;
            return 0;
        }
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "WWW-Authenticate not found in 401 response to REGISTER");
        Alarm(kAlarmProxy, m_strCallID, "WWW-Authenticate not found in 401 response to REGISTER");
        return 1;
    }
    if (status < 400) return 0;
    if (m_pManager) m_pManager->SetProxyState(proxy.GetHost(), proxy.GetPort(), FALSE, m_strTrunkName, TRUE);
    return 0;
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

int SIPDialog::OnOptionsResponse(SIPMessage& response) {
    m_nOptionsStatus = response.GetStatusCode();
    m_dwOptionsCSeq = static_cast<DWORD>(response.GetCSeq().GetNumber());
    m_strRemoteServer = response.GetServer().GetValue();
    m_strOptionsSourceHost = response.GetSourceAddress().GetAddress();
    m_wOptionsSourcePort = response.GetSourceAddress().GetPort();
    m_nOptionsTimestamp = std::atoi(response.GetTimestamp().GetValue());
    return RaiseEvent(SIP_EV_OPTIONS_RESULT);
}

int SIPDialog::OnOptions(SIPMessage& /*request*/, SIPTransaction* t, const char* text, int length) {
    return CheckSent(PlainAnswer(t, 200, TRUE, m_strSupported), m_strCallID, text, length, m_wLine);
}
