// The Call-ID header: one text.
#pragma once

#include "sipmsg/siptextheader.h"

class SIPCallID : public SIPTextHeader {
public:
    SIPCallID() : SIPTextHeader("Call-ID") {}

    // The value becomes id "@" host, or id alone when host is NULL (a NULL id counts as empty).
    void Set(const char* id, const char* host);
};
