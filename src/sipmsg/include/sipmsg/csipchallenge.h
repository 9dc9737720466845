// Common part of the Digest challenge headers (WWW-Authenticate, Proxy-Authenticate): the two
// differ only in the header name they print.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class CSIPChallenge : public SIPHeader {
public:
    // One line: the name, ": Digest realm=...", the domain only when set, nonce, opaque,
    // stale=TRUE/FALSE and algorithm=MD5, then the other parameters of m_Params as received.
    void Print(char** cursor, unsigned* remaining) override;
    // 0 for a "Digest" challenge; 1 for any other scheme, a scheme without parameters, or a
    // quoted algorithm other than "MD5". Commas inside quoted values belong to the value.
    int Parse(eString& value) override;

    const char* GetRealm() const { return m_strRealm; }
    const char* GetNonce() const { return m_strNonce; }
    const char* GetOpaque() const { return m_strOpaque; }
    // Whether the challenge read carried an opaque parameter (an empty one included).
    BOOL HasOpaque() const { return m_bOpaque; }
    // A non-empty text becomes the nonce; NULL or "" makes a fresh one: 16 bytes from the
    // operating system's random generator as 32 lower-case hex digits (left empty, so that the
    // challenge is not sent, in the unlikely case that the generator cannot be read).
    void SetNonce(const char* nonce);

    // Texts as received, without their enclosing quotes and without unescaping.
    eString m_strRealm;
    eString m_strDomain;
    eString m_strNonce;
    eString m_strOpaque;
    BOOL m_bOpaque = 0;  // an opaque parameter was read
    BOOL m_bStale = 0;
    eStringList m_Params;  // other parameters: name, value as received (quotes kept)

protected:
    explicit CSIPChallenge(const char* headerName) : m_pszHeaderName(headerName) {}
    // Copies between two headers of the same name only.
    CSIPChallenge(const CSIPChallenge&) = default;
    CSIPChallenge& operator=(const CSIPChallenge&) = default;

private:
    const char* m_pszHeaderName;
};
