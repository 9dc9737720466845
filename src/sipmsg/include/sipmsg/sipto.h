// The To header.
#pragma once

#include "sipmsg/sipaddressheader.h"

class SIPFrom;

class SIPTo : public SIPAddressHeader {
public:
    SIPTo() : SIPAddressHeader("To") {}
    // Display name, URI, tag, parameters and flags of a From; the present flag stays.
    SIPTo& operator=(const SIPFrom& other);

    void SetTgrp(const char* tgrp) { m_URL.SetTgrp(tgrp); }

    friend BOOL operator==(const SIPTo& a, const SIPTo& b) { return a.SameAddress(b); }
    friend BOOL operator!=(const SIPTo& a, const SIPTo& b) { return !a.SameAddress(b); }
};
