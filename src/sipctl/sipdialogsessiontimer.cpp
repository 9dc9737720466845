// SIPDialog: the session timer (RFC 4028), both ways: the timer taken from an answer or a
// request, the negotiation every 200 to an INVITE-type request goes through first (which may turn
// it into a 422), the refusal of a too-small interval, and the timer's check on the
// retransmission thread (refresh at half the interval, the end of the call at its expiry).
#include <charconv>
#include <cstdint>
#include <cstdio>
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
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"
#include "sipmsg/sipservicecode.h"

using namespace sipctl;

// Takes the timer from a received message. Its Session-Expires is used only when the timer is
// enabled and the header carries a nonzero interval. A refresher value of 2 leaves the refreshing
// to the peer, and any other value, 0 included, gives it to this side. Otherwise the default
// interval may be started, or the timer is switched off with its other fields left as they were.
void SIPDialog::SetSessionTimerFromMessage(const SIPMessage& message) {
    const SIPSessionExpires& se = message.GetSessionExpires();
    if (m_Settings.m_bEnableSessionTimer && se.GetSeconds() != 0) {
        StartSessionTimer(se.GetSeconds(), se.GetRefresher() == 2 ? FALSE : TRUE);
    } else if (m_Settings.m_bActivateSessionTimerForAll) {
        StartSessionTimer(m_Settings.m_dwDefaultSessionTimer, TRUE);
    } else {
        m_bSessionTimerActive = FALSE;
    }
}

// Restarts the clock that CheckSessionTimer measures from, so each call gives a full new interval.
// The interval is in seconds.
void SIPDialog::StartSessionTimer(DWORD interval, BOOL refresher) {
    m_bSessionTimerActive = TRUE;
    m_dwSessionInterval = interval;
    m_dwSessionStartTick = GetTickCount();
    m_bSessionRefresher = refresher;
}

// TRUE changes nothing. FALSE clears the flags before BuildSupportedText, so the Supported text
// that later answers send is rebuilt from the cleared settings.
void SIPDialog::SetSessionTimer(BOOL keep) {
    if (keep) return;
    m_Settings.m_bEnableSessionTimer = 0;
    m_Settings.m_bActivateSessionTimerForAll = 0;
    m_bSessionTimerActive = FALSE;
    m_dwSessionInterval = 0;
    m_dwSessionStartTick = 0;
    m_bSessionRefresher = TRUE;
    BuildSupportedText();
}

// Returns TRUE only when the offered interval is below the minimum, for example 60 against a
// minimum of 90. Both outputs are zeroed first, so that case and the no-timer cases report 0 and
// 0. The interval answered is the default, raised to the request's Min-SE and never to the offer.
// For example, a default of 1800 with an offer of 3600 gives 1800, and a Min-SE of 2000 gives
// 2000.
BOOL SIPDialog::NegotiateSessionTimer(DWORD* sessionExpires, int* refresher) {
    *sessionExpires = 0;
    *refresher = 0;
    SIPMessage& request = m_StoredInvite;
    if (m_Settings.m_bEnableSessionTimer && request.GetSupported().Contains("timer")) {
        const DWORD offered = request.GetSessionExpires().GetSeconds();
        DWORD interval = m_Settings.m_dwDefaultSessionTimer;
        int who = 2;
        if (offered != 0) {
            if (offered < m_Settings.m_dwMinSessionTimer) return TRUE;
            const DWORD minSE = request.GetMinSE().GetSeconds();
            if (minSE > interval) interval = minSE;
            who = request.GetSessionExpires().GetRefresher();
            // With no refresher named, this side refreshes (2) only if its running timer already
            // made it the refresher; otherwise the client does (1).
            if (who == 0) who = (m_bSessionTimerActive && m_bSessionRefresher) ? 2 : 1;
        }
        *sessionExpires = interval;
        *refresher = who;
        // This side answers the request: it refreshes when the refresher is the UAS.
        StartSessionTimer(interval, who == 2 ? TRUE : FALSE);
        return FALSE;
    }
    // The timer is disabled here, or the request lacks "timer" in Supported.
    if (m_Settings.m_bActivateSessionTimerForAll) {
        StartSessionTimer(m_Settings.m_dwDefaultSessionTimer, TRUE);
    } else {
        m_bSessionTimerActive = FALSE;
        m_bSessionRefresher = FALSE;
    }
    return FALSE;
}

// Both counts are 0 when there is no manager.
int SIPDialog::SendSessionIntervalTooSmall(SIPTransaction* t) {
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    return t->SendResponse(422, GetLocalTag(), nullptr, nullptr, nullptr, TRUE,
                           m_bSendUserAgent ? GetSIPGatewayUserAgent() : nullptr, 0, m_strSupported, 0, 0,
                           m_Settings.m_dwMinSessionTimer, nullptr, nullptr, nullptr, nullptr, m_strGID, m_strTrunkName,
                           nullptr, calls, lines);
}

int SIPDialog::SendOkWithSession(SIPTransaction* t, const SIPContact& contact, SIPMessage& answer, DWORD interval,
                                 int refresher) {
    // For this peer the gateway user agent is left out, and its own user agent and fixed value are
    // sent instead.
    const bool quintum = m_bDazuraVuvevPeer != FALSE;
    const int calls = m_pManager ? static_cast<int>(m_pManager->GetLinesInUse()) : 0;
    const int lines = m_pManager ? static_cast<int>(m_pManager->GetNumberOfLines()) : 0;
    return t->SendResponse(200, GetLocalTag(), &contact, &m_LocalSDP, nullptr, TRUE,
                           (!quintum && m_bSendUserAgent) ? GetSIPGatewayUserAgent() : nullptr, 0, m_strSupported,
                           interval, refresher, 0, nullptr, nullptr, quintum ? "0c0103" : nullptr,
                           quintum ? GetQuintumUserAgent() : nullptr, m_strGID, m_strTrunkName, nullptr, calls, lines,
                           0, &answer);
}

// Returns FALSE, with nothing sent, unless the timer is enabled and the request supports it with a
// nonzero interval below the minimum. For example, with a minimum of 90, an interval of 60 gets a
// 422 and TRUE, while 90 gets FALSE.
BOOL SIPDialog::RefuseSmallSessionInterval(SIPMessage& request, SIPTransaction* t) {
    const DWORD interval = request.GetSessionExpires().GetSeconds();
    if (!m_Settings.m_bEnableSessionTimer || !request.GetSupported().Contains("timer") || interval == 0 ||
        interval >= m_Settings.m_dwMinSessionTimer)
        return FALSE;
    // The request's CSeq and Call-ID are kept even though it is refused.
    m_nRemoteCSeq = request.GetCSeq().GetNumber();
    m_bRemoteCSeqTaken = TRUE;
    m_strCallID = request.GetCallID().GetValue();
    SendSessionIntervalTooSmall(t);
    return TRUE;
}

void SIPDialog::CheckSessionTimer() {
    CCriticalSectionLock lock(&m_csDialog);
    if (!m_bSessionTimerActive) return;
    // The unsigned subtraction stays right across a tick wrap. A difference above 0x7FFFFFFF
    // counts as no time elapsed.
    DWORD elapsed = GetTickCount() - m_dwSessionStartTick;
    if (elapsed > 0x7FFFFFFFu) elapsed = 0;
    // The limit is in milliseconds, computed in 64 bits so the product cannot overflow. For
    // example, 1800 s gives 1,800,000 ms: the refresh goes out after 900,000 ms and the call ends
    // after 1,800,000 ms.
    const unsigned long long limit = static_cast<unsigned long long>(m_dwSessionInterval) * 1000ull;
    if (elapsed > limit) {
        m_bSessionTimerActive = FALSE;
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "SIP Session Timer Expired, call terminated (call ID = %s)", static_cast<const char*>(m_strCallID));
        Alarm(kAlarmProtocol, m_strCallID, "SIP Session Timer Expired, call terminated");
        ClearCall(102, 0);
    } else if (m_bSessionRefresher && elapsed > limit / 2) {
        // This side refreshes the session once, at half the interval; the answer restarts the
        // timer and decides again who refreshes.
        m_bSessionRefresher = FALSE;
        SendReinvite(nullptr, nullptr, SIP_METHOD_INVITE, FALSE, nullptr, 0);
    }
}
