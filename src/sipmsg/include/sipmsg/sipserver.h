// The Server header: one text.
#pragma once

#include "sipmsg/siptextheader.h"

class SIPServer : public SIPTextHeader {
public:
    SIPServer() : SIPTextHeader("Server") {}
};
