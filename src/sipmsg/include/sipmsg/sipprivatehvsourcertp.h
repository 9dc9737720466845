// P-HV-Source-RTP: a decimal index into the gateway's RTP source addresses.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVSourceRTP : public SIPHeader {
public:
    SIPPrivateHVSourceRTP() = default;
    SIPPrivateHVSourceRTP(const SIPPrivateHVSourceRTP& other) = default;
    SIPPrivateHVSourceRTP& operator=(const SIPPrivateHVSourceRTP& other) = default;
    ~SIPPrivateHVSourceRTP() override = default;

    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    void SetValue(const char* value) { m_strValue = value; }
    const char* GetValue() const { return m_strValue; }

    eString m_strValue;
};
