// P-HV-SA: the address and port of a source, "a.b.c.d:port".
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPPrivateHVSourceAddress : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // nothing while the address is empty
    // The address before the first ':' and the port after it (5060 without one). 1 for a
    // port above 65535 or negative; the address is then already stored.
    int Parse(eString& value) override;

    const char* GetAddress() const { return m_strAddress; }
    WORD GetPort() const { return m_wPort; }
    // The address in network byte order and its dotted text; the port is not changed.
    void SetAddress(DWORD address);

    eString m_strAddress;
    WORD m_wPort = 0;           // 0 until a value is parsed
    DWORD m_dwIP = 0xFFFFFFFF;  // network byte order; 0xFFFFFFFF: not a dotted address
};
