// Common part of the Digest credentials headers (Authorization, Proxy-Authorization): the two
// differ only in the header name they print.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class CSIPCredentials : public SIPHeader {
public:
    // One line: the name, ": Digest " and every parameter (username, realm, nonce, opaque
    // when m_bOpaque is set, uri, response, each quoted even when empty, then algorithm=MD5),
    // then the other parameters of m_Params as received. The opaque parameter goes back only
    // when the challenge had one (RFC 2617 section 3.2.2), empty or not.
    void Print(char** cursor, unsigned* remaining) override;
    // 0 for a "Digest" value, 1 for any other scheme or a scheme without parameters. Commas
    // inside quoted values belong to the value.
    int Parse(eString& value) override;

    void SetRealm(const char* text) { m_strRealm = text; }
    void SetUserName(const char* text) { m_strUserName = text; }
    void SetNonce(const char* text) { m_strNonce = text; }
    // The challenge's opaque text, which is then written; NULL: no opaque parameter.
    void SetOpaque(const char* text) {
        m_strOpaque = text;
        m_bOpaque = text != nullptr;
    }
    void SetResponse(const char* text) { m_strResponse = text; }
    void SetURI(const char* text) { m_strURI = text; }
    const char* GetUserName() const { return m_strUserName; }

    // Texts as received, without their enclosing quotes and without unescaping.
    eString m_strRealm;
    eString m_strUserName;
    eString m_strNonce;
    eString m_strOpaque;
    BOOL m_bOpaque = 0;     // the opaque parameter is written (it was read or set)
    eString m_strResponse;  // 32 lower-case hex digits when computed here
    eString m_strURI;
    eStringList m_Params;  // other parameters: name, value as received (quotes kept)

protected:
    explicit CSIPCredentials(const char* headerName) : m_pszHeaderName(headerName) {}
    // Copies between two headers of the same name only.
    CSIPCredentials(const CSIPCredentials&) = default;
    CSIPCredentials& operator=(const CSIPCredentials&) = default;

private:
    const char* m_pszHeaderName;
};
