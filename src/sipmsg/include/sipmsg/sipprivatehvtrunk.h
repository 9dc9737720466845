// P-HV-Trunk: the name of the trunk the call belongs to.
#pragma once

#include "sipmsg/sipprivatehvtextheader.h"

class SIPPrivateHVTrunk : public SIPPrivateHVTextHeader {
public:
    SIPPrivateHVTrunk() : SIPPrivateHVTextHeader("P-HV-Trunk") {}
};
