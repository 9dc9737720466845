// SIPLine: the line controller's call operations. Each chooses the dialog (0 = the current one),
// runs the dialog's operation under the line lock and says so when there is no such dialog.
#include <vector>

#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

// The steps both forms of MakeCall share: the texts checked, the settings copied, the trunk's
// next active proxy chosen, and a new dialog made current; send places the INVITE on it.
template <class Send>
int SIPLine::PlaceCall(std::initializer_list<const char*> texts, const CSIPControllerSettings* settings,
                       const char* trunk, WORD refuse, BOOL e2ecnAllowed, BOOL e2ecnNoSDPAllowed, Send send) {
    // Texts of the upper layer must not be able to add lines or parameters to the INVITE.
    for (const char* text : texts) {
        // The first text that fails stops the call with 1 before the settings are copied or a
        // proxy is looked up.
        if (!IsSafeSIPText(text)) {
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Line %d: call refused, a text for the INVITE holds a control character", m_wLine);
            return 1;
        }
    }
    // Null settings keep the line's current settings. Copied settings stay in place even when a
    // later step refuses the call.
    if (settings) {
        CCriticalSectionLock lock(&m_csLine);
        m_Settings = *settings;
    }
    eString proxy;
    WORD proxyPort = 0;
    // A missing manager and a nonzero result from GetNextActiveProxy are both treated as no active
    // proxy, and each leads to a report and an alarm. The lookup runs before the line lock below
    // is taken.
    if (!m_pManager || m_pManager->GetNextActiveProxy(proxy, &proxyPort, trunk) != 0) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "MakeCall failed, SIP proxy servers are not active");
        Alarm(kAlarmCall, nullptr, "MakeCall failed, SIP proxy servers are not active");
        return 1;
    }
    // The lock is held from here through send, so the new dialog becomes current and sends its
    // INVITE within one locked span.
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    // refuse is checked only after the proxy lookup, so a refused call still performs the lookup
    // and still copies the settings.
    if (refuse) return 1;
    SIPDialog* d = CreateSIPDialog();
    // When no dialog can be created, the result is 1 with no report, and the previous current
    // dialog stays current.
    if (!d) return 1;
    // Nothing undoes this, so if send fails the new dialog remains the current one.
    m_pCurrentDialog = d;
    d->m_bE2ECNAllowed = e2ecnAllowed;
    d->m_bE2ECNNoSDPAllowed = e2ecnNoSDPAllowed;
    return send(*d, proxy, proxyPort);
}

int SIPLine::MakeCall(const char* called, const char* dialplan, const char* calling, int oli, const char* callingName,
                      const char* chargeNumber, const char* assertedUser, const char* assertedName,
                      const char* privateUser, const char* gid, const char* trunk, const RTPInfo* localMedia,
                      WORD refuse, const CSIPControllerSettings* settings, const char* phoneModel,
                      const char* serviceCode, int inviteOption, const SIPHeaderArray<SIPDiversion>* diversions,
                      const SIPHeaderArray<SIPHistoryInfo>* historyInfos, BOOL e2ecnAllowed, BOOL e2ecnNoSDPAllowed) {
    // The request goes to the chosen proxy: its host and port are passed both as the request
    // target and as the proxy, with the user parameter "phone".
    return PlaceCall(
        {called, dialplan, calling, callingName, chargeNumber, assertedUser, assertedName, privateUser, gid, trunk,
         phoneModel, serviceCode},
        settings, trunk, refuse, e2ecnAllowed, e2ecnNoSDPAllowed, [&](SIPDialog& d, const char* proxy, WORD port) {
            return d.MakeCall(called, proxy, port, "phone", dialplan, nullptr, calling, oli, callingName, chargeNumber,
                              assertedUser, assertedName, privateUser, gid, localMedia, proxy, port, nullptr, FALSE,
                              trunk, phoneModel, serviceCode, inviteOption, diversions, historyInfos, nullptr);
        });
}

int SIPLine::MakeCall(const char* calling, int oli, const char* callingName, const char* chargeNumber,
                      const RTPInfo* localMedia, const SIPReferTo* target, const char* trunk, WORD refuse,
                      const CSIPControllerSettings* settings, const char* phoneModel, const char* serviceCode,
                      int inviteOption, const SIPHeaderArray<SIPDiversion>* diversions,
                      const SIPHeaderArray<SIPHistoryInfo>* historyInfos, BOOL e2ecnAllowed, BOOL e2ecnNoSDPAllowed) {
    // A null target gives 1 at once, with no report and before any text, setting or proxy step.
    if (!target) return 1;
    // The request is addressed to the Refer-To host and port with its user parameter, and the
    // target's Replaces is passed along. The chosen proxy is still handed to the dialog as the
    // proxy.
    return PlaceCall({calling, callingName, chargeNumber, trunk, phoneModel, serviceCode}, settings, trunk, refuse,
                     e2ecnAllowed, e2ecnNoSDPAllowed, [&](SIPDialog& d, const char* proxy, WORD port) {
                         // The Refer-To URI's user is already in its wire form.
                         return d.MakeCall(target->GetUser(), target->GetHost(), target->GetPort(),
                                           target->GetUserParam(), nullptr, nullptr, calling, oli, callingName,
                                           chargeNumber, nullptr, nullptr, nullptr, nullptr, localMedia, proxy, port,
                                           &target->m_Replaces, FALSE, trunk, phoneModel, serviceCode, inviteOption,
                                           diversions, historyInfos, nullptr, true);
                     });
}

// Runs fn on every dialog, newest first, found again by number each time: an event handler that
// fn's dialog raises may release the line meanwhile.
template <class F>
void SIPLine::ForEachDialog(F fn) {
    // Numbers are gathered first so the second loop never follows m_pNext of a dialog that fn may
    // have freed. A dialog removed meanwhile is skipped because the lookup fails, and one added
    // meanwhile is not visited.
    std::vector<WORD> numbers;
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext) numbers.push_back(d->GetNumber());
    for (WORD number : numbers)
        if (SIPDialog* d = FindDialogByNumber(number)) fn(*d);
}

// Gives 1 with a warning only when the line has no dialogs. Otherwise it gives 0 whatever each
// dialog does with the timeout.
int SIPLine::ClearCallOnRTPTimeout(DWORD elapsedMs) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    if (!m_pDialogs) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "ClearCallOnRTPTimeout() failed, no dialogs");
        return 1;
    }
    ForEachDialog([elapsedMs](SIPDialog& d) { d.ClearCallOnRTPTimeout(elapsedMs); });
    return 0;
}

int SIPLine::ClearCall(BYTE cause, WORD dialog, int status) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    // There are three cases: a nonzero number clears only that dialog; a forked line with a
    // current dialog clears only the current one; otherwise every dialog is cleared. For example,
    // dialog 0 on a forked line with a current dialog leaves the line's other dialogs untouched.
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
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "ClearCall() failed, no dialogs");
        return 1;
    }
    ForEachDialog([cause, status](SIPDialog& d) { d.ClearCall(cause, status); });
    return 0;
}

// The message and both numbers are ignored. Only the current dialog is told, and the result is 1
// when there is none.
int SIPLine::NotifyFunctionCode(const SIPMessage& /*notify*/, int, int) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    return m_pCurrentDialog ? m_pCurrentDialog->OnFunctionCode() : 1;
}

// ---- Media changes and answering an offered call --------------------------------------------------

// The dialog (0: the current one) runs op under the line lock; without it the warning
// "<what>() failed, can't find dialog number <n>" and 1.
template <class F>
static int OnDialogOrWarn(SIPLine& line, WORD dialog, const char* what, F op) {
    // ChooseDialog maps 0 to the current dialog. The warning prints the requested number, so it
    // reads 0 when the line had no current dialog.
    CCriticalSectionLock lock(line.GetLock());
    SIPLine::DialogCallScope scope(line);
    SIPDialog* d = line.ChooseDialog(dialog);
    if (!d) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "%s() failed, can't find dialog number %d", what, dialog);
        return 1;
    }
    return op(*d);
}

int SIPLine::SendReinvite(const RTPInfo* localMedia, int method, WORD dialog, BOOL answerInAck, const char* callPark,
                          int direction) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    SIPDialog* d = ChooseDialog(dialog);
    if (!d) {
        // With dialog 0 and no current dialog the call still fails with 1 but gives no warning.
        if (dialog != 0)
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "SendReinvite() failed, can't find dialog number %d, this may happen if the call is already "
                   "terminated",
                   dialog);
        return 1;
    }
    // The dialog's own lock is taken after the line lock, so the line lock comes first and the
    // dialog lock second.
    CCriticalSectionLock dialogLock(d->GetLock());
    // Method 0 picks INVITE for a connected call and UPDATE in any other state, for example before
    // the answer.
    if (method == 0) method = d->GetState() == UA_CALL_CONNECTED ? SIP_METHOD_INVITE : SIP_METHOD_UPDATE;
    return d->SendReinvite(nullptr, localMedia, method, answerInAck, callPark, direction);
}

int SIPLine::AcceptCall(const RTPInfo* localMedia, WORD dialog) {
    return OnDialogOrWarn(*this, dialog, "AcceptCall", [&](SIPDialog& d) { return d.AcceptCall(localMedia); });
}

int SIPLine::CallAlerting(const RTPInfo* earlyMedia, WORD dialog, const char* serviceCode) {
    return OnDialogOrWarn(*this, dialog, "CallAlerting",
                          [&](SIPDialog& d) { return d.CallAlerting(earlyMedia, serviceCode); });
}

// The first argument is dropped; only the early media and the service code reach the dialog.
int SIPLine::CallProgressing(BYTE /*ignored*/, const RTPInfo* earlyMedia, WORD dialog, const char* serviceCode) {
    return OnDialogOrWarn(*this, dialog, "CallProgressing",
                          [&](SIPDialog& d) { return d.CallProgressing(earlyMedia, serviceCode); });
}

int SIPLine::ConnectCall(const RTPInfo* localMedia, WORD dialog, const char* phoneModel, const char* serviceCode) {
    return OnDialogOrWarn(*this, dialog, "ConnectCall",
                          [&](SIPDialog& d) { return d.ConnectCall(localMedia, phoneModel, serviceCode); });
}

int SIPLine::AcceptMedia(const RTPInfo* localMedia, WORD dialog, const char* result, int direction) {
    return OnDialogOrWarn(*this, dialog, "AcceptMedia",
                          [&](SIPDialog& d) { return d.AcceptMedia(localMedia, result, direction); });
}

int SIPLine::AcceptMediaBeforeAnswer(const RTPInfo* localMedia, WORD dialog) {
    return OnDialogOrWarn(*this, dialog, "AcceptMediaBeforeAnswer",
                          [&](SIPDialog& d) { return d.AcceptMediaBeforeAnswer(localMedia); });
}

int SIPLine::RejectMedia(WORD dialog, int status) {
    return OnDialogOrWarn(*this, dialog, "RejectMedia", [&](SIPDialog& d) { return d.RejectMedia(status); });
}

// ---- Senders inside a call -----------------------------------------------------------------------

int SIPLine::SendAckWithSDP(const RTPInfo* localMedia, WORD dialog, int direction) {
    // The fallback is 0, so a missing dialog gives the same result as the dialog's 0, unlike the
    // senders below, which give 1.
    return WithDialog(dialog, 0, [&](SIPDialog& d) { return d.SendAckWithSDP(localMedia, direction); });
}

// The digit is sent through the dialog's INFO sender; a missing dialog gives 1.
int SIPLine::SendDTMF(char digit, WORD dialog) {
    return WithDialog(dialog, 1, [&](SIPDialog& d) { return d.SendInfoDTMF(digit); });
}

int SIPLine::SendRefer(const char* target, int ignored, const char* serviceCode, const char* referredBy, WORD dialog) {
    // The second argument is passed through to the dialog unchanged.
    return WithDialog(dialog, 1, [&](SIPDialog& d) { return d.SendRefer(target, ignored, serviceCode, referredBy); });
}

int SIPLine::SendReferNotify(int status, WORD dialog) {
    return WithDialog(dialog, 1, [&](SIPDialog& d) { return d.SendReferNotify(status); });
}

// Unlike SendResponseToMorvel, a missing dialog here is reported with a warning before the 1.
int SIPLine::SendMorvel(const char* text, WORD dialog) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    SIPDialog* d = ChooseDialog(dialog);
    if (!d) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "SendMorvel() failed, can't find dialog number %d", dialog);
        return 1;
    }
    return d->SendMorvel(text);
}

int SIPLine::SendResponseToMorvel(int status, const char* body, WORD dialog) {
    return WithDialog(dialog, 1, [&](SIPDialog& d) { return d.SendResponseToMorvel(status, body); });
}

// Only the current dialog is used, without a DialogCallScope, and the result is 1 when there is
// none.
int SIPLine::SendSubscribe(const char* event) {
    CCriticalSectionLock lock(&m_csLine);
    return m_pCurrentDialog ? m_pCurrentDialog->SendSubscribe(event) : 1;
}

int SIPLine::SendOptions(const char* toUser, const char* toHost, WORD toPort, const char* fromUser,
                         const char* destHost, WORD destPort, DWORD timestamp, BOOL ping) {
    CCriticalSectionLock lock(&m_csLine);
    // With no current dialog, a new one is created and made current, so it stays current after the
    // OPTIONS is sent.
    if (!m_pCurrentDialog) {
        m_pCurrentDialog = CreateSIPDialog();
        if (!m_pCurrentDialog) return 1;
    }
    // The DWORD timestamp is narrowed to int for the dialog.
    return m_pCurrentDialog->SendOptions(toUser, toHost, toPort, fromUser, destHost, destPort,
                                         static_cast<int>(timestamp), ping);
}
