#include <gtest/gtest.h>

#include <string>

#include "sipmsg/sipdiversion.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipprivateassertedidentity.h"
#include "sipmsg/sipprivatechargeinfo.h"
#include "sipmsg/sipprivatepreferredidentity.h"
#include "sipmsg/sipremotepartyid.h"
#include "sipmsg/siprpidprivacy.h"

#include "headertest.h"

namespace {

struct PrintCase {
    const char* value;
    int result;
    const char* printed;  // every element's line
};

// Parses the value into a list of T, checks the result and the lines printed back, and that a
// copy of the list prints the same.
template <class T>
void CheckList(const PrintCase& c) {
    SCOPED_TRACE(c.value);
    SIPHeaderArray<T> list;
    eString value(c.value);
    EXPECT_EQ(list.Parse(value), c.result);
    EXPECT_EQ(PrintOf(list), c.printed);
    SIPHeaderArray<T> copy;
    copy = list;
    EXPECT_EQ(PrintOf(copy), c.printed);
}

}  // namespace

TEST(SIPIdentityHeaders, AssertedAndPreferredIdentity) {
    const PrintCase cases[] = {
        {"\"Alice Smith\" <sip:alice@10.0.0.1>;x=1", 0,
         "P-Asserted-Identity: \"Alice Smith\" <sip:alice@10.0.0.1>;x=1\r\n"},
        {"Alice <sip:alice@10.0.0.1>", 0, "P-Asserted-Identity: Alice <sip:alice@10.0.0.1>\r\n"},
        // only the first identity of a comma-separated value is read
        {"<sip:10.0.0.1>, <sip:10.0.0.2>", 0, "P-Asserted-Identity: <sip:10.0.0.1>\r\n"},
        // a parameter without a value does not take the next one's name
        {"<sip:a@h>;flag;x=1", 0, "P-Asserted-Identity: <sip:a@h>;flag;x=1\r\n"},
        {"sip:bob@h", 0, "P-Asserted-Identity: sip:bob@h\r\n"},
        {"\"unclosed <sip:a@h>", 1, nullptr},
        {"<sip:a@h", 1, nullptr},
        {"<http://a>", 1, nullptr},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.value);
        SIPPrivateAssertedIdentity h;
        EXPECT_EQ(ParseText(h, c.value), c.result);
        EXPECT_EQ(h.IsPresent(), 1);
        if (c.printed == nullptr) continue;
        EXPECT_EQ(PrintOf(h), c.printed);
        SIPPrivateAssertedIdentity copy;
        copy = h;
        EXPECT_EQ(PrintOf(copy), c.printed);
        EXPECT_EQ(copy.IsPresent(), 1);
    }

    SIPPrivatePreferredIdentity p;
    ASSERT_EQ(ParseText(p, "\"Bob\" <sip:2000@gw>"), 0);
    EXPECT_STREQ(p.GetUser(), "2000");
    EXPECT_STREQ(p.GetDisplayName(), "Bob");
    EXPECT_EQ(PrintOf(p), "P-Preferred-Identity: \"Bob\" <sip:2000@gw>\r\n");
    SIPPrivatePreferredIdentity pcopy(p);
    EXPECT_EQ(PrintOf(pcopy), PrintOf(p));
    EXPECT_STREQ(pcopy.GetDisplayName(), "Bob");
    // The URI is reached in place on both identity headers: what is set through it prints.
    EXPECT_STREQ(p.GetURL().GetHost(), "gw");
    p.GetURL().SetPort(5070);
    EXPECT_EQ(PrintOf(p), "P-Preferred-Identity: \"Bob\" <sip:2000@gw:5070>\r\n");
    const SIPPrivatePreferredIdentity& constPreferred = p;
    EXPECT_EQ(constPreferred.GetURL().GetPort(), 5070);

    SIPPrivateAssertedIdentity built;
    built.SetUser("100");
    built.SetHost("10.0.0.5");
    built.SetPort(5062);
    built.SetDisplayName("Line 1");
    EXPECT_EQ(PrintOf(built), "P-Asserted-Identity: \"Line 1\" <sip:100@10.0.0.5:5062>\r\n");
    EXPECT_STREQ(built.GetUser(), "100");
    built.GetURL().SetUser("200");
    EXPECT_STREQ(built.GetUser(), "200");
    EXPECT_EQ(PrintOf(built), "P-Asserted-Identity: \"Line 1\" <sip:200@10.0.0.5:5062>\r\n");
}

TEST(SIPIdentityHeaders, RemotePartyID) {
    const PrintCase cases[] = {
        {"\"Bob\" <sip:2000@gw.example.com>;party=calling;screen=no;privacy=full;id-type=subscriber", 0,
         "Remote-Party-ID: \"Bob\" <sip:2000@gw.example.com>;screen=no;party=calling;id-type=subscriber;"
         "privacy=full\r\n"},
        {"<sip:1@a>;screen=NO", 0, "Remote-Party-ID: <sip:1@a>;screen=no\r\n"},
        {"<sip:1@a>;screen=Yes", 0, "Remote-Party-ID: <sip:1@a>;screen=yes\r\n"},
        // "screen" is matched with case, the others without
        {"<sip:1@a>;Screen=no;PARTY=called", 0, "Remote-Party-ID: <sip:1@a>;screen=yes;party=called;Screen=no\r\n"},
        // two values, the second one's parameter without a value
        {"<sip:1@a>;party=calling, Joe <sip:2@b>;x;party=called", 0,
         "Remote-Party-ID: <sip:1@a>;screen=yes;party=calling\r\n"
         "Remote-Party-ID: Joe <sip:2@b>;screen=yes;party=called;x\r\n"},
        // a quoted value keeps its quotes and may hold ';' and ','
        {"<sip:1@a>;x=\"a;b,c\";party=calling", 0,
         "Remote-Party-ID: <sip:1@a>;screen=yes;party=calling;x=\"a;b,c\"\r\n"},
        {"<sip:1@a>;x=\"\"", 1, ""},
        {"<sip:1@a>;x=\"abc", 1, ""},
        {"<sip:1@a>, <bad:2@b>", 1, "Remote-Party-ID: <sip:1@a>;screen=yes\r\n"},
        // a '<' in what follows a bare URI would read as the address: brackets are written
        {"\"\" sip:1@a;x=<y>", 0, "Remote-Party-ID: <sip:1@a>;screen=yes;x=<y>\r\n"},
    };
    for (const PrintCase& c : cases) CheckList<SIPRemotePartyID>(c);

    SIPRemotePartyID built;
    EXPECT_EQ(PrintOf(built), "Remote-Party-ID: <sip:>;screen=yes\r\n");
    built.SetUser("100");
    built.SetDisplayName("Me");
    built.m_bAngle = 0;  // no host: written in angle brackets all the same
    EXPECT_EQ(PrintOf(built), "Remote-Party-ID: \"Me\" <sip:100>;screen=yes\r\n");
    // A user holding an at sign takes the full URI form, which reads back as it was.
    built.SetUser("a@b");
    EXPECT_EQ(PrintOf(built), "Remote-Party-ID: \"Me\" sip:a@b@:5060;screen=yes\r\n");
    // So does a URI without a host that holds more than its user: the short form would drop it.
    const PrintCase more[] = {
        {"<sip:a:b@:5070;transport=tcp?h=v>", 0, "Remote-Party-ID: <sip:a:b@:5070;transport=tcp?h=v>;screen=yes\r\n"},
        {"<sip:a:b@>", 0, "Remote-Party-ID: <sip:a:b@>;screen=yes\r\n"},
        {"<sip:a@:5070>", 0, "Remote-Party-ID: <sip:a@:5070>;screen=yes\r\n"},
        {"<sip:a;npdi@>", 0, "Remote-Party-ID: <sip:a;npdi@>;screen=yes\r\n"},
        {"<sip:a@;user=phone>", 0, "Remote-Party-ID: <sip:a@;user=phone>;screen=yes\r\n"},
        {"<sips:a@>", 0, "Remote-Party-ID: <sips:a@>;screen=yes\r\n"},
        // the user alone, the default port written or not: the short form
        {"<sip:a@:5060>", 0, "Remote-Party-ID: <sip:a>;screen=yes\r\n"},
        {"<sip:a@>", 0, "Remote-Party-ID: <sip:a>;screen=yes\r\n"},
        {"<sip:a@:0>", 0, "Remote-Party-ID: <sip:a>;screen=yes\r\n"},  // port 0: no port
    };
    for (const PrintCase& c : more) CheckList<SIPRemotePartyID>(c);
    built.SetUser("100");
    built.SetHost("10.0.0.1");
    built.SetPort(5060);
    built.m_bAngle = 1;
    built.SetScreen(FALSE);
    built.SetParty("calling");
    built.SetIdType("subscriber");
    built.SetPrivacy("off");
    EXPECT_EQ(
        PrintOf(built),
        "Remote-Party-ID: \"Me\" <sip:100@10.0.0.1:5060>;screen=no;party=calling;id-type=subscriber;privacy=off\r\n");
    EXPECT_STREQ(built.GetParty(), "calling");
    EXPECT_STREQ(built.GetPrivacy(), "off");
}

TEST(SIPIdentityHeaders, RPIDPrivacy) {
    const PrintCase cases[] = {
        {"privacy=full;party=calling;id-type=subscriber", 0,
         "RPID-Privacy: party=calling;id-type=subscriber;privacy=full\r\n"},
        {"privacy=off", 0, "RPID-Privacy: ;privacy=off\r\n"},
        {"party=calling, party=called;foo", 0, "RPID-Privacy: party=calling\r\nRPID-Privacy: party=called;foo\r\n"},
        // an empty item holds nothing and writes no empty header line
        {"party=calling, , party=called", 0, "RPID-Privacy: party=calling\r\nRPID-Privacy: party=called\r\n"},
    };
    for (const PrintCase& c : cases) CheckList<SIPRPIDPrivacy>(c);

    SIPRPIDPrivacy built;
    built.SetParty("calling");
    built.SetIdType("subscriber");
    built.SetPrivacy("full");
    EXPECT_EQ(PrintOf(built), "RPID-Privacy: party=calling;id-type=subscriber;privacy=full\r\n");
}

TEST(SIPIdentityHeaders, Diversion) {
    const PrintCase cases[] = {
        {"<sip:3000@pbx>;reason=user-busy;counter=1;privacy=off;screen=yes", 0,
         "Diversion: <sip:3000@pbx>;privacy=off;screen=yes;reason=user-busy;counter=1\r\n"},
        {"<sip:1@h>;counter=", 0, "Diversion: <sip:1@h>\r\n"},
        {"<sip:1@h>;counter=0", 0, "Diversion: <sip:1@h>;counter=0\r\n"},
        {"<sip:1@h>;counter=-5", 0, "Diversion: <sip:1@h>\r\n"},  // no counter the grammar allows: not written
        // a bare parameter keeps the reason after it
        {"<sip:1@a>;foo;reason=unconditional", 0, "Diversion: <sip:1@a>;reason=unconditional;foo\r\n"},
        {"<sip:1@a>;reason=busy, \"Desk\" <sip:2@b>;reason=\"no answer\"", 0,
         "Diversion: <sip:1@a>;reason=busy\r\nDiversion: \"Desk\" <sip:2@b>;reason=\"no answer\"\r\n"},
        // a double quote inside an unquoted value ends the whole header
        {"<sip:1@a>;reason=bu\"sy;counter=2, <sip:2@b>", 0, "Diversion: <sip:1@a>;reason=bu\r\n"},
    };
    for (const PrintCase& c : cases) CheckList<SIPDiversion>(c);

    SIPHeaderArray<SIPDiversion> list;
    eString value("<sip:1@a>;Screen=no;screen=Yes;REASON=deflection;Privacy=full");
    ASSERT_EQ(list.Parse(value), 0);
    SIPDiversion* d = list.GetAt(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->GetUser(), "1");
    EXPECT_STREQ(d->GetScreen(), "Yes");
    EXPECT_STREQ(d->GetReason(), "deflection");
    EXPECT_STREQ(d->GetPrivacy(), "full");

    SIPDiversion built;
    built.SetUser("5551000");
    built.SetScreen("yes");
    built.SetReason("no-answer");
    built.SetPrivacy("off");
    built.m_URL.SetHost("gw");
    EXPECT_EQ(PrintOf(built), "Diversion: <sip:5551000@gw:5060>;privacy=off;screen=yes;reason=no-answer\r\n");
}

TEST(SIPIdentityHeaders, HistoryInfo) {
    const PrintCase cases[] = {
        {"<sip:bob@h?Privacy=history&Reason=SIP%3Bcause%3D302>;index=1.1", 0,
         "History-Info: <sip:bob@h?Privacy=history&Reason=SIP%3Bcause%3D302>;index=1.1\r\n"},
        {"<sip:a@h>;index=1, <sip:b@h>;index=1.1;rc=1", 0,
         "History-Info: <sip:a@h>;index=1\r\nHistory-Info: <sip:b@h>;index=1.1;rc=1\r\n"},
    };
    for (const PrintCase& c : cases) CheckList<SIPHistoryInfo>(c);

    struct CauseCase {
        const char* value;
        int cause;
        const char* privacy;
    };
    const CauseCase causes[] = {
        {"<sip:bob@h?Privacy=history&Reason=SIP%3Bcause%3D302>", 302, "history"},
        {"<sip:bob@h?reason=SIP%3B%20cause%20%3D%20486>", 486, ""},
        {"<sip:bob@h?Reason=SIP%3Btext%3Dbusy>", 0, ""},
        {"<sip:bob@h?Reason=Q.850%3Bcause%3D17>", 0, ""},
        {"<sip:bob@h?Reason=SIPX%3Bcause%3D302>", 0, ""},  // the protocol token whole
        {"<sip:bob@h?Reason=SIP%3Bcauses%3D302>", 0, ""},
        {"<sip:bob@h?Reason=SIP%3Bcause%3D>", 0, ""},
        {"<sip:bob@h?PRIVACY=none>", 0, "none"},
    };
    for (const CauseCase& c : causes) {
        SCOPED_TRACE(c.value);
        SIPHistoryInfo h;
        ASSERT_EQ(ParseText(h, c.value), 0);
        EXPECT_EQ(h.GetCause(), c.cause);
        EXPECT_STREQ(h.GetPrivacy(), c.privacy);
    }

    // Setters replace whatever URI headers the value carried.
    SIPHistoryInfo h;
    ASSERT_EQ(ParseText(h, "<sip:a@h?X=1>;index=1"), 0);
    h.SetPrivacy("history");
    h.SetCause(486);
    EXPECT_EQ(PrintOf(h), "History-Info: <sip:a@h?Privacy=history&Reason=SIP%3Bcause%3D486>;index=1\r\n");

    SIPHistoryInfo built;
    built.SetUser("200");
    built.m_URL.SetHost("gw");
    built.SetIndex("1.1.1");
    EXPECT_EQ(PrintOf(built), "History-Info: <sip:200@gw:5060>;index=1.1.1\r\n");
    EXPECT_STREQ(built.GetUser(), "200");
}

TEST(SIPIdentityHeaders, PrivateChargeInfo) {
    SIPPrivateChargeInfo none;
    EXPECT_EQ(PrintOf(none), "");

    SIPPrivateChargeInfo built;
    built.SetUser("5551234");
    built.SetHost("10.0.0.1");
    built.SetPort(5060);
    EXPECT_EQ(PrintOf(built), "P-Charge-Info: sip:5551234@10.0.0.1:5060\r\n");

    SIPPrivateChargeInfo parsed;
    ASSERT_EQ(ParseText(parsed, "\"Acct\" <sip:+15551234@carrier.net;user=phone>;npi=ISDN"), 0);
    EXPECT_STREQ(parsed.GetUser(), "+15551234");
    EXPECT_EQ(PrintOf(parsed), "P-Charge-Info: \"Acct\" <sip:+15551234@carrier.net;user=phone>;npi=ISDN\r\n");
    SIPPrivateChargeInfo copy;
    copy = parsed;
    EXPECT_EQ(PrintOf(copy), PrintOf(parsed));
    EXPECT_EQ(copy.IsPresent(), 1);

    SIPPrivateChargeInfo bad;
    EXPECT_EQ(ParseText(bad, "<sip:1@h>;x=\"\""), 1);
}
