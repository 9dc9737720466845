/*
 * Computes a digest authentication response and compares a received response with it. Every
 * Compute overload ends in the string form: it hashes user:realm:password into HA1 and method:uri
 * into HA2, then hashes HA1:nonce:HA2 into m_strResponse, each step as lowercase hex. The header
 * overloads take the user, nonce, realm and URI from a parsed Authorization or Proxy-Authorization
 * header.
 */
#include "sipmsg/sipdigest.h"

#include <cstring>

#include "sipmsg/sipauthorization.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipmd5.h"
#include "sipmsg/sipproxyauthorization.h"

namespace {

// MD5 of the text as 16 bytes, written out as 32 lowercase hex digits.
void HashHex(const eString& text, eString& out) {
    SIPMD5 md5;
    BYTE digest[16];
    md5.Digest(digest, text, text.GetLength());
    HexEncode(out, digest, sizeof digest);
}

}  // namespace

SIPDigest::SIPDigest() = default;
SIPDigest::~SIPDigest() = default;

void SIPDigest::Compute(int method, const eString& password, const eString& user, const eString& nonce,
                        const eString& realm, const eString& uri) {
    Compute(eString(GetMethodName(method)), password, user, nonce, realm, uri);
}

void SIPDigest::Compute(const eString& method, const eString& password, const eString& user, const eString& nonce,
                        const eString& realm, const eString& uri) {
    eString ha1, ha2;
    HashHex(user + ":" + realm + ":" + password, ha1);
    HashHex(method + ":" + uri, ha2);
    HashHex(ha1 + ":" + nonce + ":" + ha2, m_strResponse);
}

void SIPDigest::Compute(const SIPAuthorization& header, int method, const eString& password) {
    Compute(method, password, header.m_strUserName, header.m_strNonce, header.m_strRealm, header.m_strURI);
}

void SIPDigest::Compute(const SIPProxyAuthorization& header, int method, const eString& password) {
    Compute(method, password, header.m_strUserName, header.m_strNonce, header.m_strRealm, header.m_strURI);
}

// Exact, case-sensitive comparison, so an uppercase-hex response does not match; a null response
// is never equal.
BOOL SIPDigest::IsEqual(const char* response) const {
    return response != nullptr && std::strcmp(response, m_strResponse) == 0;
}
