// SIPLine: the line controller's call operations. Each chooses the dialog (0 = the current one),
// runs the dialog's operation under the line lock and says so when there is no such dialog.
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"

using namespace sipctl;

int SIPLine::MakeCall(const char* called, const char* dialplan, const char* calling, int oli, const char* callingName,
                      const char* chargeNumber, const char* assertedUser, const char* assertedName,
                      const char* privateUser, const char* gid, const char* trunk, const RTPInfo* localMedia,
                      WORD refuse, const CSIPControllerSettings* settings, const char* phoneModel,
                      const char* serviceCode, int inviteOption, const SIPHeaderArray<SIPDiversion>* diversions,
                      const SIPHeaderArray<SIPHistoryInfo>* historyInfos, BOOL e2ecnAllowed,
                      BOOL e2ecnNoSDPAllowed) {
    if (settings) {
        CCriticalSectionLock lock(&m_csLine);
        m_Settings = *settings;
    }
    eString proxy;
    WORD proxyPort = 0;
    if (!m_pManager || m_pManager->GetNextActiveProxy(proxy, &proxyPort, trunk) != 0) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "MakeCall failed, SIP proxy servers are not active");
        Alarm(kAlarmCall, nullptr, "MakeCall failed, SIP proxy servers are not active");
        return 1;
    }
    CCriticalSectionLock lock(&m_csLine);
    if (refuse) return 1;
    SIPDialog* d = CreateSIPDialog();
    if (!d) return 1;
    m_pCurrentDialog = d;
    d->m_bE2ECNAllowed = e2ecnAllowed;
    d->m_bE2ECNNoSDPAllowed = e2ecnNoSDPAllowed;
    return d->MakeCall(called, proxy, proxyPort, "phone", dialplan, nullptr, calling, oli, callingName, chargeNumber,
                       assertedUser, assertedName, privateUser, gid, localMedia, proxy, proxyPort, nullptr, FALSE, trunk,
                       phoneModel, serviceCode, inviteOption, diversions, historyInfos, nullptr);
}

int SIPLine::ClearCall(BYTE cause, WORD dialog, int status) {
    CCriticalSectionLock lock(&m_csLine);
    if (dialog != 0) {
        SIPDialog* d = FindDialogByNumber(dialog);
        if (!d) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "ClearCall() failed, can't find dialog number %d", dialog);
            return 1;
        }
        d->ClearCall(cause, status);
        return 0;
    }
    if (m_bForked && m_pCurrentDialog) {
        m_pCurrentDialog->ClearCall(cause, status);
        return 0;
    }
    if (!m_pDialogs) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "ClearCall() failed, no dialogs");
        return 1;
    }
    // By number, newest first: an event handler may release the line while a dialog clears.
    WORD numbers[MAX_DIALOGS * 4];
    int count = 0;
    for (SIPDialog* d = m_pDialogs; d && count < static_cast<int>(sizeof numbers / sizeof numbers[0]); d = d->m_pNext)
        numbers[count++] = d->GetNumber();
    for (int i = 0; i < count; ++i)
        if (SIPDialog* d = FindDialogByNumber(numbers[i])) d->ClearCall(cause, status);
    return 0;
}

int SIPLine::NotifyFunctionCode(const SIPMessage& /*notify*/, int, int) {
    CCriticalSectionLock lock(&m_csLine);
    return m_pCurrentDialog ? m_pCurrentDialog->OnFunctionCode() : 1;
}
