// The common part of the headers whose value is one text kept as received: Call-ID, Device-ID,
// Server and User-Agent. They differ only in the header name they print.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPTextHeader : public SIPHeader {
public:
    // The name, ": " and the text, even when it is empty.
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0: the value without its leading blanks becomes the text.
    int Parse(eString& value) override;

    const char* GetValue() const { return m_strValue; }
    void SetValue(const char* value) { m_strValue = value; }

    eString m_strValue;

protected:
    explicit SIPTextHeader(const char* headerName) : m_pszHeaderName(headerName) {}
    // Copies between two headers of the same name only.
    SIPTextHeader(const SIPTextHeader&) = default;
    SIPTextHeader& operator=(const SIPTextHeader&) = default;
    SIPTextHeader(SIPTextHeader&&) = default;
    SIPTextHeader& operator=(SIPTextHeader&&) = default;

private:
    const char* m_pszHeaderName;
};
