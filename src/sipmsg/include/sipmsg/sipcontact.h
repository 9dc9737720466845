// One Contact value (the wildcard "*" or a name-address with header parameters). A message
// keeps its Contact values in a SIPHeaderArray<SIPContact>.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPContact : public SIPHeader, public SIPListLinks<SIPContact> {
public:
    // Every field back to its initial value, the URI cleared; the present flag is kept.
    void Clear() { AssignValue(*this, SIPContact()); }

    void Print(char** cursor, unsigned* remaining) override;
    // Consumes one comma-separated value. 1 when the name-address is malformed, a quoted
    // parameter value is unterminated or empty, a comment is unterminated, or the rport value
    // lies outside 0..65535.
    int Parse(eString& value) override;

    void SetUser(const char* user) { m_URL.SetUser(user); }
    void SetHost(const char* host) { m_URL.SetHost(host); }
    void SetPort(WORD port) { m_URL.SetPort(port); }
    const char* GetUser() const { return m_URL.GetUser(); }
    const char* GetHost() const { return m_URL.GetHost(); }
    WORD GetPort() const { return m_URL.GetPort(); }
    // The URI's "user" parameter.
    void SetUserParam(const char* user) { m_URL.SetUserParam(user); }
    void SetDisplayName(const char* name) { m_strDisplayName = name; }
    void SetReceived(const char* received) { m_strReceived = received; }
    const char* GetReceived() const { return m_strReceived; }
    void SetRPort(WORD port) { m_wRPort = port; }
    WORD GetRPort() const { return m_wRPort; }
    void SetWildcard() { m_bWildcard = 1; }

    eString m_strDisplayName;
    SIPURL m_URL;
    float m_fQ = 0.5f;  // 0.5: no q parameter is printed
    eString m_strAction;
    eString m_strExpires;
    eString m_strReceived;
    WORD m_wRPort = 0;  // 0 and 0xFFFF: no rport parameter is printed
    eStringList m_Params;
    eString m_strComment;
    BOOL m_bWildcard = 0;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;
};
