// Referred-By: the party that sent a REFER.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipnameaddrheader.h"

class SIPReferredBy : public SIPNameAddrHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // 1 for a malformed display name, address or URI.
    int Parse(eString& value) override;

    const char* GetHost() const { return m_URL.GetHost(); }
};
