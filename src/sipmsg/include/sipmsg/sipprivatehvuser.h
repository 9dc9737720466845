// P-HV-User: the private user of the call, with the parameters ip, mrcpe, device and proxy.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVUser : public SIPHeader {
public:
    // The user alone (the parameters are never written); nothing while it is empty.
    void Print(char** cursor, unsigned* remaining) override;
    // The user before the first ';', then ';' items; fields not named keep their values.
    // Always 0.
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_strUser = user; }
    const char* GetUser() const { return m_strUser; }
    const char* GetIP() const { return m_strIP; }
    const char* GetDevice() const { return m_strDevice; }
    const char* GetProxy() const { return m_strProxy; }
    BOOL GetMRCPE() const { return m_bMRCPE; }

    eString m_strUser;
    eString m_strIP;
    BOOL m_bMRCPE = 0;  // "mrcpe=1"
    eString m_strDevice;
    eString m_strProxy;
};
