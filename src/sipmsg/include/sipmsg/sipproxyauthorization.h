// Proxy-Authorization: the Digest credentials a client sends again after a 407 challenge.
#pragma once

#include "sipmsg/csipcredentials.h"

class SIPProxyAuthorization : public CSIPCredentials {
public:
    SIPProxyAuthorization() : CSIPCredentials("Proxy-Authorization") {}
};
