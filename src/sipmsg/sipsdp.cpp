#include "sipmsg/sipsdp.h"

#include <cstring>
#include <string_view>

#include "sipmsg/sipheader.h"
#include "sipmsg/siptext.h"

namespace {

// Writes pieces through AppendString and remembers whether any of them was skipped.
class Writer {
public:
    Writer(char** cursor, unsigned* remaining) : m_cursor(cursor), m_remaining(remaining) {}

    void Put(const char* text) {
        if (!AppendString(text, m_cursor, m_remaining)) m_whole = FALSE;
    }
    void Line(const char* text) {
        Put(text);
        Put("\r\n");
    }
    void Number(long long value) {
        char buf[24];
        char tmp[24];
        int n = 0;
        bool negative = value < 0;
        unsigned long long v =
            negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        int o = 0;
        if (negative) buf[o++] = '-';
        while (n > 0) buf[o++] = tmp[--n];
        buf[o] = 0;
        Put(buf);
    }
    BOOL Whole() const { return m_whole; }

private:
    char** m_cursor;
    unsigned* m_remaining;
    BOOL m_whole = TRUE;
};

const char* SuiteName(int suite) {
    switch (suite) {
    case 1: return " F8_128_HMAC_SHA1_80";
    case 32: return " AES_CM_128_HMAC_SHA1_32";
    default: return " AES_CM_128_HMAC_SHA1_80";
    }
}

}  // namespace

void SIPSDPCrypto::Clear() {
    m_nTag = 0;
    m_nSuite = 0;
    m_dwKeyParamsCount = 0;
}

SIPSDP::SIPSDP() : m_strSessionName("SIP Call") {}

SIPSDP::SIPSDP(const SIPSDP& other) { *this = other; }

SIPSDP::~SIPSDP() = default;

SIPSDP& SIPSDP::operator=(const SIPSDP& other) {
    if (this == &other) return *this;
    m_strSessionName = other.m_strSessionName;
    m_strOwnerUser = other.m_strOwnerUser;
    m_dwOwnerSessionID = other.m_dwOwnerSessionID;
    m_dwOwnerVersion = other.m_dwOwnerVersion;
    m_strOwnerAddress = other.m_strOwnerAddress;
    m_strConnectionAddress = other.m_strConnectionAddress;
    m_dwConnectionTTL = other.m_dwConnectionTTL;
    m_dwConnectionCount = other.m_dwConnectionCount;
    m_strMediaType = other.m_strMediaType;
    m_wAudioPort = other.m_wAudioPort;
    m_wT38Port = other.m_wT38Port;
    m_dwPortCount = other.m_dwPortCount;
    m_strTransport = other.m_strTransport;
    m_dwCoderCount = other.m_dwCoderCount;
    m_byRFC2833PayloadType = other.m_byRFC2833PayloadType;
    m_bTelephoneEvent = other.m_bTelephoneEvent;
    m_bT38 = other.m_bT38;
    m_bLocalTCF = other.m_bLocalTCF;
    m_bAnnexB = other.m_bAnnexB;
    m_nDirection = other.m_nDirection;
    for (int i = 0; i < MAX_CODERS; ++i) m_dwCoders[i] = other.m_dwCoders[i];
    m_bSRTP = other.m_bSRTP;
    m_dwCryptoCount = other.m_dwCryptoCount;
    if (other.m_Crypto) {
        if (!m_Crypto) m_Crypto.reset(new SIPSDPCrypto[MAX_CRYPTO]);
        for (int i = 0; i < MAX_CRYPTO; ++i) m_Crypto[i] = other.m_Crypto[i];
    } else if (other.m_bSRTP) {
        m_Crypto.reset(new SIPSDPCrypto[MAX_CRYPTO]);  // the flag never stands without a table
    } else {
        m_Crypto.reset();
    }
    return *this;
}

void SIPSDP::Reset() {
    m_strSessionName = "";
    m_strOwnerUser = "";
    m_dwOwnerSessionID = 0;
    m_dwOwnerVersion = 0;
    m_strOwnerAddress = "";
    m_strConnectionAddress = "";
    m_dwConnectionTTL = 0;
    m_dwConnectionCount = 0;
    m_strMediaType = "";
    m_wAudioPort = 0;
    m_wT38Port = 0;
    m_dwPortCount = 0;
    m_strTransport = "";
    m_dwCoderCount = 0;
    m_byRFC2833PayloadType = DEFAULT_TELEPHONE_EVENT;
    m_bTelephoneEvent = 0;
    m_bT38 = 0;
    m_bLocalTCF = 0;
    m_bAnnexB = 0;
    m_nDirection = DIR_NONE;
    for (DWORD& c : m_dwCoders) c = 0;
    m_bSRTP = 0;
    m_dwCryptoCount = 0;
}

void SIPSDP::ClearCrypto() {
    m_bSRTP = 0;
    m_dwCryptoCount = 0;
}

void SIPSDP::SetSRTP() {
    // The crypto table exists whenever the flag is set, so that a reader who sees SRTP
    // offered finds records (cleared ones when no crypto line came) and never a NULL table.
    if (!m_Crypto) m_Crypto.reset(new SIPSDPCrypto[MAX_CRYPTO]);
    m_bSRTP = 1;
}

void SIPSDP::AddCrypto(int tag, int suite, const char* key) {
    SetSRTP();
    if (m_dwCryptoCount >= MAX_CRYPTO) return;
    SIPSDPCrypto& c = NextCrypto();
    c.m_nTag = tag;
    c.m_nSuite = suite;
    c.m_KeyParams[0].Clear();
    c.m_KeyParams[0].m_strKey = key;
    c.m_dwKeyParamsCount = 1;
    ++m_dwCryptoCount;
}

// The record after those in use, cleared (its key texts are left as they are).
SIPSDPCrypto& SIPSDP::NextCrypto() {
    if (!m_Crypto) m_Crypto.reset(new SIPSDPCrypto[MAX_CRYPTO]);
    SIPSDPCrypto& c = m_Crypto[m_dwCryptoCount];
    c.Clear();
    return c;
}

void SIPSDP::SetCodecs(const DWORD* payloadTypes, unsigned count, BOOL firstOnly) {
    if (payloadTypes == nullptr) count = 0;
    if (firstOnly) {
        if (count == 0) {
            m_dwCoderCount = 0;
            return;
        }
        m_dwCoderCount = 1;
        m_dwCoders[0] = payloadTypes[0];
        return;
    }
    if (count > MAX_CODERS) count = MAX_CODERS;
    m_dwCoderCount = count;
    for (unsigned i = 0; i < count; ++i) m_dwCoders[i] = payloadTypes[i];
}

void SIPSDP::AppendCoder(DWORD payloadType) {
    // The table holds ten entries; anything beyond is dropped.
    if (m_dwCoderCount < MAX_CODERS) m_dwCoders[m_dwCoderCount++] = payloadType;
}

// ---------------------------------------------------------------------------------------------
// Writing

BOOL SIPSDP::Encode(char** cursor, unsigned* remaining) {
    // Terminated even when not a single piece fits.
    if (*remaining > 0) **cursor = 0;
    Writer out(cursor, remaining);
    out.Line("v=0");

    if (m_strOwnerUser.GetLength() == 0) m_strOwnerUser = "-";
    // Session id and version are unsigned on the wire; a value above 2^31 must not turn into
    // a negative number on the origin line.
    out.Put("o=");
    out.Put(m_strOwnerUser);
    out.Put(" ");
    out.Number(m_dwOwnerSessionID);
    out.Put(" ");
    out.Number(m_dwOwnerVersion);
    out.Put(" IN IP4 ");
    out.Line(m_strOwnerAddress);

    out.Put("s=");
    out.Line(m_strSessionName);
    out.Put("c=IN IP4 ");
    out.Put(m_strConnectionAddress);
    // A multicast connection read with its TTL (and address count) is written with them.
    if (m_dwConnectionTTL != 0 || m_dwConnectionCount > 1) {
        out.Put("/");
        out.Number(m_dwConnectionTTL);
        if (m_dwConnectionCount > 1) {
            out.Put("/");
            out.Number(m_dwConnectionCount);
        }
    }
    out.Put("\r\n");
    out.Line("t=0 0");

    BOOL whole = out.Whole();
    if (m_dwCoderCount > 1 || (m_dwCoderCount == 1 && m_dwCoders[0] != T38_PAYLOAD))
        whole = EncodeAudio(cursor, remaining, m_bSRTP) && whole;

    if (m_bT38 && m_wT38Port != 0) {
        Writer image(cursor, remaining);
        image.Put("m=image ");
        image.Number(m_wT38Port);
        image.Line(" udptl t38");
        image.Line("a=T38FaxVersion:0");
        image.Line("a=T38MaxBitRate:14400");
        image.Line("a=T38FaxMaxBuffer:1024");
        image.Line("a=T38FaxMaxDatagram:122");
        image.Line(m_bLocalTCF ? "a=T38FaxRateManagement:localTCF" : "a=T38FaxRateManagement:transferredTCF");
        image.Line("a=T38FaxUdpEC:t38UDPRedundancy");
        whole = image.Whole() && whole;
    }
    return whole;
}

BOOL SIPSDP::EncodeAudio(char** cursor, unsigned* remaining, BOOL srtp) {
    Writer out(cursor, remaining);
    DWORD count = m_dwCoderCount > MAX_CODERS ? static_cast<DWORD>(MAX_CODERS) : m_dwCoderCount;

    out.Put("m=audio ");
    out.Number(m_wAudioPort);
    if (m_dwPortCount > 1) {  // as read: "port/count"
        out.Put("/");
        out.Number(m_dwPortCount);
    }
    out.Put(srtp ? " RTP/SAVP" : " RTP/AVP");
    bool eventListed = false;
    for (DWORD i = 0; i < count; ++i) {
        // The T.38 marker stands for the image stream, which has a media line of its own: it
        // is no RTP payload type and is not listed here.
        if (m_dwCoders[i] == T38_PAYLOAD) continue;
        out.Put(" ");
        out.Number(static_cast<int>(m_dwCoders[i]));
        eventListed = eventListed || m_dwCoders[i] == m_byRFC2833PayloadType;
    }
    // The telephone-event type follows the entries unless it is one of them already (as in a
    // received description written again): a media line lists each payload type once.
    if (m_byRFC2833PayloadType != NO_TELEPHONE_EVENT && !eventListed) {
        out.Put(" ");
        out.Number(m_byRFC2833PayloadType);
    }
    out.Put("\r\n");

    if (srtp && m_dwCryptoCount > 0 && m_Crypto) {
        DWORD crypto = m_dwCryptoCount > MAX_CRYPTO ? static_cast<DWORD>(MAX_CRYPTO) : m_dwCryptoCount;
        for (DWORD i = 0; i < crypto; ++i) {
            const SIPSDPCrypto& c = m_Crypto[i];
            out.Put("a=crypto:");
            out.Number(c.m_nTag);
            out.Put(SuiteName(c.m_nSuite));
            DWORD keys = c.m_dwKeyParamsCount > SIPSDPCrypto::MAX_KEY_PARAMS
                             ? static_cast<DWORD>(SIPSDPCrypto::MAX_KEY_PARAMS)
                             : c.m_dwKeyParamsCount;
            for (DWORD k = 0; k < keys; ++k) {
                const SIPSDPKeyParams& kp = c.m_KeyParams[k];
                if (k > 0) out.Put("; ");
                out.Put(" inline:");
                out.Put(kp.m_strKey);
                if (kp.m_strLifetime.GetLength() > 0) {
                    out.Put("|");
                    out.Put(kp.m_strLifetime);
                }
                if (kp.m_strMKI.GetLength() > 0) {
                    out.Put("|");
                    out.Put(kp.m_strMKI);
                }
                if (kp.m_strSessionParams.GetLength() > 0) {
                    out.Put(" ");
                    out.Put(kp.m_strSessionParams);
                }
            }
            out.Put("\r\n");
        }
    }

    for (DWORD i = 0; i < count; ++i) {
        switch (m_dwCoders[i]) {
        case 0: out.Line("a=rtpmap:0 PCMU/8000"); break;
        case 4: out.Line("a=rtpmap:4 G723/8000"); break;
        case 8: out.Line("a=rtpmap:8 PCMA/8000"); break;
        case 9: out.Line("a=rtpmap:9 G722/8000"); break;
        case 18:
            out.Line("a=rtpmap:18 G729/8000");
            out.Line(m_bAnnexB ? "a=fmtp:18 annexb=yes" : "a=fmtp:18 annexb=no");
            break;
        default: break;
        }
    }

    if (m_byRFC2833PayloadType != NO_TELEPHONE_EVENT) {
        out.Put("a=rtpmap:");
        out.Number(m_byRFC2833PayloadType);
        out.Line(" telephone-event/8000");
        out.Put("a=fmtp:");
        out.Number(m_byRFC2833PayloadType);
        out.Line(" 0-15");
    }

    out.Line("a=ptime:20");

    switch (m_nDirection) {
    case DIR_SENDRECV: out.Line("a=sendrecv"); break;
    case DIR_SENDONLY: out.Line("a=sendonly"); break;
    case DIR_RECVONLY: out.Line("a=recvonly"); break;
    case DIR_INACTIVE: out.Line("a=inactive"); break;
    default: break;
    }
    return out.Whole();
}

// ---------------------------------------------------------------------------------------------
// Reading. The text is read through views; only what a field keeps becomes a string.
// A "word" is the text up to the first space, the rest going on after that one space; taking
// a word fails when no space follows it (the word is then the whole rest).

namespace {

using View = std::string_view;

bool Word(View& text, View& word) {
    size_t p = text.find(' ');
    if (p == View::npos) {
        word = text;
        text = View();
        return false;
    }
    word = text.substr(0, p);
    text.remove_prefix(p + 1);
    return true;
}

View TrimLeft(View v) {
    size_t i = 0;
    while (i < v.size() && eString::IsSpace(v[i])) ++i;
    return v.substr(i);
}

View TrimRight(View v) {
    size_t n = v.size();
    while (n > 0 && eString::IsSpace(v[n - 1])) --n;
    return v.substr(0, n);
}

View Trim(View v) { return TrimRight(TrimLeft(v)); }

eString Make(View v) { return v.empty() ? eString("") : eString(v.data(), v.data() + v.size()); }

// Decimal conversion as eString::ToInt reads it: leading white space, one sign, the digits up
// to the first other character, 0 without digits, clamped to the 32-bit range.
int ToInt(View v) {
    size_t i = 0;
    while (i < v.size() && eString::IsSpace(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    long long n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        n = n * 10 + (v[i++] - '0');
        if (n > 2147483648LL) break;
    }
    if (negative) n = -n;
    if (n > 2147483647LL) return 2147483647;
    if (n < -2147483647LL - 1) return -2147483647 - 1;
    return static_cast<int>(n);
}

// The same as a 32-bit unsigned value (session id and version may use all 32 bits).
DWORD ToUnsigned(View v) {
    size_t i = 0;
    while (i < v.size() && eString::IsSpace(v[i])) ++i;
    if (i < v.size() && v[i] == '+') ++i;
    unsigned long long n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        n = n * 10 + static_cast<unsigned>(v[i++] - '0');
        if (n > 0xFFFFFFFFULL) return 0xFFFFFFFFUL;
    }
    return static_cast<DWORD>(n);
}

bool EqualsNoCase(View a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool StartsWith(View v, View prefix) { return v.substr(0, prefix.size()) == prefix; }

}  // namespace

int SIPSDP::ParseLine(eString& line) { return ParseLine(static_cast<const char*>(line)); }

int SIPSDP::ParseLine(const char* text) {
    if (!text) text = "";
    // A description has no folded lines: a line holding a line break is malformed (its value
    // could not be written back as one line). One scan finds the end of the line or its first
    // break (the library's find_first_of would search the set once for every character).
    const size_t length = std::strcspn(text, "\r\n");
    if (text[length] != '\0') return 1;
    View line(text, length);
    if (line.empty()) return 2;
    if (line.size() < 2 || line[1] != '=') return 1;
    View value = TrimLeft(line.substr(2));
    switch (line[0]) {
    case 'v': return value == "0" ? 0 : 1;
    case 'o': return ParseOrigin(value);
    case 's': m_strSessionName = Make(value); return 0;
    case 'c': return ParseConnection(value);
    case 'm': return ParseMedia(value);
    case 'a': ParseAttribute(value); return 0;  // a malformed attribute never fails the description
    default: return 0;                          // time, bandwidth, information and every other line are passed over
    }
}

int SIPSDP::ParseOrigin(View value) {
    View word;
    bool more = Word(value, word);
    m_strOwnerUser = Make(word);
    if (!more) return 1;
    more = Word(value, word);
    m_dwOwnerSessionID = ToUnsigned(word);
    if (!more) return 1;
    more = Word(value, word);
    m_dwOwnerVersion = ToUnsigned(word);
    if (!more) return 1;
    if (!Word(value, word) || word != "IN") return 1;
    if (!Word(value, word) || word != "IP4") return 1;
    m_strOwnerAddress = Make(Trim(value));
    return 0;
}

int SIPSDP::ParseConnection(View value) {
    View word;
    if (!Word(value, word) || word != "IN") return 1;
    if (!Word(value, word) || word != "IP4") return 1;
    size_t slash = value.find('/');
    if (slash == View::npos) {
        m_strConnectionAddress = Make(Trim(value));
        m_dwConnectionCount = 1;
        return 0;
    }
    m_strConnectionAddress = Make(Trim(value.substr(0, slash)));
    View rest = value.substr(slash + 1);
    size_t second = rest.find('/');
    // TTL and count are unsigned numbers (a sign reads as no number).
    if (second != View::npos) {
        m_dwConnectionTTL = ToUnsigned(rest.substr(0, second));
        m_dwConnectionCount = ToUnsigned(rest.substr(second + 1));
    } else {
        m_dwConnectionTTL = ToUnsigned(rest);
        m_dwConnectionCount = 1;
    }
    return 0;
}

int SIPSDP::ParseMedia(View value) {
    View word;
    bool more = Word(value, word);
    m_strMediaType = Make(word);
    if (!more) return 1;
    if (word == "audio") {
        if (!Word(value, word)) return 1;
        size_t slash = word.find('/');
        // A port that is not a 16-bit number makes the stream unusable: it reads as a refused
        // stream (port 0) without payload types, never as a wrapped port.
        WORD port = 0;
        const bool usable = siptext::ToPort(word.substr(0, slash), port);
        m_wAudioPort = usable ? port : 0;
        if (slash != View::npos)
            m_dwPortCount = usable ? ToUnsigned(word.substr(slash + 1)) : 0;
        else
            m_dwPortCount = usable ? 1 : 0;
        more = Word(value, word);
        m_strTransport = Make(word);
        if (!more) return 1;
        if (word == "RTP/SAVP")
            SetSRTP();
        else if (word != "RTP/AVP")
            return 1;
        while (usable && m_dwCoderCount < MAX_CODERS) {
            more = Word(value, word);
            AppendCoder(static_cast<BYTE>(ToInt(word)));
            if (!more) break;
        }
        return 0;
    }
    if (word == "image") {
        if (!Word(value, word)) return 1;
        WORD port = 0;
        // A refused stream, or a port that is not a 16-bit number: passed over.
        if (!siptext::ToPort(word.substr(0, word.find('/')), port) || port == 0) return 0;
        if (!Word(value, word)) return 1;
        if (word == "tcp") return 0;
        if (word == "udptl" && value == "t38") {
            m_wT38Port = port;
            m_bT38 = 1;
            // With ten audio entries already in use there is no room for the T.38 marker;
            // the stream stays known by its port and flag.
            AppendCoder(T38_PAYLOAD);
            return 0;
        }
        return 1;
    }
    return 0;  // other media types (and their attributes) are passed over
}

int SIPSDP::ParseAttribute(View value) {
    if (m_strMediaType != "audio" && m_strMediaType != "image") return 0;
    value = Trim(value);
    if (StartsWith(value, "rtpmap:")) {
        View rest = TrimLeft(value.substr(7));
        size_t space = rest.find(' ');
        if (space == View::npos) return 0;
        if (Trim(rest.substr(space + 1)) != "telephone-event/8000") return 0;
        int pt = ToInt(rest.substr(0, space));
        if (pt > 127 || pt < 96) pt = DEFAULT_TELEPHONE_EVENT;
        m_byRFC2833PayloadType = static_cast<BYTE>(pt);
        m_bTelephoneEvent = 1;
        return 0;
    }
    if (StartsWith(value, "crypto:")) return ParseCrypto(value.substr(7));
    if (EqualsNoCase(value, "sendrecv"))
        m_nDirection = DIR_SENDRECV;
    else if (EqualsNoCase(value, "sendonly"))
        m_nDirection = DIR_SENDONLY;
    else if (EqualsNoCase(value, "recvonly"))
        m_nDirection = DIR_RECVONLY;
    else if (EqualsNoCase(value, "inactive"))
        m_nDirection = DIR_INACTIVE;
    return 0;
}

int SIPSDP::ParseCrypto(View value) {
    if (m_dwCryptoCount >= MAX_CRYPTO) return 0;
    SIPSDPCrypto& c = NextCrypto();

    View word;
    value = TrimLeft(value);
    if (!Word(value, word)) return 1;
    c.m_nTag = ToInt(word);
    value = TrimLeft(value);
    if (!Word(value, word)) return 1;
    if (EqualsNoCase(word, "AES_CM_128_HMAC_SHA1_80"))
        c.m_nSuite = 80;
    else if (EqualsNoCase(word, "AES_CM_128_HMAC_SHA1_32"))
        c.m_nSuite = 32;
    else if (EqualsNoCase(word, "F8_128_HMAC_SHA1_80"))
        c.m_nSuite = 1;
    else
        return 1;

    static const size_t kKeyLength = 40;
    value = TrimLeft(value);
    while (c.m_dwKeyParamsCount < SIPSDPCrypto::MAX_KEY_PARAMS && !value.empty()) {
        if (!StartsWith(value, "inline:")) return 1;
        if (value.size() - 7 < kKeyLength) return 1;
        // The key and salt are base64: anything else is no key (and a blank inside one would
        // not survive being written and read again).
        for (const char k : value.substr(7, kKeyLength)) {
            const bool base64 = (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9') ||
                                k == '+' || k == '/' || k == '=';
            if (!base64) return 1;
        }
        SIPSDPKeyParams& kp = c.m_KeyParams[c.m_dwKeyParamsCount];
        kp.Clear();
        kp.m_strKey = Make(value.substr(7, kKeyLength));
        // Lifetime, MKI and session parameters of a received key are not kept.
        View rest = value.substr(7 + kKeyLength);
        size_t semicolon = rest.find(';');
        value = semicolon == View::npos ? View() : TrimLeft(rest.substr(semicolon + 1));
        ++c.m_dwKeyParamsCount;
    }
    ++m_dwCryptoCount;
    return 0;
}

// ---------------------------------------------------------------------------------------------

int operator==(const SIPSDP& a, const SIPSDP& b) {
    if (a.m_strSessionName != b.m_strSessionName || a.m_strOwnerUser != b.m_strOwnerUser ||
        a.m_strOwnerAddress != b.m_strOwnerAddress || a.m_strConnectionAddress != b.m_strConnectionAddress ||
        a.m_dwConnectionTTL != b.m_dwConnectionTTL || a.m_dwConnectionCount != b.m_dwConnectionCount ||
        a.m_strMediaType != b.m_strMediaType || a.m_wAudioPort != b.m_wAudioPort || a.m_wT38Port != b.m_wT38Port ||
        a.m_dwPortCount != b.m_dwPortCount || a.m_strTransport != b.m_strTransport ||
        a.m_dwCoderCount != b.m_dwCoderCount || a.m_byRFC2833PayloadType != b.m_byRFC2833PayloadType ||
        a.m_nDirection != b.m_nDirection)
        return 0;
    DWORD count = a.m_dwCoderCount > SIPSDP::MAX_CODERS ? static_cast<DWORD>(SIPSDP::MAX_CODERS) : a.m_dwCoderCount;
    for (DWORD i = 0; i < count; ++i)
        if (a.m_dwCoders[i] != b.m_dwCoders[i]) return 0;
    return 1;
}
