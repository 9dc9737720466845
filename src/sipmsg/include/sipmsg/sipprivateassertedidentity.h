// P-Asserted-Identity: the identity a trusted network asserts for the caller.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPPrivateAssertedIdentity : public SIPHeader {
public:
    SIPPrivateAssertedIdentity();
    SIPPrivateAssertedIdentity(const SIPPrivateAssertedIdentity& other);
    SIPPrivateAssertedIdentity& operator=(const SIPPrivateAssertedIdentity& other);
    ~SIPPrivateAssertedIdentity() override;

    // Fields back to their initial values; the present flag is kept.
    void Clear();
    void Print(char** cursor, unsigned* remaining) override;
    // Reads the first identity and its ';' parameters; a second comma-separated identity is
    // not read. 1 for a malformed display name, address or URI.
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    void SetDisplayName(const char* name) { m_strDisplayName = name; }
    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetDisplayName() const { return m_strDisplayName; }

    eString m_strDisplayName;
    SIPURL m_URL;
    eStringList m_Params;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;
};
