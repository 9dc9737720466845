// P-Charge-Info: the party a call is charged to; its URI's user is the charge number.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPPrivateChargeInfo : public SIPHeader, public SIPListLinks<SIPPrivateChargeInfo> {
public:
    SIPPrivateChargeInfo();
    SIPPrivateChargeInfo(const SIPPrivateChargeInfo& other);
    SIPPrivateChargeInfo& operator=(const SIPPrivateChargeInfo& other);
    ~SIPPrivateChargeInfo() override;

    void Clear();  // the flags go back to 0: a built header prints its URI bare
    // Writes nothing at all when the URI has no user.
    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    const char* GetUser() const { return m_URL.GetUser(); }

    eString m_strDisplayName;
    SIPURL m_URL;
    eStringList m_Params;
    BOOL m_bQuoted = 0;
    BOOL m_bAngle = 0;
};
