// The media description of one side of a call: where its RTP goes, the coders offered or chosen,
// the T.38 port, the stream's packet format and the RFC 2833 telephone events.
#pragma once

#include "platform/wintypes.h"

class RTPInfo {
public:
    static constexpr DWORD kMaxCoders = 10;
    static constexpr BYTE kDefaultRFC2833PayloadType = 101;
    static constexpr BYTE kNoRFC2833PayloadType = 253;  // no telephone events in a built SDP body

    // With no arguments: the empty form (no address, port 0, no coders, T.38 port 0, payload
    // type 101, RTP type 0, telephone events offered, single-coder off).
    // The address keeps at most 15 characters (NULL gives none); a count above 10 keeps the first
    // ten coders; NULL coders give no coders whatever the count.
    explicit RTPInfo(const char* address = nullptr, WORD rtpPort = 0, const DWORD* coders = nullptr, DWORD count = 0,
                     WORD t38Port = 0, BYTE rfc2833PayloadType = kDefaultRFC2833PayloadType, DWORD rtpType = 0,
                     DWORD telephoneEvent = 1, DWORD singleCoder = 0);
    RTPInfo(const RTPInfo&) = default;
    RTPInfo& operator=(const RTPInfo&) = default;  // every field, all ten coder slots
    virtual ~RTPInfo() = default;

    // Back to the empty form; the coder slots keep their values (they mean nothing at count 0).
    void Reset();

    char m_szIPAddress[16] = {};        // dotted IPv4 text, NUL-terminated; empty for none
    WORD m_wRTPPort = 0;                // 0 for none
    DWORD m_dwCoders[kMaxCoders] = {};  // payload types in order; the first m_dwCoderCount count
    DWORD m_dwCoderCount = 0;           // 0 to 10
    WORD m_wT38Port = 0;                // UDPTL port; 0 for none
    BYTE m_byRFC2833PayloadType = kDefaultRFC2833PayloadType;
    DWORD m_dwRTPType = 0;         // 0 plain RTP, 4 XRTP, 5 and 7 the aggregated formats
    DWORD m_dwTelephoneEvent = 1;  // telephone events offered
    DWORD m_dwSingleCoder = 0;     // a built SDP body lists the first coder alone
};
