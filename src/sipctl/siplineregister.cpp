// SIPLine: the REGISTER senders of a proxy line. The manager's registration cycle sends each
// trunk's REGISTER to proxy j from proxy line n + j; the device-notify service removes a user's
// bindings from there too.
#include "sipctl/sipdialog.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipline.h"
#include "sipctl/sipreport.h"

using namespace sipctl;

int SIPLine::SendRegister(const char* proxyHost, WORD proxyPort, BOOL unregister, int callsInUse, int callLines,
                          const char* registrationText, const char* trunk) {
    CCriticalSectionLock lock(&m_csLine);
    SIPDialog* dialog = nullptr;
    if (trunk && *trunk) {
        dialog = FindDialogByTrunk(trunk);
        if (!dialog) dialog = CreateSIPDialog();
    } else {
        if (!m_pCurrentDialog) m_pCurrentDialog = CreateSIPDialog();
        dialog = m_pCurrentDialog;
    }
    if (!dialog) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Failed to create a sip dialog");
        return 1;
    }
    return dialog->Register(proxyHost, proxyPort, unregister, nullptr, callsInUse, callLines, registrationText, trunk);
}

void SIPLine::UnregisterAll(const char* proxyHost, WORD proxyPort, const char* user) {
    CCriticalSectionLock lock(&m_csLine);
    if (!m_pCurrentDialog) m_pCurrentDialog = CreateSIPDialog();
    if (m_pCurrentDialog) m_pCurrentDialog->UnregisterAll(proxyHost, proxyPort, user);
}

void SIPLine::ResumeKeptDialogs() {
    CCriticalSectionLock lock(&m_csLine);
    if (!m_pManager) return;
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext) {
        // The socket may have another port now (one the system chose).
        d->SetLocalAddress(m_pManager->GetLocalIP(), m_pManager->GetSIPPort());
        if (*d->GetCallID() && *d->GetLocalTagText())
            m_pManager->AddCallID(eString(d->GetCallID()) + d->GetLocalTagText(), m_wLine);
    }
}
