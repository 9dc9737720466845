// P-HV-Max-Sim-Calls: a limit of simultaneous calls.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVMaxSimCalls : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // nothing while the value is -1
    int Parse(eString& value) override;                       // the decimal value (0 for text that is no number)

    int GetValue() const { return m_nValue; }

    int m_nValue = -1;  // -1: not set
};
