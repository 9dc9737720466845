// P-Asserted-Identity: the identity a trusted network asserts for the caller.
#pragma once

#include "sipmsg/csipidentityheader.h"

class SIPPrivateAssertedIdentity : public CSIPIdentityHeader {
public:
    SIPPrivateAssertedIdentity() : CSIPIdentityHeader("P-Asserted-Identity") {}

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    void SetDisplayName(const char* name) { m_strDisplayName = name; }
};
