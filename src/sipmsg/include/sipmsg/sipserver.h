// The Server header: one text.
#pragma once

#include "sipmsg/sipproductheader.h"

class SIPServer : public SIPProductHeader {
public:
    SIPServer() : SIPProductHeader("Server") {}
};
