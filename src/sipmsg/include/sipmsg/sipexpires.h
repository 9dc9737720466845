// The Expires header; -1 means absent. A value that is not a number (a date) is kept as text,
// with the number 999999.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPExpires : public SIPHeader {
public:
    explicit SIPExpires(int value = -1) : m_nValue(value) {}

    // The text when there is one, else the number.
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0.
    int Parse(eString& value) override;

    int GetValue() const { return m_nValue; }
    void SetValue(int value) { m_nValue = value; }

    int m_nValue;
    eString m_strValue;
};
