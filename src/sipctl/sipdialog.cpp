// SIPDialog: the record, its reset, the call states, tags and branches, message matching, the
// CSeq/RSeq/SDP counters, and the small dialog queries behind the line's accessors.
#include "sipctl/sipdialog.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/random.h"
#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipline.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipdialogtext.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"

using namespace sipctl;

namespace {

// Indexed by the UA_ state value itself, so the order of these names must follow the state values
// from UA_IDLE up to UA_CALL_CLEARED.
const char* const kUAStateNames[] = {
    "UA_IDLE",           "UA_MAKING_CALL",  "UA_CALL_ACCEPTED",   "UA_CALL_ALERTING",  "UA_CALL_PROGRESSING",
    "UA_CANCELING_CALL", "UA_CALL_OFFERED", "UA_CALL_CONNECTING", "UA_CALL_CONNECTED", "UA_CLEARING_CALL",
    "UA_CALL_CLEARED",
};

// The string becomes an empty text, as assigning "" makes it, without measuring "": a reset
// empties a few dozen of them.
inline void Blank(eString& text) { text.Assign("", 0); }

}  // namespace

// A value outside UA_IDLE..UA_CALL_CLEARED gives "" instead of reading past the table, so a log
// line with a stray state still formats.
const char* GetUAStateName(int state) {
    return state >= UA_IDLE && state <= UA_CALL_CLEARED ? kUAStateNames[state] : "";
}

// NULL counts as safe because nothing is written. Any byte below 0x20 or 0x7F fails, so a CR or LF
// cannot end a header line and start another in a SIP text. Bytes from 0x80 up pass.
bool IsSafeSIPText(const char* text) {
    if (!text) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

// Letters, digits and the listed marks pass unchanged. Every other byte becomes '%' and two
// upper-case hex digits, so "a b@c" gives "a%20b%40c". NULL gives an empty text.
eString EscapeSIPUser(const char* user) {
    static const char kAllowed[] = "-_.!~*'()&=+$,;?/";
    eString out;
    out = "";
    if (!user) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(user); *p; ++p) {
        const unsigned char c = *p;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || std::strchr(kAllowed, c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            // Four bytes hold '%', the two hex digits and the terminator.
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// The settings are copied before ResetState because the reset reads them (the silence flag, the
// Supported text). fresh=true skips the Clear calls on the party, target and URI records of a
// newly built dialog.
SIPDialog::SIPDialog(WORD number, const CSIPControllerSettings* lineSettings) : m_wNumber(number) {
    CCriticalSectionLock lock(&m_csDialog);
    if (lineSettings) m_Settings = *lineSettings;
    ResetState(FALSE, true);
}

SIPDialog::~SIPDialog() {
    // Waits for whoever may still be inside; the owner has unlinked the dialog already.
    m_csDialog.Enter();
    m_csDialog.Leave();
}

// The tags are joined with ", ", so with PRACK and the session timer enabled the text is "100rel,
// timer". With none enabled it stays "".
void SIPDialog::BuildSupportedText() {
    m_strSupported = "";
    auto add = [this](const char* tag) {
        if (m_strSupported.GetLength() > 0) m_strSupported += ", ";
        m_strSupported += tag;
    };
    if (m_Settings.m_bEnablePRAck) add("100rel");
    if (m_Settings.m_bEnableSessionTimer) add("timer");
    if (m_Settings.m_bEnableSipuraSRTP) add("x-sipura");
}

// Everything of the exchange is reset each time. keepIdentity TRUE keeps what names the call
// (Call-ID, local tag and CSeq, local party, outgoing caller texts, the cleared and connected
// flags); FALSE blanks those too. Always returns 0.
int SIPDialog::ResetState(BOOL keepIdentity, bool fresh) {
    m_nState = UA_IDLE;
    m_nAnswerProgress = 0;
    Blank(m_strRemoteTag);
    m_nRemoteCSeq = 0;
    m_bRemoteCSeqTaken = FALSE;
    if (!fresh) m_RemoteParty.Clear();
    if (!fresh) m_RemoteTarget.Clear();
    m_RouteSet.RemoveAll();
    if (!fresh) m_RequestURI.Clear();
    Blank(m_strReceivedDialplan);
    Blank(m_strInviteProxy);
    m_wInvitePort = 0;
    m_strAckBranch = "undefined";
    m_nRSeqCounter = 0;
    m_nLastRSeqReceived = 0;
    Blank(m_strRemoteUserAgent);
    Blank(m_strRemoteServer);
    Blank(m_strChargeInfo);
    m_bSessionTimerActive = FALSE;
    m_bSessionRefresher = FALSE;
    m_dwSessionInterval = 0;
    m_dwSessionStartTick = 0;
    m_bLocalSDPBuilt = FALSE;
    m_LocalSDP.Reset();
    m_bRemoteSDPKnown = FALSE;
    m_RemoteSDP.Reset();
    m_RemoteMedia.Reset();
    m_bDazuraVuvevPeer = FALSE;
    // The branch counter restarts at a random value from 0 to 32767 on each reset.
    m_dwBranchCounter = Random32() & 0x7FFF;
    m_bAuthenticationRetried = FALSE;
    Blank(m_strRegistrationProxy);
    m_wRegistrationPort = 0;
    m_bAlertingSent = FALSE;
    m_nClearingStatus = 0;
    m_bEarlyUpdate = FALSE;
    m_bEarlyUpdateOpen = FALSE;
    m_bInviteOpen = TRUE;
    m_ReinviteQueue.RemoveAll();
    m_bByeDeferred = FALSE;
    m_nSDPSessionID = 0;
    m_nSDPVersion = 0;
    m_cDTMFDigit = 0;
    m_bEarlyAnswer = m_bRingback = m_bMusicOnHold = m_bPreferredCodec = FALSE;
    m_RequestedCoders.Reset();
    m_bModem = m_bModemG711 = FALSE;
    // Silence follows the line's setting rather than a fixed value.
    m_bSilence = m_Settings.m_bEnableSilenceInSDP;
    m_bT38FaxMode = m_bFaxBypass = FALSE;
    m_nMaxSimCalls = -1;
    m_nMaxSimCallsDirection = 2;
    m_bRemap403 = FALSE;
    m_nDropTo = -1;
    m_nDropFrom = -1;
    m_bForceConnect = FALSE;
    Blank(m_strFaxANI);
    m_FaxANICoders.Reset();
    m_bNoJBC = FALSE;
    m_bCoderReorderAllowed = TRUE;
    m_bCPEChanges = FALSE;
    m_bE2ECN = m_bE2ECNNoSDP = FALSE;
    m_bPrackWanted = TRUE;
    m_bRxPrfId = FALSE;
    m_bOnHold = FALSE;
    m_bPeerAllowsUpdate = FALSE;
    Blank(m_strCallPark);
    m_nANI2Digits = -1;
    m_bRerouteAllowed = FALSE;
    m_dwRerouteTTL = 0;
    m_bReinviteAnswerInAck = FALSE;
    Blank(m_strReinviteCallPark);
    m_nReinviteDirection = 0;
    m_dwOfferTick = 0;
    Blank(m_strSourceAddress);
    m_wSourcePort = 0;
    m_bPagingCall = m_bPagingAnswered = FALSE;
    Blank(m_strPagingTarget);
    Blank(m_strRouteInfoHost);
    Blank(m_strRouteInfoProxy);
    m_bRouteInfoFlag = FALSE;
    Blank(m_strModel);
    Blank(m_strFirmware);
    m_bModelParsed = FALSE;
    m_bFakeSDP = FALSE;
    m_nSRTPSuite = 0;
    m_nCryptoTag = 0;
    m_bProvisionalReceived = FALSE;
    m_bCancelPending = FALSE;
    m_bCancelSent = FALSE;
    m_bGlareRetryPending = FALSE;
    m_dwGlareRetryTick = 0;
    m_bReliableUnacked = FALSE;
    m_nDeferredProvisional = 0;
    BuildSupportedText();
    if (!keepIdentity) {
        m_bClearedRaised = FALSE;
        m_bByeSent = FALSE;
        m_bWasConnected = FALSE;
        Blank(m_strOutCalling);
        Blank(m_strOutCallingName);
        m_nOutOLI = -1;
        Blank(m_strOutAssertedUser);
        Blank(m_strOutAssertedName);
        m_bOutWithMedia = FALSE;
        Blank(m_strCallID);
        m_bCallIDOwner = FALSE;
        m_dwPeerMinSE = 0;
        Blank(m_strLocalTag);
        m_nLocalCSeq = 0;
        if (!fresh) m_LocalParty.Clear();
        m_LocalMedia.Reset();
        Blank(m_strDialplan);
        Blank(m_strRoute);
        Blank(m_strPrivateUser);
        Blank(m_strGID);
        Blank(m_strChargeNumber);
        m_nRedirectCount = 0;
        m_nSourceRTPIndex = 0;
        Blank(m_strRouteInfoDevice);
        m_nRouteInfoRetries = 0;
        m_Diversions.RemoveAll();
        m_HistoryInfos.RemoveAll();
        Blank(m_strPhoneModel);
        Blank(m_strServiceCode);
        m_nInviteOption = 0;
        Blank(m_strSRTPKeyText);
        m_bE2ECNAllowed = m_bE2ECNNoSDPAllowed = FALSE;
        Blank(m_strRPIDName);
        Blank(m_strRPIDNumber);
    }
    return 0;
}

void SIPDialog::ChangeState(int state) {
    if (state < UA_MAKING_CALL || state > UA_CALL_CLEARED) return;
    // A cleared call stays cleared: a late answer or a request sent to end it at the peer
    // must not bring it back to life for the upper layer.
    if (m_nState == UA_CALL_CLEARED) return;
    // Set on the first connect and cleared only by a reset without keepIdentity, so it still tells
    // whether the call was ever connected after it is cleared.
    if (state == UA_CALL_CONNECTED) m_bWasConnected = TRUE;
    m_nState = state;
    // Once the call is being ended nothing more goes out in it but what ends it: the changes
    // still waiting are dropped (a BYE that waits for an open exchange is kept apart) and the
    // session timer stops, so that no refresh follows the BYE.
    if (state == UA_CLEARING_CALL || state == UA_CALL_CLEARED) StopInDialogWork();
    CSIPLog().WriteEvent(m_strCallID, 0, "SIPDialog::ChangeState() Line=%d, State=%s", m_wLine, GetUAStateName(state));
}

int SIPDialog::RaiseEvent(int event) {
    // The upper layer ends its call once per dialog, whatever else later ends at the peer.
    if (event == SIP_EV_CLEARED) {
        if (m_bClearedRaised) return 0;
        m_bClearedRaised = TRUE;
    }
    // Gives the callback's result, or 0 when no callback is set. The cleared flag is set even
    // then, so SIP_EV_CLEARED is still raised only once.
    return m_pEventCallback ? m_pEventCallback(event, this, m_pEventUser) : 0;
}

// A request event keeps a copy of the whole message, in a record made on first use. Any other
// event keeps only the body as the last response body. Both store the event body before the
// callback runs, so the callback can read them.
int SIPDialog::RaiseMorvelEvent(int event, const SIPMessage& message) {
    if (event == SIP_EV_MORVEL_REQUEST)
        m_LastMorvelRequest.Get() = message;
    else
        m_strLastMorvelResponseBody = message.GetBody();
    m_strMorvelEventBody = message.GetBody();
    return RaiseEvent(event);
}

void SIPDialog::StopInDialogWork() {
    m_ReinviteQueue.RemoveAll();
    m_bGlareRetryPending = FALSE;
    m_bSessionTimerActive = FALSE;
}

// A call that is already cleared keeps its first clearing status: a second ending neither
// overwrites the status nor logs a state change.
void SIPDialog::ClearedWithStatus(int status) {
    if (m_nState == UA_CALL_CLEARED) return;
    m_nClearingStatus = status;
    ChangeState(UA_CALL_CLEARED);
}

void SIPDialog::GenerateTag(eString& out) {
    // The random part comes from the OS-seeded generator: a tag must not be guessable by a
    // third party that wants to inject requests into the dialog.
    DWORD address = 0;
    // When the local IP text is not dotted, the address stays 0 and the tag carries eight zero
    // digits.
    ParseDottedIPv4(m_strLocalIP, &address);
    const BYTE* b = reinterpret_cast<const BYTE*>(&address);
    // "a3ew7r", the address as 8 hex digits, "-port" unless it is 5070, "-L" line, "-" seed;
    // written by hand, as a tag is made for every call.
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[96] = "a3ew7r";
    char* p = text + 6;
    for (int i = 0; i < 4; ++i) {
        *p++ = kDigits[b[i] >> 4];
        *p++ = kDigits[b[i] & 0xF];
    }
    if (m_wLocalPort != 5070) {
        *p++ = '-';
        // Each WORD has at most five digits, so the to_chars limits are never reached. The longest
        // tag is 6+8+6+7+1+16 = 44 bytes.
        p = std::to_chars(p, text + 40, m_wLocalPort).ptr;
    }
    *p++ = '-';
    *p++ = 'L';
    p = std::to_chars(p, text + 60, m_wLine).ptr;
    *p++ = '-';
    FormatHex16(static_cast<unsigned long long>(Random64()), p);
    // The 16 random digits are also kept on their own as the tag seed.
    m_strTagSeed.Assign(p, 16);
    out.Assign(text, static_cast<int>(p + 16 - text));
}

// The tag is made on first use and then put on the local party. A reset without keepIdentity
// blanks it, so the next call gets a new one.
const char* SIPDialog::GetLocalTag() {
    if (m_strLocalTag.GetLength() == 0) {
        GenerateTag(m_strLocalTag);
        m_LocalParty.SetTag(m_strLocalTag);
    }
    return m_strLocalTag;
}

void SIPDialog::GenerateBranch(const SIPMessage& /*message*/, eString& out, const char* suffix) {
    ++m_dwBranchCounter;
    // Written by hand: a branch is made for every request sent.
    char text[48] = "z9hG4bK-L";
    char* p = std::to_chars(text + 9, text + 20, m_wLine).ptr;
    *p++ = '-';
    out.Assign(text, static_cast<int>(FormatHex16(static_cast<unsigned long long>(Random64()), p) + 16 - text));
    if (suffix && *suffix) {
        out += "-U";
        out += suffix;
    }
}

int SIPDialog::GetSDPSessionID() {
    // The value is masked to 31 bits, so the id stays positive. 0 means not drawn yet, and a draw
    // of 0 is drawn again on the next call.
    if (m_nSDPSessionID == 0) m_nSDPSessionID = static_cast<int>(Random32() & 0x7FFFFFFFu);
    return m_nSDPSessionID;
}

int SIPDialog::NextSDPVersion() {
    // The first version is random from 1 to 2^30. Masking to 30 bits leaves room for many
    // increments before int overflows.
    if (m_nSDPVersion == 0)
        m_nSDPVersion = static_cast<int>(Random32() & 0x3FFFFFFFu) + 1;
    else
        ++m_nSDPVersion;
    return m_nSDPVersion;
}

// Returns 0 for a message of this dialog and 1 otherwise, and the Call-ID must always match. For a
// response the From tag must be ours. A CANCEL answer needs nothing more. Any other response
// matches when the remote tag is still unknown, when it carries no To tag, or when the To tag
// equals the remote tag.
int SIPDialog::Compare(const SIPMessage& message) const {
    if (std::strcmp(message.GetCallID().GetValue(), m_strCallID) != 0) return 1;
    const char* fromTag = message.GetFrom().GetTag();
    const char* toTag = message.GetTo().GetTag();
    if (message.IsResponse()) {
        if (std::strcmp(fromTag, m_strLocalTag) != 0) return 1;
        if (message.GetCSeq().GetMethod() == SIP_METHOD_CANCEL) return 0;
        if (m_strRemoteTag.GetLength() == 0 || *toTag == '\0' || std::strcmp(toTag, m_strRemoteTag) == 0) return 0;
        return 1;
    }
    // A request with a To tag must name our local tag, and its From tag must equal the remote tag.
    // So while the remote tag is still empty, a request with a From tag does not match.
    if (*toTag != '\0' && std::strcmp(toTag, m_strLocalTag) != 0) return 1;
    return std::strcmp(fromTag, m_strRemoteTag) == 0 ? 0 : 1;
}

// ---- Dialog queries ------------------------------------------------------------------------------

const char* SIPDialog::GetANI() const {
    // The calling user set on the dialog wins over the user part of the remote party.
    return m_strCallingUser.GetLength() > 0 ? static_cast<const char*>(m_strCallingUser) : m_RemoteParty.GetUser();
}

const char* SIPDialog::GetCallerName() const {
    // This follows the same choice as GetANI: once a calling user is set, its name is used even
    // when that name is empty.
    return m_strCallingUser.GetLength() > 0 ? static_cast<const char*>(m_strCallingName)
                                            : static_cast<const char*>(m_RemoteParty.m_strDisplayName);
}

BOOL SIPDialog::IsPresentationRestricted() const {
    const eString user(m_RemoteParty.GetUser());
    // The user name is compared without regard to case, so "Anonymous" restricts as well.
    return (m_bPrivacy || user.CompareNoCase("anonymous") == 0 || user.CompareNoCase("restricted") == 0) ? TRUE : FALSE;
}

void SIPDialog::SetSingleCoder(int payloadType) {
    // This replaces the whole local coder list with one payload type.
    m_LocalMedia.m_dwCoders[0] = static_cast<DWORD>(payloadType);
    m_LocalMedia.m_dwCoderCount = 1;
}

void SIPDialog::SetLocalRTPAddress(const char* ip) {
    // Unsafe text leaves the address as it was, and NULL empties it. A longer text is cut to fit
    // the field, which always stays terminated.
    if (!IsSafeSIPText(ip)) return;
    std::strncpy(m_LocalMedia.m_szIPAddress, ip ? ip : "", sizeof m_LocalMedia.m_szIPAddress - 1);
    m_LocalMedia.m_szIPAddress[sizeof m_LocalMedia.m_szIPAddress - 1] = '\0';
}

int SIPDialog::AcceptSRTPCrypto() {
    m_nSRTPSuite = 0;
    return 1;
}

int SIPDialog::SelectSRTPCrypto() {
    m_nSRTPSuite = 0;
    return 1;
}

int SIPDialog::GetSRTPKeys(BYTE* key1, BYTE* key2, int* notCiscoSPA) {
    // With no suite chosen nothing is copied. Each key goes only to a non-NULL target.
    if (m_nSRTPSuite == 0) return 0;
    if (key1) std::memcpy(key1, m_SRTPKey1, sizeof m_SRTPKey1);
    if (key2) std::memcpy(key2, m_SRTPKey2, sizeof m_SRTPKey2);
    // The value is 0 when the peer's model text starts with the tested prefix, and 1 otherwise.
    if (notCiscoSPA) *notCiscoSPA = StartsWith(GetModel(), "cisco_spa") ? 0 : 1;
    return m_nSRTPSuite;
}

int SIPDialog::OnFunctionCode() {
    {
        CCriticalSectionLock lock(&m_csDialog);
        // The state is read under the lock, but the event is raised after the lock is released, so
        // the callback never runs under the dialog lock. Returns 1 unless the call is connecting
        // or connected.
        if (m_nState != UA_CALL_CONNECTING && m_nState != UA_CALL_CONNECTED) return 1;
    }
    RaiseEvent(SIP_EV_FUNCTION_CODE);
    return 0;
}
