/*
 * Checks that SIPDigest turns a method, password, user, nonce, realm and URI into a digest
 * response that matches reference MD5 hashes. The response is read with GetResponse or compared
 * with IsEqual. The method may be given as text or as a table code, and user, nonce, realm and URI
 * may instead come from an Authorization or Proxy-Authorization header. Each of these forms must
 * give the same hash.
 */
#include "sipmsg/sipdigest.h"

#include <gtest/gtest.h>

#include "sipmsg/sipauthorization.h"
#include "sipmsg/sipproxyauthorization.h"

// Reference values computed independently with Python's hashlib, e.g. for the first one:
//   h=lambda s: hashlib.md5(s.encode()).hexdigest()
//   h(h('Mufasa:testrealm@host.com:Circle Of Life') + ':dcd98b7102dd2f0e8b11d0f600bfb0c093:'
//     + h('GET:/dir/index.html'))

TEST(SIPDigest, Rfc2617ExampleWithoutQop) {
    SIPDigest digest;
    // The arguments come in the order method, password, user, nonce, realm, URI, which is not the
    // order they are hashed in.
    digest.Compute(eString("GET"), eString("Circle Of Life"), eString("Mufasa"),
                   eString("dcd98b7102dd2f0e8b11d0f600bfb0c093"), eString("testrealm@host.com"),
                   eString("/dir/index.html"));
    EXPECT_STREQ(digest.GetResponse(), "670fd8c2df070c60b045671b8b24ff02");
    EXPECT_TRUE(digest.IsEqual("670fd8c2df070c60b045671b8b24ff02"));
    // The hex text must match exactly, so uppercase digits fail, and null gives false.
    EXPECT_FALSE(digest.IsEqual("670FD8C2DF070C60B045671B8B24FF02"));
    EXPECT_FALSE(digest.IsEqual(nullptr));
}

TEST(SIPDigest, MethodCodeAndTextFormsAgree) {
    // h(h('bob:biloxi.com:zanzibar') + ':84a4cc6f3082121f32b42a2187831a9e:' + h('REGISTER:sip:biloxi.com'))
    const char* expected = "133e2c13b8f066b4569b3adbdf67ebd1";
    SIPDigest byCode, byText;
    // Code 6 is the table entry named REGISTER, so both calls hash the same method text.
    byCode.Compute(6, eString("zanzibar"), eString("bob"), eString("84a4cc6f3082121f32b42a2187831a9e"),
                   eString("biloxi.com"), eString("sip:biloxi.com"));
    byText.Compute(eString("REGISTER"), eString("zanzibar"), eString("bob"),
                   eString("84a4cc6f3082121f32b42a2187831a9e"), eString("biloxi.com"), eString("sip:biloxi.com"));
    EXPECT_STREQ(byCode.GetResponse(), expected);
    EXPECT_STREQ(byText.GetResponse(), expected);
}

TEST(SIPDigest, EmptyPasswordNonceAndUnknownMethodStillHashTheirSeparators) {
    // h(h('u:r:') + '::' + h(':sip:x')): A1 ends with the second colon, the nonce is empty and
    // a method code outside the table hashes as the empty text.
    SIPDigest digest;
    // 99 and -1 both lie outside the method table; each hashes as the empty text, giving one
    // response.
    digest.Compute(99, eString(""), eString("u"), eString(""), eString("r"), eString("sip:x"));
    EXPECT_STREQ(digest.GetResponse(), "f823e1e84d72c586ea6a884085c46dc5");
    // A second Compute on the same object replaces the earlier response.
    digest.Compute(-1, eString(""), eString("u"), eString(""), eString("r"), eString("sip:x"));
    EXPECT_STREQ(digest.GetResponse(), "f823e1e84d72c586ea6a884085c46dc5");
}

TEST(SIPDigest, HeaderFormsReadUserNonceRealmAndUri) {
    SIPAuthorization auth;
    auth.SetUserName("bob");
    auth.SetNonce("84a4cc6f3082121f32b42a2187831a9e");
    auth.SetRealm("biloxi.com");
    auth.SetURI("sip:biloxi.com");
    SIPProxyAuthorization proxyAuth;
    proxyAuth.SetUserName("bob");
    proxyAuth.SetNonce("84a4cc6f3082121f32b42a2187831a9e");
    proxyAuth.SetRealm("biloxi.com");
    proxyAuth.SetURI("sip:biloxi.com");

    SIPDigest a, b;
    // The header forms take only the method code and password as arguments; the other four fields
    // come from the header's setters.
    a.Compute(auth, 6, eString("zanzibar"));
    b.Compute(proxyAuth, 6, eString("zanzibar"));
    EXPECT_STREQ(a.GetResponse(), "133e2c13b8f066b4569b3adbdf67ebd1");
    EXPECT_STREQ(b.GetResponse(), "133e2c13b8f066b4569b3adbdf67ebd1");
}
