// Quintum: a vendor header carrying one text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPQuintum : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    void SetValue(const char* value) { m_strValue = value; }

    eString m_strValue;
};
