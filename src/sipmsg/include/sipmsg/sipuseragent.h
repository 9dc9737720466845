// The User-Agent header: one text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPUserAgent : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0: the value without its leading blanks becomes the text.
    int Parse(eString& value) override;

    const char* GetValue() const { return m_strValue; }
    void SetValue(const char* value) { m_strValue = value; }

    eString m_strValue;
};
