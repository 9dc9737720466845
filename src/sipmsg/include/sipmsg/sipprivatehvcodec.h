// P-HV-Codec: the coders the caller asks for, by name, separated by ','.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVCodec : public SIPHeader {
public:
    SIPPrivateHVCodec() = default;
    SIPPrivateHVCodec(const SIPPrivateHVCodec& other) = default;
    SIPPrivateHVCodec& operator=(const SIPPrivateHVCodec& other) = default;
    ~SIPPrivateHVCodec() override = default;

    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    const char* GetValue() const { return m_strValue; }

    eString m_strValue;
};
