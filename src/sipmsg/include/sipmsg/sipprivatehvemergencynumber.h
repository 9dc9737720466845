// P-HV-Emergency-Number: an emergency number carried with the call.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVEmergencyNumber : public SIPHeader {
public:
    SIPPrivateHVEmergencyNumber() = default;
    SIPPrivateHVEmergencyNumber(const SIPPrivateHVEmergencyNumber& other) = default;
    SIPPrivateHVEmergencyNumber& operator=(const SIPPrivateHVEmergencyNumber& other) = default;
    ~SIPPrivateHVEmergencyNumber() override = default;

    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    void SetValue(const char* value) { m_strValue = value; }

    eString m_strValue;
};
