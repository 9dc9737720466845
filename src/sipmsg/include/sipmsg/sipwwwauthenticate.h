// WWW-Authenticate: the Digest challenge a server sends with a 401 answer.
#pragma once

#include "sipmsg/csipchallenge.h"

class SIPWWWAuthenticate : public CSIPChallenge {
public:
    SIPWWWAuthenticate() : CSIPChallenge("WWW-Authenticate") {}
};
