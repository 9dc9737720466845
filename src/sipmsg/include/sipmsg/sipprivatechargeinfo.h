// P-Charge-Info: the party a call is charged to; its URI's user is the charge number.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipnameaddrheader.h"

class SIPPrivateChargeInfo : public SIPNameAddrHeader, public SIPListLinks<SIPPrivateChargeInfo> {
public:
    // Both format flags start at 0: a built header prints its URI bare.
    SIPPrivateChargeInfo() : SIPNameAddrHeader(0, 0) {}

    // Every field back to its initial value (the flags to 0); the present flag stays.
    void Clear() { AssignValue(*this, SIPPrivateChargeInfo()); }
    // Writes nothing at all when the URI has no user.
    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    const char* GetUser() const { return m_URL.GetUser(); }
};
