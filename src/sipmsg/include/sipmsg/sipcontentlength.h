// The Content-Length header.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPContentLength : public SIPHeader {
public:
    explicit SIPContentLength(int length = 0) : m_nLength(length) {}

    void Print(char** cursor, unsigned* remaining) override;
    // Always 0; text without digits reads as 0.
    int Parse(eString& value) override;

    int GetValue() const { return m_nLength; }
    void SetValue(int length) { m_nLength = length; }

    int m_nLength;
};
