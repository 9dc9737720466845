#include "sipmsg/sipmessage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/siptext.h"
#include "toolkit/textscan.h"

namespace {

inline bool IsBlank(char c) { return siptext::IsBlank(c); }

// Decimal conversion as eString::ToInt reads it: leading white space, one sign, the digits up
// to the first other character, 0 without digits, clamped to the 32-bit range.
int ToInt(const char* p, const char* end) {
    while (p < end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 2147483648LL) break;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return 2147483647;
    if (v < -2147483647LL - 1) return -2147483647 - 1;
    return static_cast<int>(v);
}

bool Equals(const char* p, const char* end, const char* text) {
    size_t n = std::strlen(text);
    return static_cast<size_t>(end - p) == n && std::memcmp(p, text, n) == 0;
}

// ---- Header dispatch -----------------------------------------------------------------------

// Grouped by the first letter of the name, as the name table below is.
// clang-format off
enum HeaderId {
    H_UNKNOWN,
    H_ACCEPT, H_ALERT_INFO, H_ALLOW, H_ALLOW_EVENTS, H_AUTHORIZATION,
    H_CALL_ID, H_CALL_PARK, H_CONTACT, H_CONTENT_LENGTH, H_CONTENT_TYPE, H_CSEQ,
    H_DEVICE_ID, H_DIVERSION,
    H_EVENT, H_EXPIRES,
    H_FROM, H_FWDEXT,
    H_HISTORY_INFO,
    H_ICD_INFO, H_IG_INFO, H_IG_PASS,
    H_MAX_FORWARDS, H_MIN_SE,
    H_P_ASSERTED_IDENTITY, H_P_CHARGE_INFO, H_P_HV_CODEC, H_P_HV_EMERGENCY_NUMBER, H_P_HV_GATEWAY,
    H_P_HV_GID, H_P_HV_MAX_SIM_CALLS, H_P_HV_NUMBER_OF_CALLS, H_P_HV_SA, H_P_HV_SETTINGS,
    H_P_HV_SOURCE_RTP, H_P_HV_TRUNK, H_P_HV_USER, H_P_PREFERRED_IDENTITY, H_PRIVACY,
    H_PROXY_AUTHENTICATE, H_PROXY_AUTHORIZATION, H_PROXY_REQUIRE,
    H_QUINTUM,
    H_RACK, H_RECORD_ROUTE, H_REFER_TO, H_REFERRED_BY, H_REMOTE_PARTY_ID, H_REPLACES, H_REQUIRE,
    H_ROUTE, H_RPID_PRIVACY, H_RSEQ,
    H_SERVER, H_SESSION_EXPIRES, H_SUBSCRIPTION_STATE, H_SUPPORTED,
    H_TIMESTAMP, H_TO,
    H_USER_AGENT,
    H_VIA,
    H_WARNING, H_WWW_AUTHENTICATE,
};
// clang-format on

struct HeaderName {
    const char* name;  // lower case
    unsigned char length;
    unsigned char id;
    bool light;  // kept as an unknown header in light mode
};

#define HN(text, id, light) \
    { text, sizeof(text) - 1, id, light }
// The names that the parser dispatches, in lower case, grouped by first letter.
constexpr HeaderName kNames[] = {
    HN("accept", H_ACCEPT, true),
    HN("alert-info", H_ALERT_INFO, true),
    HN("allow", H_ALLOW, true),
    HN("allow-events", H_ALLOW_EVENTS, true),
    HN("authorization", H_AUTHORIZATION, false),
    HN("call-id", H_CALL_ID, false),
    HN("call-park", H_CALL_PARK, true),
    HN("contact", H_CONTACT, false),
    HN("content-length", H_CONTENT_LENGTH, false),
    HN("content-type", H_CONTENT_TYPE, false),
    HN("cseq", H_CSEQ, false),
    HN("device-id", H_DEVICE_ID, false),
    HN("diversion", H_DIVERSION, true),
    HN("event", H_EVENT, false),
    HN("expires", H_EXPIRES, false),
    HN("from", H_FROM, false),
    HN("fwdext", H_FWDEXT, true),
    HN("history-info", H_HISTORY_INFO, true),
    HN("icd-info", H_ICD_INFO, true),
    HN("ig-info", H_IG_INFO, true),
    HN("ig-pass", H_IG_PASS, true),
    HN("max-forwards", H_MAX_FORWARDS, false),
    HN("min-se", H_MIN_SE, true),
    HN("p-asserted-identity", H_P_ASSERTED_IDENTITY, false),
    HN("p-charge-info", H_P_CHARGE_INFO, true),
    HN("p-hv-codec", H_P_HV_CODEC, true),
    HN("p-hv-emergency-number", H_P_HV_EMERGENCY_NUMBER, false),
    HN("p-hv-gateway", H_P_HV_GATEWAY, true),
    HN("p-hv-gid", H_P_HV_GID, false),
    HN("p-hv-max-sim-calls", H_P_HV_MAX_SIM_CALLS, false),
    HN("p-hv-number-of-calls", H_P_HV_NUMBER_OF_CALLS, false),
    HN("p-hv-sa", H_P_HV_SA, false),
    HN("p-hv-settings", H_P_HV_SETTINGS, false),
    HN("p-hv-source-rtp", H_P_HV_SOURCE_RTP, false),
    HN("p-hv-trunk", H_P_HV_TRUNK, false),
    HN("p-hv-user", H_P_HV_USER, false),
    HN("p-preferred-identity", H_P_PREFERRED_IDENTITY, false),
    HN("privacy", H_PRIVACY, false),
    HN("proxy-authenticate", H_PROXY_AUTHENTICATE, false),
    HN("proxy-authorization", H_PROXY_AUTHORIZATION, false),
    HN("proxy-require", H_PROXY_REQUIRE, false),
    HN("quintum", H_QUINTUM, false),
    HN("rack", H_RACK, true),
    HN("record-route", H_RECORD_ROUTE, false),
    HN("refer-to", H_REFER_TO, true),
    HN("referred-by", H_REFERRED_BY, true),
    HN("remote-party-id", H_REMOTE_PARTY_ID, true),
    HN("replaces", H_REPLACES, true),
    HN("require", H_REQUIRE, true),
    HN("route", H_ROUTE, false),
    HN("rpid-privacy", H_RPID_PRIVACY, true),
    HN("rseq", H_RSEQ, true),
    HN("server", H_SERVER, false),
    HN("session-expires", H_SESSION_EXPIRES, true),
    HN("subscription-state", H_SUBSCRIPTION_STATE, true),
    HN("supported", H_SUPPORTED, false),
    HN("timestamp", H_TIMESTAMP, false),
    HN("to", H_TO, false),
    HN("user-agent", H_USER_AGENT, false),
    HN("via", H_VIA, false),
    HN("warning", H_WARNING, true),
    HN("www-authenticate", H_WWW_AUTHENTICATE, false),
};
#undef HN

constexpr int kNameCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
constexpr int kLongestName = 21;  // "p-hv-emergency-number"
constexpr bool NamesFitTheIndex() {
    for (const HeaderName& h : kNames)
        if (h.length > kLongestName || h.name[0] < 'a' || h.name[0] > 'z') return false;
    return kNameCount < 255;
}
static_assert(NamesFitTheIndex(), "every name must have a place in the name index");

// The names by first letter and length: the first of kNames with that letter and length (+1,
// 0 for none), and for each name the next one with the same letter and length (+1, 0 for
// none). With the length known, a name is compared with one or two candidates at most.
// For each name, the case bit (0x20) at the place of each letter and 0 elsewhere: a received
// character ORed with it equals the name's character exactly when it is that letter in either
// case, or (for a non-letter) that very character. Setting bit 0x20 makes an upper-case letter
// lower case and leaves every character that could equal a lower-case letter as it is: only
// 'A'-'Z' and 'a'-'z' meet a letter so.
struct NameIndex {
    unsigned char first[26][kLongestName + 1] = {};
    unsigned char next[kNameCount] = {};
    char caseBits[kNameCount][kLongestName + 1] = {};
    NameIndex() {
        for (int i = kNameCount - 1; i >= 0; --i) {
            unsigned char& head = first[kNames[i].name[0] - 'a'][kNames[i].length];
            next[i] = head;
            head = static_cast<unsigned char>(i + 1);
            for (int k = 0; k < kNames[i].length; ++k) {
                const char c = kNames[i].name[k];
                caseBits[i][k] = (c >= 'a' && c <= 'z') ? 0x20 : 0;
            }
        }
    }
};
const NameIndex kIndex;

template <class Word>
inline bool SameWord(const char* text, const char* name, const char* caseBits) {
    Word t, n, b;
    std::memcpy(&t, text, sizeof t);
    std::memcpy(&n, name, sizeof n);
    std::memcpy(&b, caseBits, sizeof b);
    return (t | b) == n;
}

// TRUE when the length characters at text are the name (lower case) as caseBits allows them
// to be written. The characters are compared in words of eight or four, the last word
// overlapping the one before it, so nothing outside the length characters is read.
inline bool SameName(const char* text, const char* name, const char* caseBits, int length) {
    if (length >= 8) {
        for (int k = 0; k + 8 < length; k += 8)
            if (!SameWord<unsigned long long>(text + k, name + k, caseBits + k)) return false;
        const int last = length - 8;
        return SameWord<unsigned long long>(text + last, name + last, caseBits + last);
    }
    if (length >= 4)
        return SameWord<unsigned>(text, name, caseBits) &&
               SameWord<unsigned>(text + length - 4, name + length - 4, caseBits + length - 4);
    for (int i = 0; i < length; ++i)
        if ((text[i] | caseBits[i]) != name[i]) return false;
    return true;
}

// The header id of a name as received (any case; one character: the compact forms).
int LookUp(const char* text, int length, BOOL lightMode) {
    // Bit 0x20 set, a character is a lower-case letter exactly when it was a letter of either case.
    const unsigned letter = static_cast<unsigned char>(text[0] | 0x20) - 'a';
    if (letter >= 26) return H_UNKNOWN;
    if (length == 1) {
        switch (text[0] | 0x20) {
        case 'b': return lightMode ? H_UNKNOWN : H_REFERRED_BY;
        case 'c': return H_CONTENT_TYPE;
        case 'f': return H_FROM;
        case 'i': return H_CALL_ID;
        case 'k': return lightMode ? H_UNKNOWN : H_SUPPORTED;
        case 'l': return H_CONTENT_LENGTH;
        case 'm': return H_CONTACT;
        case 'r': return lightMode ? H_UNKNOWN : H_REFER_TO;
        case 't': return H_TO;
        case 'v': return H_VIA;
        case 'x': return lightMode ? H_UNKNOWN : H_SESSION_EXPIRES;
        default: return H_UNKNOWN;
        }
    }
    if (length > kLongestName) return H_UNKNOWN;
    for (int i = kIndex.first[letter][length]; i != 0; i = kIndex.next[i - 1]) {
        const HeaderName& h = kNames[i - 1];
        if (SameName(text + 1, h.name + 1, kIndex.caseBits[i - 1] + 1, length - 1))
            return (lightMode && h.light) ? static_cast<int>(H_UNKNOWN) : static_cast<int>(h.id);
    }
    return H_UNKNOWN;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and copy

SIPMessage::SIPMessage(BOOL isResponse, int methodCode, int statusCode)
    : m_bIsResponse(isResponse),
      m_nMethod(methodCode),
      m_nStatusCode(statusCode),
      m_bHasSDP(FALSE),
      m_bDecodeBody(FALSE),
      m_cDTMFSignal(0),
      m_nDTMFDuration(0),
      m_bTruncated(FALSE) {
    m_strMethod = GetMethodName(methodCode);
}

const SIPMessage::ExtraHeaders& SIPMessage::DefaultExtras() {
    static const ExtraHeaders empty;
    return empty;
}

void SIPMessage::SetMethod(int methodCode) {
    m_nMethod = methodCode;
    m_strMethod = GetMethodName(methodCode);
}

// ---------------------------------------------------------------------------------------------
// Parsing

int SIPMessage::Decode(eStringArray& lines, BOOL decodeBody, BOOL lightMode) {
    m_bDecodeBody = decodeBody;
    const int count = lines.GetCount();

    const char* first = count > 0 ? lines.GetAt(0) : "";
    if (first == nullptr) first = "";
    if (DecodeStartText(first, count > 0 ? lines.GetLength(0) : 0) != 0) return 1;

    int bodyStart = count;
    // One value buffer for every header line, with room for the longest line from the start:
    // the parsers hand back what they leave of a value in the same array. The buffer is the
    // decoding thread's own and is kept for its next message (nothing holds it once a decode
    // returns, and no parser decodes a message), so a message costs no allocation for it.
    thread_local eString t_value;
    eString& value = t_value;
    int longest = 0;
    for (int i = 1; i < count; ++i) longest = std::max(longest, lines.GetLength(i));
    value.Reserve(longest);
    for (int i = 1; i < count; ++i) {
        const char* line = lines.GetAt(i);
        int r = DecodeHeaderText(line, lines.GetLength(i), lightMode, value);
        if (r == 2) {
            bodyStart = i + 1;
            break;
        }
        if (r != 0) return 1;
    }

    if (!m_bDecodeBody) {
        AppendTextBody(lines, bodyStart);
        return 0;
    }

    switch (m_ContentType.GetType()) {
    case BODY_SDP:
        for (int i = bodyStart; i < count; ++i) {
            int r = m_SDP.Get().ParseLine(lines.GetAt(i));
            if (r == 2) break;
            if (r != 0) return 1;
        }
        break;
    case BODY_DTMF_RELAY:
        for (int i = bodyStart; i < count; ++i)
            if (DecodeDTMFRelayLine(eString(lines.GetAt(i))) != 0) return 1;
        break;
    case BODY_SIPURA:
        for (int i = bodyStart; i < count; ++i) DecodeSipuraLine(eString(lines.GetAt(i)));
        break;
    default: AppendTextBody(lines, bodyStart); break;
    }
    return 0;
}

// A text body is everything after the empty line that ends the header section, byte for
// byte: its own empty lines, leading blanks and line ends included. It is appended to what the
// message already holds.
void SIPMessage::AppendTextBody(eStringArray& lines, int first) {
    eString body = lines.GetTextAfter(first - 1);
    if (body.GetLength() <= 0) return;
    if (m_strBody.GetLength() <= 0)
        m_strBody = std::move(body);
    else
        m_strBody += body;
}

int SIPMessage::FindBodyStart(const char* text, int length) {
    if (text == nullptr || length <= 0) return -1;
    // The offset after the line end at i (which is CR or LF).
    auto after = [text, length](int i) {
        return (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ? i + 2 : i + 1;
    };
    // Every received message passes here, so the line ends (CR or LF: a lone CR ends a line
    // too) are found sixteen bytes at a time rather than byte by byte.
    int start = -1;
    for (int i = 0; i < length;) {
        const int end = static_cast<int>(textscan::FindLineBreak(text + i, text + length) - text);
        if (end >= length) return -1;
        i = after(end);
        if (i >= length) return -1;
        if (text[i] == '\r' || text[i] == '\n') {
            start = after(i);
            break;
        }
    }
    // A NUL byte anywhere in the header section ends the text before its empty line.
    if (start < 0 || std::memchr(text, '\0', static_cast<std::size_t>(start)) != nullptr) return -1;
    return start;
}

int SIPMessage::DecodeStartLine(eString line) { return DecodeStartText(line, line.GetLength()); }

int SIPMessage::DecodeStartText(const char* text, int length) {
    const char* end = text + length;
    const char* space = static_cast<const char*>(std::memchr(text, ' ', length));
    if (space == nullptr) return 1;
    const char* rest = space + 1;
    while (rest < end && IsBlank(*rest)) ++rest;

    if (Equals(text, space, "SIP/2.0")) {
        m_bIsResponse = TRUE;
        const char* gap = static_cast<const char*>(std::memchr(rest, ' ', end - rest));
        if (gap == nullptr) return 1;  // no reason phrase
        const char* reason = gap + 1;
        while (reason < end && IsBlank(*reason)) ++reason;
        m_strReasonPhrase = eString(reason, end);
        m_nStatusCode = ToInt(rest, gap);
        return 0;
    }

    m_bIsResponse = FALSE;
    m_strMethod = eString(text, space);
    m_nMethod = GetMethodCode(m_strMethod);
    const char* gap = static_cast<const char*>(std::memchr(rest, ' ', end - rest));
    if (gap == nullptr) return 1;  // no version
    const char* version = gap + 1;
    while (version < end && IsBlank(*version)) ++version;
    if (!Equals(version, end, "SIP/2.0")) return 1;
    if (m_RequestURI.Parse(std::string_view(rest, static_cast<size_t>(gap - rest))) != 0) return 1;
    return 0;
}

int SIPMessage::DecodeHeader(eString line, BOOL lightMode) {
    eString value;
    return DecodeHeaderText(line, line.GetLength(), lightMode, value);
}

// text is NUL-terminated at text + length; value is the caller's scratch for the header value.
int SIPMessage::DecodeHeaderText(const char* text, int length, BOOL lightMode, eString& value) {
    if (length == 0) return 2;
    const char* end = text + length;

    const char* colon = static_cast<const char*>(std::memchr(text, ':', static_cast<size_t>(length)));
    if (colon == nullptr) return 1;  // no ':'

    // The name, looked up without regard to case.
    int nameLength = static_cast<int>(colon - text);
    while (nameLength > 0 && IsBlank(text[nameLength - 1])) --nameLength;
    const int id = nameLength > 0 ? LookUp(text, nameLength, lightMode) : static_cast<int>(H_UNKNOWN);

    if (id == H_UNKNOWN) {
        value.Assign(text, length);
        return m_Unknowns.Parse(value);
    }

    const char* v = colon + 1;
    while (v < end && IsBlank(*v)) ++v;
    value.Assign(v, static_cast<int>(end - v));

    switch (id) {
    case H_ACCEPT: return Extras().m_Accept.Get().Parse(value);
    case H_ALERT_INFO: return Extras().m_AlertInfo.Get().Parse(value);
    case H_ALLOW: return m_Allow.Parse(value);
    case H_ALLOW_EVENTS: return m_AllowEvents.Parse(value);
    case H_AUTHORIZATION: return Extras().m_Authorization.Get().Parse(value);
    case H_CALL_ID: return m_CallID.Parse(value);
    case H_CALL_PARK: return Extras().m_CallPark.Get().Parse(value);
    case H_CONTACT: return m_Contacts.Parse(value);
    case H_CONTENT_LENGTH: return m_ContentLength.Parse(value);
    case H_CONTENT_TYPE: return m_ContentType.Parse(value);
    case H_CSEQ: return m_CSeq.Parse(value);
    case H_DEVICE_ID: return m_DeviceID.Parse(value);
    case H_DIVERSION: return m_Diversions.Parse(value);
    case H_EVENT: return Extras().m_Event.Get().Parse(value);
    case H_EXPIRES: return m_Expires.Parse(value);
    case H_FROM: return m_From.Parse(value);
    case H_FWDEXT: return Extras().m_Fwdext.Get().Parse(value);
    case H_HISTORY_INFO: return m_HistoryInfos.Parse(value);
    case H_ICD_INFO: return Extras().m_ICDInfo.Get().Parse(value);
    case H_IG_INFO: return Extras().m_IGInfo.Get().Parse(value);
    case H_IG_PASS: return Extras().m_IGPass.Get().Parse(value);
    case H_MAX_FORWARDS: return m_MaxForwards.Parse(value);
    case H_MIN_SE: return m_MinSE.Parse(value);
    case H_P_ASSERTED_IDENTITY: return Extras().m_AssertedIdentity.Get().Parse(value);
    case H_P_CHARGE_INFO: return Extras().m_ChargeInfo.Get().Parse(value);
    case H_P_HV_CODEC: return Extras().m_HVCodec.Get().Parse(value);
    case H_P_HV_EMERGENCY_NUMBER: return Extras().m_HVEmergencyNumber.Get().Parse(value);
    case H_P_HV_GATEWAY: return Extras().m_HVGateway.Get().Parse(value);
    case H_P_HV_GID: return Extras().m_HVGID.Get().Parse(value);
    case H_P_HV_MAX_SIM_CALLS: return Extras().m_HVMaxSimCalls.Get().Parse(value);
    case H_P_HV_NUMBER_OF_CALLS: return m_HVNumberOfCalls.Parse(value);
    case H_P_HV_SA: return Extras().m_HVSourceAddress.Get().Parse(value);
    case H_P_HV_SETTINGS: return Extras().m_HVSettings.Get().Parse(value);
    case H_P_HV_SOURCE_RTP: return Extras().m_HVSourceRTP.Get().Parse(value);
    case H_P_HV_TRUNK: return Extras().m_HVTrunk.Get().Parse(value);
    case H_P_HV_USER: return Extras().m_HVUser.Get().Parse(value);
    case H_P_PREFERRED_IDENTITY: return Extras().m_PreferredIdentity.Get().Parse(value);
    case H_PRIVACY: return Extras().m_Privacy.Get().Parse(value);
    case H_PROXY_AUTHENTICATE: return Extras().m_ProxyAuthenticate.Get().Parse(value);
    case H_PROXY_AUTHORIZATION: return Extras().m_ProxyAuthorization.Get().Parse(value);
    case H_PROXY_REQUIRE: return m_ProxyRequire.Parse(value);
    case H_QUINTUM: return Extras().m_Quintum.Get().Parse(value);
    case H_RACK: return m_RAck.Parse(value);
    case H_RECORD_ROUTE: return m_RecordRoutes.Parse(value);
    case H_REFER_TO: return Extras().m_ReferTo.Get().Parse(value);
    case H_REFERRED_BY: return Extras().m_ReferredBy.Get().Parse(value);
    case H_REMOTE_PARTY_ID: return m_RemotePartyIDs.Parse(value);
    case H_REPLACES: return Extras().m_Replaces.Get().Parse(value);
    case H_REQUIRE: return m_Require.Parse(value);
    case H_ROUTE: return m_Routes.Parse(value);
    case H_RPID_PRIVACY: return m_RPIDPrivacies.Parse(value);
    case H_RSEQ: return m_RSeq.Parse(value);
    case H_SERVER: return m_Server.Parse(value);
    case H_SESSION_EXPIRES: return m_SessionExpires.Parse(value);
    case H_SUBSCRIPTION_STATE: return Extras().m_SubscriptionState.Get().Parse(value);
    case H_SUPPORTED: return m_Supported.Parse(value);
    case H_TIMESTAMP: return Extras().m_Timestamp.Get().Parse(value);
    case H_TO: return m_To.Parse(value);
    case H_USER_AGENT: return m_UserAgent.Parse(value);
    case H_VIA: return m_Vias.Parse(value);
    case H_WARNING: return Extras().m_Warning.Get().Parse(value);
    case H_WWW_AUTHENTICATE: return Extras().m_WWWAuthenticate.Get().Parse(value);
    default: return 1;
    }
}

int SIPMessage::DecodeDTMFRelayLine(eString line) {
    line.TrimLeft();
    line.TrimRight();
    eString name, value;
    if (!line.Split('=', name, value)) return 1;
    name.TrimRight();
    value.TrimLeft();
    if (name == "Signal") {
        m_cDTMFSignal = value.GetAt(0);
        return 0;
    }
    if (name == "Duration") {
        m_nDTMFDuration = value.ToInt();
        return 0;
    }
    return 1;
}

int SIPMessage::DecodeSipuraLine(eString line) {
    line.TrimLeft();
    line.TrimRight();
    m_strSipuraLine = line;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Bodies

void SIPMessage::SetSDP(const SIPSDP& sdp) {
    m_bHasSDP = TRUE;
    m_ContentType.SetType(BODY_SDP);
    m_SDP.Get() = sdp;
}

void SIPMessage::SetTextBody(const char* text) {
    m_bHasSDP = FALSE;
    m_ContentType.SetType(BODY_TEXT);
    m_strBody = text ? text : "";
}

void SIPMessage::SetSipfragBody(const char* text) {
    m_bHasSDP = FALSE;
    m_ContentType.SetType(BODY_SIPFRAG);
    m_strBody = text ? text : "";
}

void SIPMessage::SetDTMFRelayBody(const char* text) {
    m_bHasSDP = FALSE;
    m_ContentType.SetType(BODY_DTMF_RELAY);
    m_strBody = text ? text : "";
}

void SIPMessage::SetSipuraBody(const char* text) {
    m_bHasSDP = FALSE;
    m_ContentType.SetType(BODY_SIPURA);
    m_strBody = text ? text : "";
}

void SIPMessage::SetBody(const char* body, const char* contentType) {
    m_bHasSDP = FALSE;
    m_ContentType.SetText(contentType);
    m_strBody = body ? body : "";
}

void SIPMessage::SetFrom(const SIPFrom& from) {
    m_From.m_strDisplayName = from.m_strDisplayName;
    m_From.m_URL = from.m_URL;
    m_From.m_strTag = from.m_strTag;
    m_From.m_Params.Copy(from.m_Params);
}

void SIPMessage::SetTo(const SIPTo& to) {
    m_To.m_strDisplayName = to.m_strDisplayName;
    m_To.m_URL = to.m_URL;
    m_To.m_strTag = to.m_strTag;
    m_To.m_Params.Copy(to.m_Params);
}

// ---------------------------------------------------------------------------------------------
// Building

void SIPMessage::EncodeRequestLine(char** cursor, unsigned* remaining) {
    AppendString(m_strMethod, cursor, remaining);
    AppendString(" ", cursor, remaining);
    m_RequestURI.Print(cursor, remaining);
    AppendString(" ", cursor, remaining);
    AppendString("SIP/2.0", cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

void SIPMessage::EncodeStatusLine(char** cursor, unsigned* remaining) {
    // A received phrase is never written back: the table decides.
    const char* phrase = ::GetReasonPhrase(m_nStatusCode);
    m_strReasonPhrase = phrase;
    AppendString("SIP/2.0", cursor, remaining);
    AppendString(" ", cursor, remaining);
    AppendString(eString(m_nStatusCode), cursor, remaining);
    AppendString(" ", cursor, remaining);
    AppendString(phrase, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

BOOL SIPMessage::EncodeText(char** cursor, unsigned* remaining) {
    BOOL whole = TRUE;

    if (m_bIsResponse)
        EncodeStatusLine(cursor, remaining);
    else
        EncodeRequestLine(cursor, remaining);

    m_Vias.Print(cursor, remaining);
    m_RecordRoutes.Print(cursor, remaining);
    m_Routes.Print(cursor, remaining);

    m_From.Print(cursor, remaining);
    m_To.Print(cursor, remaining);
    m_CallID.Print(cursor, remaining);
    m_CSeq.Print(cursor, remaining);

    m_Contacts.Print(cursor, remaining);

    if (m_MaxForwards.GetValue() == -1 && !m_bIsResponse) m_MaxForwards.SetValue(70);
    if (m_MaxForwards.GetValue() != -1) m_MaxForwards.Print(cursor, remaining);
    if (m_Expires.GetValue() != -1) m_Expires.Print(cursor, remaining);

    if (*m_UserAgent.GetValue()) m_UserAgent.Print(cursor, remaining);
    if (*m_Server.GetValue()) m_Server.Print(cursor, remaining);
    if (*m_DeviceID.GetValue()) m_DeviceID.Print(cursor, remaining);

    if (m_Allow.m_bSend || m_Allow.IsPresent()) m_Allow.Print(cursor, remaining);
    if (m_AllowEvents.m_strValue.GetLength() > 0 || m_AllowEvents.m_Events.GetCount() > 0 || m_AllowEvents.IsPresent())
        m_AllowEvents.Print(cursor, remaining);

    if (m_Require.m_bSend || m_Require.IsPresent()) m_Require.Print(cursor, remaining);
    if (m_ProxyRequire.m_bSend || m_ProxyRequire.IsPresent()) m_ProxyRequire.Print(cursor, remaining);

    // Headers whose objects a message makes only when it uses them: a message without them
    // writes none (each prints nothing in its empty state).
    // Each of them is looked at only when it was made: an absent one would print nothing.
    const ExtraHeaders* x = m_pExtras.get();
    const auto made = [x](const auto member) { return x ? (x->*member).Find() : nullptr; };

    if (m_Supported.m_strValue.GetLength() > 0 || m_Supported.IsPresent()) m_Supported.Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_Privacy); h && (h->m_strText.GetLength() > 0 || h->IsPresent()))
        h->Print(cursor, remaining);

    if (auto* h = made(&ExtraHeaders::m_AssertedIdentity); h && (*h->m_URL.GetHost() || *h->m_URL.GetUser()))
        h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_PreferredIdentity); h && (*h->m_URL.GetHost() || *h->m_URL.GetUser()))
        h->Print(cursor, remaining);
    // The private headers decide themselves whether they write anything.
    if (auto* h = made(&ExtraHeaders::m_HVGateway)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVCodec)) h->Print(cursor, remaining);
    m_HVNumberOfCalls.Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVEmergencyNumber)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVSourceAddress)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVUser)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVMaxSimCalls)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVTrunk)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVGID)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVSourceRTP)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_HVSettings)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_Quintum); h && (h->m_strValue.GetLength() > 0 || h->IsPresent()))
        h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_Accept); h && (h->m_bSend || h->IsPresent())) h->Print(cursor, remaining);

    if (m_MinSE.m_nSeconds != 0 || m_MinSE.IsPresent()) m_MinSE.Print(cursor, remaining);
    if (m_SessionExpires.m_nSeconds != 0 || m_SessionExpires.IsPresent()) m_SessionExpires.Print(cursor, remaining);

    if (auto* h = made(&ExtraHeaders::m_Event); h && h->m_strEvent.GetLength() > 0) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_SubscriptionState); h && h->m_strState.GetLength() > 0)
        h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_Timestamp); h && h->m_strValue.GetLength() > 0) h->Print(cursor, remaining);

    m_RemotePartyIDs.Print(cursor, remaining);
    m_RPIDPrivacies.Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_ChargeInfo)) h->Print(cursor, remaining);
    m_Diversions.Print(cursor, remaining);
    m_HistoryInfos.Print(cursor, remaining);

    if (auto* h = made(&ExtraHeaders::m_AlertInfo)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_CallPark)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_IGPass)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_IGInfo)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_ICDInfo)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_Fwdext)) h->Print(cursor, remaining);
    if (auto* h = made(&ExtraHeaders::m_Warning); h && h->m_nCode != 0) h->Print(cursor, remaining);

    if (!m_bIsResponse) {
        if (auto* h = made(&ExtraHeaders::m_Authorization); h && *h->GetUserName()) h->Print(cursor, remaining);
        if (auto* h = made(&ExtraHeaders::m_ProxyAuthorization); h && *h->GetUserName())
            h->Print(cursor, remaining);
        if (auto* h = made(&ExtraHeaders::m_ReferTo); h && *h->GetHost()) h->Print(cursor, remaining);
        if (auto* h = made(&ExtraHeaders::m_ReferredBy); h && *h->GetHost()) h->Print(cursor, remaining);
        if (auto* h = made(&ExtraHeaders::m_Replaces); h && *h->GetCallID()) h->Print(cursor, remaining);
        if (m_RAck.GetRSeq() != 0) m_RAck.Print(cursor, remaining);
    }
    if (m_bIsResponse == TRUE) {
        if (auto* h = made(&ExtraHeaders::m_WWWAuthenticate); h && *h->GetNonce()) h->Print(cursor, remaining);
        if (auto* h = made(&ExtraHeaders::m_ProxyAuthenticate); h && *h->GetNonce()) h->Print(cursor, remaining);
        if (m_RSeq.GetValue() != 0) m_RSeq.Print(cursor, remaining);
    }

    m_Unknowns.Print(cursor, remaining);

    // The body, with a Content-Length that states what is written. A message that carries no
    // body says 0, whatever a decoded Content-Length held, so that the length on the wire
    // always matches the body that follows it.
    if (m_bHasSDP && m_ContentType.GetType() == BODY_SDP && m_SDP.Read().m_strConnectionAddress.GetLength() > 0) {
        char sdp[SDP_SCRATCH_SIZE];
        char* sdpCursor = sdp;
        unsigned sdpRoom = SDP_SCRATCH_SIZE;
        sdp[0] = 0;
        if (!m_SDP.Get().Encode(&sdpCursor, &sdpRoom)) whole = FALSE;
        m_ContentType.Print(cursor, remaining);
        m_ContentLength.SetValue(static_cast<int>(SDP_SCRATCH_SIZE - sdpRoom));
        m_ContentLength.Print(cursor, remaining);
        if (!AppendString("\r\n", cursor, remaining)) whole = FALSE;
        if (!AppendString(sdp, cursor, remaining)) whole = FALSE;
    } else if (!m_bHasSDP && m_strBody.GetLength() > 0) {
        m_ContentType.Print(cursor, remaining);
        m_ContentLength.SetValue(m_strBody.GetLength());
        m_ContentLength.Print(cursor, remaining);
        if (!AppendString("\r\n", cursor, remaining)) whole = FALSE;
        if (!AppendString(m_strBody, cursor, remaining)) whole = FALSE;
    } else {
        m_ContentLength.SetValue(0);
        m_ContentLength.Print(cursor, remaining);
        if (!AppendString("\r\n", cursor, remaining)) whole = FALSE;
    }
    return whole;
}

void SIPMessage::Encode(char** cursor, unsigned* remaining) {
    // Pieces that do not fit are skipped whole; the drop count tells whether any was, so a
    // sender can refuse a message that would go out incomplete.
    const unsigned droppedBefore = GetDroppedPieceCount();
    const BOOL whole = EncodeText(cursor, remaining);
    AppendChar('\0', cursor, remaining);
    m_bTruncated = (!whole || GetDroppedPieceCount() != droppedBefore) ? TRUE : FALSE;
}
