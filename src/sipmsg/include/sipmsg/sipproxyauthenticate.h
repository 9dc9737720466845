// Proxy-Authenticate: the Digest challenge a proxy sends with a 407 answer.
#pragma once

#include "sipmsg/csipchallenge.h"

class SIPProxyAuthenticate : public CSIPChallenge {
public:
    SIPProxyAuthenticate() : CSIPChallenge("Proxy-Authenticate") {}
};
