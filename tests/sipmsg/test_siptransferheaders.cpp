/*
 * Checks the transfer-related headers: the Refer-To and Referred-By addresses, Replaces values,
 * RSeq and RAck numbers, and the Supported, Require, Proxy-Require and Accept lists. Refer-To
 * pulls a Replaces value out of its URI and percent-decodes it into a Replaces header that the
 * test reads back, while the printed line keeps the URI as received. Each test parses a value,
 * reads fields or getters, and compares the printed line. It then assigns the header to a fresh
 * one to show that the copy keeps its text, items, flags and presence.
 */
#include <gtest/gtest.h>

#include <string>

#include "sipmsg/sipaccept.h"
#include "sipmsg/sipproxyrequire.h"
#include "sipmsg/siprack.h"
#include "sipmsg/sipreferredby.h"
#include "sipmsg/sipreferto.h"
#include "sipmsg/sipreplaces.h"
#include "sipmsg/siprequire.h"
#include "sipmsg/siprseq.h"
#include "sipmsg/sipsupported.h"

#include "headertest.h"

TEST(SIPTransferHeaders, ReferToWithReplacesInItsUri) {
    SIPReferTo h;
    // The part of the URI after '?' carries a percent-encoded Replaces value; %40, %3B and %3D
    // decode to '@', ';' and '='.
    ASSERT_EQ(ParseText(h,
                        "<sip:bob@biloxi.example.com?Replaces=12345%40192.168.118.3%3Bto-tag%3D12345"
                        "%3Bfrom-tag%3D5FFE-3994>;x=1"),
              0);
    EXPECT_STREQ(h.GetUser(), "bob");
    EXPECT_STREQ(h.GetHost(), "biloxi.example.com");
    // A URI without a port reads back as 5060.
    EXPECT_EQ(h.GetPort(), 5060);
    SIPReplaces* r = h.GetReplaces();
    // After decoding, the call id is the part before the first ';', and the two tags follow.
    EXPECT_STREQ(r->GetCallID(), "12345@192.168.118.3");
    EXPECT_STREQ(static_cast<const char*>(r->m_strToTag), "12345");
    EXPECT_STREQ(static_cast<const char*>(r->m_strFromTag), "5FFE-3994");
    // The Replaces value goes out inside the URI, as received.
    const std::string printed =
        "Refer-To: <sip:bob@biloxi.example.com?Replaces=12345%40192.168.118.3%3Bto-tag%3D12345"
        "%3Bfrom-tag%3D5FFE-3994>;x=1\r\n";
    EXPECT_EQ(PrintOf(h), printed);

    SIPReferTo copy;
    copy = h;
    EXPECT_EQ(PrintOf(copy), printed);
    // The copy carries the decoded Replaces as well as the text.
    EXPECT_STREQ(copy.GetReplaces()->GetCallID(), "12345@192.168.118.3");
    EXPECT_EQ(copy.IsPresent(), 1);
}

TEST(SIPTransferHeaders, ReferToTable) {
    struct Case {
        const char* value;
        int result;
        const char* printed;
        const char* callId;
        const char* userParam;
    };
    // A failed parse returns 1 but still marks the header present; rows whose printed line is
    // nullptr check only that. user=phone is read into GetUserParam. A lowercase "replaces" is not
    // taken, but a ";Replaces=" URI parameter is.
    const Case cases[] = {
        {"\"Transfer\" <sip:200@10.0.0.2:5070;user=phone>", 0,
         "Refer-To: \"Transfer\" <sip:200@10.0.0.2:5070;user=phone>\r\n", "", "phone"},
        {"sip:200@h", 0, "Refer-To: sip:200@h\r\n", "", ""},
        // a parameter without a value does not take the next one's name
        {"<sip:a@h>;flag;x=1", 0, "Refer-To: <sip:a@h>;flag;x=1\r\n", "", ""},
        // the name must be "Replaces" exactly; a URI parameter is searched after the headers
        {"<sip:a@h?replaces=abc>", 0, "Refer-To: <sip:a@h?replaces=abc>\r\n", "", ""},
        {"<sip:a@h;Replaces=abc%3Bto-tag%3D1>", 0, "Refer-To: <sip:a@h;Replaces=abc%3Bto-tag%3D1>\r\n", "abc", ""},
        {"<sip:a@h", 1, nullptr, "", ""},
        {"\"open <sip:a@h>", 1, nullptr, "", ""},
        {"<bad:a@h>", 1, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SIPReferTo h;
        EXPECT_EQ(ParseText(h, c.value), c.result);
        EXPECT_EQ(h.IsPresent(), 1);
        if (c.printed == nullptr) continue;
        EXPECT_EQ(PrintOf(h), c.printed);
        EXPECT_STREQ(h.GetReplaces()->GetCallID(), c.callId);
        EXPECT_STREQ(h.GetUserParam(), c.userParam);
    }

    SIPReferTo h;
    ASSERT_EQ(ParseText(h, "Bob <sip:bob@h>;x=1"), 0);
    // Clear empties the user and host but leaves the port at 5060, so the line prints an empty sip
    // URI with that port.
    h.Clear();
    EXPECT_EQ(PrintOf(h), "Refer-To: <sip::5060>\r\n");
}

TEST(SIPTransferHeaders, ReferredBy) {
    SIPReferredBy h;
    // The display name, the quoted cid value and the flag print back as received.
    ASSERT_EQ(ParseText(h, "Alice <sip:alice@atlanta.example.com>;cid=\"x\";flag"), 0);
    EXPECT_STREQ(h.GetHost(), "atlanta.example.com");
    EXPECT_EQ(PrintOf(h), "Referred-By: Alice <sip:alice@atlanta.example.com>;cid=\"x\";flag\r\n");
    SIPReferredBy copy;
    copy = h;
    EXPECT_EQ(PrintOf(copy), PrintOf(h));
    SIPReferredBy bad;
    // An unclosed '<' is refused with 1.
    EXPECT_EQ(ParseText(bad, "<sip:a@h"), 1);
}

TEST(SIPTransferHeaders, Replaces) {
    struct Case {
        const char* value;
        const char* callId;
        const char* toTag;
        const char* fromTag;
        const char* params;
        const char* printed;
    };
    // Only the lowercase to-tag and from-tag are taken out of the list. They print after the call
    // id and ahead of other parameters. Leading blanks of the call id are dropped, while inner and
    // trailing ones are kept, as in "a b ".
    const Case cases[] = {
        {"abc;to-tag=1;from-tag=2;early-only", "abc", "1", "2", "early-only||",
         "Replaces: abc;to-tag=1;from-tag=2;early-only\r\n"},
        {"abc", "abc", "", "", "", "Replaces: abc\r\n"},
        {"abc;early-only;to-tag=1", "abc", "1", "", "early-only||", "Replaces: abc;to-tag=1;early-only\r\n"},
        {"  a b ;TO-TAG=1", "a b ", "", "", "TO-TAG|1|", "Replaces: a b ;TO-TAG=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SIPReplaces h;
        EXPECT_EQ(ParseText(h, c.value), 0);
        EXPECT_STREQ(h.GetCallID(), c.callId);
        EXPECT_STREQ(static_cast<const char*>(h.m_strToTag), c.toTag);
        EXPECT_STREQ(static_cast<const char*>(h.m_strFromTag), c.fromTag);
        EXPECT_EQ(ItemsOf(h.m_Params), c.params);
        EXPECT_EQ(PrintOf(h), c.printed);
        SIPReplaces copy;
        copy = h;
        EXPECT_EQ(PrintOf(copy), c.printed);
    }
}

TEST(SIPTransferHeaders, RSeqAndRAck) {
    SIPRSeq rseq;
    // Blanks around the number are dropped.
    ASSERT_EQ(ParseText(rseq, " 988789 "), 0);
    EXPECT_EQ(rseq.GetValue(), 988789);
    EXPECT_EQ(PrintOf(rseq), "RSeq: 988789\r\n");

    struct Case {
        const char* value;
        int result;
        int rseq, cseq, method;
    };
    // Fields are read in the order rseq, cseq, method, starting each time from 9, 9, 9. "5" alone
    // leaves all three at 0, while "5 1" keeps rseq 5 but cseq and method 0. A lowercase method
    // name gives 0.
    const Case cases[] = {
        {"776 1 INVITE", 0, 776, 1, 1},
        {"776  1   MORVEL ", 0, 776, 1, 18},
        {"5 1 invite", 0, 5, 1, 0},
        {"5", 1, 0, 0, 0},
        {"5 1", 1, 5, 0, 0},
        {"", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SIPRAck h(9, 9, 9);
        EXPECT_EQ(ParseText(h, c.value), c.result);
        EXPECT_EQ(h.GetRSeq(), c.rseq);
        EXPECT_EQ(h.m_nCSeq, c.cseq);
        EXPECT_EQ(h.m_nMethod, c.method);
    }

    SIPRAck rack(1, 2, 19);
    // A method outside 0..18, whether given to the constructor or to SetMethod, is stored as 0.
    EXPECT_EQ(rack.m_nMethod, 0);
    rack.SetMethod(-1);
    EXPECT_EQ(rack.m_nMethod, 0);
    rack.SetMethod(18);
    rack.SetRSeq(776);
    rack.SetCSeq(3);
    // Method 18 prints as MORVEL after the two numbers.
    EXPECT_EQ(PrintOf(rack), "RAck: 776 3 MORVEL\r\n");
}

TEST(SIPTransferHeaders, OptionTagAndMediaTypeLists) {
    SIPSupported supported;
    // Supported trims each item, so "timer" is found without its leading blank.
    ASSERT_EQ(ParseText(supported, "100rel, timer"), 0);
    EXPECT_EQ(ItemsOf(supported.m_OptionTags), "100rel|timer|");
    EXPECT_TRUE(supported.Contains("timer"));
    EXPECT_FALSE(supported.Contains("TIMER"));
    EXPECT_EQ(PrintOf(supported), "Supported: 100rel, timer\r\n");
    // a second line adds its items, the text keeps the last line
    ASSERT_EQ(ParseText(supported, "replaces,,x"), 0);
    EXPECT_EQ(ItemsOf(supported.m_OptionTags), "100rel|timer|replaces||x|");
    EXPECT_EQ(PrintOf(supported), "Supported: replaces,,x\r\n");
    // A blank-only value clears the items, and a header with no text prints no line.
    ASSERT_EQ(ParseText(supported, "  "), 0);
    EXPECT_EQ(supported.m_OptionTags.GetCount(), 0);
    EXPECT_EQ(PrintOf(supported), "");
    // SetValue gives the header a text again, so it prints once more.
    supported.SetValue("timer");
    EXPECT_EQ(PrintOf(supported), "Supported: timer\r\n");

    SIPRequire require;
    ASSERT_EQ(ParseText(require, "100rel, timer"), 0);
    EXPECT_EQ(ItemsOf(require.m_OptionTags), "100rel| timer|");  // items keep their blanks
    // Require keeps the blank, so " timer" is stored and "timer" is not found.
    EXPECT_FALSE(require.Contains("timer"));
    SIPRequire emptyRequire;
    ASSERT_EQ(ParseText(emptyRequire, ""), 0);
    // An empty Require prints "100rel" instead of nothing.
    EXPECT_EQ(PrintOf(emptyRequire), "Require: 100rel\r\n");
    SIPRequire sent;
    // Set both stores the text and turns m_bSend on.
    sent.Set("timer");
    EXPECT_EQ(sent.m_bSend, 1);
    EXPECT_EQ(PrintOf(sent), "Require: timer\r\n");

    SIPProxyRequire proxyRequire;
    // A fresh Proxy-Require prints its name with an empty value.
    EXPECT_EQ(PrintOf(proxyRequire), "Proxy-Require: \r\n");
    proxyRequire.Set("privacy");
    EXPECT_EQ(PrintOf(proxyRequire), "Proxy-Require: privacy\r\n");
    ASSERT_EQ(ParseText(proxyRequire, "a , b"), 0);
    // The item keeps its trailing blank, so it is found as "a ".
    EXPECT_TRUE(proxyRequire.Contains("a "));

    SIPAccept accept;
    ASSERT_EQ(ParseText(accept, ""), 0);
    // An empty Accept prints a default list of three media types.
    EXPECT_EQ(PrintOf(accept), "Accept: application/sdp, application/dtmf, application/dtmf-relay\r\n");
    ASSERT_EQ(ParseText(accept, "application/sdp , text/plain"), 0);
    // Items are trimmed for Contains, while the printed line keeps the blanks of the text.
    EXPECT_TRUE(accept.Contains("text/plain"));
    EXPECT_EQ(PrintOf(accept), "Accept: application/sdp , text/plain\r\n");

    SIPAccept acceptCopy;
    // Each copy carries the items, the presence flag, the send flag and the printed text of its
    // source.
    acceptCopy = accept;
    EXPECT_EQ(ItemsOf(acceptCopy.m_MediaTypes), "application/sdp|text/plain|");
    EXPECT_EQ(acceptCopy.IsPresent(), 1);
    SIPSupported supportedCopy;
    supportedCopy = supported;
    EXPECT_EQ(PrintOf(supportedCopy), "Supported: timer\r\n");
    EXPECT_EQ(supportedCopy.IsPresent(), 1);
    SIPProxyRequire proxyRequireCopy;
    proxyRequireCopy = proxyRequire;
    EXPECT_EQ(proxyRequireCopy.m_bSend, 1);
    EXPECT_EQ(ItemsOf(proxyRequireCopy.m_OptionTags), "a | b|");
    EXPECT_EQ(PrintOf(proxyRequireCopy), "Proxy-Require: a , b\r\n");
    SIPRequire requireCopy;
    requireCopy = sent;
    EXPECT_EQ(requireCopy.m_bSend, 1);
    EXPECT_EQ(PrintOf(requireCopy), "Require: timer\r\n");
}
