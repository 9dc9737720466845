// P-HV-GID: a group identifier kept by the dialog.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVGID : public SIPHeader {
public:
    SIPPrivateHVGID() = default;
    SIPPrivateHVGID(const SIPPrivateHVGID& other) = default;
    SIPPrivateHVGID& operator=(const SIPPrivateHVGID& other) = default;
    ~SIPPrivateHVGID() override = default;

    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    void SetValue(const char* value) { m_strValue = value; }
    const char* GetValue() const { return m_strValue; }

    eString m_strValue;
};
