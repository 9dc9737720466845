// Subscription-State: the state of a subscription, with its reason, expiry and retry time.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPSubscriptionState : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // The state before the first ';', then parameters ("reason", "expires", "retry-after"
    // exactly). Always 0.
    int Parse(eString& value) override;

    const char* GetState() const { return m_strState; }
    void SetState(const char* state) { m_strState = state; }
    void SetReason(const char* reason) { m_strReason = reason; }

    eString m_strState;
    eString m_strReason;
    eString m_strExpires;
    eString m_strRetryAfter;
    eStringList m_Params;
};
