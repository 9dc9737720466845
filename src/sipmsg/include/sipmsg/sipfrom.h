// The From header.
#pragma once

#include "sipmsg/sipaddressheader.h"

class SIPTo;

class SIPFrom : public SIPAddressHeader {
public:
    SIPFrom() : SIPAddressHeader("From") {}
    // Display name, URI, tag, parameters and flags of a To; the present flag stays.
    SIPFrom& operator=(const SIPTo& other);

    void SetIsupOli(int oli) { m_URL.SetIsupOli(oli); }
    int GetIsupOli() const { return m_URL.GetIsupOli(); }

    friend BOOL operator==(const SIPFrom& a, const SIPFrom& b) { return a.SameAddress(b); }
    friend BOOL operator!=(const SIPFrom& a, const SIPFrom& b) { return !a.SameAddress(b); }
};
