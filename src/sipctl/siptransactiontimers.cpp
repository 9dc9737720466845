// SIPTransaction::ProcessTimers: the periodic pass that retransmits, gives up and cleans up.
//
// Every elapsed time is the unsigned difference of two 32-bit ticks, and a limit has run out only
// when the elapsed time is greater than it. The client INVITE follows RFC 3261 timer A (T1
// doubling without a cap) but gives up after the INVITE time-out (9000 ms by default, code 4)
// instead of timer B; with an INVITE time-out of 0 timer B (64 T1) applies and the code is 2.
// A CANCELled INVITE is given up 64 T1 after its CANCEL (code 2). Other client requests follow
// timers E (doubling capped at T2) and F (64 T1).
#include <cstdint>
#include <cstring>

#include "platform/tickcount.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

// Returns the retransmission interval for the current send count: T1 shifted left by sends minus
// one. With T1 500, sends 1, 2, 3 give 500, 1000, 2000. When capped, the interval is limited to
// T2, so with T2 4000 the fifth send gives 8000, capped to 4000.
DWORD SIPTransaction::Backoff(bool capped) const {
    // A send count of 0 is treated like 1, giving T1.
    const DWORD shift = m_dwSendCount > 0 ? m_dwSendCount - 1 : 0;
    // Shifts of 32 or more saturate instead of overflowing, and the result is clamped to the DWORD
    // range below.
    const std::uint64_t doubled = shift >= 32 ? UINT64_MAX : static_cast<std::uint64_t>(m_dwT1Timer) << shift;
    const std::uint64_t interval = capped && doubled > m_dwT2Timer ? m_dwT2Timer : doubled;
    return interval > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(interval);
}

// The stored To is reported as the server and the Request-URI as the destination. The alarm goes
// to the server channel in server mode, otherwise to the protocol channel.
void SIPTransaction::PartiesReport(const char* what, const char* alarm) {
    const SIPTo& to = m_Request.GetTo();
    const SIPURL& uri = m_Request.GetRequestURI();
    Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
           "%s, server: ip %s, port %d, user %s, destination: ip %s, port %d, user %s", what, to.GetHost(),
           to.GetPort(), to.GetUser(), uri.GetHost(), uri.GetPort(), uri.GetUser());
    Alarm(m_bServerMode ? kAlarmServer : kAlarmProtocol, m_strCallID, alarm);
}

namespace {
eString RequestTimeout(const char* method) {
    eString text;
    text.Format("Request %s timeout", method);
    return text;
}
}  // namespace

// This is the last-resort cleanup in every state: a transaction older than
// m_dwTransactionCleanTimeout since its start ends as stuck. For REGISTER the To user is reported
// instead of the URI user.
int SIPTransaction::StuckCheck(DWORD now) {
    if (TickElapsed(now, m_dwStartTick) > m_dwTransactionCleanTimeout) {
        const SIPURL& uri = m_Request.GetRequestURI();
        Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Clean Stuck transaction, method=%s, ip=%s, port=%d, user=%s", GetMethodName(m_nMethod), uri.GetHost(),
               uri.GetPort(), m_nMethod == SIP_METHOD_REGISTER ? m_Request.GetTo().GetUser() : uri.GetUser());
        SetState(SIP_TS_TERMINATED);
        return SIP_TIMER_STUCK;
    }
    return SIP_TIMER_RUNNING;
}

// A reliable copy is re-sent with uncapped doubling until 64 T1 after its start, then times out.
int SIPTransaction::TimersReliableCopy(DWORD now) {
    if (m_nState == SIP_TS_TERMINATED) return SIP_TIMER_FINISHED;
    if (TickElapsed(now, m_dwStartTick) > m_dw64T1Timer) {
        const SIPTo& to = m_Request.GetTo();
        Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
               "Provisional response %d timeout, server ip %s, port %d, user %s", m_nLastStatus, to.GetHost(),
               to.GetPort(), to.GetUser());
        Alarm(m_bServerMode ? kAlarmServer : kAlarmProtocol, m_strCallID, "Provisional response timeout");
        SetState(SIP_TS_TERMINATED);
        return SIP_TIMER_TIMED_OUT;
    }
    if (TickElapsed(now, m_dwLastSendTick) > Backoff(false)) {
        RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
        Retransmit();
    }
    return StuckCheck(now);
}

// The CANCEL time is recorded only for a client INVITE and only once. Later calls keep the first
// tick, so the 64 T1 window is never pushed out.
void SIPTransaction::CancelSent(DWORD now) {
    if (m_nType != SIP_TT_CLIENT || m_nMethod != SIP_METHOD_INVITE || m_bCancelSent) return;
    m_bCancelSent = TRUE;
    m_dwCancelTick = now;
}

int SIPTransaction::TimersInvite(DWORD now) {
    // A CANCELled INVITE that is still without a final answer 64*T1 after the CANCEL is over:
    // a peer that answered the CANCEL but never the INVITE would otherwise hold it until the
    // clean time-out, and the call's end with it.
    if (m_bCancelSent &&
        (m_nState == SIP_TS_CALLING || m_nState == SIP_TS_CALL_TRYING || m_nState == SIP_TS_CALL_PROCEEDING) &&
        TickElapsed(now, m_dwCancelTick) > m_dw64T1Timer) {
        PartiesReport("Request INVITE timeout (no final response after CANCEL)",
                      "Request INVITE timeout (no final response after CANCEL)");
        SetState(SIP_TS_TERMINATED);
        return SIP_TIMER_TIMED_OUT;
    }
    switch (m_nState) {
    case SIP_TS_CALLING: {
        // Server mode uses m_dwAltInviteTimeout, and a configured 0 falls back to 64 T1.
        const DWORD configured = m_bServerMode ? m_dwAltInviteTimeout : m_dwInviteTimeout;
        const DWORD limit = configured != 0 ? configured : m_dw64T1Timer;
        if (TickElapsed(now, m_dwStartTick) > limit) {
            PartiesReport("Request INVITE timeout", "Request INVITE timeout");
            SetState(SIP_TS_TERMINATED);
            // With a configured 9000, the INVITE gives up 9001 ms after start with
            // SIP_TIMER_INVITE_TIMEOUT. With 0 and T1 500, the limit is 32000 and the result is
            // SIP_TIMER_TIMED_OUT.
            return configured != 0 ? SIP_TIMER_INVITE_TIMEOUT : SIP_TIMER_TIMED_OUT;
        }
        if (TickElapsed(now, m_dwLastSendTick) > Backoff(false)) {
            RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
            Retransmit();
        }
        break;
    }
    case SIP_TS_CALL_TRYING:
        // The alerting time-out does not change the state. It is reported, and returned again on
        // every later pass, until the state leaves CALL_TRYING.
        if (!m_bServerMode && m_dwAlertingTimeout != 0 && TickElapsed(now, m_dwStartTick) > m_dwAlertingTimeout) {
            PartiesReport("Request INVITE timeout (no alert or final response)",
                          "Request INVITE timeout (no alert or final response)");
            return SIP_TIMER_NO_ALERTING;
        }
        break;
    case SIP_TS_CONFIRMING:
        // CONFIRMING ends m_dwTransactionTimeout after m_dwAckTick.
        if (TickElapsed(now, m_dwAckTick) > m_dwTransactionTimeout) {
            SetState(SIP_TS_TERMINATED);
            return SIP_TIMER_FINISHED;
        }
        break;
    case SIP_TS_SUCCESS:
    case SIP_TS_FAILURE:
        // For 64 T1 after the final response, the last message is re-sent with doubling capped at
        // T2. A server that sent a 2xx does not re-send it from here.
        if (TickElapsed(now, m_dwFinalTick) <= m_dw64T1Timer) {
            const bool skip = m_bServerMode && m_nLastStatus >= 200 && m_nLastStatus < 300;
            if (!skip && TickElapsed(now, m_dwLastSendTick) > Backoff(true)) {
                RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
                Retransmit();
            }
            break;
        }
        // Once that window has passed, the transaction ends. The missing ACK is reported only in
        // server mode with m_bReportAckTimeout set.
        if (m_bServerMode && m_bReportAckTimeout)
            PartiesReport("Request INVITE timeout - waiting for ACK", "Request INVITE timeout - waiting for ACK");
        SetState(SIP_TS_TERMINATED);
        return SIP_TIMER_TIMED_OUT;
    case SIP_TS_CONFIRMED:
        // CONFIRMED ends T4 after m_dwAckTick.
        if (TickElapsed(now, m_dwAckTick) > m_dwT4Timer) {
            SetState(SIP_TS_TERMINATED);
            return SIP_TIMER_FINISHED;
        }
        break;
    case SIP_TS_TERMINATED: return SIP_TIMER_FINISHED;
    default: break;
    }
    return StuckCheck(now);
}

int SIPTransaction::TimersOther(DWORD now) {
    switch (m_nState) {
    case SIP_TS_CALLING:
        // While 64 T1 since the start has not passed, timer E re-sends with doubling capped at T2.
        if (TickElapsed(now, m_dwStartTick) <= m_dw64T1Timer) {
            if (TickElapsed(now, m_dwLastSendTick) > Backoff(true)) {
                // With m_bOnlyOneInfo an INFO is sent only once. The first time a re-send falls
                // due, it finishes instead.
                if (m_nMethod == SIP_METHOD_INFO && m_bOnlyOneInfo) {
                    SetState(SIP_TS_TERMINATED);
                    return SIP_TIMER_FINISHED;
                }
                RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
                Retransmit();
            }
            // For a NOTIFY with a host and a non-zero time-out, SIP_TIMER_NOTIFY_ACCEPTED is
            // returned once that time has passed since the start. The transaction keeps running.
            SIPGWNotifyAppMessage* notify = m_NotifyRequest.Find();
            if (m_nMethod == SIP_METHOD_NOTIFY && notify && notify->m_strHost.GetLength() > 0 &&
                notify->m_dwTimeout != 0 && TickElapsed(now, m_dwStartTick) > notify->m_dwTimeout) {
                notify->m_dwTimeout = 0;  // reported once
                return SIP_TIMER_NOTIFY_ACCEPTED;
            }
            break;
        }
        // REGISTER and OPTIONS time out without a report.
        if (m_nMethod != SIP_METHOD_REGISTER && m_nMethod != SIP_METHOD_OPTIONS)
            PartiesReport(RequestTimeout(GetMethodName(m_nMethod)), "Request timeout");
        SetState(SIP_TS_TERMINATED);
        return SIP_TIMER_TIMED_OUT;
    case SIP_TS_CALL_TRYING:
    case SIP_TS_CALL_PROCEEDING:
        if (TickElapsed(now, m_dwStartTick) > m_dw64T1Timer) {
            PartiesReport(RequestTimeout(GetMethodName(m_nMethod)), "Request timeout");
            SetState(SIP_TS_TERMINATED);
            return SIP_TIMER_TIMED_OUT;
        }
        // After a provisional response, the request is re-sent at a fixed T2 interval until 64 T1
        // since the start.
        if (TickElapsed(now, m_dwLastSendTick) > m_dwT2Timer) {
            RecordState(GetTransactionStateName(m_nState), "Retransmit line=%d", __LINE__);
            Retransmit();
        }
        break;
    case SIP_TS_COMPLETED:
        // COMPLETED ends T4 after the final response.
        if (TickElapsed(now, m_dwFinalTick) > m_dwT4Timer) {
            SetState(SIP_TS_TERMINATED);
            return SIP_TIMER_FINISHED;
        }
        break;
    case SIP_TS_SUCCESS:
    case SIP_TS_FAILURE:
        // SUCCESS and FAILURE end m_dwTransactionTimeout after the final response.
        if (TickElapsed(now, m_dwFinalTick) > m_dwTransactionTimeout) {
            SetState(SIP_TS_TERMINATED);
            // A send count above 5 means at least six sends. The received host and rport are
            // reported when received is set and differs from the From host.
            if (m_bServerMode && m_nMethod == SIP_METHOD_REGISTER && m_dwSendCount > 5) {
                const SIPVia* via = m_Request.GetVias().GetAt(0);
                const SIPFrom& from = m_Request.GetFrom();
                const bool useReceived =
                    via && *via->GetReceived() && std::strcmp(via->GetReceived(), from.GetHost()) != 0;
                Report(kModTransaction, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0,
                       "Response to %s was retransmitted 6 times. Network problem? packet loss? firewall? NAT? ip %s, "
                       "port %d, user %s (from=%s:%d)",
                       GetMethodName(m_nMethod), useReceived ? via->GetReceived() : from.GetHost(),
                       useReceived ? via->GetRPort() : from.GetPort(), from.GetUser(), from.GetHost(), from.GetPort());
                Alarm(kAlarmServer, m_strCallID, "Response was retransmitted 6 times");
            }
            return SIP_TIMER_FINISHED;
        }
        break;
    case SIP_TS_TERMINATED: return SIP_TIMER_FINISHED;
    default: break;
    }
    return StuckCheck(now);
}

// Runs the pass at the current tick.
int SIPTransaction::ProcessTimers() { return ProcessTimers(GetTickCount()); }

int SIPTransaction::ProcessTimers(DWORD now) {
    if (m_bDeferredSend) {
        // The first text of this transaction was built on a thread that may not resolve names;
        // this pass resolves the destination and sends it.
        m_bDeferredSend = FALSE;
        eString ip;
        WORD port = 0;
        // When resolution fails, nothing is sent, and the flag is already cleared, so this pass
        // does not try again. The timers below still run.
        if (ResolveDestination(m_strDestIP, m_wDestPort, ip, &port) == 0) {
            m_strDestIP = ip;
            m_wDestPort = port;
            // The send tick is set so that the retransmission interval counts from this delivery.
            m_dwLastSendTick = now;
            Deliver(m_strLastSent);
        }
    }
    // A reliable copy is handled first, whatever its method. INVITE and all other methods follow
    // separate timer rules.
    if (m_nType == SIP_TT_RELIABLE_COPY) return TimersReliableCopy(now);
    if (m_nMethod == SIP_METHOD_INVITE) return TimersInvite(now);
    return TimersOther(now);
}
