// Contact, Route and Record-Route values and the route set built from Record-Route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headertest.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/siprecordroute.h"
#include "sipmsg/siproute.h"

namespace {

TEST(SIPContact, RoundTrips) {
    const struct {
        const char* in;
        const char* printed;
    } cases[] = {
        {"*", "Contact: *\r\n"},
        {"<sip:alice@pc33.example.com>", "Contact: <sip:alice@pc33.example.com>\r\n"},
        {"\"Mr. Watson\" <sip:watson@worcester.example.com>;q=0.7;expires=3600",
         "Contact: \"Mr. Watson\" <sip:watson@worcester.example.com>;q=0.700;expires=3600\r\n"},
        {"sip:a@h;expires=0", "Contact: sip:a@h;expires=0\r\n"},
        {"<sip:a@h>;Q=1", "Contact: <sip:a@h>;q=1.000\r\n"},
        {"<sip:a@h>;q=0.5", "Contact: <sip:a@h>\r\n"},
        {"<sip:a@h>;ACTION=proxy;Received=1.2.3.4;rport=5062",
         "Contact: <sip:a@h>;action=proxy;received=1.2.3.4;rport=5062\r\n"},
        {"<sip:a@h>;rport=0", "Contact: <sip:a@h>\r\n"},
        {"<sip:a@h>;rport=65535", "Contact: <sip:a@h>\r\n"},
        {"<sip:a@h>;+sip.instance=\"<urn:uuid:1;2,3>\";reg-id=1",
         "Contact: <sip:a@h>;+sip.instance=\"<urn:uuid:1;2,3>\";reg-id=1\r\n"},
        {"<sip:a@h>;x=\"q\"junk;y=1", "Contact: <sip:a@h>;x=\"q\";y=1\r\n"},
        {"<sip:a@h>;methods (a (b))", "Contact: <sip:a@h>;methods (a (b))\r\n"},
        {"<sip:a@h> (comment)", "Contact: <sip:a@h> (comment)\r\n"},
        {"sip:a@h;x (c)", "Contact: sip:a@h;x (c)\r\n"},
        // Nothing is printed between a bare URI and its comment: brackets keep them apart.
        {"sip:a@h;rport=0 (c)", "Contact: <sip:a@h> (c)\r\n"},
    };
    // Each value must parse with nothing left in the input and then print in its normal form. That
    // form writes q with three decimals, drops q when it is 0.5, lowercases known parameter names
    // and drops rport 0 or 65535. It also discards text after a closing quote and keeps comments.
    for (const auto& c : cases) {
        SIPContact contact;
        eString v(c.in);
        ASSERT_EQ(contact.Parse(v), 0) << c.in;
        EXPECT_STREQ(v, "") << c.in;
        EXPECT_EQ(PrintOf(contact), c.printed) << c.in;
    }
}

// q is a decimal number; any other text reads as 0, and so does a number beyond the float's
// range: neither may be written back as "q=inf" or "q=nan", which are no qvalues.
TEST(SIPContact, QIsADecimalNumber) {
    const struct {
        const char* q;
        const char* printed;  // the q parameter written back
    } cases[] = {
        {"0.7x", ";q=0.700"}, {".25", ";q=0.250"},   {"1e-1", ";q=0.100"},     {" +1", ";q=1.000"},
        {"-.5", ";q=-0.500"}, {"inf", ";q=0.000"},   {"INFINITY", ";q=0.000"}, {"nan", ";q=0.000"},
        {"1e39", ";q=0.000"}, {"1e999", ";q=0.000"}, {"+-5", ";q=0.000"},      {".", ";q=0.000"},
    };
    // q is read as a decimal with an optional sign, fraction and exponent, stopping at the first
    // other character. 1e39 exceeds the largest float, about 3.4e38, so it reads 0 like inf and
    // nan. "+-5" and "." have no digits and read 0 too, while negative values are kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        SIPContact contact;
        eString v(("<sip:a@h>;q=" + std::string(c.q)).c_str());
        ASSERT_EQ(contact.Parse(v), 0);
        EXPECT_EQ(PrintOf(contact), "Contact: <sip:a@h>" + std::string(c.printed) + "\r\n");
    }
}

TEST(SIPContact, ListWithBareNameAndSecondValue) {
    SIPHeaderArray<SIPContact> list;
    // The list splits at commas outside brackets. An unquoted display name is kept with m_bQuoted
    // false, and each value prints as its own Contact line.
    eString v("Reception <sip:10.0.0.9>;q=0.7;expires=3600, <sip:10.0.0.8>");
    ASSERT_EQ(list.Parse(v), 0);
    ASSERT_EQ(list.GetCount(), 2);
    SIPContact* first = list.GetAt(0);
    EXPECT_STREQ(first->m_strDisplayName, "Reception");
    EXPECT_FALSE(first->m_bQuoted);
    EXPECT_FLOAT_EQ(first->m_fQ, 0.7f);
    EXPECT_STREQ(first->m_strExpires, "3600");
    EXPECT_STREQ(list.GetAt(1)->m_strDisplayName, "");
    EXPECT_EQ(PrintOf(list),
              "Contact: Reception <sip:10.0.0.9>;q=0.700;expires=3600\r\n"
              "Contact: <sip:10.0.0.8>\r\n");

    SIPHeaderArray<SIPContact> wild;
    eString w("*;expires=0");  // only the exact "*" is the wildcard
    // Parameters after the star make this list parse return 1.
    EXPECT_EQ(wild.Parse(w), 1);
}

TEST(SIPContact, BareParametersDoNotSwallowTheNext) {
    SIPContact c;
    eString v("<sip:a@h>;flag;expires=60;other");
    ASSERT_EQ(c.Parse(v), 0);
    EXPECT_STREQ(c.m_strExpires, "60");
    // A parameter without '=' takes no value from the next one. expires is printed first, and the
    // other parameters follow in the order received.
    EXPECT_EQ(PrintOf(c), "Contact: <sip:a@h>;expires=60;flag;other\r\n");
}

TEST(SIPContact, Malformed) {
    for (const char* bad : {
             "\"open <sip:a@h>",
             "<sip:a@h",
             "<mailbox:a@h>",
             "<sip:a@h>;x=\"\"",  // an empty quoted value
             "<sip:a@h>;x=\"unterminated",
             "<sip:a@h> (unterminated",
             "<sip:a@h>;rport=65536",
             "<sip:a@h:65536>",
             "<sip:a@h>;rport=abc",
             "<sip:a@h:5o6o>",
             "<sip:a@::1>",
         }) {
        SIPContact c;
        eString v(bad);
        // Every malformed value returns 1 yet leaves the header marked present. The cases cover an
        // unclosed quote, bracket or comment, the mailbox scheme, an empty quoted value, ports
        // past 65535, a port with letters and an unbracketed IPv6 host.
        EXPECT_EQ(c.Parse(v), 1) << bad;
        EXPECT_TRUE(c.IsPresent()) << bad;
    }
}

TEST(SIPContact, BuiltAccessorsClearAndCopy) {
    SIPContact c;
    c.SetUser("100");
    c.SetHost("10.0.0.1");
    c.SetPort(5678);
    // A Contact built from only user, host and port prints in brackets with the port written out.
    EXPECT_EQ(PrintOf(c), "Contact: <sip:100@10.0.0.1:5678>\r\n");
    c.SetUserParam("phone");
    c.SetDisplayName("Line 1");
    c.SetReceived("192.0.2.9");
    c.SetRPort(40000);
    EXPECT_STREQ(c.GetUser(), "100");
    EXPECT_STREQ(c.GetHost(), "10.0.0.1");
    EXPECT_EQ(c.GetPort(), 5678);
    EXPECT_STREQ(c.GetReceived(), "192.0.2.9");
    EXPECT_EQ(c.GetRPort(), 40000);
    // A display name set through SetDisplayName prints quoted, and received and rport follow the
    // bracketed URI.
    EXPECT_EQ(PrintOf(c),
              "Contact: \"Line 1\" <sip:100@10.0.0.1:5678;user=phone>;received=192.0.2.9;"
              "rport=40000\r\n");

    SIPContact copy;
    copy = c;
    EXPECT_EQ(PrintOf(copy), PrintOf(c));
    c.m_bPresent = 1;
    // Clear empties the fields but keeps the present flag, so the cleared URI prints an empty host
    // with port 5060.
    c.Clear();
    EXPECT_TRUE(c.IsPresent());
    EXPECT_EQ(PrintOf(c), "Contact: <sip::5060>\r\n");
    c.SetWildcard();
    EXPECT_EQ(PrintOf(c), "Contact: *\r\n");
    // The copy made earlier is unchanged by Clear and SetWildcard on the original.
    EXPECT_EQ(PrintOf(copy),
              "Contact: \"Line 1\" <sip:100@10.0.0.1:5678;user=phone>;received=192.0.2.9;"
              "rport=40000\r\n");
}

TEST(SIPRoute, RecordRouteKeepsURIAndHeaderParameters) {
    SIPHeaderArray<SIPRecordRoute> rr;
    eString v("<sip:10.0.0.7;lr>;x=1, \"P\" <sip:p2.example.com;lr> (edge), sip:p3;y");
    ASSERT_EQ(rr.Parse(v), 0);
    ASSERT_EQ(rr.GetCount(), 3);
    const SIPRecordRoute* first = rr.GetAt(0);
    EXPECT_TRUE(first->GetURL().IsLooseRoute());
    EXPECT_STREQ(first->GetHost(), "10.0.0.7");
    EXPECT_EQ(first->GetPort(), 5060);
    // A URI without a port reports 5060. The parameter list holds names and values as separate
    // entries, so x=1 counts as two items.
    EXPECT_EQ(first->GetParameters().GetCount(), 2);
    EXPECT_STREQ(rr.GetAt(1)->GetDisplayName(), "P");
    EXPECT_TRUE(rr.GetAt(1)->GetQuoted());
    EXPECT_STREQ(rr.GetAt(1)->GetComment(), "edge");
    // The value without brackets reports its angle flag as false and prints bare.
    EXPECT_FALSE(rr.GetAt(2)->GetAngle());
    EXPECT_EQ(PrintOf(rr),
              "Record-Route: <sip:10.0.0.7;lr>;x=1\r\n"
              "Record-Route: \"P\" <sip:p2.example.com;lr> (edge)\r\n"
              "Record-Route: sip:p3;y\r\n");

    // Route takes every parameter into its list, with no quoted-value rule of its own.
    SIPRoute route;
    eString r("<sip:a@h>;Q=1;expires=5;z=\"a\"");
    ASSERT_EQ(route.Parse(r), 0);
    // Route keeps each name and value as given, the uppercase Q included, so three parameters make
    // six items.
    EXPECT_EQ(route.m_Params.GetCount(), 6);
    EXPECT_EQ(PrintOf(route), "Route: <sip:a@h>;Q=1;expires=5;z=\"a\"\r\n");

    // An unclosed bracket, comment or quote, or a port past 65535, makes Route's parse return 1.
    for (const char* bad : {"<sip:a@h", "<sip:a@h> (x", "\"x <sip:a@h>", "<sip:h:65536>"}) {
        SIPRoute bad1;
        eString b(bad);
        EXPECT_EQ(bad1.Parse(b), 1) << bad;
    }
}

std::vector<std::string> Hosts(const SIPHeaderArray<SIPRoute>& routes) {
    std::vector<std::string> v;
    // Walks the array's linked list from m_pHead through m_pNext and collects each route's host.
    for (SIPRoute* p = routes.m_pHead; p; p = p->m_pNext) v.emplace_back(p->m_URL.GetHost());
    return v;
}

TEST(SIPRoute, BuildRouteSetAndReverse) {
    SIPHeaderArray<SIPRecordRoute> rr;
    eString v("<sip:a;lr>;x=1, B <sip:b;lr> (c), sip:c");
    ASSERT_EQ(rr.Parse(v), 0);
    SIPHeaderArray<SIPRoute> routes;
    SIPRoute stale;
    routes.AddTail(stale);
    // BuildRouteSet drops what the array held before, here the stale entry. It then copies the
    // Record-Route values in order, with their display names, parameters and comments.
    BuildRouteSet(routes, rr);
    EXPECT_EQ(Hosts(routes), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(PrintOf(routes), "Route: <sip:a;lr>;x=1\r\nRoute: B <sip:b;lr> (c)\r\nRoute: sip:c\r\n");
    // Reverse turns the list round in place.
    routes.Reverse();
    EXPECT_EQ(Hosts(routes), (std::vector<std::string>{"c", "b", "a"}));

    // A request inside a dialog towards a strict router: the first route becomes the
    // Request-URI and the remote target is appended.
    SIPRoute target;
    SIPURL remote;
    remote.SetHost("remote");
    target.SetURL(remote);
    target.SetDisplayName("");
    target.SetComment("");
    target.SetQuoted(FALSE);
    target.SetAngle(TRUE);
    // RemoveHead drops c, which is first after the reverse, and AddTail puts the target last.
    routes.RemoveHead();
    routes.AddTail(target);
    EXPECT_EQ(Hosts(routes), (std::vector<std::string>{"b", "a", "remote"}));

    SIPHeaderArray<SIPRecordRoute> none;
    // An empty Record-Route list leaves an empty route set.
    BuildRouteSet(routes, none);
    EXPECT_EQ(routes.GetCount(), 0);
}

TEST(SIPRoute, SettersAndCopy) {
    SIPRoute r;
    SIPURL url;
    url.SetHost("p.example.com");
    url.m_bLR = 1;
    // With m_bExplicitPort cleared, the printed URI has no port.
    url.m_bExplicitPort = 0;
    r.SetURL(url);
    r.SetDisplayName("Proxy");
    r.SetQuoted(FALSE);
    eStringList params;
    params.Add(eString("k"));
    params.Add(eString("v"));
    r.SetParameters(params);
    r.SetComment("c");
    EXPECT_EQ(PrintOf(r), "Route: Proxy <sip:p.example.com;lr>;k=v (c)\r\n");
    // Without brackets ";lr" would read back as a header parameter: a URI with parameters is
    // written in brackets whatever the flag says.
    r.SetAngle(FALSE);
    EXPECT_EQ(PrintOf(r), "Route: Proxy <sip:p.example.com;lr>;k=v (c)\r\n");
    // Without lr the URI has no parameters, so the cleared angle flag now prints it bare.
    url.m_bLR = 0;
    r.SetURL(url);
    EXPECT_EQ(PrintOf(r), "Route: Proxy sip:p.example.com;k=v (c)\r\n");
    // The copy constructor gives the same printed form as the original.
    SIPRoute copy(r);
    EXPECT_EQ(PrintOf(copy), PrintOf(r));
}

}  // namespace
