/*
 * Checks how SIPMessage reads SIP text into header members and writes them back out as text.
 * DecodeText splits the text into trimmed lines and passes them to Decode, which returns 0 to
 * accept and 1 to reject. EncodeText writes into a fixed room and checks the cursor, the remaining
 * count, a guard byte and the NUL terminator. The tests cover start lines, header-name dispatch,
 * light mode, whole-message rejection, bodies, header order on output, truncation, copies and
 * setters. They also check the RFC 4475 torture files with a decode-encode round trip, and
 * FindBodyStart framing.
 */
#include "sipmsg/sipmessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sipmsg/siplogtext.h"
#include "toolkit/estringarray.h"

namespace {

// Splits and decodes a datagram the way the receive path does.
int DecodeText(SIPMessage& msg, const std::string& text, BOOL decodeBody = TRUE, BOOL lightMode = FALSE) {
    // decodeBody FALSE keeps an SDP body as plain text, and lightMode TRUE leaves the rarer
    // headers in the unknown list, as the Bodies and LightMode tests show.
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    return msg.Decode(lines, decodeBody, lightMode);
}

// Encodes into a buffer of the given room with a guard area behind it.
std::string EncodeText(SIPMessage& msg, unsigned room = 3072) {
    // The 16 bytes past the room are filled with '#'. Any write beyond the room therefore changes
    // buf[room].
    std::vector<char> buf(room + 16, '#');
    char* cursor = buf.data();
    unsigned remaining = room;
    msg.Encode(&cursor, &remaining);
    // The cursor must move forward by exactly the number of bytes taken from remaining.
    EXPECT_EQ(static_cast<unsigned>(cursor - buf.data()), room - remaining);
    EXPECT_EQ(buf[room], '#') << "wrote past the room";
    // The text is NUL-terminated inside the room.
    const char* end = static_cast<const char*>(std::memchr(buf.data(), 0, room));
    EXPECT_NE(end, nullptr);
    return end ? std::string(static_cast<const char*>(buf.data()), end) : std::string();
}

// Every entry gets a CRLF, the last one included, so an entry "" produces the blank line that ends
// the headers.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// A complete INVITE with an SDP body that offers payload types 18, 0 and 101 plus a
// telephone-event rtpmap. The body, encode and copy tests share it.
const std::string kInvite = Lines({
    "INVITE sip:6050@192.0.2.10:6050 SIP/2.0",
    "Via: SIP/2.0/UDP 192.168.1.20:5678;branch=z9hG4bKabc;rport",
    "From: \"Tester\" <sip:morvel@192.0.2.10>;tag=f1",
    "To: <sip:6050@192.0.2.10>",
    "Call-ID: c1@192.168.1.20",
    "CSeq: 1 INVITE",
    "Contact: <sip:morvel@192.168.1.20:5678>",
    "Max-Forwards: 70",
    "Content-Type: application/sdp",
    "Content-Length: 131",
    "",
    "v=0",
    "o=- 1 1 IN IP4 192.168.1.20",
    "s=SIP Call",
    "c=IN IP4 192.168.1.20",
    "t=0 0",
    "m=audio 50000 RTP/AVP 18 0 101",
    "a=rtpmap:101 telephone-event/8000",
});

}  // namespace

TEST(SIPMessageDecode, StartLines) {
    struct Case {
        const char* line;
        int result;
        BOOL response;
        int method;
        int status;
        const char* text;  // method text or reason phrase
    };
    // A status code too large for int clamps to 2147483647. "SIP/2.0 180" with no blank after the
    // code is rejected, while "SIP/2.0 100 " gives an empty phrase. Only upper-case known names
    // get a method code (INVITE gives 1). Unknown or lower-case method text is kept with code 0.
    const Case cases[] = {
        {"SIP/2.0 180 Ringing", 0, TRUE, 0, 180, "Ringing"},
        {"SIP/2.0 200  OK then some", 0, TRUE, 0, 200, "OK then some"},
        {"SIP/2.0 100 ", 0, TRUE, 0, 100, ""},
        {"SIP/2.0 4294967301 Huge", 0, TRUE, 0, 2147483647, "Huge"},
        {"SIP/2.0 180", 1, TRUE, 0, 0, ""},
        {"SIP/2.0", 1, FALSE, 0, 0, ""},
        {"", 1, FALSE, 0, 0, ""},
        {"INVITE sip:a@b SIP/2.0", 0, FALSE, 1, 0, "INVITE"},
        {"MORVEL sip:a@b SIP/2.0", 0, FALSE, 18, 0, "MORVEL"},
        {"NEWMETHOD sip:a@b SIP/2.0", 0, FALSE, 0, 0, "NEWMETHOD"},
        {"invite sip:a@b SIP/2.0", 0, FALSE, 0, 0, "invite"},
        {"INVITE  sip:a@b  SIP/2.0", 0, FALSE, 1, 0, "INVITE"},
        {"INVITE sip:a@b sip/2.0", 1, FALSE, 1, 0, "INVITE"},
        {"INVITE sip:a@b SIP/2.0 ", 1, FALSE, 1, 0, "INVITE"},
        {"INVITE sip:a@b SIP/7.0", 1, FALSE, 1, 0, "INVITE"},
        {"INVITE sip:a@b", 1, FALSE, 1, 0, "INVITE"},
        {"INVITE http:a@b SIP/2.0", 1, FALSE, 1, 0, "INVITE"},
        {"INVITE <sip:a@b> SIP/2.0", 1, FALSE, 1, 0, "INVITE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SIPMessage msg(FALSE, 0, 0);
        ASSERT_EQ(msg.DecodeStartLine(eString(c.line)), c.result);
        // Rejected lines still expose what was read before the failure, so they are checked too.
        // The only ones skipped are those that have neither the response prefix nor a known
        // method, such as "SIP/2.0" and "".
        if (c.result != 0 && std::strncmp(c.line, "SIP/2.0 ", 8) != 0 && c.method == 0) continue;
        EXPECT_EQ(msg.IsResponse(), c.response);
        EXPECT_EQ(msg.GetStatusCode(), c.status);
        EXPECT_EQ(msg.GetMethod(), c.method);
        if (c.response)
            EXPECT_STREQ(msg.GetReasonPhrase(), c.text);
        else
            EXPECT_STREQ(msg.GetMethodText(), c.text);
    }
    SIPMessage msg(FALSE, 0, 0);
    // The ;transport parameter after the host must not leak into the host or user.
    ASSERT_EQ(msg.DecodeStartLine(eString("OPTIONS sip:user@example.com;transport=tcp SIP/2.0")), 0);
    EXPECT_STREQ(msg.GetRequestURI().GetHost(), "example.com");
    EXPECT_STREQ(msg.GetRequestURI().GetUser(), "user");
}

TEST(SIPMessageDecode, HeaderDispatch) {
    SIPMessage msg(FALSE, 0, 0);
    // Compact names (V, f, T, i, l, m, k), mixed case and a blank before the colon all reach the
    // same members. The comma list in the second Via adds two entries, which makes three Vias in
    // text order.
    ASSERT_EQ(DecodeText(msg, Lines({
                                  "REGISTER sip:example.com SIP/2.0",
                                  "V : SIP/2.0/UDP h1;branch=z9hG4bK1",
                                  "vIa: SIP/2.0/UDP h2, SIP/2.0/UDP h3:5070",
                                  "f: <sip:a@example.com>;tag=x",
                                  "T:<sip:a@example.com>",
                                  "i: id1",
                                  "cOnTeNt-TyPe: text/plain",
                                  "l: 5",
                                  "m: <sip:a@10.0.0.1>, <sip:b@10.0.0.2>",
                                  "CSEQ: 3 REGISTER",
                                  "k: 100rel",
                                  "X-Extension: one",
                                  "y: not compact",
                                  "Zebra: z",
                                  "Route: <sip:p1;lr>",
                                  "Route: <sip:p2;lr>",
                                  "Expires: 3600",
                                  "",
                                  "hello",
                              })),
              0);
    ASSERT_EQ(msg.GetVias().GetCount(), 3);
    EXPECT_STREQ(msg.GetVias().GetAt(0)->GetHost(), "h1");
    EXPECT_STREQ(msg.GetVias().GetAt(1)->GetHost(), "h2");
    EXPECT_STREQ(msg.GetVias().GetAt(2)->GetHost(), "h3");
    EXPECT_EQ(msg.GetVias().GetAt(2)->GetPort(), 5070);
    EXPECT_STREQ(msg.GetFrom().GetTag(), "x");
    EXPECT_TRUE(msg.GetTo().IsPresent());
    EXPECT_STREQ(msg.GetCallID().GetValue(), "id1");
    EXPECT_EQ(msg.GetContentType().GetType(), SIPMessage::BODY_TEXT);
    EXPECT_EQ(msg.GetContentLength().GetValue(), 5);
    EXPECT_EQ(msg.GetContacts().GetCount(), 2);
    // GetContact indexes from zero. Index 2 is past the two contacts and -1 is negative, and both
    // give null.
    EXPECT_STREQ(msg.GetContact(1)->GetUser(), "b");
    EXPECT_EQ(msg.GetContact(2), nullptr);
    EXPECT_EQ(msg.GetContact(-1), nullptr);
    EXPECT_EQ(msg.GetCSeq().GetNumber(), 3);
    // The CSeq method REGISTER is stored as code 6, the same code the dblreq torture message
    // reports as its method.
    EXPECT_EQ(msg.GetCSeq().GetMethod(), 6);
    EXPECT_TRUE(msg.GetSupported().IsPresent());
    EXPECT_EQ(msg.GetRoutes().GetCount(), 2);
    EXPECT_EQ(msg.GetExpires().GetValue(), 3600);
    // Names the parser does not know stay whole, in order.
    ASSERT_EQ(msg.GetUnknowns().GetCount(), 3);
    EXPECT_STREQ(msg.GetUnknowns().GetAt(0)->m_strName, "X-Extension");
    EXPECT_STREQ(msg.GetUnknowns().GetAt(1)->m_strName, "y");
    EXPECT_STREQ(msg.GetUnknowns().GetAt(2)->m_strValue, "z");
    // The body keeps the CRLF that Lines added. "l: 5" is not used to cut it.
    EXPECT_STREQ(msg.GetBody(), "hello\r\n");
}

// Header names are matched whatever the case of their letters, and only their letters: a
// character that differs from a name's character by the case bit alone (CR for '-', '_' for
// DEL...) is another name, as is a name one character longer or shorter.
TEST(SIPMessageDecode, HeaderNamesMatchWithoutCaseOnly) {
    struct Case {
        const char* line;
        bool known;
    };
    const Case cases[] = {
        {"CALL-ID: v", true},
        {"call-id: v", true},
        {"cAlL-iD: v", true},
        {"Call-ID : v", true},
        {"i: v", true},
        {"I: v", true},
        {"Call\rID: v", false},
        {"Call_ID: v", false},
        {"Call-IDs: v", false},
        {"Cal-ID: v", false},
        {"@all-ID: v", false},
        {"Call-I\x04: v", false},
        {"Ca\x0cl-ID: v", false},
        {"[: v", false},
        {"\x09: v", false},
        {"P-HV-Emergency-Number: v", true},
        {"P-HV-Emergency-Numbers: v", false},
        {"Content-Length: 1", true},
        {"CONTENT-LENGTH: 1", true},
        {"Content\rLength: 1", false},
        {"Content-LengtH: 1", true},
        {"Content-Lengt\x08: 1", false},
        {"Max-Forwards: 70", true},
        {"MAX\rFORWARDS: 70", false},
        {"p-hv-emergency-numbeR: v", true},
        {"P-HV-Emergency\rNumber: v", false},
        {"Via: SIP/2.0/UDP h", true},
        {"vi\x01: SIP/2.0/UDP h", false},
    };
    // DecodeHeader runs on a single line. A name it does not recognise is stored in the unknown
    // list, so a count of 0 means the name matched.
    for (const Case& c : cases) {
        SIPMessage msg(FALSE, 0, 0);
        msg.DecodeHeader(eString(c.line), FALSE);
        EXPECT_EQ(msg.GetUnknowns().GetCount(), c.known ? 0 : 1) << c.line;
    }
}

TEST(SIPMessageDecode, LightModeKeepsRareHeadersUnknown) {
    const std::string text = Lines({
        "INVITE sip:a@b SIP/2.0",
        "k: timer",
        "Supported: 100rel",
        "x: 1800",
        "Session-Expires: 1800",
        "Require: timer",
        "Diversion: <sip:1000@b>;reason=user-busy",
        "Allow: INVITE",
        "Call-ID: c",
    });
    // In light mode the compact "k" stays unknown while the long Supported name is parsed, so the
    // value is "100rel". The six unknowns are k, x, Session-Expires, Require, Diversion and Allow,
    // and Call-ID after them is still read.
    SIPMessage light(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(light, text, TRUE, TRUE), 0);
    EXPECT_TRUE(light.GetSupported().IsPresent());
    EXPECT_STREQ(light.GetSupported().m_strValue, "100rel");
    EXPECT_FALSE(light.GetSessionExpires().IsPresent());
    EXPECT_FALSE(light.GetRequire().IsPresent());
    EXPECT_FALSE(light.GetAllow().IsPresent());
    EXPECT_EQ(light.GetDiversions().GetCount(), 0);
    EXPECT_EQ(light.GetUnknowns().GetCount(), 6);
    EXPECT_STREQ(light.GetCallID().GetValue(), "c");

    // Full mode parses every one of these lines, leaving no unknowns.
    SIPMessage full(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(full, text, TRUE, FALSE), 0);
    EXPECT_TRUE(full.GetSessionExpires().IsPresent());
    EXPECT_EQ(full.GetDiversions().GetCount(), 1);
    EXPECT_EQ(full.GetUnknowns().GetCount(), 0);
}

TEST(SIPMessageDecode, RejectsWholeMessage) {
    const char* head = "INVITE sip:a@b SIP/2.0\r\n";
    const char* cases[] = {
        "Via SIP/2.0/UDP h",                  // header line without ':'
        "Via: sip/2.0/UDP h",                 // a Via that its class refuses
        "Via: SIP/2.0/UDP h, SIP/3.0/UDP k",  // the second item of a list
        "CSeq: 12",                           // CSeq without a method
        "Authorization: Basic dXNlcjpwYXNz",  // unknown authentication scheme
        "From: \"unterminated <sip:a@b>",     // unterminated display name
        "Contact: <sip:a@b",                  // '<' without '>'
        "To: http://example.com",             // scheme the URI parse refuses
    };
    for (const char* line : cases) {
        SIPMessage msg(FALSE, 0, 0);
        // Each refused line sits between the start line and a Call-ID line. The Call-ID staying
        // empty shows that Decode stopped at the refused line.
        EXPECT_EQ(DecodeText(msg, std::string(head) + line + "\r\nCall-ID: x\r\n"), 1) << line;
        EXPECT_STREQ(msg.GetCallID().GetValue(), "") << "parsing stops at the first error";
    }
}

TEST(SIPMessageDecode, Bodies) {
    struct Case {
        const char* what;
        std::string text;
        BOOL decodeBody;
        int result;
        const char* body;
    };
    // In the first case there is no blank line, so "hello" is taken for a header line without a
    // colon and the message is rejected. In the rest, Content-Length is never used to cut the
    // body.
    const Case cases[] = {
        {"a body without the blank line before it is read as a header line without a colon",
         "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 50\r\nhello", TRUE, 1, ""},
        {"body longer than Content-Length stays whole",
         "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhello\r\nworld\r\n", TRUE, 0,
         "hello\r\nworld\r\n"},
        // A text body is everything after the first empty line, byte for byte.
        {"a text body keeps its own empty lines and what follows them",
         "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\n\r\ntype=QOS\r\nline=2\r\n\r\nafter\r\n", TRUE, 0,
         "type=QOS\r\nline=2\r\n\r\nafter\r\n"},
        {"a body line that starts with a blank keeps it",
         "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\n\r\ntype=QOS\r\n line=2\r\n", TRUE, 0,
         "type=QOS\r\n line=2\r\n"},
        {"a body that starts with a blank, with bare LF, lone CR and no final line end",
         "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\n\r\n  first\nsecond\rthird\r\n\r\n\tlast", TRUE, 0,
         "  first\nsecond\rthird\r\n\r\n\tlast"},
        {"raw content type kept as text", "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: application/isup\r\n\r\nx\r\n",
         TRUE, 0, "x\r\n"},
        {"SDP body as text when bodies are not decoded", kInvite, FALSE, 0,
         "v=0\r\no=- 1 1 IN IP4 192.168.1.20\r\ns=SIP Call\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
         "m=audio 50000 RTP/AVP 18 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SIPMessage msg(FALSE, 0, 0);
        int r = DecodeText(msg, c.text, c.decodeBody);
        EXPECT_EQ(r, c.result);
        EXPECT_STREQ(msg.GetBody(), c.body);
        if (!c.decodeBody) {
            // When bodies are not decoded, the SDP text is kept as the body and no coder is read
            // from it.
            EXPECT_EQ(msg.GetSDP().m_dwCoderCount, 0u);
        }
    }

    // Encoded again, a decoded body goes out exactly as it came, with its own length.
    const std::string morvel =
        "MORVEL sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 40\r\n\r\n"
        "type=RESULT\r\n\r\n  line=3 \r\nend=1\r\n\r\n";
    SIPMessage received(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(received, morvel), 0);
    // The received Content-Length is 40, but the body holds 13 + 2 + 11 + 7 + 2 = 35 bytes. The
    // sent text must say 35.
    const std::string sent = EncodeText(received);
    const std::string body = "type=RESULT\r\n\r\n  line=3 \r\nend=1\r\n\r\n";
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), body);
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << sent;

    SIPMessage noBlank(FALSE, 0, 0);
    // A message that ends after its headers, with no blank line, is still accepted. Its body is
    // empty and its Content-Length of 50 stays as read.
    ASSERT_EQ(DecodeText(noBlank, "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 50\r\n"), 0);
    EXPECT_STREQ(noBlank.GetBody(), "");
    EXPECT_EQ(noBlank.GetContentLength().GetValue(), 50);

    // With bodies decoded, the SDP goes into GetSDP and the body text stays empty. HasSDP is FALSE
    // for a received description, and only SetSDP gives one to send.
    SIPMessage sdp(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(sdp, kInvite), 0);
    EXPECT_STREQ(sdp.GetBody(), "");
    EXPECT_EQ(sdp.HasSDP(), FALSE);
    EXPECT_STREQ(sdp.GetSDP().m_strConnectionAddress, "192.168.1.20");
    EXPECT_EQ(sdp.GetSDP().m_dwCoderCount, 3u);
    EXPECT_EQ(sdp.GetSDP().m_bTelephoneEvent, 1);

    SIPMessage badSDP(FALSE, 0, 0);
    std::string bad = kInvite;
    bad.replace(bad.find("c=IN IP4"), 8, "c=IN IP6");
    // An IP6 connection line makes the SDP parse fail, and that rejects the whole message.
    EXPECT_EQ(DecodeText(badSDP, bad), 1);
}

TEST(SIPMessageDecode, DTMFRelayAndSipuraBodies) {
    const std::string head = "INFO sip:a@b SIP/2.0\r\nContent-Type: application/dtmf-relay\r\n\r\n";
    SIPMessage ok(FALSE, 0, 0);
    // A blank after '=' is allowed in both items.
    ASSERT_EQ(DecodeText(ok, head + "Signal= 5\r\nDuration= 160\r\n"), 0);
    EXPECT_EQ(ok.GetDTMFSignal(), '5');
    EXPECT_EQ(ok.GetDTMFDuration(), 160);
    // An extra Volume item, an empty line after the items, a lower-case name and a missing '='
    // each reject the message.
    for (const char* tail : {"Signal=5\r\nVolume=10\r\n", "Signal=5\r\n\r\n", "signal=5\r\n", "Signal 5\r\n"}) {
        SIPMessage msg(FALSE, 0, 0);
        EXPECT_EQ(DecodeText(msg, head + tail), 1) << tail;
    }
    // An empty body (no item after the blank line) is fine.
    SIPMessage empty(FALSE, 0, 0);
    EXPECT_EQ(DecodeText(empty, "INFO sip:a@b SIP/2.0\r\nContent-Type: application/dtmf-relay\r\n\r\n"), 0);

    const std::string sipura = "NOTIFY sip:a@b SIP/2.0\r\nContent-Type: application/x-sipura\r\n\r\n";
    SIPMessage s1(FALSE, 0, 0);
    // GetSipuraLine gives the body's last line with trailing blanks and tabs removed. In s2 that
    // last line is the empty one, so the result is empty.
    ASSERT_EQ(DecodeText(s1, sipura + "first\r\nlast line \t\r\n"), 0);
    EXPECT_STREQ(s1.GetSipuraLine(), "last line");
    SIPMessage s2(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(s2, sipura + "first\r\n\r\n"), 0);
    EXPECT_STREQ(s2.GetSipuraLine(), "");
}

TEST(SIPMessageEncode, FreshRequestAndResponses) {
    // A request built with method 1 and no headers set starts with "INVITE sip:" and has
    // Max-Forwards 70.
    SIPMessage invite(FALSE, 1, 0);
    std::string text = EncodeText(invite);
    EXPECT_EQ(text.rfind("INVITE sip:", 0), 0u) << text;
    EXPECT_NE(text.find(" SIP/2.0\r\nFrom: "), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << text;
    // The only blank line is the final one, so the message has no body.
    EXPECT_EQ(text.size() - 4, text.rfind("\r\n\r\n"));
    EXPECT_EQ(invite.GetMaxForwards().GetValue(), 70);
    EXPECT_FALSE(invite.IsTruncated());
    EXPECT_EQ(EncodeText(invite), text) << "encoding twice gives the same text";

    // For a response the reason phrase comes from the status code. 499 has none and gets
    // "Unknown", and responses carry no Max-Forwards.
    SIPMessage ok(TRUE, 0, 200);
    text = EncodeText(ok);
    EXPECT_EQ(text.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(text.find("Max-Forwards"), std::string::npos);
    EXPECT_STREQ(ok.GetReasonPhrase(), "OK");

    SIPMessage odd(TRUE, 0, 499);
    EXPECT_EQ(EncodeText(odd).rfind("SIP/2.0 499 Unknown\r\n", 0), 0u);
    EXPECT_STREQ(odd.GetReasonPhrase(), "Unknown");

    // A received phrase is never written back.
    SIPMessage decoded(FALSE, 0, 0);
    // The encoder writes the phrase that belongs to 486, not the received "Nobody Home".
    ASSERT_EQ(DecodeText(decoded, "SIP/2.0 486 Nobody Home\r\nCall-ID: x\r\n"), 0);
    EXPECT_EQ(EncodeText(decoded).rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u);
}

TEST(SIPMessageEncode, HeaderOrderAndConditions) {
    SIPMessage msg(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(msg, Lines({
                                  "BYE sip:a@b SIP/2.0",
                                  "X-Last: 1",
                                  "Timestamp: 54",
                                  "Expires: 60",
                                  "Contact: <sip:a@10.0.0.1>",
                                  "CSeq: 2 BYE",
                                  "Call-ID: c",
                                  "To: <sip:b@h>;tag=t",
                                  "From: <sip:a@h>;tag=f",
                                  "Route: <sip:r;lr>",
                                  "Record-Route: <sip:rr;lr>",
                                  "Via: SIP/2.0/UDP v",
                                  "Max-Forwards: 10",
                                  "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"",
                                  "RSeq: 5",
                                  "User-Agent: ua",
                              })),
              0);
    // The input lines come in nearly reverse order. The output follows the encoder's fixed order,
    // with unknown headers after Timestamp and Content-Length last.
    std::string text = EncodeText(msg);
    const char* order[] = {"BYE ",     "Via:",        "Record-Route:", "Route:",   "From:",
                           "To:",      "Call-ID:",    "CSeq:",         "Contact:", "Max-Forwards: 10",
                           "Expires:", "User-Agent:", "Timestamp:",    "X-Last:",  "Content-Length: 0"};
    size_t at = 0;
    for (const char* piece : order) {
        // Each search starts at the previous match, so a piece that appears too early is not found
        // and fails the order check.
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " missing or out of order in\n" << text;
        at = found;
    }
    // Challenges and RSeq belong to responses only.
    EXPECT_EQ(text.find("WWW-Authenticate"), std::string::npos);
    EXPECT_EQ(text.find("RSeq"), std::string::npos);

    // In a 401 response the challenge and RSeq are written. Authorization is not written, even
    // with a user name set.
    SIPMessage response(TRUE, 0, 401);
    response.GetWWWAuthenticate() = msg.GetWWWAuthenticate();
    response.GetRSeq() = msg.GetRSeq();
    response.GetAuthorization().SetUserName("u");
    text = EncodeText(response);
    EXPECT_NE(text.find("WWW-Authenticate: Digest realm=\"r\""), std::string::npos) << text;
    EXPECT_NE(text.find("RSeq: 5"), std::string::npos);
    EXPECT_EQ(text.find("Authorization"), std::string::npos);
}

// A header whose value ends in a folded line break (the blank after it taken as a separator)
// must not print that break as the end of its line: the empty line after it would end the
// built message's headers there, and what follows would read back as its body.
TEST(SIPMessageEncode, AFoldedValueKeepsTheHeadersAfterIt) {
    SIPMessage msg(FALSE, 0, 0);
    // The line holding a single blank folds into the Timestamp value. X-Last and the body after it
    // must still be read as a header and a body.
    ASSERT_EQ(DecodeText(msg,
                         "OPTIONS sip:a@b SIP/2.0\r\nCSeq: 1 OPTIONS\r\nTimestamp: 54.0\r\n \r\n"
                         "X-Last: 1\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody"),
              0);
    const std::string text = EncodeText(msg);
    EXPECT_NE(text.find("Timestamp: 54.0\r\nX-Last: 1\r\n"), std::string::npos) << text;
    SIPMessage again(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(again, text), 0);
    // After re-reading, X-Last is the only unknown header and the body is still "body".
    ASSERT_EQ(again.GetUnknowns().GetCount(), 1);
    EXPECT_STREQ(static_cast<const char*>(again.GetUnknowns().m_pHead->m_strName), "X-Last");
    EXPECT_STREQ(again.GetBody(), "body");
}

TEST(SIPMessageEncode, BodiesAndContentLength) {
    SIPSDP sdp;
    sdp.m_strOwnerAddress = "10.0.0.1";
    sdp.m_strConnectionAddress = "10.0.0.1";
    DWORD g729 = 18;
    // The SDP offers a single payload type, 18.
    sdp.SetCodecs(&g729, 1, FALSE);

    struct Case {
        const char* what;
        void (*set)(SIPMessage&, const SIPSDP&);
        const char* contentType;  // NULL: no Content-Type line
        const char* body;         // NULL: the SDP
    };
    const Case cases[] = {
        {"text", [](SIPMessage& m, const SIPSDP&) { m.SetTextBody("type=VALIDATE\r\ncode=1234\r\n"); },
         "Content-Type: text/plain\r\n", "type=VALIDATE\r\ncode=1234\r\n"},
        {"sipfrag", [](SIPMessage& m, const SIPSDP&) { m.SetSipfragBody("SIP/2.0 200 OK"); },
         "Content-Type: message/sipfrag\r\n", "SIP/2.0 200 OK"},
        {"dtmf-relay", [](SIPMessage& m, const SIPSDP&) { m.SetDTMFRelayBody("Signal= 5\r\nDuration= 100\r\n"); },
         "Content-Type: application/dtmf-relay\r\n", "Signal= 5\r\nDuration= 100\r\n"},
        {"raw", [](SIPMessage& m, const SIPSDP&) { m.SetBody("x", "application/isup"); },
         "Content-Type: application/isup\r\n", "x"},
        {"sdp", [](SIPMessage& m, const SIPSDP& s) { m.SetSDP(s); }, "Content-Type: application/sdp\r\n", nullptr},
        {"sdp replaced by text",
         [](SIPMessage& m, const SIPSDP& s) {
             m.SetSDP(s);
             m.SetTextBody("t");
         },
         "Content-Type: text/plain\r\n", "t"},
        {"empty text: no body", [](SIPMessage& m, const SIPSDP&) { m.SetTextBody(nullptr); }, nullptr, ""},
        {"sdp without a connection address: no body",
         [](SIPMessage& m, const SIPSDP& s) {
             SIPSDP e = s;
             e.m_strConnectionAddress = "";
             m.SetSDP(e);
         },
         nullptr, ""},
    };
    // The expected SDP body is made by encoding a copy of the description once, with a 1024-byte
    // scratch buffer.
    SIPSDP written = sdp;
    char scratch[1024];
    char* c = scratch;
    unsigned r = sizeof(scratch);
    written.Encode(&c, &r);
    const std::string sdpText(scratch);

    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from a fresh request with method 18, so the setters' effects do not
        // pile up across cases.
        SIPMessage msg(FALSE, 18, 0);
        k.set(msg, sdp);
        std::string text = EncodeText(msg);
        std::string body = k.body ? k.body : sdpText;
        size_t blank = text.find("\r\n\r\n");
        ASSERT_NE(blank, std::string::npos);
        EXPECT_EQ(text.substr(blank + 4), body);
        // Content-Length must equal the body size and be followed directly by the blank line,
        // which makes it the last header.
        EXPECT_NE(text.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"), std::string::npos) << text;
        // Encoding also stores the written length in the message's Content-Length member.
        EXPECT_EQ(msg.GetContentLength().GetValue(), static_cast<int>(body.size()));
        if (k.contentType)
            EXPECT_NE(text.find(k.contentType), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("Content-Type"), std::string::npos) << text;
    }

    // A decoded message carries its SDP as a description, not as a body to send: encoded
    // again, it states the empty body it has (a decoded Content-Length would lie).
    SIPMessage decoded(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(decoded, kInvite), 0);
    std::string text = EncodeText(decoded);
    EXPECT_NE(text.find("Content-Length: 0\r\n\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("v=0"), std::string::npos);
    // The receiver's copy of the description goes out once set as the body.
    decoded.SetSDP(decoded.GetSDP());
    text = EncodeText(decoded);
    EXPECT_NE(text.find("m=audio 50000 RTP/AVP 18 0 101"), std::string::npos) << text;

    SIPMessage plain(FALSE, 0, 0);
    ASSERT_EQ(
        DecodeText(plain, "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 99\r\n\r\nab\r\n"),
        0);
    // The received 99 is replaced by 4, the length of "ab\r\n".
    EXPECT_NE(EncodeText(plain).find("Content-Length: 4\r\n\r\nab\r\n"), std::string::npos);
}

TEST(SIPMessageEncode, TruncationIsRecordedAndNothingIsCut) {
    SIPMessage msg(TRUE, 0, 200);
    msg.GetCallID().Set("call", "192.0.2.1");
    msg.SetTextBody("type=QOS\r\nline=3\r\n");
    const std::string full = EncodeText(msg);
    ASSERT_FALSE(msg.IsTruncated());
    // need counts the NUL, so a room of exactly need is the smallest room that holds the whole
    // text.
    const unsigned need = static_cast<unsigned>(full.size()) + 1;  // the terminator included

    // Rooms run from 0 to one byte more than needed, which covers every point where a piece stops
    // fitting.
    for (unsigned room = 0; room <= need + 1; ++room) {
        SCOPED_TRACE(room);
        std::vector<char> buf(room + 8, '#');
        char* cursor = buf.data();
        unsigned remaining = room;
        msg.Encode(&cursor, &remaining);
        ASSERT_LE(static_cast<unsigned>(cursor - buf.data()), room);
        ASSERT_EQ(buf[room], '#');
        // Truncation is flagged exactly when the room is smaller than the full text plus its NUL.
        EXPECT_EQ(msg.IsTruncated(), room < need);
        // With no room, not even the NUL can be written, so there is no string to read back.
        if (room == 0) continue;
        std::string got(buf.data());
        ASSERT_LT(got.size(), room) << "NUL-terminated inside the room";
        if (room >= need) {
            EXPECT_EQ(got, full);
        }
        // What is written comes from the full text, in its order: pieces are left out, never
        // changed.
        size_t at = 0;
        // Each character is searched for after the previous match, which checks that the written
        // text is a subsequence of the full one.
        for (char ch : got) {
            at = full.find(ch, at);
            ASSERT_NE(at, std::string::npos) << got;
            ++at;
        }
    }

    // An answer that copies a peer's long Via list does not fit the send buffer: what would
    // go out is marked.
    SIPMessage request(FALSE, 0, 0);
    // Each received Via line is about 72 bytes, so 60 of them come to roughly 4300 bytes. That is
    // more than a 3072-byte room but less than 8192.
    std::string text = "OPTIONS sip:a@b SIP/2.0\r\n";
    for (int i = 0; i < 60; ++i)
        text += "Via: SIP/2.0/UDP proxy" + std::to_string(i) + ".example.com;branch=z9hG4bK" + std::string(20, 'a') +
                "\r\n";
    text += "Call-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n";
    ASSERT_EQ(DecodeText(request, text), 0);
    SIPMessage answer(TRUE, 0, 200);
    answer.GetVias() = request.GetVias();
    answer.SetTextBody("body");
    // Even when truncated, the text stays NUL-terminated inside the room.
    std::string sent = EncodeText(answer, 3072);
    EXPECT_TRUE(answer.IsTruncated());
    EXPECT_LT(sent.size(), 3072u);
    EncodeText(answer, 8192);
    EXPECT_FALSE(answer.IsTruncated());
}

TEST(SIPMessageEncode, HeadersThatAMessageDoesNotUseWriteNothing) {
    // Reading the rarely used headers through a const message neither changes the text nor
    // marks them present; their empty objects, once made, write nothing either.
    SIPMessage msg(FALSE, 1, 0);
    // A request with a Call-ID, so the plain text has something fixed to compare against.
    msg.GetCallID().Set("c", nullptr);
    const std::string plain = EncodeText(msg);
    const SIPMessage& view = msg;
    EXPECT_FALSE(view.GetAssertedIdentity().IsPresent());
    EXPECT_STREQ(view.GetAuthorization().GetUserName(), "");
    EXPECT_EQ(view.GetWarning().m_nCode, 0);
    EXPECT_EQ(EncodeText(msg), plain);
    msg.GetChargeInfo();  // makes the objects
    EXPECT_EQ(EncodeText(msg), plain);
    SIPMessage response(TRUE, 0, 200);
    response.GetCallID().Set("c", nullptr);
    const std::string plainResponse = EncodeText(response);
    response.GetQuintum();
    EXPECT_EQ(EncodeText(response), plainResponse);

    // Copies carry them, and a copy from a message without them drops them.
    msg.GetAssertedIdentity().SetUser("1000");
    msg.GetAssertedIdentity().SetHost("10.0.0.1");
    SIPMessage copy;
    copy = msg;
    EXPECT_NE(EncodeText(copy).find("P-Asserted-Identity:"), std::string::npos);
    // Assigning a fresh message replaces the asserted identity too, so its host reads back empty.
    copy = SIPMessage(FALSE, 1, 0);
    EXPECT_STREQ(static_cast<const SIPMessage&>(copy).GetAssertedIdentity().m_URL.GetHost(), "");
}

TEST(SIPMessageEncode, CryptoKeysReachTheWireButNotTheLogText) {
    const char* key = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";
    SIPSDP sdp;
    sdp.m_strOwnerAddress = "10.0.0.1";
    sdp.m_strConnectionAddress = "10.0.0.1";
    DWORD pcmu = 0;
    sdp.SetCodecs(&pcmu, 1, FALSE);
    // The tag 1 and the 80 appear on the wire as "a=crypto:1 AES_CM_128_HMAC_SHA1_80", as the
    // check on the masked text shows.
    sdp.AddCrypto(1, 80, key);
    SIPMessage invite(FALSE, 1, 0);
    invite.SetSDP(sdp);
    const std::string text = EncodeText(invite);
    EXPECT_NE(text.find(std::string("inline:") + key), std::string::npos);
    // What the SIP logs write of the same text.
    const std::string logged = siplog::MaskSecrets(text);
    // MaskSecrets keeps the attribute and the "inline:" prefix but not the key.
    EXPECT_EQ(logged.find(key), std::string::npos) << logged;
    EXPECT_NE(logged.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << logged;
}

TEST(SIPMessageCopy, AssignmentCopiesEverything) {
    SIPMessage three(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(three,
                         "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP a, SIP/2.0/UDP b, SIP/2.0/UDP c\r\n"
                         "Call-ID: three\r\nContent-Type: text/plain\r\n\r\nbody\r\n"),
              0);
    SIPMessage five(TRUE, 0, 180);
    ASSERT_EQ(DecodeText(five,
                         "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 1, SIP/2.0/UDP 2, SIP/2.0/UDP 3, "
                         "SIP/2.0/UDP 4, SIP/2.0/UDP 5\r\n"),
              0);
    // Assigning the three-Via request to the five-Via response shrinks the list to three and
    // replaces the response flag, Call-ID and body.
    five = three;
    ASSERT_EQ(five.GetVias().GetCount(), 3);
    EXPECT_STREQ(five.GetVias().GetAt(0)->GetHost(), "a");
    EXPECT_STREQ(five.GetVias().GetAt(2)->GetHost(), "c");
    EXPECT_FALSE(five.IsResponse());
    EXPECT_STREQ(five.GetCallID().GetValue(), "three");
    EXPECT_STREQ(five.GetBody(), "body\r\n");
    EXPECT_EQ(EncodeText(five), EncodeText(three));

    const std::string before = EncodeText(three);
    // Self-assignment through *& must leave the message unchanged.
    three = *&three;
    EXPECT_EQ(EncodeText(three), before);

    // The copy constructor must give the same text as assignment does.
    SIPMessage copy(three);
    EXPECT_EQ(EncodeText(copy), before);
}

TEST(SIPMessageSetters, FromToAndLists) {
    SIPMessage msg(FALSE, 3, 0);
    SIPFrom from;
    ASSERT_EQ(DecodeText(msg, "BYE sip:a@b SIP/2.0\r\nFrom: Bob <sip:bob@h>\r\n"), 0);
    eString value("\"Alice\" <sip:alice@example.com>;tag=99;x=y");
    ASSERT_EQ(from.Parse(value), 0);
    // SetFrom takes the user, host and tag from the parsed value. m_bQuoted stays as the member
    // had it.
    msg.SetFrom(from);
    EXPECT_STREQ(msg.GetFrom().GetUser(), "alice");
    EXPECT_STREQ(msg.GetFrom().GetTag(), "99");
    EXPECT_EQ(msg.GetFrom().m_bQuoted, 0) << "the member keeps its own format flags";
    EXPECT_TRUE(msg.GetFrom().IsPresent());

    SIPTo to;
    to.SetUser("carol");
    to.SetHost("example.org");
    SIPMessage fresh(FALSE, 3, 0);
    fresh.SetTo(to);
    EXPECT_STREQ(fresh.GetTo().GetHost(), "example.org");
    // Presence comes from decoding a header line, so SetTo on a fresh message does not make To
    // present.
    EXPECT_FALSE(fresh.GetTo().IsPresent());

    SIPVia via;
    via.SetHost("10.0.0.1");
    via.SetBranch("z9hG4bKnew");
    msg.AddVia(via);
    SIPVia second;
    second.SetHost("10.0.0.2");
    msg.AddVia(second);
    // AddVia puts each new Via at the front, so the one added last is at index 0.
    EXPECT_STREQ(msg.GetVias().GetAt(0)->GetHost(), "10.0.0.2");
    SIPHeaderArray<SIPRoute> routes;
    SIPRoute route;
    routes.AddTail(route);
    routes.AddTail(route);
    msg.SetRoutes(routes);
    EXPECT_EQ(msg.GetRoutes().GetCount(), 2);
    SIPURL uri;
    uri.SetHost("target.example.com");
    msg.SetRequestURI(uri);
    EXPECT_EQ(EncodeText(msg).rfind("BYE sip:target.example.com", 0), 0u);
    // Changing the method code also changes the method text that is written.
    msg.SetMethod(18);
    EXPECT_STREQ(msg.GetMethodText(), "MORVEL");
}

// ---------------------------------------------------------------------------------------------
// RFC 4475 torture messages: the accept or reject that this parser's rules give, then, for
// every accepted message, a round trip through the builder.

namespace {

std::string ReadTorture(const char* name) {
    // VQ_TESTDATA is the directory that holds the torture files. They are read in binary so that
    // NUL bytes and bare line ends stay as they are.
    std::string path = std::string(VQ_TESTDATA) + "/rfc4475/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    std::string out;
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// The Decode result expected for one torture file, and the reason shown in the trace.
struct Torture {
    const char* file;
    int result;
    const char* why;
};

// Rules that decide: any header value its class refuses rejects the message, the request line
// needs exactly "SIP/2.0" after the URI and a URI scheme the parser knows, Content-Length is not
// used to cut the body, semantic checks (missing or repeated headers, method mismatches, value
// ranges) belong to the call controller, and the text ends at its first NUL.
const Torture kTorture[] = {
    {"wsinv.dat", 0, "folding, odd spacing and case are all accepted"},
    {"intmeth.dat", 1, "the NUL inside the To display name ends the text: its quote stays open"},
    {"esc01.dat", 0, "escapes are kept as text"},
    {"escnull.dat", 0, "%00 is kept as text, never decoded"},
    {"esc02.dat", 0, "C%6Fntact is an unknown header"},
    {"lwsdisp.dat", 0, "a display name right before '<'"},
    {"longreq.dat", 0, "long values are fine"},
    {"dblreq.dat", 0, "the trailing request is the body: everything after the empty line"},
    {"semiuri.dat", 0, "user parameters in the Request-URI"},
    {"transports.dat", 0, "any transport token in Via"},
    {"mpart01.dat", 0, "an unknown content type is kept as text, up to the NUL in the binary part"},
    {"unreason.dat", 0, "any reason phrase"},
    {"noreason.dat", 0, "an empty reason phrase after the blank"},
    {"badinv01.dat", 1, "the Via value ';;,;,,' is refused by its class"},
    {"clerr.dat", 0, "Content-Length larger than the body: not used to cut it"},
    {"ncl.dat", 1, "a negative Content-Length is malformed: a length is never negative"},
    {"scalar02.dat", 0, "overlarge numbers clamp; ranges are the call controller's business"},
    {"scalarlg.dat", 0, "overlarge numbers clamp"},
    {"quotbal.dat", 1, "unterminated quoted display name in To"},
    {"ltgtruri.dat", 1, "'<sip:...>' is no URI scheme"},
    {"lwsruri.dat", 1, "the blank inside the URI leaves 'lr SIP/2.0' as the version"},
    {"lwsstart.dat", 0, "extra blanks between the request-line elements are removed"},
    {"trws.dat", 1, "trailing blanks make the version something other than 'SIP/2.0'"},
    {"escruri.dat", 0, "URI headers in the Request-URI are read as such"},
    {"baddate.dat", 0, "Date is an unknown header"},
    {"regbadct.dat", 0, "an addr-spec Contact with URI headers"},
    {"badaspec.dat", 0, "blanks inside '<' '>' are trimmed by the URI parse"},
    {"baddn.dat", 0, "an unquoted display name with a comma: From and To are single headers"},
    {"badvers.dat", 1, "version SIP/7.0"},
    {"mismatch01.dat", 0, "method and CSeq mismatch is a semantic check"},
    {"mismatch02.dat", 0, "unknown method text kept with code 0"},
    {"bigcode.dat", 0, "the status code clamps to the 32-bit range"},
    {"badbranch.dat", 0, "a bare magic cookie branch is a text"},
    {"insuf.dat", 0, "missing headers are the call controller's business"},
    {"unkscm.dat", 1, "unknown Request-URI scheme"},
    {"novelsc.dat", 1, "soap.beep: is not a scheme the parser knows"},
    {"unksm2.dat", 1, "To with an isbn: URI"},
    {"bext01.dat", 0, "unknown option tags in Require and Proxy-Require"},
    {"invut.dat", 0, "unknown content type kept as text"},
    {"regaut01.dat", 1, "an Authorization scheme other than Digest is refused"},
    {"multi01.dat", 0, "repeated single headers are parsed into the same member"},
    {"mcl01.dat", 0, "the second Content-Length replaces the first"},
    {"bcast.dat", 0, "a broadcast sent-by is an address like any other"},
    {"zeromf.dat", 0, "Max-Forwards 0"},
    {"cparam01.dat", 0, "contact parameter after an addr-spec"},
    {"cparam02.dat", 0, "URI parameter inside '<' '>'"},
    {"regescrt.dat", 0, "escaped URI header in Contact"},
    {"sdp01.dat", 0, "an SDP body"},
    {"inv2543.dat", 0, "old-style request"},
};

}  // namespace

TEST(SIPMessageTorture, AcceptOrRejectAndRoundTrip) {
    int files = 0;
    for (const Torture& t : kTorture) {
        SCOPED_TRACE(std::string(t.file) + ": " + t.why);
        const std::string text = ReadTorture(t.file);
        ASSERT_FALSE(text.empty());
        ++files;
        SIPMessage msg(FALSE, 0, 0);
        ASSERT_EQ(DecodeText(msg, text), t.result);
        // Rejected files are not round-tripped.
        if (t.result != 0) continue;

        // Written into a buffer with room to spare, read again, written again: the same text,
        // so the second reading holds the same header values.
        const std::string first = EncodeText(msg, 65536);
        EXPECT_FALSE(msg.IsTruncated());
        SIPMessage again(FALSE, 0, 0);
        ASSERT_EQ(DecodeText(again, first), 0) << first;
        // The second encoding must match the first, so one decode-encode pass gives a fixed text.
        EXPECT_EQ(EncodeText(again, 65536), first);
        EXPECT_STREQ(again.GetCallID().GetValue(), msg.GetCallID().GetValue());
        EXPECT_EQ(again.GetCSeq().GetNumber(), msg.GetCSeq().GetNumber());
        EXPECT_EQ(again.GetVias().GetCount(), msg.GetVias().GetCount());
        EXPECT_EQ(again.GetContacts().GetCount(), msg.GetContacts().GetCount());
        EXPECT_EQ(again.GetUnknowns().GetCount(), msg.GetUnknowns().GetCount());
        EXPECT_STREQ(again.GetFrom().GetTag(), msg.GetFrom().GetTag());
        EXPECT_STREQ(again.GetTo().GetTag(), msg.GetTo().GetTag());
        EXPECT_STREQ(again.GetBody(), msg.GetBody());
    }
    // 49 is the number of entries in kTorture, so adding a file means changing this count.
    EXPECT_EQ(files, 49);
}

TEST(SIPMessageTorture, WhatTheTortuousMessagesHold) {
    SIPMessage wsinv(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(wsinv, ReadTorture("wsinv.dat")), 0);
    EXPECT_EQ(wsinv.GetMethod(), 1);
    EXPECT_EQ(wsinv.GetMaxForwards().GetValue(), 68);
    EXPECT_EQ(wsinv.GetCSeq().GetNumber(), 9);
    EXPECT_EQ(wsinv.GetCSeq().GetMethod(), 1);
    EXPECT_STREQ(wsinv.GetFrom().GetTag(), "98asjd8");
    ASSERT_EQ(wsinv.GetVias().GetCount(), 3);
    EXPECT_STREQ(wsinv.GetVias().GetAt(1)->GetHost(), "spindle.example.com");
    EXPECT_EQ(wsinv.GetContacts().GetCount(), 1);
    EXPECT_EQ(wsinv.GetRoutes().GetCount(), 1);
    // s, NewFangledHeader and UnknownHeaderWithUnusualValue are the three unknown headers.
    EXPECT_EQ(wsinv.GetUnknowns().GetCount(), 3);  // s, NewFangledHeader, UnknownHeaderWithUnusualValue
    EXPECT_STREQ(wsinv.GetSDP().m_strConnectionAddress, "192.0.2.4");
    EXPECT_EQ(wsinv.GetSDP().m_wAudioPort, 49217);
    EXPECT_EQ(wsinv.GetSDP().m_dwCoderCount, 2u);

    SIPMessage dblreq(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(dblreq, ReadTorture("dblreq.dat")), 0);
    EXPECT_EQ(dblreq.GetMethod(), 6);
    // The body starts with the CRLF left after the blank line, followed by the second request
    // whole.
    EXPECT_EQ(std::string(dblreq.GetBody()).rfind("\r\nINVITE sip:joe@example.com SIP/2.0\r\n", 0), 0u)
        << dblreq.GetBody();

    SIPMessage mcl(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(mcl, ReadTorture("mcl01.dat")), 0);
    // The second Content-Length, 5, replaces the first, but the body is not cut to 5 bytes.
    EXPECT_EQ(mcl.GetContentLength().GetValue(), 5);
    EXPECT_STREQ(mcl.GetBody(), "There's no way to know how many octets are supposed to be here.\r\n\r\n");

    SIPMessage noreason(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(noreason, ReadTorture("noreason.dat")), 0);
    EXPECT_TRUE(noreason.IsResponse());
    EXPECT_EQ(noreason.GetStatusCode(), 100);
    EXPECT_STREQ(noreason.GetReasonPhrase(), "");

    // The long request does not fit the call controller's send buffer: building it again
    // says so instead of sending a message with pieces missing.
    SIPMessage longreq(FALSE, 0, 0);
    ASSERT_EQ(DecodeText(longreq, ReadTorture("longreq.dat")), 0);
    EXPECT_EQ(longreq.GetVias().GetCount(), 34);
    // The 34 Vias do not fit a 3072-byte room.
    EncodeText(longreq, 3072);
    EXPECT_TRUE(longreq.IsTruncated());
}

// Where a received text's body starts, with every line end Decode reads; -1 when the header
// section has no closing empty line before the end of the text or a NUL byte.
TEST(SIPMessageFraming, BodyStartsAfterTheEmptyLine) {
    // Worked offset: "OPTIONS sip:a SIP/2.0" is 21 bytes, plus CRLF makes 23, "CSeq: 1 OPTIONS"
    // brings it to 38, and two CRLFs bring it to 42. With bare LF or bare CR ends the count is
    // 21+1+15+1+1 = 39. In the last non-empty case the CR at offset 40 is the final byte, so the
    // body starts at 41, the text's length.
    const struct {
        std::string text;
        int start;
    } cases[] = {
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\n", 42},
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\nbody", 42},
        {"OPTIONS sip:a SIP/2.0\nCSeq: 1 OPTIONS\n\nbody", 39},
        {"OPTIONS sip:a SIP/2.0\rCSeq: 1 OPTIONS\r\rbody", 39},
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\n\r\nbody", 41},
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1\r\n OPTIONS\r\n\r\n", 44},  // a folded line is no empty line
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\n\r\n", 42},  // the body is the second CR LF
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n", -1},          // cut before the empty line
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPT", -1},                  // cut inside a line
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r", -1},
        {std::string("OPTIONS sip:a SIP/2.0\r\nCSeq: 1\0\r\n\r\n", 35), -1},             // text ends at the NUL
        {std::string("OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\nb\0dy", 46), 42},  // a NUL in the body
        {"OPTIONS sip:a SIP/2.0\rCSeq: 1 OPTIONS\n\nbody", 39},                          // a lone CR, then LF ends
        {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r", 41},  // the empty line is the last byte
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The size is passed explicitly because some texts hold a NUL. Framing stops at the first
        // NUL, but a NUL inside the body does not move the start.
        EXPECT_EQ(c.start, SIPMessage::FindBodyStart(c.text.data(), static_cast<int>(c.text.size())));
    }
}
