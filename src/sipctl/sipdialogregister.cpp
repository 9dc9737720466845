// SIPDialog: the gateway's REGISTER to a proxy of a trunk, and the REGISTER that removes every
// binding of a user. A registration dialog carries no call: it stays idle and lives on a proxy
// line, one per trunk, for as long as the line keeps it.
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipwwwauthenticate.h"

using namespace sipctl;

namespace {

const char* Text(const char* text) { return text ? text : ""; }

}  // namespace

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
