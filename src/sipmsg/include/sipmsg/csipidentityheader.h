// Common part of the private identity headers (P-Asserted-Identity, P-Preferred-Identity): a
// name-address with ';' parameters; the two differ only in the header name they print.
#pragma once

#include "sipmsg/sipnameaddrheader.h"

class CSIPIdentityHeader : public SIPNameAddrHeader {
public:
    // Fields back to their initial values; the present flag is kept.
    void Clear();
    void Print(char** cursor, unsigned* remaining) override;
    // Reads the first identity and its ';' parameters; a second comma-separated identity is
    // not read. 1 for a malformed display name, address or URI.
    int Parse(eString& value) override;

    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetDisplayName() const { return m_strDisplayName; }
    // The identity's URI itself: a change made through it is what the header prints.
    SIPURL& GetURL() { return m_URL; }
    const SIPURL& GetURL() const { return m_URL; }

protected:
    explicit CSIPIdentityHeader(const char* headerName) : m_pszHeaderName(headerName) {}
    // Copies between two headers of the same name only.
    CSIPIdentityHeader(const CSIPIdentityHeader&) = default;
    CSIPIdentityHeader& operator=(const CSIPIdentityHeader&) = default;

private:
    const char* m_pszHeaderName;
};
