#include <gtest/gtest.h>

#include <string>

#include "headertest.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/sipto.h"

namespace {

TEST(SIPFromTo, RoundTripsInTheirOwnForm) {
    const struct {
        const char* in;
        const char* printed;
    } cases[] = {
        {"\"Alice Smith\" <sip:alice@atlanta.example.com>;tag=1928301774",
         "From: \"Alice Smith\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"},
        {"Alice <sip:alice@atlanta.example.com>;tag=1", "From: Alice <sip:alice@atlanta.example.com>;tag=1\r\n"},
        {"sip:alice@atlanta.example.com;tag=88", "From: sip:alice@atlanta.example.com;tag=88\r\n"},
        {"<sip:a@h;user=phone>;tag=x;epid=55;flag", "From: <sip:a@h;user=phone>;tag=x;epid=55;flag\r\n"},
        {"<sip:a@h> ;TAG=x", "From: <sip:a@h>;TAG=x\r\n"},  // the tag name matches exactly
        {"\"A \\\"B\\\"\" <sip:a@h>", "From: \"A \\\"B\\\"\" <sip:a@h>\r\n"},
        {"<tel:+15551234>", "From: <sip:+15551234@:5060>\r\n"},
        // Without a printed display name, a '<' after a bare URI would read as the address:
        // the URI is then written in brackets.
        {"\"\" sip:a@h;p=<x>", "From: <sip:a@h>;p=<x>\r\n"},
        {"\"N\" sip:a@h;p=<x>", "From: \"N\" sip:a@h;p=<x>\r\n"},
    };
    for (const auto& c : cases) {
        SIPFrom from;
        eString v(c.in);
        ASSERT_EQ(from.Parse(v), 0) << c.in;
        EXPECT_TRUE(from.IsPresent());
        EXPECT_EQ(PrintOf(from), c.printed) << c.in;
    }
    // Behind an unquoted display name too (as a second From line can leave the object): the
    // reader of an unquoted name looks for the first '<'.
    SIPFrom bare;
    bare.m_strDisplayName = "Bob";
    bare.m_bQuoted = FALSE;
    bare.m_bAngle = FALSE;
    bare.SetUser("a");
    bare.SetHost("h");
    bare.m_URL.m_bExplicitPort = FALSE;
    bare.m_Params.Add(eString("p"));
    bare.m_Params.Add(eString("<x>"));
    EXPECT_EQ(PrintOf(bare), "From: Bob <sip:a@h>;p=<x>\r\n");
    SIPFrom back;
    eString text(PrintOf(bare).substr(6, PrintOf(bare).size() - 8).c_str());
    ASSERT_EQ(back.Parse(text), 0);
    EXPECT_STREQ(back.m_strDisplayName, "Bob");
    EXPECT_STREQ(back.GetHost(), "h");
}

TEST(SIPFromTo, FieldsAndFlags) {
    SIPTo to;
    eString v("sip:bob@biloxi.example.com ;tag=a6c85cf");
    ASSERT_EQ(to.Parse(v), 0);
    EXPECT_FALSE(to.m_bAngle);
    EXPECT_FALSE(to.m_bQuoted);
    EXPECT_STREQ(to.GetTag(), "a6c85cf");
    EXPECT_STREQ(to.GetUser(), "bob");
    EXPECT_STREQ(to.GetHost(), "biloxi.example.com");
    EXPECT_EQ(to.GetPort(), 5060);
    EXPECT_EQ(PrintOf(to), "To: sip:bob@biloxi.example.com;tag=a6c85cf\r\n");
}

// A parameter without a value must not swallow the next one: the tag keys dialog matching.
TEST(SIPFromTo, BareParametersDoNotSwallowTheTag) {
    const char* cases[] = {
        "<sip:a@h>;lr;tag=x9",
        "<sip:a@h>;lr ; tag = x9",
        "<sip:a@h>;a;b;tag=x9;c",
        "sip:a@h;flag;tag=x9",
    };
    for (const char* c : cases) {
        SIPFrom from;
        eString v(c);
        ASSERT_EQ(from.Parse(v), 0) << c;
        EXPECT_STREQ(from.GetTag(), "x9") << c;
        from.m_Params.Rewind();
        const char* name = from.m_Params.Next();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).find('='), std::string::npos) << c;
        EXPECT_STREQ(from.m_Params.Next(), "") << c;
    }
}

TEST(SIPFromTo, MalformedValues) {
    for (const char* bad : {"\"Alice <sip:a@h>", "<sip:a@h", "<http://h>", "Alice",
                            "\"A\" sip:a<b@h",  // '<' or '>' inside an address without brackets:
                            "sip:a>b@h;x=<c>",  // printed in brackets, '>' would end it early
                            "\"A\" sip:a@h>"}) {
        SIPTo to;
        eString v(bad);
        EXPECT_EQ(to.Parse(v), 1) << bad;
        EXPECT_TRUE(to.IsPresent()) << bad;
    }
    SIPTo to;
    eString v("<sip:a@h:70000>;tag=1");
    EXPECT_EQ(to.Parse(v), 1);
}

TEST(SIPFromTo, BuiltFromSetters) {
    SIPFrom from;
    from.SetUser("100");
    from.SetHost("10.0.0.1");
    EXPECT_EQ(PrintOf(from), "From: <sip:100@10.0.0.1:5060>\r\n");
    from.SetTag("t1");
    from.SetPort(5070);
    from.SetIsupOli(62);
    EXPECT_EQ(from.GetIsupOli(), 62);
    EXPECT_EQ(PrintOf(from), "From: <sip:100@10.0.0.1:5070;isup-oli=62>;tag=t1\r\n");
    from.SetTag(nullptr);
    EXPECT_STREQ(from.GetTag(), "");

    SIPTo to;
    to.SetUser("200");
    to.SetHost("h");
    to.SetTgrp("trunk1");
    to.m_URL.SetUserParam("phone");
    EXPECT_STREQ(to.GetUserParam(), "phone");
    EXPECT_EQ(PrintOf(to), "To: <sip:200@h:5060;user=phone;tgrp=trunk1>\r\n");
}

TEST(SIPFromTo, Equality) {
    auto make = [](const char* text) {
        SIPFrom f;
        eString v(text);
        EXPECT_EQ(f.Parse(v), 0) << text;
        return f;
    };
    const SIPFrom base = make("\"A\" <sip:alice@h>;tag=1");
    EXPECT_TRUE(base == make("B <sip:alice@h;transport=tcp>;x=y"));  // one tag missing
    EXPECT_TRUE(base == make("<sip:alice@h>;tag=1"));
    EXPECT_TRUE(base != make("<sip:alice@h>;tag=2"));
    EXPECT_TRUE(base != make("<sip:Alice@h>;tag=1"));  // user case counts
    EXPECT_TRUE(base != make("<sip:alice@H>;tag=1"));
    EXPECT_TRUE(base == make("<sip:alice@h:5060>;tag=1"));  // the same port value
    EXPECT_TRUE(base != make("<sip:alice@h:5070>;tag=1"));

    SIPTo a, b;
    a.SetUser("u");
    b.SetUser("u");
    EXPECT_TRUE(a == b);
    b.SetPort(1);
    EXPECT_TRUE(a != b);
}

TEST(SIPFromTo, ClearCopyAndCrossAssignment) {
    SIPFrom from;
    eString v("Alice sip:alice@h;tag=1;x=2");
    ASSERT_EQ(from.Parse(v), 0);
    SIPFrom copy(from);
    EXPECT_EQ(PrintOf(copy), PrintOf(from));
    EXPECT_TRUE(copy.IsPresent());

    // Assignment between the twins copies the address but not the present flag.
    SIPTo to;
    to = from;
    EXPECT_FALSE(to.IsPresent());
    EXPECT_EQ(PrintOf(to), "To: Alice sip:alice@h;tag=1;x=2\r\n");
    SIPFrom back;
    to.SetTag("2");
    back = to;
    EXPECT_FALSE(back.IsPresent());
    EXPECT_EQ(PrintOf(back), "From: Alice sip:alice@h;tag=2;x=2\r\n");

    from.Clear();
    EXPECT_TRUE(from.IsPresent());
    EXPECT_TRUE(from.m_bQuoted);
    EXPECT_TRUE(from.m_bAngle);
    EXPECT_EQ(PrintOf(from), "From: <sip::5060>\r\n");
    EXPECT_EQ(PrintOf(copy), "From: Alice sip:alice@h;tag=1;x=2\r\n");
}

TEST(SIPFromTo, ParseAddsToWhatItHeld) {
    SIPTo to;
    eString v1("<sip:a@h>;tag=1;p=1");
    to.Parse(v1);
    eString v2("<sip:b@h>;q=2");
    to.Parse(v2);
    EXPECT_STREQ(to.GetTag(), "1");
    EXPECT_EQ(to.m_Params.GetCount(), 4);

    // A second value without brackets keeps the URI parameters the first one set: the URI is
    // then written in brackets, or its parameters would read back as header parameters.
    SIPFrom from;
    eString first("<sip:a@h;transport=tcp;x=1>");
    ASSERT_EQ(from.Parse(first), 0);
    eString second("sip:a@h;tag=9");
    ASSERT_EQ(from.Parse(second), 0);
    EXPECT_EQ(PrintOf(from), "From: <sip:a@h;transport=tcp;x=1>;tag=9\r\n");
    SIPFrom again;
    eString back(PrintOf(from).substr(6).c_str());
    ASSERT_EQ(again.Parse(back), 0);
    EXPECT_EQ(again.m_URL.m_nTransport, 1);
    EXPECT_STREQ(again.GetTag(), "9");
}

}  // namespace
