#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sipmsg/sipauthorization.h"
#include "sipmsg/sipproxyauthenticate.h"
#include "sipmsg/sipproxyauthorization.h"
#include "sipmsg/sipwwwauthenticate.h"

#include "headertest.h"

namespace {

// RFC 2617 section 3.5: the challenge has qop="auth,auth-int" (a comma inside quotes) before
// the nonce.
const char* const kRfcChallenge =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

}  // namespace

TEST(SIPAuthHeaders, RfcChallengeKeepsNonceRealmAndOpaque) {
    SIPWWWAuthenticate challenge;
    ASSERT_EQ(ParseText(challenge, kRfcChallenge), 0);
    EXPECT_STREQ(challenge.GetRealm(), "testrealm@host.com");
    EXPECT_STREQ(challenge.GetNonce(), "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    EXPECT_STREQ(challenge.GetOpaque(), "5ccc069c403ebaf9f0171e9517f40e41");
    EXPECT_EQ(ItemsOf(challenge.m_Params), "qop|\"auth,auth-int\"|");
    EXPECT_EQ(challenge.IsPresent(), 1);
}

TEST(SIPAuthHeaders, ChallengeParseTable) {
    struct Case {
        const char* value;
        int result;
        const char *realm, *nonce, *opaque, *domain;
        BOOL stale;
        const char* params;
    };
    const Case cases[] = {
        {"Digest realm=\"a\", nonce=\"b\", algorithm=MD5, qop=\"auth\"", 0, "a", "b", "", "", 0, "qop|\"auth\"|"},
        // the scheme and the parameter names in any case
        {"digest REALM=\"a\",NONCE=\"b\",Opaque=\"o\"", 0, "a", "b", "o", "", 0, ""},
        {"Digest realm=\"a\", stale=\"true\"", 0, "a", "", "", "", 1, ""},
        {"Digest realm=\"a\", stale=\"FALSE\"", 0, "a", "", "", "", 0, ""},
        {"Digest realm=\"a\", stale=TRUE", 0, "a", "", "", "", 1, ""},  // the bare token, as printed
        {"Digest realm=\"a\", stale=false", 0, "a", "", "", "", 0, ""},
        {"Digest realm=\"a\", stale=maybe", 0, "a", "", "", "", 0, ""},        // other words: passed over
        {"Digest realm=a, nonce=\"n\"", 0, "", "n", "", "", 0, ""},            // unquoted realm passed over
        {"Digest realm=\"a\", algorithm=SHA-256", 0, "a", "", "", "", 0, ""},  // unquoted: accepted
        {"Digest realm=\"a\", algorithm=\"MD5\", nonce=\"n\"", 0, "a", "n", "", "", 0, ""},
        {"Digest realm=\"x,y\", domain=\"sip:a.com, sip:b.com\", nonce=\"n\"", 0, "x,y", "n", "",
         "sip:a.com, sip:b.com", 0, ""},
        // an escaped quote inside a quoted value does not close it; the escape is kept
        {"Digest realm=\"say \\\"hi, there\\\"\", nonce=\"n\"", 0, "say \\\"hi, there\\\"", "n", "", "", 0, ""},
        // a quoted value runs from its first character to its last, quotes inside it kept
        {"Digest realm=\"a\"b\"c\", nonce=\"n\"", 0, "a\"b\"c", "n", "", "", 0, ""},
        {"Digest realm=\"a\" \"c\", stale=\"F\"A\"LSE\"", 0, "a\" \"c", "", "", "", 1, ""},
        {"Digest realm=\"a\"b, nonce=\"\"", 0, "", "", "", "", 0, ""},  // not closed at its end: passed over
        // empty parameters and a parameter without '=' are tolerated
        {"Digest realm=\"a\",, nonce=\"n\", flag", 0, "a", "n", "", "", 0, "flag||"},
        // an unclosed quote swallows the rest into one value, which is passed over
        {"Digest realm=\"a, nonce=n", 0, "", "", "", "", 0, ""},
        {"Digest realm=\"a\", qop=\"auth, x=1", 0, "a", "", "", "", 0, ""},  // another parameter too
        {"Digest realm=\"a\", qop=au\"th, x=1", 0, "a", "", "", "", 0, ""},
        {"Digest realm=\"a\", algorithm=\"SHA-256\", nonce=\"n\"", 1, "a", "", "", "", 0, ""},
        {"Basic realm=\"a\"", 1, "", "", "", "", 0, ""},
        {"Digest", 1, "", "", "", "", 0, ""},
        {"", 1, "", "", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SIPWWWAuthenticate h;
        EXPECT_EQ(ParseText(h, c.value), c.result);
        EXPECT_EQ(h.IsPresent(), 1);
        EXPECT_STREQ(h.GetRealm(), c.realm);
        EXPECT_STREQ(h.GetNonce(), c.nonce);
        EXPECT_STREQ(h.GetOpaque(), c.opaque);
        EXPECT_STREQ(static_cast<const char*>(h.m_strDomain), c.domain);
        EXPECT_EQ(h.m_bStale, c.stale);
        EXPECT_EQ(ItemsOf(h.m_Params), c.params);
    }
}

// Two lines of one challenge header: the parameters of both are written on one line, so a
// parameter whose quote did not close at the end of the first would take those of the second
// into its value. It is passed over, and the second line's parameters read back as they came.
TEST(SIPAuthHeaders, AnUnclosedQuoteDoesNotTakeTheNextLinesParameters) {
    SIPProxyAuthenticate challenge;
    ASSERT_EQ(ParseText(challenge, "Digest realm=\"p\", x-info=\"sip:example.co"), 0);
    ASSERT_EQ(ParseText(challenge, "Digest realm=\"p\", nonce=\"n2\", qop=\"auth\", x=1"), 0);
    EXPECT_EQ(ItemsOf(challenge.m_Params), "qop|\"auth\"|x|1|");
    const std::string line = PrintOf(challenge);
    SIPProxyAuthenticate again;
    ASSERT_EQ(ParseText(again, line.substr(std::strlen("Proxy-Authenticate: "), line.size() - 22).c_str()), 0);
    EXPECT_EQ(ItemsOf(again.m_Params), "qop|\"auth\"|x|1|");
    EXPECT_EQ(PrintOf(again), line);
}

// An opaque parameter goes back only when the challenge had one: the challenge tells an empty
// one from none, and credentials read from the wire print it back the same way.
TEST(SIPAuthHeaders, OpaqueAbsentEmptyOrSet) {
    const struct {
        const char* opaque;  // the parameter as written, "" for none
        BOOL present;
        const char* printed;  // what credentials given the challenge's opaque write
    } cases[] = {
        {"", 0, ""},
        {", opaque=\"\"", 1, ", opaque=\"\""},
        {", opaque=\"5ccc\"", 1, ", opaque=\"5ccc\""},
        {", opaque=5ccc", 0, ""},  // unquoted: passed over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opaque);
        SIPProxyAuthenticate challenge;
        ASSERT_EQ(0, ParseText(challenge, (std::string("Digest realm=\"r\", nonce=\"n\"") + c.opaque).c_str()));
        EXPECT_EQ(c.present, challenge.HasOpaque());
        SIPProxyAuthorization answer;
        answer.SetOpaque(challenge.HasOpaque() ? challenge.GetOpaque() : nullptr);
        const std::string line = PrintOf(answer);
        EXPECT_EQ(std::string("Proxy-Authorization: Digest username=\"\", realm=\"\", nonce=\"\"") + c.printed +
                      ", uri=\"\", response=\"\", algorithm=MD5\r\n",
                  line);
        SIPProxyAuthorization again;
        ASSERT_EQ(0, ParseText(again, line.substr(std::strlen("Proxy-Authorization: "), line.size() - 23).c_str()));
        EXPECT_EQ(line, PrintOf(again));
    }
}

TEST(SIPAuthHeaders, CredentialsParseTable) {
    struct Case {
        const char* value;
        int result;
        const char *user, *realm, *nonce, *uri, *response, *opaque, *params;
    };
    const Case cases[] = {
        // RFC 2617 section 3.5's credentials
        {"Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
         "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         0, "Mufasa", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "/dir/index.html",
         "6629fae49393a05397450978507c4ef1", "5ccc069c403ebaf9f0171e9517f40e41",
         "qop|auth|nc|00000001|cnonce|\"0a4f113b\"|"},
        {"Digest USERNAME=\"u\", Realm=\"r\"", 0, "u", "r", "", "", "", "", ""},
        {"Digest username=u", 0, "", "", "", "", "", "", ""},                   // unquoted: passed over
        {"Digest username=\"a\"b\"c\"", 0, "a\"b\"c", "", "", "", "", "", ""},  // quotes inside kept
        {"Digest uri=\"sip:a@b;x=1,y\", username=\"u\"", 0, "u", "", "", "sip:a@b;x=1,y", "", "", ""},
        {"Basic dXNlcjpwYXNz", 1, "", "", "", "", "", "", ""},
        {"Digest", 1, "", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SIPAuthorization h;
        EXPECT_EQ(ParseText(h, c.value), c.result);
        EXPECT_STREQ(h.GetUserName(), c.user);
        EXPECT_STREQ(static_cast<const char*>(h.m_strRealm), c.realm);
        EXPECT_STREQ(static_cast<const char*>(h.m_strNonce), c.nonce);
        EXPECT_STREQ(static_cast<const char*>(h.m_strURI), c.uri);
        EXPECT_STREQ(static_cast<const char*>(h.m_strResponse), c.response);
        EXPECT_STREQ(static_cast<const char*>(h.m_strOpaque), c.opaque);
        EXPECT_EQ(ItemsOf(h.m_Params), c.params);
    }
}

TEST(SIPAuthHeaders, CredentialsPrintEveryParameterInFixedOrder) {
    // No opaque parameter unless the challenge had one.
    SIPAuthorization empty;
    EXPECT_EQ(PrintOf(empty),
              "Authorization: Digest username=\"\", realm=\"\", nonce=\"\", uri=\"\", "
              "response=\"\", algorithm=MD5\r\n");
    empty.SetOpaque("");  // an empty one goes back as it came
    EXPECT_EQ(PrintOf(empty),
              "Authorization: Digest username=\"\", realm=\"\", nonce=\"\", opaque=\"\", uri=\"\", "
              "response=\"\", algorithm=MD5\r\n");

    SIPProxyAuthorization h;
    h.SetUserName("bob");
    h.SetRealm("atlanta.com");
    h.SetNonce("n1");
    h.SetOpaque("o1");
    h.SetURI("sip:bob@atlanta.com");
    h.SetResponse("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(PrintOf(h),
              "Proxy-Authorization: Digest username=\"bob\", realm=\"atlanta.com\", nonce=\"n1\", opaque=\"o1\", "
              "uri=\"sip:bob@atlanta.com\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5\r\n");
    h.SetOpaque(nullptr);  // NULL: no opaque parameter
    EXPECT_EQ(PrintOf(h),
              "Proxy-Authorization: Digest username=\"bob\", realm=\"atlanta.com\", nonce=\"n1\", "
              "uri=\"sip:bob@atlanta.com\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5\r\n");
}

TEST(SIPAuthHeaders, ChallengePrintForms) {
    SIPWWWAuthenticate h;
    h.m_strRealm = "r";
    h.SetNonce("n");
    h.m_strOpaque = "o";
    EXPECT_EQ(PrintOf(h),
              "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", opaque=\"o\", stale=FALSE, algorithm=MD5\r\n");

    SIPProxyAuthenticate p;
    p.m_strRealm = "r";
    p.m_strDomain = "sip:d";
    p.SetNonce("n");
    p.m_bStale = 1;
    EXPECT_EQ(PrintOf(p),
              "Proxy-Authenticate: Digest realm=\"r\", domain=\"sip:d\", nonce=\"n\", opaque=\"\", stale=TRUE, "
              "algorithm=MD5\r\n");
}

TEST(SIPAuthHeaders, ParsePrintParseKeepsTheFields) {
    SIPProxyAuthenticate first;
    ASSERT_EQ(ParseText(first, kRfcChallenge), 0);
    std::string line = PrintOf(first);
    const std::string prefix = "Proxy-Authenticate: ";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 2);

    SIPProxyAuthenticate second;
    ASSERT_EQ(ParseText(second, value.c_str()), 0);
    EXPECT_STREQ(second.GetRealm(), first.GetRealm());
    EXPECT_STREQ(second.GetNonce(), first.GetNonce());
    EXPECT_STREQ(second.GetOpaque(), first.GetOpaque());
    EXPECT_EQ(PrintOf(second), line);
}

TEST(SIPAuthHeaders, CopiesCarryEveryFieldAndThePresentFlag) {
    SIPAuthorization a;
    ASSERT_EQ(ParseText(a,
                        "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:x\", response=\"x\", "
                        "opaque=\"o\", cnonce=\"c\""),
              0);
    SIPAuthorization copy;
    copy = a;
    SIPAuthorization constructed(a);
    EXPECT_EQ(PrintOf(copy), PrintOf(a));
    EXPECT_EQ(PrintOf(constructed), PrintOf(a));
    EXPECT_EQ(ItemsOf(copy.m_Params), "cnonce|\"c\"|");
    EXPECT_EQ(copy.IsPresent(), 1);

    SIPProxyAuthorization p;
    ASSERT_EQ(ParseText(p, "Digest username=\"u\", realm=\"r\""), 0);
    SIPProxyAuthorization pcopy;
    pcopy = p;
    EXPECT_EQ(PrintOf(pcopy), PrintOf(p));

    SIPWWWAuthenticate w;
    ASSERT_EQ(ParseText(w, "Digest realm=\"r\", domain=\"d\", nonce=\"n\", opaque=\"o\", stale=\"true\", x=1"), 0);
    SIPWWWAuthenticate wcopy;
    wcopy = w;
    EXPECT_EQ(PrintOf(wcopy), PrintOf(w));
    EXPECT_EQ(ItemsOf(wcopy.m_Params), "x|1|");
    EXPECT_EQ(wcopy.IsPresent(), 1);
    // The other parameters are written after the fixed ones, as received, so that a parsed
    // header prints everything it accepted; the algorithm of credentials is written once.
    EXPECT_EQ(PrintOf(w),
              "WWW-Authenticate: Digest realm=\"r\", domain=\"d\", nonce=\"n\", opaque=\"o\", "
              "stale=TRUE, algorithm=MD5, x=1\r\n");
    SIPAuthorization cred;
    ASSERT_EQ(ParseText(cred, "Digest username=\"u\", algorithm=MD5, qop=auth, cnonce=\"c, d\", flag"), 0);
    EXPECT_EQ(PrintOf(cred),
              "Authorization: Digest username=\"u\", realm=\"\", nonce=\"\", uri=\"\", "
              "response=\"\", algorithm=MD5, qop=auth, cnonce=\"c, d\", flag\r\n");
}

TEST(SIPAuthHeaders, FreshNoncesAreRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        SIPWWWAuthenticate h;
        h.SetNonce(i % 2 ? "" : nullptr);
        std::string nonce = h.GetNonce();
        ASSERT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 8u);

    SIPWWWAuthenticate given;
    given.SetNonce("abc");
    EXPECT_STREQ(given.GetNonce(), "abc");
}

TEST(SIPAuthHeaders, TooSmallBufferDropsWholePieces) {
    SIPWWWAuthenticate h;
    h.m_strRealm = "a-realm-that-is-long";
    h.SetNonce("n");
    // Room for the name and the first fixed piece but not the realm: the realm is skipped whole
    // and the later, shorter pieces still go in.
    std::string out = PrintOf(h, 40);
    EXPECT_EQ(out.find("a-realm"), std::string::npos);
    EXPECT_EQ(out.compare(0, 32, "WWW-Authenticate: Digest realm=\""), 0);
    EXPECT_LT(out.size(), 40u);
}
