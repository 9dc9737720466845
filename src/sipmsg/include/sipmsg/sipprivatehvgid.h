// P-HV-GID: a group identifier kept by the dialog.
#pragma once

#include "sipmsg/sipprivatehvtextheader.h"

class SIPPrivateHVGID : public SIPPrivateHVTextHeader {
public:
    SIPPrivateHVGID() : SIPPrivateHVTextHeader("P-HV-GID") {}
};
