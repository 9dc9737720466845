// The common part of the private gateway headers whose value is one text (P-HV-Codec,
// P-HV-Trunk, P-HV-GID, P-HV-Emergency-Number, P-HV-Source-RTP); they differ only in the
// header name they print.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVTextHeader : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // nothing when the value is empty
    int Parse(eString& value) override;                       // the trimmed value; always 0

    void SetValue(const char* value) { m_strValue = value; }
    const char* GetValue() const { return m_strValue; }

    eString m_strValue;

protected:
    explicit SIPPrivateHVTextHeader(const char* headerName) : m_pszHeaderName(headerName) {}
    // Copies between two headers of the same name only.
    SIPPrivateHVTextHeader(const SIPPrivateHVTextHeader&) = default;
    SIPPrivateHVTextHeader& operator=(const SIPPrivateHVTextHeader&) = default;

private:
    const char* m_pszHeaderName;
};
