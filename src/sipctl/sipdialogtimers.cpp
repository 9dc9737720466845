// SIPDialog: what the retransmission thread's checks do to the dialog: a transaction that timed
// out, the session timer's expiry, and the alert time-out of an offered call.
#include <cstring>

#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"

using namespace sipctl;

int SIPDialog::OnTransactionTimeout(SIPTransaction* transaction, int code) {
    CCriticalSectionLock lock(&m_csDialog);
    if (!transaction || std::strcmp(transaction->GetCallID(), m_strCallID) != 0) return 1;
    if (transaction->GetType() == SIP_TT_RELIABLE_COPY) return 0;
    auto timedOut = [this](const char* method) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Line %d: %s time out",
               m_wLine, method);
        Alarm(kAlarmProtocol, m_strCallID, "Request time out");
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    };
    switch (transaction->GetMethod()) {
    case SIP_METHOD_CANCEL:
        if (m_nState != UA_CANCELING_CALL && m_nState != UA_CLEARING_CALL && m_nState != UA_CALL_CLEARED) return 0;
        return timedOut("CANCEL");
    case SIP_METHOD_BYE:
        return timedOut("BYE");
    case SIP_METHOD_MORVEL:
        ClearedWithStatus(408);
        return RaiseEvent(SIP_EV_CLEARED);
    case SIP_METHOD_INVITE:
        break;
    default:
        return 0;
    }
    // The call fails.
    if (code == SIP_TIMER_NO_ALERTING && m_nState != UA_CALL_CONNECTED) {
        if (m_Settings.m_bExRouteAlertTimeout) TakeRerouteTTL();
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: INVITE timeout, didn't receive alert or final response", m_wLine);
    } else {
        if (m_Settings.m_bExRouteInviteTimeout) TakeRerouteTTL();
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Line %d: INVITE timeout, didn't receive 100 Trying", m_wLine);
    }
    Alarm(kAlarmProtocol, m_strCallID, "INVITE timeout");
    m_nClearingStatus = 408;
    UpdateRerouteAllowed();
    ChangeState(UA_CALL_CLEARED);
    if (code == SIP_TIMER_INVITE_TIMEOUT || code == SIP_TIMER_NO_ALERTING) SendCancel(FALSE);
    if (m_bByeDeferred) {
        m_bByeDeferred = FALSE;
        m_bInviteOpen = FALSE;
        SendBye();
    }
    return RaiseEvent(SIP_EV_CLEARED);
}

void SIPDialog::CheckSessionTimer() {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_bSessionTimerActive) return;
    DWORD elapsed = GetTickCount() - m_dwSessionStartTick;
    if (elapsed > 0x7FFFFFFFu) elapsed = 0;
    const unsigned long long limit = static_cast<unsigned long long>(m_dwSessionInterval) * 1000ull;
    if (elapsed > limit) {
        m_bSessionTimerActive = FALSE;
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "SIP Session Timer Expired, call terminated (call ID = %s)", static_cast<const char*>(m_strCallID));
        Alarm(kAlarmProtocol, m_strCallID, "SIP Session Timer Expired, call terminated");
        ClearCall(102, 0);
    }
}

int SIPDialog::CheckMitelAlertTimeout() {
    CCriticalSectionLock lock(&m_csDialog);
    if (m_Settings.m_dwMitelAlertTimeout == 0 || m_nState != UA_CALL_OFFERED || m_bAlertingSent || !m_bCPEChanges)
        return 0;
    const DWORD elapsed = GetTickCount() - m_dwOfferTick;
    if (elapsed <= m_Settings.m_dwMitelAlertTimeout) return 0;
    CSIPLog().WriteEvent(m_strCallID, 0, "Detected Mitel alert timeout %d ms", static_cast<int>(elapsed));
    ClearCall(0, static_cast<int>(m_Settings.m_dwMitelAlertTimeoutSIPStatus));
    return 1;
}
