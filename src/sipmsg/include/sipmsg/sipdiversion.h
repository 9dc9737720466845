// Diversion: one redirection the call went through (diverting party, reason, counter); the
// URI's user is the diverting number.
// One element per comma-separated value of a SIPHeaderArray.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipnameaddrheader.h"
#include "toolkit/estring.h"

class SIPDiversion : public SIPNameAddrHeader, public SIPListLinks<SIPDiversion> {
public:
    // Every field back to its initial value; the present flag and the list links stay.
    void Clear() { AssignValue(*this, SIPDiversion()); }
    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;  // consumes one comma-separated value

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetScreen(const char* screen) { m_strScreen = screen; }
    void SetReason(const char* reason) { m_strReason = reason; }
    void SetPrivacy(const char* privacy) { m_strPrivacy = privacy; }
    // The texts as parsed (trimmed; quoted values keep their quotes).
    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetScreen() const { return m_strScreen; }
    const char* GetReason() const { return m_strReason; }
    const char* GetPrivacy() const { return m_strPrivacy; }

    eString m_strScreen;
    eString m_strReason;
    int m_nCounter = -1;  // -1: absent
    eString m_strPrivacy;
};
