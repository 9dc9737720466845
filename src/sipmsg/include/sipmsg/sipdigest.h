// Digest access authentication response in the form without a quality of protection
// (RFC 2617 without qop, as RFC 2069): MD5(HA1 ":" nonce ":" HA2) with
// HA1 = MD5(user ":" realm ":" password) and HA2 = MD5(method ":" uri), each written as 32
// lower-case hex digits.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

class SIPAuthorization;
class SIPProxyAuthorization;

class SIPDigest {
public:
    SIPDigest();
    virtual ~SIPDigest();

    // The method is a method code; a code outside the method table hashes as the empty text.
    void Compute(int method, const eString& password, const eString& user, const eString& nonce, const eString& realm,
                 const eString& uri);
    void Compute(const eString& method, const eString& password, const eString& user, const eString& nonce,
                 const eString& realm, const eString& uri);
    // The user name, nonce, realm and uri come from the header.
    void Compute(const SIPAuthorization& header, int method, const eString& password);
    void Compute(const SIPProxyAuthorization& header, int method, const eString& password);

    const char* GetResponse() const { return m_strResponse; }
    // Exact comparison: the same digits in upper case are not equal.
    BOOL IsEqual(const char* response) const;

    eString m_strResponse;  // the last response computed: 32 lower-case hex digits
};
