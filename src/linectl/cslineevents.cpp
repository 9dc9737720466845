// A line's handling of the SIP events of its SIPLine: the peer's media and the chosen coder, the
// start and change of the media session, the parties and redirections of an offered call, who
// cleared the call and why, and the call statistics. Each handled event ends with OnEvent, whose
// result goes back to the SIP call controller, unless a step returns earlier.
//
// Runs on the thread that raised the event with the SIP line's lock held (and the dialog's for
// dialog events). It calls the media gateway (session lock) and the statistics (their lock) under
// it and never waits for another thread that takes the SIP line's lock.
#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linectl/csline.h"
#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipline.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/siphistoryinfo.h"

namespace {

// OnReinvite treats this value, when it comes first in an offer, as the T.38 request.
constexpr int kWildcard = 254;
// A selection of 255 keeps no coder, just as kNoCoder does; NoCoder accepts both.
constexpr int kNone = 255;

bool NoCoder(int coder) { return coder == CSLine::kNoCoder || coder == kNone; }

// OnReinvite selects 103 when modem is allowed and 104 when only T.38 fallback is. Both are
// answered as coder 0 by MediaAnswer.
bool IsModemOrFallback(int coder) { return coder == 103 || coder == 104; }

// This reads the Diversion reason text case-insensitively. Both "unavailable" and "out-of-service"
// give 9, and a null or unknown reason gives 0.
BYTE DiversionReason(const char* reason) {
    if (!reason) return 0;
    if (strcasecmp(reason, "user-busy") == 0) return 1;
    if (strcasecmp(reason, "no-answer") == 0) return 2;
    if (strcasecmp(reason, "unconditional") == 0) return 15;
    if (strcasecmp(reason, "deflection") == 0) return 10;
    if (strcasecmp(reason, "unavailable") == 0 || strcasecmp(reason, "out-of-service") == 0) return 9;
    return 0;
}

// Both 480 and 487 give reason 10. Any unlisted cause gives 0.
BYTE HistoryInfoReason(int cause) {
    switch (cause) {
    case 302: return 15;
    case 408: return 2;
    case 480:
    case 487: return 10;
    case 486: return 1;
    case 503: return 9;
    default: return 0;
    }
}

// Privacy counts as restricted when it is present, non-empty, and neither "off" nor "none",
// ignoring case. "full" is restricted.
bool IsRestrictedPrivacy(const char* privacy) {
    return privacy && *privacy && strcasecmp(privacy, "off") != 0 && strcasecmp(privacy, "none") != 0;
}

// One redirection from a header's user part.
void SetRedirection(RedirectingNumber& r, const char* user, BYTE presentation, BYTE screening, BYTE reason) {
    const size_t length = user ? std::strlen(user) : 0;
    const size_t kept = std::min(length, sizeof r.m_szDigits - 1);
    // The record is zeroed before filling, so no field of an earlier entry survives.
    r = RedirectingNumber{};
    // The length is that of the digits stored: the record never claims more than it holds.
    r.m_wLength = static_cast<WORD>(kept);
    // A user longer than the buffer keeps only its first size - 1 characters.
    if (kept) std::memcpy(r.m_szDigits, user, kept);
    r.m_szDigits[kept] = '\0';
    r.m_bPresentation = presentation;
    r.m_bScreening = screening;
    r.m_bReason = reason;
}

// Headers k = 0.. below the count and 4: header k in order, or counted from the end.
template <class Header, class Fill>
void FillRedirections(const SIPHeaderArray<Header>& headers, BOOL inOrder, RedirectingNumberList& list, Fill fill) {
    const int count = headers.GetCount();
    // At most four entries are filled. For example, with 6 headers not in order, k = 0 to 3 take
    // headers 5, 4, 3 and 2.
    for (int k = 0; k < count && k < static_cast<int>(RedirectingNumberList::kMaxEntries); ++k) {
        const Header* h = headers.GetAt(inOrder ? k : count - 1 - k);
        if (!h) continue;
        fill(*h, list.m_Entries[k]);
        // The count grows from its current value, so callers start with an empty list; OnOffered
        // calls this only while the count is 0.
        ++list.m_dwCount;
    }
}

}  // namespace

// The Q.850 cause of a far-end clearing by the SIP status that ended the call.
static BYTE ClearingCause(int status, BOOL remap403, DWORD remap403Cause) {
    // Example: a 486 gives cause 17 and a 404 gives cause 1. Any unlisted status gives 0.
    switch (status) {
    case 400:
    case 405:
    case 406:
    case 411:
    case 413:
    case 414:
    case 420:
    case 481:
    case 482:
    case 483:
    case 488:
    case 505: return 127;
    case 401:
    case 606: return 57;
    // The remapped value is taken only when the caller says remapping applies to this 403.
    case 403: return static_cast<BYTE>(remap403 ? remap403Cause : 57);
    case 404:
    case 410:
    case 485:
    case 604: return 1;
    case 407:
    case 603: return 21;
    case 408:
    case 504: return 102;
    case 409:
    case 500: return 41;
    case 415:
    case 501: return 79;
    case 480: return 18;
    case 484: return 28;
    case 486:
    case 600: return 17;
    case 487: return 16;
    case 502: return 38;
    case 503: return 63;
    default: return 0;
    }
}

void CSLine::AppendE2EMarker(WORD dialog) {
    // The no-SDP marker takes precedence. 113 and 112 are the same values PrepareCall turns into
    // the E2E permission flags.
    if (m_pSIPLine->IsE2ECNNoSDP(dialog))
        AppendCoder(&m_oRemoteMedia, 113);
    else if (m_pSIPLine->IsE2ECN(dialog))
        AppendCoder(&m_oRemoteMedia, 112);
}

void CSLine::UpdateCoders(WORD dialog, BOOL mark) {
    RTPInfo requested;
    const RTPInfo* req = m_pSIPLine->GetRequestedCoders(requested, dialog) ? &requested : nullptr;
    if (m_pSIPLine->IsCoderReorderAllowed(dialog)) {
        // When the requested coders do not merge (nonzero result), the trunk's coder-update list
        // is merged instead.
        if (MergeCoders(&m_oRemoteMedia, req) != 0) MergeCoders(&m_oRemoteMedia, &m_oSettings.m_RTPInfoCoderUpdate);
    } else if (m_oSettings.m_bEnableAddCoders) {
        // Without reordering, coders are added only if the trunk enables it, again falling back to
        // the trunk's update list.
        if (AddCoders(&m_oRemoteMedia, req, mark) != 0)
            AddCoders(&m_oRemoteMedia, &m_oSettings.m_RTPInfoCoderUpdate, mark);
    }
    AppendE2EMarker(dialog);
}

void CSLine::StartIfIdle() {
    // A session already running is left untouched, so repeated provisional responses do not
    // restart it.
    if (m_bDataSessionStarted) return;
    if (m_bSRTP) m_pSIPLine->AcceptSRTPCrypto(0);
    m_bRequestedCoders = FALSE;
    StartDataSession(FALSE);
}

void CSLine::Restart() {
    if (m_bSRTP && m_pSIPLine) m_pSIPLine->AcceptSRTPCrypto(0);
    // Passing the started flag tells StartDataSession whether a session is already running, so a
    // running one is changed rather than started afresh.
    StartDataSession(m_bDataSessionStarted);
}

void CSLine::ChooseRequestedCoders(WORD dialog) {
    // The flag tells later Alerting and Progressing handling that the coder came from the
    // requested list rather than from SDP.
    m_bRequestedCoders = TRUE;
    m_pSIPLine->GetRequestedCoders(m_oRemoteMedia, dialog);
    if (m_bMoveFirstCoder && m_oLocalMedia.m_dwCoderCount > 0)
        MoveCoderToFront(&m_oRemoteMedia, static_cast<int>(m_oLocalMedia.m_dwCoders[0]));
    AppendE2EMarker(dialog);
    // The preferred-codec setting decides which side's order SelectCoder follows.
    if (m_pSIPLine->IsPreferredCodec(dialog))
        SelectCoder(&m_oRemoteMedia, &m_oLocalMedia);
    else
        SelectCoder(&m_oLocalMedia, &m_oRemoteMedia);
}

RTPInfo CSLine::MediaAnswer(int coder) const {
    RTPInfo answer(m_oLocalMedia);
    // Modem and fallback selections are answered as coder 0. For example, a selection of 104
    // answers with {0}.
    answer.m_dwCoders[0] = static_cast<DWORD>(coder == 103 || coder == 104 ? 0 : coder);
    answer.m_dwCoderCount = 1;
    return answer;
}

void CSLine::OnOffered(WORD dialog) {
    CallingNumber calling;
    const eString ani = m_pSIPLine->GetANI(0);
    // The length passed to Set is capped at 25.
    calling.Set(ani, static_cast<WORD>(std::min(ani.GetLength(), 25)), 0, 0);
    // Set keeps 23 digits; an offered number keeps up to the record's room (25).
    if (ani.GetLength() > CallingNumber::kMaxDigits) {
        const int kept = std::min(ani.GetLength(), static_cast<int>(sizeof calling.m_szDigits) - 1);
        std::memcpy(calling.m_szDigits, static_cast<const char*>(ani), static_cast<size_t>(kept));
        calling.m_szDigits[kept] = '\0';
        calling.m_wLength = static_cast<WORD>(kept);
    }
    calling.m_bPresentation = m_pSIPLine->IsPresentationRestricted(dialog) ? 1 : 0;
    CalledNumber called;
    const eString dnis = m_pSIPLine->GetDNIS(0);
    // The length is capped to fit the WORD argument.
    called.Set(dnis, static_cast<WORD>(std::min(dnis.GetLength(), 0xFFFF)), 0, 0);

    RedirectingNumberList redirections;
    const char* faxD = m_oSettings.m_strFaxDNumber;
    if (*faxD) {
        const char* digits = dnis;
        const size_t length = std::strlen(digits);
        if (m_oSettings.m_bFaxDGID) {
            // This reverses MakeCall's GID form. "9999990012" followed by "5551234" yields
            // redirection "5551234", and the called number becomes the fax D number.
            if (std::strncmp(digits, "999999", 6) == 0 && length >= 10) {
                SetRedirection(redirections.m_Entries[0], digits + 10, 0, 1, 0);
                redirections.m_dwCount = 1;
                called.Set(faxD, static_cast<WORD>(std::strlen(faxD)), 0, 0);
            } else if (std::strncmp(digits, "8888", 4) == 0 && length > 7) {
                called.Set(digits + 8, static_cast<WORD>(length - 8), 0, 0);
            } else if (std::strncmp(digits, "7777", 4) == 0 && length > 7) {
                // "7777" plus four line digits is turned back into the "011" international prefix
                // in front of the rest.
                const eString international = eString("011") + (digits + 8);
                called.Set(international, static_cast<WORD>(international.GetLength()), 0, 0);
            }
        } else {
            const size_t faxLength = std::strlen(faxD);
            // Without GID, a called number starting with the fax D number splits into the fax D
            // number as the called number and the remainder as the redirection.
            if (std::strncmp(digits, faxD, faxLength) == 0) {
                SetRedirection(redirections.m_Entries[0], digits + faxLength, 0, 1, 0);
                redirections.m_dwCount = 1;
                called.Set(faxD, static_cast<WORD>(faxLength), 0, 0);
            }
        }
    }
    // Diversion headers are read only when fax D produced no redirection. History-Info is read
    // only when neither produced one.
    if (redirections.m_dwCount == 0 && m_oSettings.m_bReceiveDiversion) {
        SIPHeaderArray<SIPDiversion> headers;
        if (m_pSIPLine->GetDiversionList(headers, dialog))
            FillRedirections(headers, m_oSettings.m_bNormalDiversionToRedirect, redirections,
                             [](const SIPDiversion& h, RedirectingNumber& r) {
                                 SetRedirection(r, h.GetUser(), IsRestrictedPrivacy(h.GetPrivacy()) ? 1 : 0,
                                                h.GetScreen() && strcasecmp(h.GetScreen(), "yes") == 0 ? 1 : 0,
                                                DiversionReason(h.GetReason()));
                             });
    }
    if (redirections.m_dwCount == 0 && m_oSettings.m_bReceiveHistoryInfo) {
        SIPHeaderArray<SIPHistoryInfo> headers;
        if (m_pSIPLine->GetHistoryInfoList(headers, dialog))
            FillRedirections(headers, m_oSettings.m_bNormalHistoryInfoToRedirect, redirections,
                             [](const SIPHistoryInfo& h, RedirectingNumber& r) {
                                 SetRedirection(r, h.GetUser(), IsRestrictedPrivacy(h.GetPrivacy()) ? 1 : 0, 0,
                                                HistoryInfoReason(h.GetCause()));
                             });
    }

    RTPInfo remote;
    const bool haveRemote = m_pSIPLine->GetRemoteMedia(remote, dialog);
    // Without remote SDP, the default telephone-event payload type is assumed.
    const BYTE eventType = haveRemote ? remote.m_byRFC2833PayloadType : RTPInfo::kDefaultRFC2833PayloadType;
    const eString callerName = m_pSIPLine->GetCallerName(dialog);
    const eString trunk = m_pSIPLine->GetTrunkName(dialog);
    const eString dialPlan = m_pSIPLine->GetDialPlan(dialog);
    const eString privateUser = m_pSIPLine->GetPrivateUser(dialog);
    // Null coders make PrepareCall offer the manager's list. This also resets the call state and
    // loads the trunk's settings used below.
    PrepareCall(&calling, &called, &redirections, nullptr, FALSE, callerName, m_pSIPLine->GetOLI(dialog), trunk,
                nullptr, dialPlan, eventType, privateUser, nullptr, nullptr, nullptr, nullptr, FALSE);

    // The tick is set after PrepareCall because its reset sets m_dwCallStartTick to 0.
    m_dwCallStartTick = GetTickCount();
    if (CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics()) stats->CallOffered(m_szTrunkName, m_bOutgoing);
    if (!m_pManager->IsWithoutMedia())
        if (CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway())
            media->GetSNMPStatistics(m_wLineNumber, nullptr, TRUE);

    if (haveRemote) {
        m_oRemoteMedia = remote;
        const bool beginsWithG729 = m_oRemoteMedia.m_dwCoderCount > 0 && m_oRemoteMedia.m_dwCoders[0] == 18;
        const eString faxANI = m_pSIPLine->GetFaxANI(dialog);
        if (faxANI.GetLength() > 0) {
            RTPInfo faxCoders;
            // When the fax ANI matches the calling number and the offer starts with 18, the
            // offer's coders are replaced by the fax ANI coders, capped at kMaxCoders.
            if (beginsWithG729 && std::strcmp(faxANI, m_oCallingNumber.m_szDigits) == 0 &&
                m_pSIPLine->GetFaxANICoders(faxCoders, dialog)) {
                m_oRemoteMedia.m_dwCoderCount = std::min(faxCoders.m_dwCoderCount, RTPInfo::kMaxCoders);
                std::copy_n(faxCoders.m_dwCoders, m_oRemoteMedia.m_dwCoderCount, m_oRemoteMedia.m_dwCoders);
            }
        } else if (*static_cast<const char*>(m_oSettings.m_strAppendG711ToANI) && beginsWithG729 &&
                   std::strcmp(m_oCallingNumber.m_szDigits, m_oSettings.m_strAppendG711ToANI) == 0) {
            // The vertical option makes the list {0, 18}, replacing keeps the count with 0 first,
            // and otherwise 0 is appended.
            if (m_oSettings.m_bVerticalG711G729) {
                m_oRemoteMedia.m_dwCoders[0] = 0;
                m_oRemoteMedia.m_dwCoders[1] = 18;
                m_oRemoteMedia.m_dwCoderCount = 2;
            } else if (m_oSettings.m_bReplaceG729WithG711) {
                m_oRemoteMedia.m_dwCoders[0] = 0;
            } else {
                AppendCoder(&m_oRemoteMedia, 0);
            }
        }
        if (m_pSIPLine->IsCPEChanges(dialog)) UpdateCoders(dialog, TRUE);
    }
    m_bClearCause = 0;
}

void CSLine::OnCleared(WORD dialog) {
    // The status is read before the early return below, though it is used only after it.
    const int status = m_pSIPLine->GetClearingStatus(dialog);
    // This side's clearing and the far end's are decided under the SIP line lock: only the first
    // one counts the call's end.
    DWORD nobody = CLEARED_BY_NOBODY;
    // If this side already cleared the call, the far end's redirect and cause are not recorded.
    if (m_dwClearedBy.load() != CLEARED_BY_NOBODY) return;
    m_strRedirectNumber = "";
    m_strRedirectInfo = "";
    // A 3xx keeps cause 0 and records the redirect number and info instead.
    if (status >= 300 && status <= 399) {
        m_bClearCause = 0;
        m_strRedirectNumber = m_pSIPLine->GetRedirectNumber(dialog);
        m_strRedirectInfo = m_pSIPLine->GetRedirectInfo(dialog);
    } else {
        m_bClearCause = ClearingCause(status, status == 403 && m_pSIPLine->IsRemap403(0), m_dwRemap403Cause);
    }
    // The exchange decides again, so only one of this and ClearCall counts the end.
    if (!m_dwClearedBy.compare_exchange_strong(nobody, CLEARED_BY_FAR_END)) return;
    CountCallEnd(status, !m_bOutgoing);
}

// TRUE means result is final and HandleEvent returns it without OnEvent. FALSE lets the event
// reach OnEvent.
BOOL CSLine::OnReinvite(WORD dialog, int& result) {
    RTPInfo offer;
    if (!m_pSIPLine->GetRemoteMedia(offer, dialog) || offer.m_dwCoderCount == 0) {
        result = m_pSIPLine->RejectMedia(dialog, 0);
        return TRUE;
    }
    int offered = kNoCoder;
    // This takes the first 18 or 0 in the offer's order; it stays kNoCoder when the offer has
    // neither.
    for (DWORD i = 0; i < offer.m_dwCoderCount && offered == kNoCoder; ++i)
        if (offer.m_dwCoders[i] == 18 || offer.m_dwCoders[i] == 0) offered = static_cast<int>(offer.m_dwCoders[i]);
    // A modem or fallback selection counts as coder 0 in the comparisons below.
    const int current = IsModemOrFallback(m_nSelectedCoder.load()) ? 0 : m_nSelectedCoder.load();
    const BOOL modemCall = m_pSIPLine->IsModemCall(0);
    const BOOL fallback = m_oSettings.m_bEnableFallbackToT38;

    if (offer.m_dwCoders[0] == static_cast<DWORD>(kWildcard)) {
        // T.38: a line already in fax bypass keeps its media; a modem call on G.729 may ask the
        // application to go back to G.711.
        if (m_bFaxBypassActive) {
            m_pSIPLine->RejectMedia(dialog, 0);
            result = (m_oSettings.m_bSendG711ReinviteAfterT38 && modemCall && m_bModemAllowed && current == 18)
                         ? OnEvent(11, dialog)
                         : 0;
            return TRUE;
        }
        m_nSelectedCoder = kWildcard;
    } else if (m_pSIPLine->IsCPEChanges(dialog) && IsCoderInList(&m_oCodecChangeMedia, offered) &&
               (m_oSettings.m_bAlwaysAcceptCodecChange || (current == 0 && offered == 18) ||
                (current == 18 && offered == 0))) {
        m_nSelectedCoder = offered;
    } else if (current != 0 && offer.m_dwCoders[0] == 0 && modemCall && (m_bModemAllowed || fallback)) {
        m_nSelectedCoder = m_bModemAllowed ? 103 : 104;
    } else if (!IsCoderInList(&offer, current)) {
        if (!modemCall || !IsCoderInList(&offer, 0) || (!m_bModemAllowed && !fallback)) {
            result = m_pSIPLine->RejectMedia(dialog, 0);
            return TRUE;
        }
        m_nSelectedCoder = m_bModemAllowed ? 103 : 104;
    }

    // OnMediaChange runs before the new offer is stored and the session is restarted for the new
    // coder.
    OnMediaChange(dialog);
    m_oRemoteMedia = offer;
    StartDataSession(m_bDataSessionStarted);
    SetSingleCoder(m_nSelectedCoder.load(), 0);
    if (m_pSIPLine->IsCPEChanges(dialog)) UpdateCoders(dialog, FALSE);

    int r = 0;
    // After the T.38 answer, the event goes no further unless T.38 is reported, so the application
    // sees it only with m_bReportT38 set.
    if (m_nSelectedCoder.load() == kWildcard) {
        const RTPInfo answer = MediaAnswer(kWildcard);
        r = m_pSIPLine->AcceptMedia(&answer, dialog, nullptr, 5);
        if (r != 0 || !m_oSettings.m_bReportT38) {
            result = r;
            return TRUE;
        }
    } else if (!(m_pSIPLine->IsOnHold(dialog) && m_pSIPLine->GetCallPark(0).GetLength() > 0)) {
        // A parked hold is answered by the application (AcceptParkedHold) with its park result.
        const RTPInfo answer = MediaAnswer(m_nSelectedCoder.load());
        r = m_pSIPLine->AcceptMedia(&answer, dialog, nullptr, 5);
    }
    if (r != 0) {
        result = r;
        return TRUE;
    }
    return FALSE;
}

BOOL CSLine::OnEarlyUpdate(WORD dialog, int& result) {
    RTPInfo offer;
    const int current = IsModemOrFallback(m_nSelectedCoder.load()) ? 0 : m_nSelectedCoder.load();
    // An early UPDATE cannot change the coder: it is rejected unless the offer still contains the
    // current one.
    if (!m_pSIPLine->GetRemoteMedia(offer, dialog) || offer.m_dwCoderCount == 0 || !IsCoderInList(&offer, current)) {
        result = m_pSIPLine->RejectMedia(dialog, 0);
        return TRUE;
    }
    m_oRemoteMedia = offer;
    StartDataSession(m_bDataSessionStarted);
    const bool t38 = m_nSelectedCoder.load() == kWildcard;
    const RTPInfo answer = MediaAnswer(m_nSelectedCoder.load());
    const int r = m_pSIPLine->AcceptMediaBeforeAnswer(&answer, dialog);
    // A T.38 selection ends here unless T.38 is reported.
    if (r != 0 || (t38 && !m_oSettings.m_bReportT38)) {
        result = r;
        return TRUE;
    }
    return FALSE;
}

BOOL CSLine::OnE2EReinvite(WORD dialog, int& result) {
    RTPInfo offer;
    if (!m_pSIPLine->IsDelayedOffer(dialog) && m_pSIPLine->GetRemoteMedia(offer, dialog) && offer.m_dwCoderCount > 0) {
        m_bE2EReinvitePending = FALSE;
        // A usable end-to-end offer must contain 0 or 18. The offer is kept for the application to
        // answer through AnswerE2EReinvite.
        if (!IsCoderInList(&offer, 0) && !IsCoderInList(&offer, 18)) {
            result = m_pSIPLine->RejectMedia(dialog, 0);
            return TRUE;
        }
        m_oE2EMedia = offer;
        return FALSE;
    }
    // A delayed offer (or none usable): the application answers later; meanwhile the kept offer
    // is the coder in use.
    m_bE2EReinvitePending = TRUE;
    const int selected = m_nSelectedCoder.load();
    // For example, a selection of 18 keeps {18}, while -1 or 255 keeps an empty list.
    m_oE2EMedia.m_dwCoders[0] = NoCoder(selected) ? 0 : static_cast<DWORD>(selected);
    m_oE2EMedia.m_dwCoderCount = NoCoder(selected) ? 0 : 1;
    return FALSE;
}

static bool IsHandledEvent(int event) {
    // Events outside these ranges are reported and return 1 without reaching OnEvent.
    return (event >= 0 && event <= 10) || (event >= 13 && event <= 17) || event == 22 || event == 23 ||
           (event >= 25 && event <= 27) || (event >= 44 && event <= 46);
}

int CSLine::HandleEvent(int event, WORD dialog) {
    if (!IsHandledEvent(event)) {
        LINECTL_LINE_REPORT("Unexpected state %d", event);
        return 1;
    }
    // A line not bound to its SIP line (the controller has not started) has nothing to read.
    if (!m_pSIPLine) return OnEvent(event, dialog);
    RTPInfo remote;
    switch (event) {
    case SIP_EV_CALL_OFFERED: OnOffered(dialog); break;

    case SIP_EV_TRYING: {
        RTPInfo requested;
        // Only with ringback forced and nothing chosen or started is a coder picked from the
        // requested coders before any SDP arrives.
        if (!m_bRequestedCoders && !m_bDataSessionStarted && m_oSettings.m_bForceRingbackToZORT &&
            m_pSIPLine->GetRequestedCoders(requested, dialog) && requested.m_dwCoderCount > 0 &&
            NoCoder(m_nSelectedCoder.load())) {
            m_bRequestedCoders = TRUE;
            m_oRemoteMedia = requested;
            if (m_pSIPLine->IsPreferredCodec(dialog))
                SelectCoder(&m_oRemoteMedia, &m_oLocalMedia);
            else
                SelectCoder(&m_oLocalMedia, &m_oRemoteMedia);
        }
        break;
    }

    case SIP_EV_ALERTING:
    case SIP_EV_PROGRESSING: {
        CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics();
        if (m_pSIPLine->GetRemoteMedia(remote, dialog)) {
            m_oRemoteMedia = remote;
            // With coders chosen from the request, a session starts only when SDP confirms the
            // same common coder.
            if (m_bRequestedCoders) {
                int common = kNoCoder;
                if (FindCommonCoder(&m_oRemoteMedia, &m_oLocalMedia, &common) == 0) {
                    // A mismatch returns 0 at once, skipping UpdateCoders, the alerted count and
                    // OnEvent.
                    if (common != m_nSelectedCoder.load()) return 0;
                    StartIfIdle();
                }
            } else if (NoCoder(m_nSelectedCoder.load())) {
                if (SelectCoder(&m_oRemoteMedia, &m_oLocalMedia) == 0) StartIfIdle();
            }
            UpdateCoders(dialog, FALSE);
            if (stats) stats->CallAlerted(m_szTrunkName, m_bOutgoing, m_dwCallStartTick);
        } else {
            RTPInfo requested;
            // Without SDP, the requested coders are chosen once, before a session starts.
            if (!m_bRequestedCoders && !m_bDataSessionStarted && m_pSIPLine->GetRequestedCoders(requested, dialog) &&
                requested.m_dwCoderCount > 0 && NoCoder(m_nSelectedCoder.load())) {
                ChooseRequestedCoders(dialog);
                if (stats) stats->CallAlerted(m_szTrunkName, m_bOutgoing, m_dwCallStartTick);
            }
        }
        break;
    }

    case SIP_EV_CONNECTED: {
        if (m_pSIPLine->GetRemoteMedia(remote, dialog)) {
            m_oRemoteMedia = remote;
            if (m_pSIPLine->IsForked()) {
                // The coder and the session are chosen again for the dialog that answered.
                m_nSelectedCoder = kNoCoder;
                m_bDataSessionStarted = FALSE;
            }
            if (NoCoder(m_nSelectedCoder.load()) || m_bRequestedCoders) {
                const int previous = m_nSelectedCoder.load();
                if (SelectCoder(&m_oRemoteMedia, &m_oLocalMedia) == 0) {
                    const int chosen = m_nSelectedCoder.load();
                    // A change is flagged only for an outgoing call with CPE changes, when a real
                    // earlier coder differs from the one now chosen.
                    if (m_bOutgoing && m_pSIPLine->IsCPEChanges(dialog) && !NoCoder(previous) && previous != chosen)
                        m_bCoderChanged = TRUE;
                    // The session starts when none runs, or again when the coder changed.
                    if (!m_bDataSessionStarted || m_bCoderChanged) {
                        if (m_bSRTP) m_pSIPLine->AcceptSRTPCrypto(0);
                        StartDataSession(FALSE);
                    }
                }
            }
            SetSingleCoder(m_nSelectedCoder.load(), 0);
            UpdateCoders(dialog, FALSE);
        }
        if ((m_pManager->GetRTPTimeout() != 0 || m_pManager->GetPagingRTPTimeout() != 0) &&
            !m_pManager->IsWithoutMedia())
            if (CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway()) media->SetLastReceiveTime(m_wLineNumber);
        m_bConnected = TRUE;
        // An incoming call returns here without OnEvent; its answer is counted by ConnectCall.
        if (!m_bOutgoing) return 0;
        if (CSmartPtr<CSNMPDeviceStats> stats = m_pManager->GetStatistics())
            stats->CallAnswered(m_szTrunkName, m_bOutgoing);
        break;
    }

    case SIP_EV_CLEARED: OnCleared(dialog); break;

    case SIP_EV_INFO_DTMF: m_cInfoDigit = m_pSIPLine->GetDTMFDigit(dialog); break;

    case SIP_EV_ACK_SDP:
        OnMediaChange(dialog);
        if (m_pSIPLine->GetRemoteMedia(remote, dialog)) {
            m_oRemoteMedia = remote;
            const bool beginsWithG711 = m_oRemoteMedia.m_dwCoderCount > 0 && m_oRemoteMedia.m_dwCoders[0] == 0;
            // The session restarts when a modem or fallback call meets an answer starting with 0,
            // or when a coder from the codec-change list is selected.
            if ((IsModemOrFallback(m_nSelectedCoder.load()) && beginsWithG711) ||
                SelectCoder(&m_oRemoteMedia, &m_oCodecChangeMedia) == 0)
                Restart();
            SetSingleCoder(m_nSelectedCoder.load(), 0);
            UpdateCoders(dialog, FALSE);
        }
        break;

    case SIP_EV_SOURCE_RTP_CHANGED:
        if (!m_pManager->IsRTPSourceIPPerTrunk()) {
            const int index = m_pSIPLine->GetSourceRTPIndex(dialog);
            // A negative index falls back to 0. The address is cut to 15 characters and sent to
            // the SIP line as the new local RTP address.
            m_dwSourceRTPIndex = index < 0 ? 0 : static_cast<DWORD>(index);
            const char* address = m_pManager->GetRTPSourceIP(m_dwSourceRTPIndex);
            std::snprintf(m_oLocalMedia.m_szIPAddress, sizeof m_oLocalMedia.m_szIPAddress, "%.15s",
                          address ? address : "");
            m_pSIPLine->SetLocalRTPAddress(m_oLocalMedia.m_szIPAddress, dialog);
        }
        break;

    case SIP_EV_E2E_REINVITE_NOSDP: m_oE2EMedia.m_dwCoderCount = 0; break;

    case SIP_EV_MEDIA_CHANGED:
        OnMediaChange(dialog);
        if (m_pSIPLine->GetRemoteMedia(remote, dialog)) m_oRemoteMedia = remote;
        // After this side's re-INVITE with saved coders, the coder is chosen from that list, and
        // the single result becomes the local media.
        if (m_oReinviteCoders.m_dwCoderCount != 0) {
            SetLocalCoderList(m_oReinviteCoders);
            if (SelectCoder(&m_oLocalMedia, &m_oRemoteMedia) == 0) {
                m_oLocalMedia.m_dwCoders[0] = static_cast<DWORD>(m_nSelectedCoder.load());
                m_oLocalMedia.m_dwCoderCount = 1;
                m_pSIPLine->SetLocalMedia(&m_oLocalMedia, 0);
                Restart();
            }
        } else {
            const bool beginsWithG711 = m_oRemoteMedia.m_dwCoderCount > 0 && m_oRemoteMedia.m_dwCoders[0] == 0;
            // Otherwise the session restarts under the same rule as for SIP_EV_ACK_SDP, with the
            // local list.
            if ((IsModemOrFallback(m_nSelectedCoder.load()) && beginsWithG711) ||
                SelectCoder(&m_oRemoteMedia, &m_oLocalMedia) == 0)
                Restart();
        }
        break;

    case SIP_EV_SRTP_KEYS:
        if (!m_pManager->IsWithoutMedia())
            if (CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway()) {
                // The key buffer is zeroed and sized 64, and the same buffer is passed to the
                // gateway for both directions.
                BYTE keys[64] = {};
                m_pSIPLine->GetSRTPKeyData(keys, dialog);
                media->InitSRTP(m_wLineNumber, keys, keys, 2, static_cast<DWORD>(m_pSIPLine->GetSRTPParam1(dialog)),
                                static_cast<DWORD>(m_pSIPLine->GetSRTPParam2(dialog)), FALSE, 0);
            }
        break;

    case SIP_EV_REINVITE: {
        int result = 0;
        // A TRUE from the helper returns its result directly, so OnEvent is not called.
        if (OnReinvite(dialog, result)) return result;
        break;
    }

    case SIP_EV_UPDATE_EARLY: {
        int result = 0;
        if (OnEarlyUpdate(dialog, result)) return result;
        break;
    }

    case SIP_EV_REINVITE_DELAYED_OFFER: {
        // The peer asks for an offer: the coders this side accepts in a codec change.
        RTPInfo offer(m_oLocalMedia);
        // The offer keeps the local address and ports but carries the codec-change list, capped at
        // kMaxCoders.
        offer.m_dwCoderCount = std::min(m_oCodecChangeMedia.m_dwCoderCount, RTPInfo::kMaxCoders);
        std::copy_n(m_oCodecChangeMedia.m_dwCoders, offer.m_dwCoderCount, offer.m_dwCoders);
        return m_pSIPLine->AcceptMedia(&offer, dialog, nullptr, 5);
    }

    case SIP_EV_E2E_REINVITE: {
        int result = 0;
        if (OnE2EReinvite(dialog, result)) return result;
        break;
    }

    // These events need nothing read here and go straight to OnEvent.
    case SIP_EV_RESERVED_16:
    case SIP_EV_E2E_ACK_SDP:
    case SIP_EV_REFER:
    case SIP_EV_NOTIFY:
    case SIP_EV_E2E_REINVITE_RESULT:
    case SIP_EV_FUNCTION_CODE:
    case SIP_EV_MORVEL_REQUEST:
    case SIP_EV_MORVEL_RESPONSE: break;

    default: break;
    }
    // OnEvent's result is what the SIP call controller receives for every event that reaches this
    // line.
    return OnEvent(event, dialog);
}
