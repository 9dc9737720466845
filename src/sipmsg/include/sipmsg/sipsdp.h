// Session description carried as the "application/sdp" body of SIP messages: one side's offer
// or answer with the origin, one connection address, one audio stream of up to ten payload
// types, the telephone-event payload type, the media direction, up to three SRTP crypto
// attributes and one T.38 stream over UDPTL. Everything else in a received description is
// passed over.
//
// The SIP call controller reads and writes the fields directly. A description has no lock;
// its owner (a message or a dialog) serialises its use.
#pragma once

#include <memory>
#include <string_view>

#include "platform/wintypes.h"
#include "toolkit/estring.h"

// One key parameter of a crypto attribute. The key is the inline key and salt (40 characters
// when parsed); it is secret material: nothing here writes it anywhere but into the SDP text,
// and the SIP logs mask it.
class SIPSDPKeyParams {
public:
    void Clear() { *this = SIPSDPKeyParams(); }

    eString m_strKey;
    eString m_strLifetime;
    eString m_strMKI;
    eString m_strSessionParams;
};

// One "a=crypto:" attribute.
class SIPSDPCrypto {
public:
    enum { MAX_KEY_PARAMS = 6 };

    // Tag, suite and key count back to 0; the key texts are left as they are.
    void Clear();

    int m_nTag = 0;
    int m_nSuite = 0;  // 1 F8_128_HMAC_SHA1_80, 32 AES_CM_128_HMAC_SHA1_32, 80 AES_CM_128_HMAC_SHA1_80
    DWORD m_dwKeyParamsCount = 0;
    SIPSDPKeyParams m_KeyParams[MAX_KEY_PARAMS];
};

class SIPSDP {
public:
    enum {
        MAX_CODERS = 10,
        MAX_CRYPTO = 3,
        T38_PAYLOAD = 254,         // payload entry that stands for the T.38 stream
        NO_TELEPHONE_EVENT = 253,  // m_byRFC2833PayloadType: telephone events not offered
        DEFAULT_TELEPHONE_EVENT = 101,
    };
    enum { DIR_NONE = 0, DIR_SENDRECV = 1, DIR_SENDONLY = 2, DIR_RECVONLY = 3, DIR_INACTIVE = 4 };

    SIPSDP();
    SIPSDP(const SIPSDP& other);
    virtual ~SIPSDP();
    SIPSDP& operator=(const SIPSDP& other);

    // Back to an empty description: every text empty (the session name too), every number,
    // port, count and flag 0, telephone-event payload type 101. Crypto records are not touched
    // but none is in use afterwards.
    void Reset();
    void ClearCrypto();
    // Offers SRTP: sets m_bSRTP and makes the crypto table when there is none yet.
    void SetSRTP();
    // Offers SRTP and adds one crypto record with a single key; a fourth record is dropped.
    void AddCrypto(int tag, int suite, const char* key);
    // firstOnly: the single first payload type; otherwise up to ten of them, in order.
    void SetCodecs(const DWORD* payloadTypes, unsigned count, BOOL firstOnly);

    // Writes the description as SDP text at the cursor (pieces that do not fit are skipped
    // whole, and the text stays NUL-terminated). An empty origin user becomes "-" and stays so.
    // TRUE when the whole description was written, FALSE when a piece was left out.
    BOOL Encode(char** cursor, unsigned* remaining);

    // Reads one line of a received description: 0 accepted or passed over, 1 malformed,
    // 2 empty line (end of the description). The line itself is not changed.
    int ParseLine(eString& line);
    int ParseLine(const char* line);

    eString m_strSessionName;
    eString m_strOwnerUser;
    DWORD m_dwOwnerSessionID = 0;
    DWORD m_dwOwnerVersion = 0;
    eString m_strOwnerAddress;
    eString m_strConnectionAddress;
    DWORD m_dwConnectionTTL = 0;
    DWORD m_dwConnectionCount = 0;
    eString m_strMediaType;
    WORD m_wAudioPort = 0;
    WORD m_wT38Port = 0;
    DWORD m_dwPortCount = 0;
    eString m_strTransport;
    DWORD m_dwCoderCount = 0;
    BYTE m_byRFC2833PayloadType = DEFAULT_TELEPHONE_EVENT;
    BOOL m_bTelephoneEvent = 0;
    BOOL m_bT38 = 0;
    BOOL m_bLocalTCF = 0;
    BOOL m_bAnnexB = 0;
    int m_nDirection = DIR_NONE;
    DWORD m_dwCoders[MAX_CODERS] = {};
    BOOL m_bSRTP = 0;
    DWORD m_dwCryptoCount = 0;
    // The three crypto records, made when SRTP is first offered or a crypto attribute first
    // read (plain RTP, the common case, pays nothing for them); records beyond m_dwCryptoCount
    // read as cleared. Never NULL while m_bSRTP is set by this class (SetSRTP, AddCrypto, a
    // parsed "RTP/SAVP" line, a copy): code that sets the flag by hand calls SetSRTP instead.
    std::unique_ptr<SIPSDPCrypto[]> m_Crypto;

private:
    SIPSDPCrypto& NextCrypto();
    BOOL EncodeAudio(char** cursor, unsigned* remaining, BOOL srtp);
    void AppendCoder(DWORD payloadType);
    int ParseOrigin(std::string_view value);
    int ParseConnection(std::string_view value);
    int ParseMedia(std::string_view value);
    int ParseAttribute(std::string_view value);
    int ParseCrypto(std::string_view value);
};

// 1 when the descriptions agree in session name, origin user and address, connection address,
// TTL and count, media type, audio and T.38 ports, port count, transport, the payload entries
// in order, telephone-event payload type and direction; session id and version, the flags and
// the crypto attributes take no part.
int operator==(const SIPSDP& a, const SIPSDP& b);
