// The Call-ID header: one text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPCallID : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0: the value without its leading blanks becomes the text.
    int Parse(eString& value) override;

    const char* GetValue() const { return m_strValue; }
    // The value becomes id "@" host, or id alone when host is NULL (a NULL id counts as empty).
    void Set(const char* id, const char* host);

    eString m_strValue;
};
