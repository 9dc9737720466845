// Authorization: the Digest credentials a client sends again after a 401 challenge.
#pragma once

#include "sipmsg/csipcredentials.h"

class SIPAuthorization : public CSIPCredentials {
public:
    SIPAuthorization() : CSIPCredentials("Authorization") {}
};
