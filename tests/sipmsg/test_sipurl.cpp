#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "headertest.h"
#include "sipmsg/sipurl.h"

namespace {

std::string Reprint(const char* text, int* result = nullptr) {
    SIPURL url;
    eString v(text);
    const int r = url.Parse(v);
    if (result) *result = r;
    return PrintOf(url);
}

// A parsed URI prints back in the same form (parameters in the print order).
TEST(SIPURL, RoundTrips) {
    const char* cases[] = {
        "sip:alice@example.com",
        "sip:alice@example.com:5060",  // an explicit port is kept even when it is the default
        "sip:10.0.0.1:5070",
        "sips:bob@secure.example.com",
        "sips:bob@secure.example.com:5061",
        "sip:1234;npdi;rn=5@gw.example.com",
        "sip:alice;x=1:secret@example.com",
        "sip:h;transport=tcp;ttl=5;maddr=239.1.1.1;user=phone;method=REFER",
        "sip:h;dialplan=dp;route=r1;proxy=p;last-device=d;tgrp=t1",
        "sip:h;isup-oli=62",
        "sip:h;lr",
        "sip:h;lr=on",
        "sip:h;hallocal",
        "sip:h;foo=bar;flag",
        "sip:h?subject=project&priority=urgent",
        "sip:h;transport=sctp?x=1",
        "sip:[2001:db8::10]:5070;lr",
        "sip:[2001:db8::10]",
        "sip:h;=x",  // an empty name stays empty: the value is not taken for a name
        "sip:a@b@c",
    };
    for (const char* c : cases) EXPECT_EQ(Reprint(c), c) << c;
}

TEST(SIPURL, ParsesFields) {
    SIPURL url;
    eString v(
        "sips: 1234;npdi;rn=5 : pw @ gw.example.com :5062;transport=tls;lr;Custom=Value;"
        "maddr=10.0.0.9;isup-oli=62?Replaces=abc%40h&x=y ");
    ASSERT_EQ(url.Parse(v), 0);
    EXPECT_TRUE(url.m_bSips);
    EXPECT_STREQ(url.GetUser(), "1234");
    EXPECT_STREQ(url.m_strUserInfoParams, "npdi;rn=5");
    EXPECT_STREQ(url.m_strPassword, "pw");
    EXPECT_STREQ(url.GetHost(), "gw.example.com");
    EXPECT_EQ(url.GetPort(), 5062);
    EXPECT_TRUE(url.m_bExplicitPort);
    EXPECT_EQ(url.m_nTransport, 3);
    EXPECT_TRUE(url.IsLooseRoute());
    EXPECT_STREQ(url.GetMaddr(), "10.0.0.9");
    EXPECT_EQ(url.GetIsupOli(), 62);
    ASSERT_EQ(url.m_Params.GetCount(), 2);
    url.m_Params.Rewind();
    EXPECT_STREQ(url.m_Params.Next(), "Custom");
    EXPECT_STREQ(url.m_Params.Next(), "Value");
    eStringList* headers = url.GetHeaders();
    ASSERT_EQ(headers->GetCount(), 4);
    headers->Rewind();
    EXPECT_STREQ(headers->Next(), "Replaces");
    EXPECT_STREQ(headers->Next(), "abc%40h");
    EXPECT_STREQ(headers->Next(), "x");
    EXPECT_STREQ(headers->Next(), "y");
}

// The user information ends at the last at sign before the URI headers: an unescaped at sign
// in a header value (a Replaces call-id) is not user information.
TEST(SIPURL, UserInformationEndsBeforeTheHeaders) {
    SIPURL withUser;
    eString v1("sip:bob@h?Replaces=abc@10.0.0.1");
    ASSERT_EQ(withUser.Parse(v1), 0);
    EXPECT_STREQ(withUser.GetUser(), "bob");
    EXPECT_STREQ(withUser.GetHost(), "h");
    SIPURL noUser;
    eString v2("sip:h?Replaces=abc@10.0.0.1");
    ASSERT_EQ(noUser.Parse(v2), 0);
    EXPECT_STREQ(noUser.GetUser(), "");
    EXPECT_STREQ(noUser.GetHost(), "h");
    EXPECT_EQ(PrintOf(noUser), "sip:h?Replaces=abc@10.0.0.1");
    SIPURL blanks;
    eString v3("sip:a ;np :pw@h");
    ASSERT_EQ(blanks.Parse(v3), 0);
    EXPECT_STREQ(blanks.GetUser(), "a");
    EXPECT_STREQ(blanks.m_strUserInfoParams, "np");
}

TEST(SIPURL, DefaultPortsAndTheExplicitFlag) {
    // A new object prints its port: only a parse without a port clears the explicit flag.
    SIPURL built;
    built.SetUser("alice");
    built.SetHost("example.com");
    EXPECT_EQ(PrintOf(built), "sip:alice@example.com:5060");

    SIPURL sips;
    eString v1("sips:h");
    sips.Parse(v1);
    EXPECT_EQ(sips.GetPort(), 5061);
    EXPECT_FALSE(sips.m_bExplicitPort);

    // With transport tls the printing default is 5061, so the parsed 5060 is written.
    EXPECT_EQ(Reprint("sip:h;transport=tls"), "sip:h:5060;transport=tls");
    // A port that differs from the default is written even without the explicit flag.
    SIPURL moved;
    eString v2("sip:h");
    moved.Parse(v2);
    moved.SetPort(5070);
    EXPECT_EQ(PrintOf(moved), "sip:h:5070");
}

TEST(SIPURL, ParameterRules) {
    // A capitalised transport is not one of the table's names: code 0, nothing printed.
    EXPECT_EQ(Reprint("sip:h;transport=TCP"), "sip:h");
    EXPECT_EQ(Reprint("sip:h;transport=udp"), "sip:h");
    // A parameter without a value prints back without '=' (the grammar has no empty value),
    // and one written with an empty value reads as the same flag.
    EXPECT_EQ(Reprint("sip:h;foo"), "sip:h;foo");
    EXPECT_EQ(Reprint("sip:h;foo="), "sip:h;foo");
    // An empty parameter holds nothing and is not kept; a name keeps no blanks.
    EXPECT_EQ(Reprint("sip:h;;lr;;x ;="), "sip:h;lr;x");
    // Known names match with case only, and whole.
    EXPECT_EQ(Reprint("sip:h;LR"), "sip:h;LR");
    EXPECT_EQ(Reprint("sip:h;lrx;hallocalx;transportx=tcp;maddrx=1"), "sip:h;lrx;hallocalx;transportx=tcp;maddrx=1");
    // No user: user parameters and password are not printed.
    SIPURL url;
    url.m_strUserInfoParams = "npdi";
    url.m_strPassword = "pw";
    url.SetHost("h");
    url.m_bExplicitPort = 0;
    EXPECT_EQ(PrintOf(url), "sip:h");
}

TEST(SIPURL, OtherSchemes) {
    SIPURL tel;
    eString v1("tel: +1-212-555-0101;phone-context=example.com");
    ASSERT_EQ(tel.Parse(v1), 0);
    EXPECT_STREQ(tel.GetUser(), "+1-212-555-0101");
    EXPECT_EQ(tel.m_Params.GetCount(), 0);  // parameters dropped
    tel.SetHost("gw");
    EXPECT_EQ(PrintOf(tel), "sip:+1-212-555-0101@gw:5060");

    for (const char* scheme : {"fax:5551234", "modem:5551234"}) {
        SIPURL u;
        eString v(scheme);
        ASSERT_EQ(u.Parse(v), 0) << scheme;
        EXPECT_STREQ(u.GetUser(), "5551234");
    }

    SIPURL sipsThenTel;
    eString v2("sips:h");
    sipsThenTel.Parse(v2);
    eString v3("tel:1");
    sipsThenTel.Parse(v3);
    EXPECT_TRUE(sipsThenTel.m_bSips);  // a tel URI changes nothing but the user

    SIPURL mail;
    eString v4("mailto: joe @ example.org ?subject=hi");
    ASSERT_EQ(mail.Parse(v4), 0);
    EXPECT_STREQ(mail.GetUser(), "joe");
    EXPECT_STREQ(mail.GetHost(), "example.org");
    EXPECT_EQ(mail.GetHeaders()->GetCount(), 2);
    SIPURL noUser;
    noUser.SetUser("old");
    eString v5("mailto:example.org");
    ASSERT_EQ(noUser.Parse(v5), 0);
    EXPECT_STREQ(noUser.GetUser(), "");
    EXPECT_STREQ(noUser.GetHost(), "example.org");
}

TEST(SIPURL, RejectsUnknownSchemesAndPortsBeyond16Bits) {
    for (const char* bad : {"", "SIP:alice@h", "http://h", "sip", "urn:x"}) {
        SIPURL url;
        url.SetHost("kept");
        eString v(bad);
        EXPECT_EQ(url.Parse(v), 1) << bad;
        EXPECT_STREQ(url.GetHost(), "kept") << bad;
    }
    // A port is digits and at most 65535; an IPv6 address in the host place needs brackets.
    for (const char* bad : {"sip:h:65536", "sip:h:70000;lr", "sip:h:-1", "sip:h:99999999999", "sip:h:", "sip:h:abc",
                            "sip:h:50x60", "sip:h:+5060", "sip:h: ;lr", "sip:u@::1", "sip:u@2001:db8::1:5060",
                            "sip:u@fe80::1;lr", "sip:[::1", "sip:[::1]x:5060", "sip:u@[::1]:5060:7",
                            // a password or user parameters without a user could not print
                            "sip::pw@h", "sip:;npdi@h", "sip: ;rn=1:pw@h"}) {
        SIPURL url;
        eString v(bad);
        EXPECT_EQ(url.Parse(v), 1) << bad;
    }
    int result = -1;
    EXPECT_EQ(Reprint("sip:h:65535", &result), "sip:h:65535");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Reprint("sip:h: 5070 ;lr", &result), "sip:h:5070;lr");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Reprint("sip:@h", &result), "sip:h");  // an empty user information holds nothing
    EXPECT_EQ(result, 0);
    // A blank before a bracketed host does not hide the brackets.
    EXPECT_EQ(Reprint("sip:u@ [::1]:5070", &result), "sip:u@[::1]:5070");
    EXPECT_EQ(result, 0);
}

TEST(SIPURL, ParseKeepsFieldsTheTextDoesNotMention) {
    SIPURL url;
    url.m_strUserInfoParams = "gone";
    url.SetDialplan("dp");
    eString v("sip:h");
    ASSERT_EQ(url.Parse(v), 0);
    // The user parameters go with the user, which a URI without user information empties:
    // kept, they could never be printed.
    EXPECT_STREQ(url.m_strUserInfoParams, "");
    EXPECT_STREQ(url.m_strDialplan, "dp");
}

TEST(SIPURL, ClearCopyAndAccessors) {
    SIPURL url;
    eString v("sips:u;np:pw@h:7000;lr=x;dialplan=d;proxy=p;hallocal;a=b?h=v");
    ASSERT_EQ(url.Parse(v), 0);
    SIPURL copy;
    copy = url;
    EXPECT_EQ(PrintOf(copy), PrintOf(url));
    SIPURL constructed(url);
    EXPECT_EQ(PrintOf(constructed), PrintOf(url));

    url.Clear();
    EXPECT_EQ(PrintOf(url), "sip::5060");
    EXPECT_EQ(url.GetIsupOli(), -1);
    EXPECT_EQ(url.m_nTTL, 1);
    EXPECT_EQ(PrintOf(copy), "sips:u;np:pw@h:7000;dialplan=d;proxy=p;lr=x;hallocal;a=b?h=v");

    url.SetUser("u");
    url.SetHost("h");
    url.SetRoute("r");
    url.SetProxy("p");
    url.SetTgrp("t");
    url.SetLastDevice("l");
    url.SetDialplan("d");
    url.SetIsupOli(7);
    url.SetUserParam("phone");
    url.SetUser(nullptr);
    url.SetUser("u");
    eStringList headers;
    headers.Add(eString("a"));
    headers.Add(eString("1"));
    url.SetHeaders(headers);
    EXPECT_EQ(PrintOf(url),
              "sip:u@h:5060;isup-oli=7;user=phone;dialplan=d;route=r;proxy=p;last-device=l;"
              "tgrp=t?a=1");
    EXPECT_STREQ(url.GetUserParam(), "phone");
    url.SetHost(nullptr);
    EXPECT_STREQ(url.GetHost(), "");
}

TEST(SIPURL, PrintSkipsPiecesThatDoNotFit) {
    SIPURL url;
    eString v("sip:alice@example.com;transport=tcp");
    url.Parse(v);
    // Room for "sip:" and "alice" and '@' but not the host; the later short pieces still fit.
    EXPECT_EQ(PrintOf(url, 12), "sip:alice@");
    EXPECT_EQ(PrintOf(url, 1), "");
}

// A telephone number written as a "sip:" URI reads back as the same URI: the user alone, with
// what RFC 3261's user grammar does not allow escaped; never a password, header or parameter.
TEST(SIPURL, NumbersOfOtherSchemesPrintAsTheSameSipUri) {
    // The user part of a SIP-URI by RFC 3261's grammar: unreserved, escaped, user-unreserved.
    const std::regex user("sip:((?:[A-Za-z0-9\\-_.!~*'()&=+$,;?/]|%[0-9A-Fa-f]{2})+)@:5060");
    const struct {
        const char* text;
        const char* user;
    } cases[] = {
        {"fax:12:34", "12%3A34"},  // not the user 12 with the password 34
        {"fax:A?i", "A%3Fi"},      // not a URI header
        {"tel:*21#", "*21%23"},    // '#' is not allowed in a user
        {"modem:a@b", "a%40b"},    //
        {"tel:+1 555<0>", "+1%20555%3C0%3E"},
        {"tel:50%", "50%25"},        // a '%' that starts no escape
        {"tel:1%2f2;x=y", "1%2f2"},  // an escape stays as written
        {"tel:+1-212-555-0101", "+1-212-555-0101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SIPURL first;
        eString v(c.text);
        ASSERT_EQ(first.Parse(v), 0);
        EXPECT_STREQ(first.GetUser(), c.user);
        const std::string printed = PrintOf(first);
        EXPECT_EQ("sip:" + std::string(c.user) + "@:5060", printed);
        EXPECT_TRUE(std::regex_match(printed, user)) << printed;
        SIPURL again;
        eString p(printed.c_str());
        ASSERT_EQ(again.Parse(p), 0);
        EXPECT_STREQ(again.GetUser(), c.user);
        EXPECT_STREQ(again.m_strPassword, "");
        EXPECT_STREQ(again.m_strUserInfoParams, "");
        EXPECT_STREQ(again.GetHost(), "");
        EXPECT_EQ(again.GetPort(), 5060);
        EXPECT_EQ(again.m_Params.GetCount(), 0);
        EXPECT_EQ(again.GetHeaders()->GetCount(), 0);
    }
}

}  // namespace
