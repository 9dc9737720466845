// A line's call operations: preparing and placing a call, clearing and releasing it, the MORVEL
// request, and the transfer and in-dialog senders.
//
// Lock order: the SIP line's lock first, then whatever the SIP call controller takes under it
// (dialog), then the media session's and the statistics' locks. An operation that holds the SIP
// line lock may raise an event on its own thread (the lock is recursive).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linectl/csline.h"
#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "platform/criticalsection.h"
#include "platform/tickcount.h"
#include "sipctl/sipline.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipreferto.h"
#include "toolkit/estring.h"

namespace {

// Copies at most max characters of text (NULL: none) into out, which has room for max + 1.
void CopyText(char* out, const char* text, size_t max) {
    // Copying stops at max characters or at the first NUL. For example, "abcdef" with max 3 gives
    // "abc".
    size_t n = 0;
    if (text)
        while (n < max && text[n] != '\0') {
            out[n] = text[n];
            ++n;
        }
    // The NUL is always written, so a NULL text leaves out as an empty string.
    out[n] = '\0';
}

// What a called number may hold: the dial characters (digits, '*', '#', '+', A to D) and the
// letters, '-', '_' and '.' of a name-like number such as a test code. Nothing that could end the
// user part or change the SIP text around it passes: no controls, blanks, separators, quotes,
// '%' or anything outside ASCII. The SIP side escapes what the user grammar does not allow raw
// ('#').
bool IsDialString(const char* text) {
    // An empty string passes because the loop never runs.
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // "+1-800" passes. "12 34" fails at the blank, and so does any byte above 127, since char
        // comparisons leave it out of every range.
        if (!(alnum || c == '*' || c == '#' || c == '+' || c == '-' || c == '_' || c == '.')) return false;
    }
    return true;
}

// With no configured reason, known codes get fixed names. With a configured reason, known codes
// get that text, and others get the unknown text if set, else the configured one. Example: nothing
// configured, reason 3, no unknown text gives "unknown".
const char* DiversionReason(BYTE reason, const CGatewaySettings& s) {
    const bool known = reason == 1 || reason == 2 || reason == 9 || reason == 10 || reason == 15;
    const char* configured = s.m_strDiversionReason;
    const char* unknown = s.m_strDiversionUnknownReason;
    if (*configured == '\0') {
        switch (reason) {
        case 1: return "user-busy";
        case 2: return "no-answer";
        case 9: return "out-of-service";
        case 10: return "deflection";
        case 15: return "unconditional";
        default: return *unknown ? unknown : "unknown";
        }
    }
    if (known) return configured;
    return *unknown ? unknown : configured;
}

// Reasons 1, 2, 10 and 15 give 486, 408, 480 and 302, which HistoryInfoReason in the event handler
// maps back to the same reasons. Any other reason, 9 included, becomes 404, which reads back as 0.
int HistoryInfoCause(BYTE reason) {
    switch (reason) {
    case 1: return 486;
    case 2: return 408;
    case 10: return 480;
    case 15: return 302;
    default: return 404;
    }
}

}  // namespace

const char* CSLine::LocalMediaAddress() const {
    // Without per-trunk addresses, the source address is picked by the index that PrepareCall or a
    // SIP_EV_SOURCE_RTP_CHANGED event stored.
    if (!m_pManager->IsRTPSourceIPPerTrunk()) return m_pManager->GetRTPSourceIP(m_dwSourceRTPIndex);
    const char* trunkAddress = m_oSettings.m_strRTPSourceIP;
    // A trunk with no RTP source address of its own falls back to the manager's local address.
    return *trunkAddress ? trunkAddress : m_pManager->GetLocalIPAddress();
}

RTPInfo CSLine::LocalMedia(const DWORD* coders, DWORD count, BYTE telephoneEventType, DWORD singleCoder) const {
    // Port and T.38 port are asked of the manager for this line number, so every RTPInfo built
    // here describes this line's own media endpoint.
    return RTPInfo(LocalMediaAddress(), m_pManager->GetRTPPort(m_wLineNumber), coders, count,
                   m_pManager->GetT38Port(m_wLineNumber, m_oSettings.m_bEnableNAT), telephoneEventType, 0, 1,
                   singleCoder);
}

int CSLine::PrepareCall(CallingNumber* calling, CalledNumber* called, RedirectingNumberList* redirections,
                        const char* /*ignoredText*/, BOOL outgoing, const char* callerName, int oli, const char* trunk,
                        CCoderList* coders, const char* dialPlan, BYTE telephoneEventType, const char* privateUser,
                        const char* privateInfo, const char* chargeInfo, const char* phoneModel,
                        const char* callServiceCode, BOOL srtp) {
    // The reset comes first so that the permission flags set by the coder loop below start FALSE
    // for every call.
    ResetCallState(outgoing);
    m_pManager->GetTrunkSettings(trunk, m_oSettings);
    // A type of 0 means "take the trunk's", which is readable because the trunk settings were
    // loaded on the line above.
    if (telephoneEventType == 0) telephoneEventType = static_cast<BYTE>(m_oSettings.m_dwRFC2833PayloadType);
    m_strCallerName = callerName ? callerName : "";
    m_nOLI = oli;
    m_strPrivateUser = privateUser ? privateUser : "";
    m_strPrivateInfo = privateInfo ? privateInfo : "";
    m_strPhoneModel = phoneModel ? phoneModel : "";
    m_strCallServiceCode = callServiceCode ? callServiceCode : "";
    m_bSRTP = srtp;
    m_strChargeInfo = chargeInfo ? chargeInfo : "";
    // CopyText writes its NUL at index max, so passing size - 1 keeps the copy and its terminator
    // inside m_szTrunkName.
    CopyText(m_szTrunkName, trunk, sizeof m_szTrunkName - 1);
    // An incoming call uses the source index the SIP line reports for it. An outgoing call, or a
    // line with no SIP line, uses 0.
    m_dwSourceRTPIndex = outgoing || !m_pSIPLine ? 0 : static_cast<DWORD>(m_pSIPLine->GetSourceRTPIndex(0));

    if (coders) {
        DWORD kept[CCoderList::kMaxCoders];
        DWORD count = 0;
        // The kMaxCoders bound keeps kept[] from overrunning even when the caller's count is
        // larger.
        for (DWORD i = 0; i < coders->m_dwCoderCount && i < CCoderList::kMaxCoders; ++i) {
            switch (coders->m_dwCoders[i]) {
            // The values handled by these cases only set permissions and never reach the SDP. For
            // example, {0, 18, 105, 111} keeps {0, 18}, allows T.38, and passes 1 as singleCoder
            // because of 111.
            case 103: m_bModemAllowed = TRUE; break;
            case 105: m_bT38Allowed = TRUE; break;
            case 102: m_bFaxBypassAllowed = TRUE; break;
            case 111: m_bMoveFirstCoder = TRUE; break;
            case 112: m_bE2ECNAllowed = TRUE; break;
            case 113: m_bE2ECNNoSDPAllowed = TRUE; break;
            default: kept[count++] = coders->m_dwCoders[i]; break;
            }
        }
        m_oLocalMedia = LocalMedia(kept, count, telephoneEventType, m_bMoveFirstCoder ? 1 : 0);
    } else {
        // Without a caller list, the manager's default list is offered, and no permission flag
        // gets set.
        const CCoderList& list = m_pManager->GetCoderList();
        m_oLocalMedia = LocalMedia(list.m_dwCoders, list.m_dwCoderCount, telephoneEventType, 0);
    }

    // The records keep their terminating NUL inside them whatever length the caller claims.
    if (called) {
        m_oCalledNumber = *called;
        m_oCalledNumber.Set(called->m_szDigits, called->m_wLength, called->m_bType, called->m_bPlan);
    }
    if (calling) {
        m_oCallingNumber = *calling;
        // The length becomes the shorter of the claimed length and the real string, capped below
        // the buffer. For example, "1234" with a claimed length of 30 stores length 4.
        m_oCallingNumber.m_wLength = static_cast<WORD>(
            strnlen(calling->m_szDigits, std::min<size_t>(calling->m_wLength, sizeof calling->m_szDigits - 1)));
        m_oCallingNumber.m_szDigits[m_oCallingNumber.m_wLength] = '\0';
    }
    if (redirections && redirections->m_dwCount != 0) {
        m_oRedirecting = *redirections;
        // The count is clipped before use, so later loops over m_dwCount never pass kMaxEntries.
        if (m_oRedirecting.m_dwCount > RedirectingNumberList::kMaxEntries)
            m_oRedirecting.m_dwCount = RedirectingNumberList::kMaxEntries;
        // Every slot, used or not, gets a NUL at its last byte, so strings read from any entry end
        // inside it.
        for (RedirectingNumber& r : m_oRedirecting.m_Entries) r.m_szDigits[sizeof r.m_szDigits - 1] = '\0';
    } else {
        // Clearing the count keeps the previous call's redirections from reaching this call's
        // headers.
        m_oRedirecting.m_dwCount = 0;
    }
    CopyText(m_szDialPlan, dialPlan, sizeof m_szDialPlan - 1);
    return 0;
}

int CSLine::MakeCall(BOOL keepSessionTimer) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    m_bClearCause = 0;
    eString ani(m_oCallingNumber.m_szDigits);
    eString callerName(m_strCallerName);
    eString charge;
    if (m_oSettings.m_bEnableChargeInfo) {
        // Charge info rides after an underscore when more than 9 characters follow it. For
        // example, "5551234_0123456789" sends ANI "5551234" and charge "0123456789". With 9 or
        // fewer characters, the whole digits stay the ANI and the stored charge info is sent.
        const char* underscore = std::strchr(m_oCallingNumber.m_szDigits, '_');
        if (underscore && std::strlen(underscore + 1) > 9) {
            ani = eString(m_oCallingNumber.m_szDigits, underscore);
            charge = underscore + 1;
        } else {
            charge = m_strChargeInfo;
        }
    }
    // The asserted identity keeps the real number and name. Only ani and callerName are replaced
    // by "anonymous" for restricted presentation.
    const eString asserted(ani);
    eString assertedName(callerName);
    if (m_oCallingNumber.m_bPresentation) {
        ani = "anonymous";
        callerName = "anonymous";
    }
    m_pSIPLine->SetSessionTimer(keepSessionTimer, 0);
    // The start tick is stored before the offer is counted. Later alerted and ended statistics
    // measure from it.
    m_dwCallStartTick = GetTickCount();
    CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics();
    if (stats) stats->CallOffered(m_szTrunkName, m_bOutgoing);
    CSmartPtr<CMGManager> media = m_pManager->IsWithoutMedia() ? nullptr : m_pManager->GetMediaGateway();
    if (media) media->GetSNMPStatistics(m_wLineNumber, nullptr, TRUE);

    const char* faxD = m_oSettings.m_strFaxDNumber;
    if (*faxD) {
        char number[64] = {};
        const size_t faxLength = std::strlen(faxD);
        if (m_oRedirecting.m_dwCount == 1 && std::strncmp(m_oCalledNumber.m_szDigits, faxD, faxLength) == 0) {
            char head[16] = {};
            if (m_oSettings.m_bFaxDGID) std::snprintf(head, sizeof head, "999999%04d", m_wLineNumber % 10000);
            std::snprintf(number, sizeof number, "%s%s", m_oSettings.m_bFaxDGID ? head : m_oCalledNumber.m_szDigits,
                          m_oRedirecting.m_Entries[0].m_szDigits);
        } else if (m_oSettings.m_bFaxDGID) {
            char prefix[16];
            const char* rest = m_oCalledNumber.m_szDigits;
            if (std::strncmp(rest, "011", 3) == 0) {
                std::snprintf(prefix, sizeof prefix, "7777%04d", m_wLineNumber % 10000);
                rest += 3;
            } else {
                std::snprintf(prefix, sizeof prefix, "8888%04d", m_wLineNumber % 10000);
            }
            // When the prefix and the rest together exceed CalledNumber::kMaxDigits, at most 15
            // characters of the rest follow the prefix, otherwise at most 23.
            const size_t room = std::strlen(prefix) + std::strlen(rest) > CalledNumber::kMaxDigits ? 15 : 23;
            std::snprintf(number, sizeof number, "%s%.*s", prefix, static_cast<int>(room), rest);
        } else {
            // Without GID, a called number that does not start the fax D pattern is copied
            // unchanged, capped at kMaxDigits.
            CopyText(number, m_oCalledNumber.m_szDigits, CalledNumber::kMaxDigits);
        }
        // The rewritten number replaces the called digits while keeping their type and plan.
        m_oCalledNumber.Set(number, static_cast<WORD>(std::strlen(number)), m_oCalledNumber.m_bType,
                            m_oCalledNumber.m_bPlan);
    }

    SIPHeaderArray<SIPDiversion> diversions;
    if (m_oSettings.m_bSendDiversion) {
        for (DWORD i = 0; i < m_oRedirecting.m_dwCount; ++i) {
            const RedirectingNumber& r = m_oRedirecting.m_Entries[i];
            SIPDiversion d;
            d.SetUser(r.m_szDigits);
            // Only screening value 1 yields "yes". Every other value sends an empty screen
            // parameter.
            d.SetScreen(r.m_bScreening == 1 ? "yes" : "");
            d.SetPrivacy(r.m_bPresentation ? "full" : "off");
            d.SetReason(DiversionReason(r.m_bReason, m_oSettings));
            // AddTail keeps the redirection order, while AddHead reverses it so the last
            // redirection comes first.
            if (m_oSettings.m_bNormalRedirectToDiversion)
                diversions.AddTail(d);
            else
                diversions.AddHead(d);
        }
    }
    SIPHeaderArray<SIPHistoryInfo> historyInfos;
    if (m_oSettings.m_bSendHistoryInfo) {
        eString index("1");
        for (DWORD k = 0; k < m_oRedirecting.m_dwCount; ++k) {
            // Without normal order, entries are read from the end. For a count of 3, k = 0 reads
            // entry 2.
            const DWORD i = m_oSettings.m_bNormalRedirectToHistoryInfo ? k : m_oRedirecting.m_dwCount - 1 - k;
            const RedirectingNumber& r = m_oRedirecting.m_Entries[i];
            SIPHistoryInfo h;
            h.SetUser(r.m_szDigits);
            h.SetPrivacy(r.m_bPresentation ? "history" : "");
            h.SetIndex(index);
            h.SetCause(HistoryInfoCause(r.m_bReason));
            historyInfos.AddTail(h);
            // Each header's index nests one level deeper: "1", "1.1", "1.1.1".
            index += ".1";
        }
    }
    // The names are blanked after the asserted copy was taken, so neither the display name nor the
    // asserted name is sent.
    if (!m_oSettings.m_bSendCNameToSIP) {
        callerName = "";
        assertedName = "";
    }

    int r = 1;
    // A refused number never reaches the SIP line. r stays 1, so the failure path below counts the
    // call's end and releases the SIP line.
    if (!IsDialString(m_oCalledNumber.m_szDigits)) {
        LINECTL_LINE_REPORT("Line %d: call refused, the called number holds a character a called number may not hold",
                            m_wLineNumber);
    } else {
        r = m_pSIPLine->MakeCall(m_oCalledNumber.m_szDigits, m_szDialPlan, ani, m_nOLI, callerName, charge, asserted,
                                 assertedName, m_strPrivateUser, m_strPrivateInfo, m_szTrunkName, &m_oLocalMedia, 0,
                                 &m_oSettings.m_oSIPController, m_strPhoneModel, m_strCallServiceCode, m_bSRTP,
                                 &diversions, &historyInfos, 0, 0);
    }
    // A failed placement is counted as ended at once, using the start tick recorded above.
    if (r != 0) {
        if (stats) stats->CallEnded(m_szTrunkName, m_bOutgoing, 0, m_dwCallStartTick, FALSE, FALSE, TRUE);
        // The placement failed: the SIP line goes back to the free ones so that a new placement
        // on this line can allocate it again.
        m_pSIPLine->Release();
    }
    return r;
}

void CSLine::CountCallEnd(int status, BOOL noAnswer) {
    // Without a statistics object, neither the end nor the call quality is recorded.
    CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics();
    if (!stats) return;
    stats->CallEnded(m_szTrunkName, m_bOutgoing, status, m_dwCallStartTick, m_bConnected, noAnswer, FALSE);
    CSmartPtr<CMGManager> media = m_pManager->IsWithoutMedia() ? nullptr : m_pManager->GetMediaGateway();
    SNMPStatistics figures{};
    // Quality figures are added only when the media gateway returns 0 for this line's statistics.
    if (media && media->GetSNMPStatistics(m_wLineNumber, &figures, FALSE) == 0)
        stats->AddCallQuality(m_szTrunkName, m_bOutgoing, &figures);
}

int CSLine::ClearCall(BYTE cause, int /*ignored1*/, int /*ignored2*/, WORD dialog, int status) {
    // Who cleared is tested and set under the SIP line lock, the lock under which the far end's
    // clearing is handled: a BYE crossing this clearing counts the call's end once.
    CCriticalSectionLock lock(m_pSIPLine ? m_pSIPLine->GetLock() : nullptr);
    // Only the main dialog (0) counts the end and disables the data channel. Other dialogs are
    // just passed on to the SIP line.
    if (dialog == 0) {
        DWORD nobody = CLEARED_BY_NOBODY;
        // compare_exchange_strong claims the end only if nobody has. If OnCleared already set
        // CLEARED_BY_FAR_END, nothing is counted here. m_bOutgoing is passed as noAnswer, whereas
        // OnCleared passes !m_bOutgoing.
        if (m_dwClearedBy.compare_exchange_strong(nobody, CLEARED_BY_THIS_SIDE)) CountCallEnd(cause, m_bOutgoing);
        DisableDataChannel(FALSE);
    }
    if (m_pSIPLine) m_pSIPLine->ClearCall(cause, dialog, status);
    return 0;
}

int CSLine::ReleaseLine() {
    // The data session is cleared even with no SIP line bound, and then 1 is returned.
    ClearDataSession();
    return m_pSIPLine ? m_pSIPLine->Release() : 1;
}

int CSLine::ClearCallOnRTPTimeout(DWORD elapsedMs) {
    return m_pSIPLine ? m_pSIPLine->ClearCallOnRTPTimeout(elapsedMs) : 1;
}

int CSLine::SendMorvel(const char* text, WORD dialog) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    return m_pSIPLine->SendMorvel(text, dialog);
}

int CSLine::RejectCall(BYTE cause, WORD dialog) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    // This is a plain store, not an exchange, so a far-end clearing handled later by OnCleared
    // returns early and does not count the call twice.
    m_dwClearedBy = CLEARED_BY_THIS_SIDE;
    if (CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics())
        stats->CallEnded(m_szTrunkName, m_bOutgoing, cause, m_dwCallStartTick, FALSE, FALSE, FALSE);
    DisableDataChannel(FALSE);
    return m_pSIPLine->ClearCall(cause, dialog, 0);
}

int CSLine::AcceptTransfer(WORD dialog) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    // The 100 NOTIFY goes out before Refer-To is read. An unreadable Refer-To is then answered
    // with a 500 NOTIFY.
    m_pSIPLine->SendReferNotify(100, dialog);
    SIPReferTo referTo;
    if (!m_pSIPLine->GetReferTo(referTo, dialog)) {
        m_pSIPLine->SendReferNotify(500, dialog);
        return 1;
    }
    m_strTransferTarget = referTo.GetUser();
    const char* replaces = referTo.GetReplaces()->GetCallID();
    m_strTransferReplaces = "";
    // An empty or missing call ID leaves the replaces string empty. Otherwise "sipid:" is prefixed
    // to it.
    if (replaces && *replaces) m_strTransferReplaces = eString("sipid:") + replaces;
    m_bTransferInProgress = TRUE;
    // The dialog is kept so that NotifyCallTransfer reports the result on the dialog that carried
    // the REFER.
    m_wTransferDialog = dialog;
    return 0;
}

int CSLine::NotifyCallTransfer(BYTE cause) {
    if (!m_bTransferInProgress || !m_pSIPLine) {
        ::linectl::Report(::linectl::kSevCoder, ::linectl::kSourceLine, __LINE__,
                          "NotifyCallTransfer() called when call transfer is not in progress");
        return 1;
    }
    // Causes map to NOTIFY statuses: 0 and 16 give 200, 17 gives 486, 21 gives 480, 28 gives 404,
    // and any other cause gives 603.
    int status = 603;
    switch (cause) {
    case 0:
    case 16: status = 200; break;
    case 17: status = 486; break;
    case 21: status = 480; break;
    case 28: status = 404; break;
    default: break;
    }
    return m_pSIPLine->SendReferNotify(status, m_wTransferDialog);
}

int CSLine::SendRefer(const char* target, int value, const char* serviceCode, const char* referredBy) {
    return m_pSIPLine ? m_pSIPLine->SendRefer(target, value, serviceCode, referredBy, 0) : 1;
}

int CSLine::SendSubscribe(const char* event) {
    if (!m_pSIPLine) return 1;
    CCriticalSectionLock lock(m_pSIPLine->GetLock());
    return m_pSIPLine->SendSubscribe(event);
}

int CSLine::SendDTMF(char digit, WORD dialog) { return m_pSIPLine ? m_pSIPLine->SendDTMF(digit, dialog) : 1; }

BOOL CSLine::IsForceConnect() {
    // The trunk setting wins, and the SIP line is asked only when the setting is off.
    if (m_oSettings.m_bForceConnect) return TRUE;
    return m_pSIPLine ? m_pSIPLine->IsForceConnect(0) : FALSE;
}
