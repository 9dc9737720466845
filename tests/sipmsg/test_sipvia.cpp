/*
 * Tests SIPVia by parsing one Via value out of an eString and checking the fields and the printed
 * "Via: ...\r\n" line. Parse returns 0 on success and 1 on a malformed value, and it consumes the
 * value from the string it is given. Printing puts the known parameters in a fixed order (hidden,
 * ttl, maddr, hvinbound, branch, rport, received) and then the unknown ones in input order. The
 * later tests cover answering a request with received/rport, several values in one header,
 * rejected input and copies.
 */
#include <gtest/gtest.h>

#include <string>

#include "headertest.h"
#include "sipmsg/sipvia.h"

namespace {

// Each input must print exactly as its pair. The pairs show the normalising: blanks around '/' and
// ':' are dropped, the name case is changed, ttl=1 is not written, an empty rport value becomes a
// flag, and an hvinbound address without a port gains ":5060".
TEST(SIPVia, RoundTrips) {
    const struct {
        const char* in;
        const char* printed;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx;rport", "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx;rport\r\n"},
        {"SIP/2.0/UDP pc33.example.com:5060;branch=z9hG4bK776asdhds;received=192.0.2.1",
         "Via: SIP/2.0/UDP pc33.example.com:5060;branch=z9hG4bK776asdhds;received=192.0.2.1\r\n"},
        {"SIP / 2.0 / TCP h:5061 ;rport=5062;received=1.2.3.4",
         "Via: SIP/2.0/TCP h:5061;rport=5062;received=1.2.3.4\r\n"},
        {"SIP/2.0/TLS h", "Via: SIP/2.0/TLS h:5060\r\n"},  // the TLS default is 5061
        {"SIP/2.0/UDP h;received=1.1.1.1;branch=b;ttl=3;maddr=239.0.0.1;hidden;foo=bar;flag",
         "Via: SIP/2.0/UDP h;hidden;ttl=3;maddr=239.0.0.1;branch=b;received=1.1.1.1;foo=bar;"
         "flag\r\n"},
        {"SIP/2.0/UDP h;hvinbound=10.1.1.1", "Via: SIP/2.0/UDP h;hvinbound=10.1.1.1:5060\r\n"},
        {"SIP/2.0/UDP h;hvinbound=10.1.1.1:6000", "Via: SIP/2.0/UDP h;hvinbound=10.1.1.1:6000\r\n"},
        {"SIP/2.0/UDP h;branch=b (relay (two))", "Via: SIP/2.0/UDP h;branch=b (relay (two))\r\n"},
        {"SIP/2.0/UDP [2001:db8::9]:5070;branch=b", "Via: SIP/2.0/UDP [2001:db8::9]:5070;branch=b\r\n"},
        {"SIP/2.0/UDP h;Branch=x", "Via: SIP/2.0/UDP h;branch=x\r\n"},  // names in any case
        {"SIP/2.0/UDP h;rport=", "Via: SIP/2.0/UDP h;rport\r\n"},
        {"SIP/2.0/UDP h;ttl=1", "Via: SIP/2.0/UDP h\r\n"},
        // Names are matched whole, never by prefix; blanks around '=' do not matter.
        {"SIP/2.0/UDP h;rportal=1;hiddenx=1;branchy=b;received2=x",
         "Via: SIP/2.0/UDP h;rportal=1;hiddenx=1;branchy=b;received2=x\r\n"},
        {"SIP/2.0/UDP h;rport = 5062 ;hidden", "Via: SIP/2.0/UDP h;hidden;rport=5062\r\n"},
    };
    for (const auto& c : cases) {
        SIPVia via;
        eString v(c.in);
        ASSERT_EQ(via.Parse(v), 0) << c.in;
        // A single value is consumed whole, so nothing is left in v; with a list, the rest stays
        // (see ListOfValues).
        EXPECT_STREQ(v, "") << c.in;
        EXPECT_TRUE(via.IsPresent());
        EXPECT_EQ(PrintOf(via), c.printed) << c.in;
    }
}

TEST(SIPVia, Fields) {
    SIPVia via;
    eString v("SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx;rport");
    ASSERT_EQ(via.Parse(v), 0);
    EXPECT_STREQ(via.GetHost(), "10.0.0.2");
    EXPECT_EQ(via.GetPort(), 5060);
    // No port was written, so 5060 is only the default and the explicit flag stays clear, which
    // keeps it out of the print.
    EXPECT_FALSE(via.m_bExplicitPort);
    EXPECT_STREQ(via.GetBranch(), "z9hG4bKx");
    EXPECT_TRUE(via.IsRPort());
    // A bare rport sets mode 1 with no value; the answering side is expected to fill the value in.
    EXPECT_FALSE(via.HasRPortValue());
    EXPECT_EQ(via.m_nRPortMode, 1);

    // Answering a request: write the source address and port into its top Via.
    via.SetReceived("192.0.2.7");
    // Giving rport a value makes it print as rport=6000, still ahead of received as the fixed
    // order requires.
    via.SetRPort(TRUE, 6000);
    EXPECT_TRUE(via.HasRPortValue());
    EXPECT_EQ(via.GetRPort(), 6000);
    EXPECT_EQ(PrintOf(via), "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx;rport=6000;received=192.0.2.7\r\n");
    // As asserted, a call with FALSE leaves both the stored port 6000 and mode 1 unchanged.
    via.SetRPort(FALSE, 1);
    EXPECT_EQ(via.GetRPort(), 6000);
    EXPECT_EQ(via.m_nRPortMode, 1);
}

// Unlike the parsed Via in Fields, a Via built with SetPort prints ":5060" even though 5060 is the
// default.
TEST(SIPVia, BuiltByCallerAlwaysPrintsItsPort) {
    SIPVia via;
    via.SetHost("192.168.1.5");
    via.SetPort(5060);
    via.SetTransport("UDP");
    via.SetBranch("z9hG4bK1");
    EXPECT_EQ(PrintOf(via), "Via: SIP/2.0/UDP 192.168.1.5:5060;branch=z9hG4bK1\r\n");
}

TEST(SIPVia, ListOfValues) {
    SIPHeaderArray<SIPVia> vias;
    // The list parser splits at the comma, ignoring the blanks around it, and prints one "Via:"
    // line per value.
    eString v("SIP/2.0/UDP 10.0.0.3:5070 , SIP/2.0/UDP 10.0.0.4");
    ASSERT_EQ(vias.Parse(v), 0);
    ASSERT_EQ(vias.GetCount(), 2);
    EXPECT_STREQ(vias.GetAt(0)->GetHost(), "10.0.0.3");
    EXPECT_EQ(vias.GetAt(0)->GetPort(), 5070);
    EXPECT_STREQ(vias.GetAt(1)->GetHost(), "10.0.0.4");
    EXPECT_EQ(PrintOf(vias), "Via: SIP/2.0/UDP 10.0.0.3:5070\r\nVia: SIP/2.0/UDP 10.0.0.4\r\n");

    SIPVia one;
    // A single SIPVia stops at the comma that follows its comment. The outer parentheses are
    // removed, the nested ones are kept, and the next value is left in rest with the leading
    // blanks gone.
    eString rest("SIP/2.0/UDP h;branch=b (relay (two)) , SIP/2.0/UDP k");
    ASSERT_EQ(one.Parse(rest), 0);
    EXPECT_STREQ(one.m_strComment, "relay (two)");
    EXPECT_STREQ(rest, "SIP/2.0/UDP k");

    SIPVia top;
    top.SetHost("me");
    // AddHead puts the new Via at index 0, ahead of the two parsed ones, so the count goes from 2
    // to 3.
    vias.AddHead(top);
    EXPECT_STREQ(vias.GetAt(0)->GetHost(), "me");
    EXPECT_EQ(vias.GetCount(), 3);
}

// A parameter without a value must not swallow the next one's name.
TEST(SIPVia, BareParametersDoNotSwallowTheBranch) {
    SIPVia via;
    eString v("SIP/2.0/UDP h;keep;branch=z9hG4bKa;x;received=1.2.3.4");
    ASSERT_EQ(via.Parse(v), 0);
    EXPECT_STREQ(via.GetBranch(), "z9hG4bKa");
    EXPECT_STREQ(via.GetReceived(), "1.2.3.4");
    // The bare parameters keep and x print after the known ones, in input order, each without '='.
    EXPECT_EQ(PrintOf(via), "Via: SIP/2.0/UDP h;branch=z9hG4bKa;received=1.2.3.4;keep;x\r\n");
}

TEST(SIPVia, Malformed) {
    for (const char* bad : {
             "sip/2.0/UDP h",  // protocol name case counts
             "SIP/2.1/UDP h",
             "SIP/2.0/UDP",  // no space, no host
             "SIP 2.0 UDP h",
             "",
             "SIP/2.0/UDP h (unterminated",
             "SIP/2.0/UDP h:65536",  // ports beyond 16 bits are not wrapped
             "SIP/2.0/UDP h:99999999999;branch=b",
             "SIP/2.0/UDP h;rport=70000",
             "SIP/2.0/UDP h;hvinbound=1.1.1.1:65536",
             "SIP/2.0/UDP h:abc",  // a port is digits only
             "SIP/2.0/UDP h:;branch=b",
             "SIP/2.0/UDP h;rport=x",
             "SIP/2.0/UDP h;hvinbound=1.1.1.1:x",
             "SIP/2.0/UDP h;hvinbound=:5062",  // an inbound port without its address
             "SIP/2.0/UDP h;hvinbound",
             "SIP/2.0/UDP ::1;branch=b",  // IPv6 without brackets
             "SIP/2.0/UDP 2001:db8::1:5060",
             "SIP/2.0/UDP [::1",
             "SIP/2.0/UDP [::1]x;branch=b",
         }) {
        SIPVia via;
        eString v(bad);
        // A failed parse still leaves the header marked present.
        EXPECT_EQ(via.Parse(v), 1) << bad;
        EXPECT_TRUE(via.IsPresent()) << bad;
    }
    SIPHeaderArray<SIPVia> vias;
    // The array keeps the values that parsed before the bad one: the count is 1 and the result is
    // 1.
    eString v("SIP/2.0/UDP a, SIP/2.0/UDP b:70000");
    EXPECT_EQ(vias.Parse(v), 1);
    EXPECT_EQ(vias.GetCount(), 1);
}

TEST(SIPVia, CopyKeepsEveryField) {
    SIPVia via;
    // The value sets every known parameter plus an unknown one and a comment, so the print
    // comparison covers every field.
    eString v(
        "SIP/2.0/TCP h:1;hidden;ttl=2;maddr=m;hvinbound=a:3;branch=b;rport=4;received=r;"
        "z=9 (c)");
    ASSERT_EQ(via.Parse(v), 0);
    SIPVia copy;
    copy = via;
    EXPECT_EQ(PrintOf(copy), PrintOf(via));
    EXPECT_TRUE(copy.IsPresent());
    SIPVia constructed(via);
    EXPECT_EQ(PrintOf(constructed), PrintOf(via));
}

}  // namespace
