// Referred-By: the party that sent a REFER.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPReferredBy : public SIPHeader {
public:
    SIPReferredBy();
    SIPReferredBy(const SIPReferredBy& other);
    SIPReferredBy& operator=(const SIPReferredBy& other);
    ~SIPReferredBy() override;

    void Print(char** cursor, unsigned* remaining) override;
    // 1 for a malformed display name, address or URI.
    int Parse(eString& value) override;

    const char* GetHost() const { return m_URL.GetHost(); }

    eString m_strDisplayName;
    SIPURL m_URL;
    eStringList m_Params;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;
};
