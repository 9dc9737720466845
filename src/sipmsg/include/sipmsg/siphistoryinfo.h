// History-Info: one entry of the call's retargeting history, with the privacy and the SIP
// cause that travel as the URI headers Privacy and Reason.
// One element per comma-separated value of a SIPHeaderArray.
#pragma once

#include "sipmsg/sipnameaddrheader.h"
#include "toolkit/estring.h"

class SIPHistoryInfo : public SIPNameAddrHeader, public SIPListLinks<SIPHistoryInfo> {
public:
    // Every field back to its initial value; the present flag and the list links stay.
    void Clear() { AssignValue(*this, SIPHistoryInfo()); }
    // When a privacy or a cause is set, the URI's headers are first replaced by Privacy and
    // Reason ("SIP%3Bcause%3D" and the cause); otherwise they are written as parsed.
    void Print(char** cursor, unsigned* remaining) override;
    // Consumes one comma-separated value; privacy and cause are read from the URI headers,
    // which stay in the URI.
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetCause(int cause) { m_nCause = cause; }
    void SetIndex(const char* index) { m_strIndex = index; }
    void SetPrivacy(const char* privacy) { m_strPrivacy = privacy; }
    const char* GetUser() const { return m_URL.GetUser(); }
    int GetCause() const { return m_nCause; }
    const char* GetPrivacy() const { return m_strPrivacy; }

    eString m_strPrivacy;  // URI header Privacy
    int m_nCause = 0;      // SIP cause of the URI header Reason; 0: none
    eString m_strIndex;
};
