// P-HV-Emergency-Number: an emergency number carried with the call.
#pragma once

#include "sipmsg/sipprivatehvtextheader.h"

class SIPPrivateHVEmergencyNumber : public SIPPrivateHVTextHeader {
public:
    SIPPrivateHVEmergencyNumber() : SIPPrivateHVTextHeader("P-HV-Emergency-Number") {}
};
