// Require: option tags the receiver must support. An empty value is written as "100rel".
#pragma once

#include "sipmsg/sipoptiontagheader.h"

class SIPRequire : public SIPOptionTagHeader {
public:
    SIPRequire() : SIPOptionTagHeader("Require", "100rel") {}
};
