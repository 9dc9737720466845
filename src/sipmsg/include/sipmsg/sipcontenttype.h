// The Content-Type header: a type code for the media types the system handles, and the text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

enum SIPContentTypeCode {
    SIP_CONTENT_OTHER = 0,
    SIP_CONTENT_SDP = 1,         // application/sdp
    SIP_CONTENT_TEXT_PLAIN = 2,  // text/plain
    SIP_CONTENT_SIPFRAG = 3,     // message/sipfrag
    SIP_CONTENT_DTMF = 4,        // application/dtmf
    SIP_CONTENT_DTMF_RELAY = 5,  // application/dtmf-relay
    SIP_CONTENT_SIPURA = 6,      // application/x-sipura
};

class SIPContentType : public SIPHeader {
public:
    // The media type of codes 1..6, else the text.
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0. application/sdp matches in any case, the other types exactly; a type with
    // parameters gets code 0.
    int Parse(eString& value) override;

    int GetType() const { return m_nType; }
    void SetType(int type) { m_nType = type; }
    const char* GetText() const { return m_strValue; }
    void SetText(const char* text) { m_strValue = text; }

    int m_nType = 0;
    eString m_strValue;
};
