// P-Preferred-Identity: the identity a caller asks a trusted network to assert.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPPrivatePreferredIdentity : public SIPHeader {
public:
    SIPPrivatePreferredIdentity();
    SIPPrivatePreferredIdentity(const SIPPrivatePreferredIdentity& other);
    SIPPrivatePreferredIdentity& operator=(const SIPPrivatePreferredIdentity& other);
    ~SIPPrivatePreferredIdentity() override;

    // Fields back to their initial values; the present flag is kept.
    void Clear();
    void Print(char** cursor, unsigned* remaining) override;
    // Reads the first identity and its ';' parameters; a second comma-separated identity is
    // not read. 1 for a malformed display name, address or URI.
    int Parse(eString& value) override;

    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetDisplayName() const { return m_strDisplayName; }

    eString m_strDisplayName;
    SIPURL m_URL;
    eStringList m_Params;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;
};
