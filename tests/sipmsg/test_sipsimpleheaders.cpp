// Single-value and token-list headers.
#include <gtest/gtest.h>

#include <string>

#include "headertest.h"
#include "sipmsg/sipallow.h"
#include "sipmsg/sipallowevents.h"
#include "sipmsg/sipcallid.h"
#include "sipmsg/sipcontentlength.h"
#include "sipmsg/sipcontenttype.h"
#include "sipmsg/sipcseq.h"
#include "sipmsg/sipdeviceid.h"
#include "sipmsg/sipexpires.h"
#include "sipmsg/sipmaxforwards.h"
#include "sipmsg/sipserver.h"
#include "sipmsg/sipuseragent.h"

namespace {

// Parses value into h and checks the result against expect. It also checks that the header reports
// itself present even when the parse was refused. It returns the printed line so callers can
// compare it.
template <class H>
std::string ParsedAndPrinted(H& h, const char* value, int expect = 0) {
    eString v(value);
    EXPECT_EQ(h.Parse(v), expect) << value;
    EXPECT_TRUE(h.IsPresent()) << value;
    return PrintOf(h);
}

TEST(SIPAllow, TokensValueAndFixedList) {
    SIPAllow allow;
    // Contains matches case-sensitively, and a null name is not found.
    EXPECT_EQ(ParsedAndPrinted(allow, "INVITE, ACK"), "Allow: INVITE, ACK\r\n");
    EXPECT_TRUE(allow.Contains("INVITE"));
    EXPECT_TRUE(allow.Contains("ACK"));
    EXPECT_FALSE(allow.Contains("invite"));
    EXPECT_FALSE(allow.Contains(nullptr));

    // A second line adds its tokens; the text is the last line's; ",," adds an empty token.
    ParsedAndPrinted(allow, "BYE,,CANCEL");
    EXPECT_EQ(allow.GetMethodCount(), 5);
    EXPECT_TRUE(allow.Contains("BYE"));
    EXPECT_TRUE(allow.Contains(""));
    EXPECT_EQ(PrintOf(allow), "Allow: BYE,,CANCEL\r\n");

    const std::string fixed =
        "Allow: INVITE, ACK, CANCEL, BYE, REGISTER, OPTIONS, PRACK, SUBSCRIBE, NOTIFY, INFO, "
        "UPDATE, REFER\r\n";
    // A blank-only value clears the tokens yet leaves the header present. With no text, the fixed
    // list of twelve methods is printed in its place.
    EXPECT_EQ(ParsedAndPrinted(allow, "  "), fixed);  // present but empty
    EXPECT_EQ(allow.GetMethodCount(), 0);
    EXPECT_FALSE(allow.Contains("INVITE"));
    SIPAllow sent;
    // SetSend alone, without any parse, prints the same fixed list while IsPresent stays false.
    sent.SetSend(TRUE);
    EXPECT_TRUE(sent.m_bSend);
    EXPECT_FALSE(sent.IsPresent());
    EXPECT_EQ(PrintOf(sent), fixed);

    SIPAllow copy;
    // Assignment carries the present flag set by the earlier parse.
    copy = allow;
    EXPECT_TRUE(copy.IsPresent());
}

TEST(SIPAllowEvents, TokensJoinWithoutBlanksWhenTheTextIsEmpty) {
    SIPAllowEvents ev;
    // Tokens are trimmed for Contains, but the text prints exactly as received.
    EXPECT_EQ(ParsedAndPrinted(ev, "talk, hold ,refer"), "Allow-Events: talk, hold ,refer\r\n");
    EXPECT_TRUE(ev.Contains("hold"));
    EXPECT_FALSE(ev.Contains("Hold"));
    // With an empty text, the tokens are joined by bare commas, so " hold " appears as "hold".
    ev.SetValue("");
    EXPECT_EQ(PrintOf(ev), "Allow-Events: talk,hold,refer\r\n");
    ev.SetValue("telephone-event");
    // The copy constructor carries the text set just before.
    SIPAllowEvents copy(ev);
    EXPECT_EQ(PrintOf(copy), "Allow-Events: telephone-event\r\n");
    SIPAllowEvents fresh;
    // A header never parsed or set still prints its name with an empty value.
    EXPECT_EQ(PrintOf(fresh), "Allow-Events: \r\n");
}

TEST(SIPTextHeaders, KeepTheTextWithTrailingBlanks) {
    SIPUserAgent ua;
    // Leading blanks are dropped and trailing ones kept, both in the stored value and in the
    // printed line.
    EXPECT_EQ(ParsedAndPrinted(ua, "  Phone/1.0 (x) "), "User-Agent: Phone/1.0 (x) \r\n");
    EXPECT_STREQ(ua.GetValue(), "Phone/1.0 (x) ");
    // A null value is stored as an empty string.
    ua.SetValue(nullptr);
    EXPECT_STREQ(ua.GetValue(), "");
    SIPServer server;
    server.SetValue("Srv");
    EXPECT_EQ(PrintOf(server), "Server: Srv\r\n");
    SIPDeviceID dev;
    EXPECT_EQ(ParsedAndPrinted(dev, "abc"), "Device-ID: abc\r\n");
    SIPCallID id;
    EXPECT_EQ(ParsedAndPrinted(id, "a84b4c76e66710@pc33.example.com"), "Call-ID: a84b4c76e66710@pc33.example.com\r\n");
    // Set joins id and host with '@'. The '@' is left out when the host is null, and kept with an
    // empty id when the id is null.
    id.Set("xyz", "10.0.0.1");
    EXPECT_STREQ(id.GetValue(), "xyz@10.0.0.1");
    id.Set("xyz", nullptr);
    EXPECT_STREQ(id.GetValue(), "xyz");
    id.Set(nullptr, "h");
    EXPECT_STREQ(id.GetValue(), "@h");
}

TEST(SIPCSeq, ParseAndPrint) {
    const struct {
        const char* in;
        int result, number, method;
        const char* printed;
    } cases[] = {
        {"4711 INVITE", 0, 4711, 1, "CSeq: 4711 INVITE\r\n"},
        {"  2   MORVEL ", 0, 2, 18, "CSeq: 2 MORVEL\r\n"},
        {"7 FOO", 0, 7, 0, "CSeq: 7 FOO\r\n"},  // an unknown method prints back as received
        {"7 invite", 0, 7, 0, "CSeq: 7 invite\r\n"},
        {"99999999999 ACK", 0, 2147483647, 2, "CSeq: 2147483647 ACK\r\n"},
        {"12", 1, 0, 0, "CSeq: 0 \r\n"},          // no blank: rejected and reset
        {"12\tINVITE", 1, 0, 0, "CSeq: 0 \r\n"},  // only a space separates
    };
    for (const auto& c : cases) {
        // Starting from number 5 and method 3 shows that a refused value resets both to 0 instead
        // of leaving them.
        SIPCSeq cseq(5, 3);
        EXPECT_EQ(ParsedAndPrinted(cseq, c.in, c.result), c.printed) << c.in;
        EXPECT_EQ(cseq.GetNumber(), c.number) << c.in;
        EXPECT_EQ(cseq.GetMethod(), c.method) << c.in;
    }
    SIPCSeq cseq;
    cseq.SetNumber(3);
    cseq.SetMethod(3);
    EXPECT_EQ(PrintOf(cseq), "CSeq: 3 BYE\r\n");
    // Method numbers outside 0..18, such as 19 and -1, are stored as 0.
    for (int bad : {19, -1}) {
        cseq.SetMethod(bad);
        EXPECT_EQ(cseq.GetMethod(), 0);
    }
}

TEST(SIPNumberHeaders, ParseAndPrint) {
    SIPContentLength len;
    EXPECT_EQ(ParsedAndPrinted(len, " 349 "), "Content-Length: 349\r\n");
    len.SetValue(0);
    EXPECT_EQ(PrintOf(len), "Content-Length: 0\r\n");
    // A length is digits: a negative or otherwise malformed value is refused and never stored.
    for (const char* bad : {"-999", "-1", "+5", "12abc", "", "0x10"}) {
        // Each refused value leaves the earlier length 7 in place and returns 1.
        SIPContentLength refused(7);
        EXPECT_EQ(ParsedAndPrinted(refused, bad, 1), "Content-Length: 7\r\n") << bad;
    }
    SIPContentLength huge;
    // A length that overflows is capped at 2147483647 rather than refused.
    EXPECT_EQ(ParsedAndPrinted(huge, "99999999999999999999"), "Content-Length: 2147483647\r\n");
    SIPMaxForwards mf;
    // Max-Forwards starts at -1. A non-numeric value is accepted with result 0 and reads as 0.
    EXPECT_EQ(mf.GetValue(), -1);
    EXPECT_EQ(ParsedAndPrinted(mf, "abc"), "Max-Forwards: 0\r\n");
    mf.SetValue(70);
    EXPECT_EQ(PrintOf(mf), "Max-Forwards: 70\r\n");
}

TEST(SIPExpires, NumbersAndDates) {
    const struct {
        const char* in;
        int value;
        const char* printed;
    } cases[] = {
        {"3600", 3600, "Expires: 3600\r\n"},
        {"0", 0, "Expires: 0\r\n"},
        {"Thu, 01 Dec 1994 16:00:00 GMT", 999999, "Expires: Thu, 01 Dec 1994 16:00:00 GMT\r\n"},
        {"", 999999, "Expires: 999999\r\n"},
    };
    // A date is kept as text and printed back, with the number set to 999999. An empty value also
    // gives 999999, which then prints as the number.
    for (const auto& c : cases) {
        SIPExpires e;
        EXPECT_EQ(ParsedAndPrinted(e, c.in), c.printed) << c.in;
        EXPECT_EQ(e.GetValue(), c.value) << c.in;
    }
    SIPExpires e;
    // A fresh header holds -1 until a value is parsed or set.
    EXPECT_EQ(e.GetValue(), -1);
    e.SetValue(60);
    EXPECT_EQ(PrintOf(e), "Expires: 60\r\n");
}

TEST(SIPContentType, CodesAndPrintForms) {
    const struct {
        const char* in;
        int type;
        const char* printed;
    } cases[] = {
        {"application/sdp", 1, "Content-Type: application/sdp\r\n"},
        {"APPLICATION/SDP", 1, "Content-Type: application/sdp\r\n"},
        {"text/plain", 2, "Content-Type: text/plain\r\n"},
        {"TEXT/PLAIN", 0, "Content-Type: TEXT/PLAIN\r\n"},
        {"message/sipfrag", 3, "Content-Type: message/sipfrag\r\n"},
        {"application/dtmf", 4, "Content-Type: application/dtmf\r\n"},
        {"application/dtmf-relay", 5, "Content-Type: application/dtmf-relay\r\n"},
        {"application/x-sipura", 6, "Content-Type: application/x-sipura\r\n"},
        {"text/plain;charset=utf-8", 0, "Content-Type: text/plain;charset=utf-8\r\n"},
    };
    for (const auto& c : cases) {
        SIPContentType t;
        EXPECT_EQ(ParsedAndPrinted(t, c.in), c.printed) << c.in;
        EXPECT_EQ(t.GetType(), c.type) << c.in;
    }
    SIPContentType t;
    t.SetText("application/foo");
    EXPECT_EQ(PrintOf(t), "Content-Type: application/foo\r\n");
    // SetType replaces the printed text with that type's name, so 2 prints "text/plain" over the
    // "application/foo" set before.
    t.SetType(2);
    EXPECT_EQ(PrintOf(t), "Content-Type: text/plain\r\n");
}

}  // namespace
