// The common part of the From and To headers: display name, URI, tag and other header
// parameters, with the two format flags that make a parsed value print back in its own form.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPAddressHeader : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;

    // Display name and tag emptied, the URI cleared, parameters emptied, both flags 1; the
    // present flag is kept.
    void Clear();

    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetHost() const { return m_URL.GetHost(); }
    WORD GetPort() const { return m_URL.GetPort(); }
    const char* GetTag() const { return m_strTag; }
    const char* GetUserParam() const { return m_URL.GetUserParam(); }
    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    void SetTag(const char* tag) { m_strTag = tag; }

    eString m_strDisplayName;
    SIPURL m_URL;
    eString m_strTag;
    eStringList m_Params;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;

protected:
    explicit SIPAddressHeader(const char* name) : m_pszName(name) {}
    // Copies between two From or two To values only; the twins assign through AssignAddress.
    SIPAddressHeader(const SIPAddressHeader&) = default;
    SIPAddressHeader& operator=(const SIPAddressHeader&) = default;
    SIPAddressHeader(SIPAddressHeader&&) = default;
    SIPAddressHeader& operator=(SIPAddressHeader&&) = default;
    // Every field but the present flag and the header name.
    void AssignAddress(const SIPAddressHeader& other);
    // Same user and host (exact), same port, and the same tag when both have one.
    BOOL SameAddress(const SIPAddressHeader& other) const;

private:
    const char* m_pszName;
};
