// P-Preferred-Identity: the identity a caller asks a trusted network to assert.
#pragma once

#include "sipmsg/csipidentityheader.h"

class SIPPrivatePreferredIdentity : public CSIPIdentityHeader {
public:
    SIPPrivatePreferredIdentity() : CSIPIdentityHeader("P-Preferred-Identity") {}
    SIPPrivatePreferredIdentity(const SIPPrivatePreferredIdentity& other) = default;
    SIPPrivatePreferredIdentity& operator=(const SIPPrivatePreferredIdentity& other) = default;
    ~SIPPrivatePreferredIdentity() override = default;
};
