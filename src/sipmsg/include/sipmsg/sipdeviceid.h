// The Device-ID header: one text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPDeviceID : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0: the value without its leading blanks becomes the text.
    int Parse(eString& value) override;

    const char* GetValue() const { return m_strValue; }

    eString m_strValue;
};
