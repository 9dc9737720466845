// The Device-ID header: one text.
#pragma once

#include "sipmsg/siptextheader.h"

class SIPDeviceID : public SIPTextHeader {
public:
    SIPDeviceID() : SIPTextHeader("Device-ID") {}
};
