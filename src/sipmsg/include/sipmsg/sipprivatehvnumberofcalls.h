// P-HV-Number-Of-Calls: "calls / lines", the lines in use and the lines of the sender.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVNumberOfCalls : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // nothing while the lines are 0
    // Two numbers around a '/'; without a '/' both keep their values. Always 0.
    int Parse(eString& value) override;

    void SetCalls(int calls) { m_nCalls = calls; }
    void SetLines(int lines) { m_nLines = lines; }

    int m_nCalls = 0;
    int m_nLines = 0;
};
