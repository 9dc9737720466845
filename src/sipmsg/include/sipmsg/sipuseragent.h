// The User-Agent header: one text.
#pragma once

#include "sipmsg/siptextheader.h"

class SIPUserAgent : public SIPTextHeader {
public:
    SIPUserAgent() : SIPTextHeader("User-Agent") {}
};
