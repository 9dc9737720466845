// P-HV-Source-RTP: a decimal index into the gateway's RTP source addresses.
#pragma once

#include "sipmsg/sipprivatehvtextheader.h"

class SIPPrivateHVSourceRTP : public SIPPrivateHVTextHeader {
public:
    SIPPrivateHVSourceRTP() : SIPPrivateHVTextHeader("P-HV-Source-RTP") {}
};
