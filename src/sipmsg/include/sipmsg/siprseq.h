// RSeq: the sequence number of a reliable provisional response.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPRSeq : public SIPHeader {
public:
    explicit SIPRSeq(int value = 0) : m_nValue(value) {}

    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;  // the number of the trimmed value; always 0

    int GetValue() const { return m_nValue; }

    int m_nValue;
};
