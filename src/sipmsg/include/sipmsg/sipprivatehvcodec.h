// P-HV-Codec: the coders the caller asks for, by name, separated by ','.
#pragma once

#include "sipmsg/sipprivatehvtextheader.h"

class SIPPrivateHVCodec : public SIPPrivateHVTextHeader {
public:
    SIPPrivateHVCodec() : SIPPrivateHVTextHeader("P-HV-Codec") {}
};
