// A line's coder choice, the list operations on coder lists, its media session and data channel
// in the media gateway, and its ring of received digits.
//
// The coder operations and the session start run under the SIP line lock that their callers hold;
// the media gateway takes its session lock inside its own operations (SIP line lock first, then
// the session's, never the reverse).
#include <cstdio>
#include <cstring>

#include "linectl/csline.h"
#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "platform/criticalsection.h"
#include "sipctl/sipline.h"
#include "sipmsg/siplog.h"
#include "toolkit/estring.h"

namespace {

// Coder lists are RTPInfo arrays of DWORD codes with a count. The anonymous helpers intersect,
// test and print them, and CSLine's list methods rebuild a list in place from a saved copy so that
// reordering never reads entries already overwritten. StartDataSession gathers the remote media,
// the settings and dialog 0's SIP line values into one media gateway call, then applies the
// remembered address, T.38 bypass and fax bypass. Received digits pass through a 256-slot ring:
// PutDigit writes, PopDigit and PeekDigit read, ClearDataSession empties it, and the event stays
// set while digits wait.
constexpr int kWildcard = 254;
constexpr int kNone = 255;
constexpr int kModem = 103;
constexpr int kT38Fallback = 104;

// True only for a non-null list of exactly one entry equal to coder, so a list {254, 0} is not a
// wildcard list.
bool IsOnly(const RTPInfo* list, int coder) {
    return list && list->m_dwCoderCount == 1 && static_cast<int>(list->m_dwCoders[0]) == coder;
}

// The first coder of first that second holds (254 for a wildcard list): true with it in out.
bool CommonCoder(const RTPInfo* first, const RTPInfo* second, int* out) {
    // The wildcard test comes before the null test, so a null list paired with a wildcard list
    // still succeeds with 254.
    if (IsOnly(first, kWildcard) || IsOnly(second, kWildcard)) {
        *out = kWildcard;
        return true;
    }
    if (!first || !second) return false;
    // The result follows first's order: first {18, 0} and second {0, 18} give 18.
    for (DWORD i = 0; i < first->m_dwCoderCount; ++i)
        for (DWORD j = 0; j < second->m_dwCoderCount; ++j)
            if (first->m_dwCoders[i] == second->m_dwCoders[j]) {
                *out = static_cast<int>(first->m_dwCoders[i]);
                return true;
            }
    return false;
}

bool Holds(const RTPInfo& media, DWORD coder) {
    for (DWORD i = 0; i < media.m_dwCoderCount; ++i)
        if (media.m_dwCoders[i] == coder) return true;
    return false;
}

// Each coder is followed by a space, e.g. {0, 8} appends "0 8 "; a null list appends nothing.
void AppendListText(eString& text, const RTPInfo* list) {
    if (!list) return;
    char number[16];
    for (DWORD i = 0; i < list->m_dwCoderCount; ++i) {
        std::snprintf(number, sizeof number, "%d ", static_cast<int>(list->m_dwCoders[i]));
        text += number;
    }
}

}  // namespace

// On success the coder is stored in m_nSelectedCoder and 0 is returned; on failure
// m_nSelectedCoder is left as it was.
int CSLine::SelectCoder(const RTPInfo* list1, const RTPInfo* list2) {
    int coder = kNoCoder;
    if (CommonCoder(list1, list2, &coder)) {
        m_nSelectedCoder = coder;
        return 0;
    }
    // A side that offers only 255 fails quietly, without a report.
    if (IsOnly(list1, kNone) || IsOnly(list2, kNone)) return 1;
    eString text("List1: ");
    AppendListText(text, list1);
    text += ", List2: ";
    AppendListText(text, list2);
    ::linectl::Report(::linectl::kSevCoder, ::linectl::kSourceLine, __LINE__, "SelectCoder failed %s",
                      static_cast<const char*>(text));
    return 1;
}

// Unlike SelectCoder, nothing is stored on the line, and out may be null.
int CSLine::FindCommonCoder(const RTPInfo* first, const RTPInfo* second, int* out) {
    int coder = kNoCoder;
    if (!CommonCoder(first, second, &coder)) return 1;
    if (out) *out = coder;
    return 0;
}

BOOL CSLine::IsCoderInList(const RTPInfo* media, int coder) {
    return media && Holds(*media, static_cast<DWORD>(coder)) ? TRUE : FALSE;
}

// Preferred coders come first, then the former ones it lacks: media {0, 8, 18} with preferred {18,
// 4} becomes {18, 4, 0, 8}. A null or empty input returns 1 and leaves media untouched.
int CSLine::MergeCoders(RTPInfo* media, const RTPInfo* preferred) {
    if (!media || !preferred || preferred->m_dwCoderCount == 0) return 1;
    const RTPInfo former(*media);
    media->m_dwCoderCount = 0;
    for (DWORD i = 0; i < preferred->m_dwCoderCount && i < RTPInfo::kMaxCoders; ++i)
        media->m_dwCoders[media->m_dwCoderCount++] = preferred->m_dwCoders[i];
    for (DWORD i = 0; i < former.m_dwCoderCount && media->m_dwCoderCount < RTPInfo::kMaxCoders; ++i)
        if (!Holds(*preferred, former.m_dwCoders[i])) media->m_dwCoders[media->m_dwCoderCount++] = former.m_dwCoders[i];
    return 0;
}

// Coders already in media, including ones added earlier in this call, are skipped. With mark, each
// new coder is followed by 111 and needs two free slots, otherwise it is dropped: media {0} with
// extra {8, 18} becomes {0, 8, 111, 18, 111}. The result is 0 even when some coders were dropped.
int CSLine::AddCoders(RTPInfo* media, const RTPInfo* extra, BOOL mark) {
    if (!media || !extra || extra->m_dwCoderCount == 0) return 1;
    for (DWORD i = 0; i < extra->m_dwCoderCount; ++i) {
        const DWORD coder = extra->m_dwCoders[i];
        if (Holds(*media, coder)) continue;
        if (mark) {
            if (media->m_dwCoderCount < RTPInfo::kMaxCoders - 1) {
                media->m_dwCoders[media->m_dwCoderCount++] = coder;
                media->m_dwCoders[media->m_dwCoderCount++] = 111;
            }
        } else if (media->m_dwCoderCount < RTPInfo::kMaxCoders) {
            media->m_dwCoders[media->m_dwCoderCount++] = coder;
        }
    }
    return 0;
}

// No duplicate check: the coder is appended even if the list already holds it.
int CSLine::AppendCoder(RTPInfo* media, int coder) {
    if (!media || media->m_dwCoderCount >= RTPInfo::kMaxCoders) return 1;
    media->m_dwCoders[media->m_dwCoderCount++] = static_cast<DWORD>(coder);
    return 0;
}

// Example: {0, 8, 18} with 18 becomes {18, 0, 8}. A coder not in the list is still put in front,
// and on a full list the last former entry falls off, because only kMaxCoders - 1 former entries
// fit after it.
void CSLine::MoveCoderToFront(RTPInfo* media, int coder) {
    if (!media) return;
    const RTPInfo former(*media);
    media->m_dwCoders[0] = static_cast<DWORD>(coder);
    media->m_dwCoderCount = 1;
    for (DWORD i = 0; i < former.m_dwCoderCount && media->m_dwCoderCount < RTPInfo::kMaxCoders; ++i)
        if (former.m_dwCoders[i] != static_cast<DWORD>(coder))
            media->m_dwCoders[media->m_dwCoderCount++] = former.m_dwCoders[i];
}

void CSLine::SetLocalCoderList(const CCoderList& list) {
    // The application sets it between answers while the SIP receive thread may handle an event.
    CCriticalSectionLock lock(m_pSIPLine ? m_pSIPLine->GetLock() : nullptr);
    // The list is cut to kMaxCoders; only the coder array and count change, and the other fields
    // of m_oLocalMedia keep their values.
    const DWORD count = list.m_dwCoderCount < RTPInfo::kMaxCoders ? list.m_dwCoderCount : RTPInfo::kMaxCoders;
    std::memcpy(m_oLocalMedia.m_dwCoders, list.m_dwCoders, count * sizeof(DWORD));
    m_oLocalMedia.m_dwCoderCount = count;
}

void CSLine::SetSingleCoder(int coder, WORD dialog) {
    if (!m_pSIPLine) return;
    // kModem and kT38Fallback are passed on as 0; without a SIP line nothing happens.
    m_pSIPLine->SetSingleCoder(coder == kModem || coder == kT38Fallback ? 0 : coder, dialog);
}

void CSLine::SetCodecChangeCoders(const CCoderList& list) {
    CCriticalSectionLock lock(m_pSIPLine ? m_pSIPLine->GetLock() : nullptr);
    m_oCodecChangeMedia.m_dwCoderCount = 0;
    // Only entries 0 and 18 are kept, in their order, and the old list is discarded first.
    for (DWORD i = 0; i < list.m_dwCoderCount && i < CCoderList::kMaxCoders; ++i)
        if (list.m_dwCoders[i] == 0 || list.m_dwCoders[i] == 18)
            m_oCodecChangeMedia.m_dwCoders[m_oCodecChangeMedia.m_dwCoderCount++] = list.m_dwCoders[i];
}

// Returns 0 without starting anything when the manager runs without media or has no gateway.
// m_bDataSessionStarted is set before the gateway call, so it stays TRUE when the call fails.
int CSLine::StartDataSession(BOOL continueSession) {
    if (m_pManager->IsWithoutMedia()) return 0;
    CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway();
    if (!media) return 0;
    m_bDataSessionStarted = TRUE;
    const int coder = m_nSelectedCoder.load();
    const DWORD termType = m_oSettings.m_bEnableNAT ? 3 : 2;
    DWORD rtpMode = 0;
    DWORD rememberedAddress = 0;
    WORD rememberedPort = 0;
    // With NAT and the wildcard coder, the remembered address is read before the gateway start and
    // written back only after a successful start.
    if (m_oSettings.m_bEnableNAT && coder == kWildcard) {
        // The peer's address is learnt from what arrives: a restart keeps what was learnt.
        rtpMode = 1;
        media->GetRemoteAddress(m_wLineNumber, &rememberedAddress, &rememberedPort);
    }
    // The wildcard coder sends to the peer's T.38 port, every other coder to its RTP port.
    const WORD peerPort = coder == kWildcard ? m_oRemoteMedia.m_wT38Port : m_oRemoteMedia.m_wRTPPort;
    WORD sendPort = peerPort;
    WORD sendId = 0xFFFF;
    // For RTP types 5, 7 and 4, packets go to a manager port and the peer port travels as sendId;
    // for type 5 it becomes (peer port − base RTP port) / 10, e.g. 6010 and 6000 give 1. Other
    // types send straight to the peer port with sendId 0xFFFF.
    switch (m_oRemoteMedia.m_dwRTPType) {
    case 5:
        sendId = static_cast<WORD>(static_cast<SHORT>((static_cast<int>(peerPort) - m_pManager->GetRTPPort(0)) / 10));
        sendPort = m_pManager->GetDuderarIrarudPort();
        break;
    case 7:
        sendId = peerPort;
        sendPort = m_pManager->GetDazuraVuvevPort();
        break;
    case 4:
        sendId = peerPort;
        sendPort = m_pManager->GetXRTPPort();
        break;
    default: break;
    }
    // In-band G.711 digits only when the setting is on, the coder is 0 and the peer listed no
    // telephone event.
    const BOOL g711DTMF = m_oSettings.m_bEnableG711DTMF && coder == 0 && !m_oRemoteMedia.m_dwTelephoneEvent;
    const char* localAddress = LocalMediaAddress();
    eString trusted;
    if (m_oSettings.m_bEnableNAT && m_oSettings.m_bEnableTrustedIP) trusted = GetRemoteContactHost();
    // An empty contact host is passed as null.
    const char* trustedIP = trusted.GetLength() == 0 ? nullptr : static_cast<const char*>(trusted);

    BOOL modem = FALSE;
    BOOL silence = FALSE;
    DWORD tcf = 0;
    int srtpSuite = 0;
    int srtcp = 0;
    BYTE key1[32] = {};
    BYTE key2[32] = {};
    // A value of -1 leaves the setting alone. Values taken from dialog 0 are written into
    // m_oSettings, so they persist into later starts, and jitter control is never turned back on
    // here. Without a SIP line the keys stay zero and SRTP suite 0 is passed.
    if (m_pSIPLine) {
        const int dropTo = m_pSIPLine->GetDropTo(0);
        if (dropTo != -1) m_oSettings.m_oMediaGateway.m_dwDropFirstRTPPacketsToXIP = static_cast<DWORD>(dropTo);
        const int dropFrom = m_pSIPLine->GetDropFrom(0);
        if (dropFrom != -1) m_oSettings.m_oMediaGateway.m_dwDropFirstRTPPacketsFromXIP = static_cast<DWORD>(dropFrom);
        if (m_pSIPLine->IsNoJBCForG711(0)) m_oSettings.m_oMediaGateway.m_bDisableJitterControlG711 = 1;
        srtpSuite = m_pSIPLine->GetSRTPKeys(key1, key2, &srtcp, 0);
        modem = m_pSIPLine->IsModemCall(0);
        silence = m_pSIPLine->IsSilenceSuppression(0);
        tcf = m_pSIPLine->GetTCFMode();
    }
    // Telephone events go either way only when the peer's description listed them: otherwise an
    // event packet from the peer is a stray type (neither played nor counted), and this side's
    // digits leave in-band on G.711 when that is set, else not at all.
    const bool events = m_oRemoteMedia.m_dwTelephoneEvent != 0;
    const BYTE localEvent = events ? m_oLocalMedia.m_byRFC2833PayloadType : RTPInfo::kNoRFC2833PayloadType;
    const BYTE peerEvent = events ? m_oRemoteMedia.m_byRFC2833PayloadType : RTPInfo::kNoRFC2833PayloadType;
    // The log line is written only with a nonzero debug level and the SIP log enabled, and it
    // mirrors the gateway arguments.
    if (m_pManager->GetDebugLevel() != 0 && CSIPLog::IsEnabled()) {
        const eString callID = m_pSIPLine ? m_pSIPLine->GetCallID(0) : eString();
        CSIPLog().WriteEvent(
            callID, 0,
            "StartDataSession() line=%d, RTPType=%d, TermType=%d, FPP=%d, sendto=%s:%d:%d, recvfrom=%s:%d:%d, "
            "reset=%d, coder=%d, T38port=%d, TCF=%d, RTPMode=%d, 2833=%d:%d, silence=%d, cont=%d, modem=%d, "
            "G711DTMF=%d, RTPSourceIP=%s, TrustedIP=%s, SRTP=%d",
            m_wLineNumber, static_cast<int>(m_oRemoteMedia.m_dwRTPType), static_cast<int>(termType),
            static_cast<int>(m_dwFramesPerPacket), m_oRemoteMedia.m_szIPAddress, sendPort, sendId,
            m_oRemoteMedia.m_szIPAddress, sendPort, 0xFFFF, 1, coder, m_oRemoteMedia.m_wT38Port, static_cast<int>(tcf),
            static_cast<int>(rtpMode), localEvent, peerEvent, silence, continueSession, modem, g711DTMF, localAddress,
            trustedIP ? trustedIP : "N/A", srtpSuite);
    }
    // The receive side reuses the peer address and send port with id 0xFFFF, and the silence flag
    // is passed twice.
    const DWORD r = media->StartDataSession(
        m_wLineNumber, m_oRemoteMedia.m_dwRTPType, termType, m_dwFramesPerPacket, m_oRemoteMedia.m_szIPAddress,
        sendPort, sendId, m_oRemoteMedia.m_szIPAddress, sendPort, 0xFFFF, TRUE, static_cast<DWORD>(coder),
        m_oRemoteMedia.m_wT38Port, tcf, rtpMode, localEvent, peerEvent, static_cast<BYTE>(silence),
        static_cast<BYTE>(silence), continueSession, modem, g711DTMF, &m_oSettings.m_oMediaGateway, localAddress,
        trustedIP, static_cast<DWORD>(srtpSuite), static_cast<DWORD>(srtcp), key1, key2);
    // On failure 1 is returned before the remembered address, T.38 bypass and fax bypass are
    // applied.
    if (r != 0) return 1;
    if (rtpMode == 1) media->SetRemoteAddress(m_wLineNumber, rememberedAddress, rememberedPort);
    media->SetT38Bypass(m_wLineNumber, m_bT38Allowed && m_pSIPLine && m_pSIPLine->IsT38FaxMode(0));
    // m_bFaxBypassActive and the gateway are kept in step; both paths set them together.
    if (m_bFaxBypassAllowed && m_pSIPLine && m_pSIPLine->IsFaxBypass(0) &&
        (m_oSettings.m_bEnableFaxBypassFromSIP || m_bOutgoing)) {
        m_bFaxBypassActive = TRUE;
        media->SetFaxBypass(m_wLineNumber, TRUE);
    } else {
        m_bFaxBypassActive = FALSE;
        media->SetFaxBypass(m_wLineNumber, FALSE);
    }
    return 0;
}

// Without media the method returns before the ring is emptied. Zeroing both indices empties the
// ring without touching its contents, and m_bDataSessionStarted is not reset.
int CSLine::ClearDataSession() {
    if (m_pManager->IsWithoutMedia()) return 0;
    if (CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway()) media->ClearDataSession(m_wLineNumber);
    ResetEvent(m_hDigitBufferEvent);
    m_dwDigitRead = 0;
    m_dwDigitWrite = 0;
    m_bConnected = FALSE;
    return 0;
}

// This and the next two channel methods return 0 when there is no media or no gateway, otherwise
// the gateway's result as an int.
int CSLine::EnableDataChannel(int channel) {
    if (m_pManager->IsWithoutMedia()) return 0;
    CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway();
    return media ? static_cast<int>(media->EnableDataChannel(m_wLineNumber, channel)) : 0;
}

int CSLine::DisableDataChannel(BOOL clearSession) {
    if (m_pManager->IsWithoutMedia()) return 0;
    CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway();
    return media ? static_cast<int>(media->DisableDataChannel(m_wLineNumber, clearSession)) : 0;
}

int CSLine::ModifyDataChannel(CSmartPtr<CDataHandler> handler, BOOL enable, int channel) {
    if (m_pManager->IsWithoutMedia()) return 0;
    CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway();
    return media ? static_cast<int>(media->ModifyDataChannel(m_wLineNumber, handler, enable, channel)) : 0;
}

// The flag is stored even without media, and the gateway is updated at once, as StartDataSession
// would do.
void CSLine::SetT38Allowed(BOOL allow) {
    m_bT38Allowed = allow;
    if (m_pManager->IsWithoutMedia()) return;
    if (CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway())
        media->SetT38Bypass(m_wLineNumber, allow && m_pSIPLine && m_pSIPLine->IsT38FaxMode(0));
}

void CSLine::SetFaxBypassAllowed(BOOL allow) {
    m_bFaxBypassAllowed = allow;
    if (m_pManager->IsWithoutMedia()) return;
    CSmartPtr<CMGManager> media = m_pManager->GetMediaGateway();
    if (!media) return;
    // Without a gateway the method returns before this line, so m_bFaxBypassActive keeps its old
    // value.
    m_bFaxBypassActive =
        allow && m_pSIPLine && m_pSIPLine->IsFaxBypass(0) && (m_oSettings.m_bEnableFaxBypassFromSIP || m_bOutgoing);
    media->SetFaxBypass(m_wLineNumber, m_bFaxBypassActive);
}

void CSLine::SetE2ECNAllowed(BOOL allow) {
    m_bE2ECNAllowed = allow;
    // The flag is forwarded to dialog 0 of the SIP line, when there is one.
    if (m_pSIPLine) m_pSIPLine->SetE2ECNAllowed(allow, 0);
}

void CSLine::SetE2ECNNoSDPAllowed(BOOL allow) {
    m_bE2ECNNoSDPAllowed = allow;
    if (m_pSIPLine) m_pSIPLine->SetE2ECNNoSDPAllowed(allow, 0);
}

int CSLine::PushDigit(BYTE digit) {
    // One of the 256 slots always stays empty so that full and empty differ, so the ring holds at
    // most 255 digits; index 255 wraps to 0.
    const DWORD next = m_dwDigitWrite == 255 ? 0 : m_dwDigitWrite + 1;
    // On a full ring the digit is dropped and 1 is returned.
    if (next == m_dwDigitRead) return 1;
    m_abDigitBuffer[m_dwDigitWrite] = digit;
    m_dwDigitWrite = next;
    SetEvent(m_hDigitBufferEvent);
    return 0;
}

int CSLine::PutDigit(int digit) {
    // Mode 1 pushes without a lock, mode 0 pushes under the SIP line lock, and any other mode
    // returns 2 and drops the digit.
    switch (m_dwDigitMode.load()) {
    case 1: return PushDigit(static_cast<BYTE>(digit));
    case 0: {
        CCriticalSectionLock lock(m_pSIPLine ? m_pSIPLine->GetLock() : nullptr);
        return PushDigit(static_cast<BYTE>(digit));
    }
    default: return 2;
    }
}

int CSLine::PopDigit(char* out) {
    if (m_dwDigitRead == m_dwDigitWrite) {
        // A digit pushed between the test and the reset must not be left unsignalled.
        ResetEvent(m_hDigitBufferEvent);
        if (m_dwDigitRead != m_dwDigitWrite) SetEvent(m_hDigitBufferEvent);
        return 1;
    }
    *out = static_cast<char>(m_abDigitBuffer[m_dwDigitRead]);
    // After the read the event is reset only when the ring is now empty, so a waiter wakes again
    // while digits remain.
    m_dwDigitRead = m_dwDigitRead == 255 ? 0 : m_dwDigitRead + 1;
    if (m_dwDigitRead == m_dwDigitWrite)
        ResetEvent(m_hDigitBufferEvent);
    else
        SetEvent(m_hDigitBufferEvent);
    return 0;
}

int CSLine::PeekDigit(char* out) {
    // Reads the oldest digit without advancing the read index or changing the event; returns 1
    // when the ring is empty.
    if (m_dwDigitRead == m_dwDigitWrite) return 1;
    *out = static_cast<char>(m_abDigitBuffer[m_dwDigitRead]);
    return 0;
}
