// Timestamp: the sender's time stamp and, in an answer, the delay, both kept as text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPTimestamp : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // The value before the first blank and the trimmed rest as the delay; a value without a
    // blank keeps the delay held before. Always 0.
    int Parse(eString& value) override;

    const char* GetValue() const { return m_strValue; }
    void SetValue(const char* value) { m_strValue = value; }

    eString m_strValue;
    eString m_strDelay;
};
