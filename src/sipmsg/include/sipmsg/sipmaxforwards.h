// The Max-Forwards header; -1 means not set.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPMaxForwards : public SIPHeader {
public:
    explicit SIPMaxForwards(int value = -1) : m_nValue(value) {}

    void Print(char** cursor, unsigned* remaining) override;
    // Always 0; text without digits reads as 0.
    int Parse(eString& value) override;

    int GetValue() const { return m_nValue; }
    void SetValue(int value) { m_nValue = value; }

    int m_nValue;
};
