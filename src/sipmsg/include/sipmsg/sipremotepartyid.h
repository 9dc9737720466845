// Remote-Party-ID: a party of the call (calling, called...) with its screening and privacy.
// One element per comma-separated value of a SIPHeaderArray.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipnameaddrheader.h"
#include "toolkit/estring.h"

class SIPRemotePartyID : public SIPNameAddrHeader, public SIPListLinks<SIPRemotePartyID> {
public:
    // Every field back to its initial value; the present flag and the list links stay.
    void Clear() { AssignValue(*this, SIPRemotePartyID()); }
    // The address is written as "<sip:" user ">" when the URI has no host; ";screen=yes" or
    // ";screen=no" is always written.
    void Print(char** cursor, unsigned* remaining) override;
    // Consumes one comma-separated value from the front of the text.
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    void SetDisplayName(const char* name) { m_strDisplayName = name; }
    void SetScreen(BOOL screen) { m_bScreen = screen; }
    void SetParty(const char* party) { m_strParty = party; }
    void SetIdType(const char* idType) { m_strIdType = idType; }
    void SetPrivacy(const char* privacy) { m_strPrivacy = privacy; }
    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetDisplayName() const { return m_strDisplayName; }
    const char* GetParty() const { return m_strParty; }
    const char* GetPrivacy() const { return m_strPrivacy; }

    BOOL m_bScreen = 1;
    eString m_strParty;
    eString m_strIdType;
    eString m_strPrivacy;
};
