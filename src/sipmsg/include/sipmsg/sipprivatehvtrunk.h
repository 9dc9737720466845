// P-HV-Trunk: the name of the trunk the call belongs to.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVTrunk : public SIPHeader {
public:
    SIPPrivateHVTrunk() = default;
    SIPPrivateHVTrunk(const SIPPrivateHVTrunk& other) = default;
    SIPPrivateHVTrunk& operator=(const SIPPrivateHVTrunk& other) = default;
    ~SIPPrivateHVTrunk() override = default;

    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    void SetValue(const char* value) { m_strValue = value; }
    const char* GetValue() const { return m_strValue; }

    eString m_strValue;
};
