// The Content-Length header.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPContentLength : public SIPHeader {
public:
    explicit SIPContentLength(int length = 0) : m_nLength(length) {}

    void Print(char** cursor, unsigned* remaining) override;
    // 0 for decimal digits (blanks around them allowed; beyond 32 bits the length clamps to
    // INT_MAX). 1, with the length unchanged, for anything else: no sign, so a length is never
    // stored negative.
    int Parse(eString& value) override;

    int GetValue() const { return m_nLength; }
    void SetValue(int length) { m_nLength = length; }

    int m_nLength;
};
