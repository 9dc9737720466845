// A line's answers to an offered call (100, 180/183, the 200 that connects it) and the media
// changes this side starts in a call (re-INVITE or UPDATE, end-to-end offers and their answers).
//
// Lock order as for the other call operations: the SIP line's lock first, then what the SIP call
// controller takes under it, then the media session's and the statistics' locks. The SIP line
// lock is recursive, so an answer that raises an event at once on this thread is handled here.
//
// No operation claims SRTP: the media gateway's sessions are plain RTP, so m_bSRTP stays as the
// placement left it (0) and no answer carries a crypto attribute.
#include "linectl/csline.h"
#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "platform/criticalsection.h"
#include "sipctl/sipline.h"

namespace {

// The SIP call controller's dialog states in which a media change can be offered or answered:
// not without a dialog (-1) and not while idle (0).
bool HasCall(int state) { return state != -1 && state != 0; }

constexpr int kClearingCall = 9;
constexpr int kCallCleared = 10;

BYTE TelephoneEventType(BOOL useLocal, const RTPInfo& local) {
    return useLocal ? local.m_byRFC2833PayloadType : RTPInfo::kNoRFC2833PayloadType;
}

}  // namespace

void CSLine::ChooseAnswerCoder() {
    // Only "nothing chosen yet" (-1) chooses: 255 marks a choice that keeps no coder.
    if (m_nSelectedCoder.load() != kNoCoder) return;
    if (SelectCoder(&m_oRemoteMedia, &m_oLocalMedia) != 0) return;
    m_oLocalMedia.m_dwCoders[0] = static_cast<DWORD>(m_nSelectedCoder.load());
    m_oLocalMedia.m_dwCoderCount = 1;
}

void CSLine::StartAnswerSession() {
    const int coder = m_nSelectedCoder.load();
    if (m_bDataSessionStarted || coder == kNoCoder || coder == 255) return;
    StartDataSession(FALSE);
}

int CSLine::AcceptCall(WORD dialog) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    ChooseAnswerCoder();
    StartAnswerSession();
    return m_pSIPLine->AcceptCall(&m_oLocalMedia, dialog);
}

int CSLine::Alert(BOOL progressing, BYTE value, WORD dialog) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    ChooseAnswerCoder();
    int r;
    if (!m_oSettings.m_bEnableEarlyMediaToSIP) {
        r = m_pSIPLine->CallAlerting(nullptr, dialog, m_strServiceCode);
    } else {
        StartAnswerSession();
        r = progressing ? m_pSIPLine->CallProgressing(value, &m_oLocalMedia, dialog, m_strServiceCode)
                        : m_pSIPLine->CallAlerting(&m_oLocalMedia, dialog, m_strServiceCode);
    }
    if (r != 0) return r;
    if (CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics())
        stats->CallAlerted(m_szTrunkName, m_bOutgoing, m_dwCallStartTick);
    return 0;
}

int CSLine::CallProgressing(BYTE value, WORD dialog) { return Alert(TRUE, value, dialog); }

int CSLine::CallAlerting(WORD dialog) { return Alert(FALSE, 0, dialog); }

int CSLine::ConnectCall(int /*ignored1*/, int /*ignored2*/, WORD dialog, const char* phoneModel,
                        const char* serviceCode) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    ChooseAnswerCoder();
    StartAnswerSession();
    const int r = m_pSIPLine->ConnectCall(&m_oLocalMedia, dialog, phoneModel, serviceCode);
    if (r != 0) return r;
    if ((m_pManager->GetRTPTimeout() != 0 || m_pManager->GetPagingRTPTimeout() != 0) && !m_pManager->IsWithoutMedia())
        if (CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway()) media->SetLastReceiveTime(m_wLineNumber);
    if (CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics())
        stats->CallAnswered(m_szTrunkName, m_bOutgoing);
    return 0;
}

int CSLine::SendReinvite(const CCoderList* coders, WORD dialog, int coder, int mode, const CCoderList* savedCoders,
                         const char* text, BOOL useLocalTelephoneEvent, int value) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    const BYTE event = TelephoneEventType(useLocalTelephoneEvent, m_oLocalMedia);
    const DWORD count = coders ? coders->m_dwCoderCount : 0;
    m_oLocalMedia = LocalMedia(coders ? coders->m_dwCoders : nullptr, count, event, 0);
    const int state = m_pSIPLine->GetDialogState(0);
    if (!HasCall(state)) return 1;
    // A running session follows the new first coder at once rather than after the peer's answer.
    RTPInfo remote;
    const bool onlyWildcard = count == 1 && coders->m_dwCoders[0] == 254;
    if (count > 0 && !onlyWildcard && state != kClearingCall && state != kCallCleared &&
        m_pSIPLine->GetRemoteMedia(remote, dialog)) {
        const int first = static_cast<int>(coders->m_dwCoders[0]);
        if (m_nSelectedCoder.load() != first) {
            m_nSelectedCoder = first;
            OnMediaChange(dialog);
            StartDataSession(m_bDataSessionStarted);
        }
    }
    if (coder != 255) m_nSelectedCoder = coder;
    m_oReinviteCoders = savedCoders ? *savedCoders : CCoderList();
    return m_pSIPLine->SendReinvite(&m_oLocalMedia, mode, dialog, m_oReinviteCoders.m_dwCoderCount != 0 ? TRUE : FALSE,
                                    text, value);
}

int CSLine::SendE2EReinvite(const CCoderList* coders, WORD dialog, int mode, BOOL useLocalTelephoneEvent, int value) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    const DWORD count = coders ? coders->m_dwCoderCount : 0;
    m_oE2EMedia = LocalMedia(coders ? coders->m_dwCoders : nullptr, count,
                             TelephoneEventType(useLocalTelephoneEvent, m_oLocalMedia), 0);
    if (!HasCall(m_pSIPLine->GetDialogState(0))) return 1;
    return m_pSIPLine->SendReinvite(&m_oE2EMedia, mode, dialog, count == 0 ? TRUE : FALSE, nullptr, value);
}

void CSLine::TakeE2EOffer(const RTPInfo& local, BOOL* coderChanged, WORD dialog) {
    m_oLocalMedia = local;
    m_oRemoteMedia = m_oE2EMedia;
    const int previous = m_nSelectedCoder.load();
    if (SelectCoder(&m_oLocalMedia, &m_oRemoteMedia) != 0) return;
    OnMediaChange(dialog);
    if (coderChanged && previous != m_nSelectedCoder.load()) *coderChanged = TRUE;
    Restart();
}

int CSLine::AnswerE2EReinvite(int status, const CCoderList* coders, BOOL* coderChanged, BOOL applyToLine, WORD dialog,
                              BOOL useLocalTelephoneEvent, int direction) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    if (coderChanged) *coderChanged = FALSE;
    if (!HasCall(m_pSIPLine->GetDialogState(0))) return 1;
    if (status != 200) return m_pSIPLine->RejectMedia(dialog, status);
    const BYTE event = TelephoneEventType(useLocalTelephoneEvent, m_oLocalMedia);
    const RTPInfo media =
        LocalMedia(coders ? coders->m_dwCoders : nullptr, coders ? coders->m_dwCoderCount : 0, event, 0);
    if (!applyToLine) {
        m_oE2EMedia = media;
        return m_pSIPLine->AcceptMedia(&m_oE2EMedia, dialog, nullptr, direction);
    }
    TakeE2EOffer(media, coderChanged, dialog);
    return m_pSIPLine->AcceptMedia(&m_oLocalMedia, dialog, nullptr, 5);
}

int CSLine::AnswerE2EOfferInAck(const CCoderList* coders, BOOL* coderChanged, WORD dialog, BOOL useLocalTelephoneEvent,
                                int value) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    if (coderChanged) *coderChanged = FALSE;
    if (!HasCall(m_pSIPLine->GetDialogState(0))) return 1;
    const BYTE event = TelephoneEventType(useLocalTelephoneEvent, m_oLocalMedia);
    TakeE2EOffer(LocalMedia(coders ? coders->m_dwCoders : nullptr, coders ? coders->m_dwCoderCount : 0, event, 0),
                 coderChanged, dialog);
    return m_pSIPLine->SendAckWithSDP(&m_oLocalMedia, dialog, value);
}

int CSLine::AcceptParkedHold(const char* text) {
    if (!m_pSIPLine) return 0;
    if (!m_pSIPLine->IsOnHold(0) || m_pSIPLine->GetCallPark(0).GetLength() == 0 || !m_pSIPLine->IsPagingPhoneModel(0))
        return 0;
    const RTPInfo answer = MediaAnswer(m_nSelectedCoder.load());
    return m_pSIPLine->AcceptMedia(&answer, 0, text, 5);
}
