// Proxy-Require: option tags the proxies must support. The value is written even when empty.
#pragma once

#include "sipmsg/sipoptiontagheader.h"

class SIPProxyRequire : public SIPOptionTagHeader {
public:
    SIPProxyRequire() : SIPOptionTagHeader("Proxy-Require", "") {}
};
