// The User-Agent header: one text.
#pragma once

#include "sipmsg/sipproductheader.h"

class SIPUserAgent : public SIPProductHeader {
public:
    SIPUserAgent() : SIPProductHeader("User-Agent") {}
};
