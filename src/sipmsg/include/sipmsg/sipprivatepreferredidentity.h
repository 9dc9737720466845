// P-Preferred-Identity: the identity a caller asks a trusted network to assert.
#pragma once

#include "sipmsg/csipidentityheader.h"

class SIPPrivatePreferredIdentity : public CSIPIdentityHeader {
public:
    SIPPrivatePreferredIdentity() : CSIPIdentityHeader("P-Preferred-Identity") {}
};
