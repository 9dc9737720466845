// Refer-To: the target of a REFER, possibly carrying a Replaces value in its URI.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipnameaddrheader.h"
#include "sipmsg/sipreplaces.h"

class SIPReferTo : public SIPNameAddrHeader {
public:
    // Display name, URI and flags back to their defaults; m_Replaces is kept.
    void Clear();
    // The name-address and the header parameters; the Replaces value goes out only inside
    // the URI, as received.
    void Print(char** cursor, unsigned* remaining) override;
    // 1 for a malformed display name, address or URI. A missing or malformed Replaces value
    // inside the URI is not an error.
    int Parse(eString& value) override;
    // Looks for a URI header, then a URI parameter, named exactly "Replaces", and parses its
    // unescaped value into m_Replaces. 1 when there is none.
    int ParseReplaces();

    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetHost() const { return m_URL.GetHost(); }
    WORD GetPort() const { return m_URL.GetPort(); }
    const char* GetUserParam() const { return m_URL.GetUserParam(); }
    SIPReplaces* GetReplaces() { return &m_Replaces; }

    SIPReplaces m_Replaces;
};
