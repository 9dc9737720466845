// Session-timer, event and vendor headers, the unknown header and the service code.
#include <gtest/gtest.h>

#include <string>

#include "sipmsg/sipalertinfo.h"
#include "sipmsg/sipcallpark.h"
#include "sipmsg/sipevent.h"
#include "sipmsg/sipfwdext.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipicdinfo.h"
#include "sipmsg/sipiginfo.h"
#include "sipmsg/sipigpass.h"
#include "sipmsg/sipminse.h"
#include "sipmsg/sipprivacy.h"
#include "sipmsg/sipquintum.h"
#include "sipmsg/sipservicecode.h"
#include "sipmsg/sipsessionexpires.h"
#include "sipmsg/sipsubscriptionstate.h"
#include "sipmsg/siptimestamp.h"
#include "sipmsg/sipunknown.h"
#include "sipmsg/sipwarning.h"

#include "headertest.h"

TEST(SIPSessionHeaders, SessionTimers) {
    // Each row gives a value and the line expected once it has been parsed and printed. A value
    // that is not a number prints as 0, and blanks around the number, each parameter and its '='
    // are dropped, so " 120 ; a ; b = 2 " prints as "120;a;b=2".
    const Case minSE[] = {
        {"90", "Min-SE: 90\r\n"},
        {"90;foo=1", "Min-SE: 90;foo=1\r\n"},
        {"abc", "Min-SE: 0\r\n"},
        {" 120 ; a ; b = 2 ", "Min-SE: 120;a;b=2\r\n"},
    };
    CheckTable<SIPMinSE>(minSE, std::size(minSE));

    // Only the lowercase refresher values are recognised: "UAC" is dropped from the printed line
    // rather than kept as a plain parameter. A recognised refresher prints straight after the
    // seconds, ahead of a flag that came before it in the text.
    const Case sessionExpires[] = {
        {"1800;refresher=uac", "Session-Expires: 1800;refresher=uac\r\n"},
        {"1800;refresher=uas;x=y", "Session-Expires: 1800;refresher=uas;x=y\r\n"},
        {"1800;refresher=UAC", "Session-Expires: 1800\r\n"},
        {"1800;flag;refresher=uac", "Session-Expires: 1800;refresher=uac;flag\r\n"},
    };
    CheckTable<SIPSessionExpires>(sessionExpires, std::size(sessionExpires));

    SIPSessionExpires se;
    // The refresher is held as a number: "uas" reads back as 2, and setting 1 prints as "uac". So
    // the printed line follows the number, not the text that was parsed.
    ASSERT_EQ(ParseText(se, "600;refresher=uas"), 0);
    EXPECT_EQ(se.GetSeconds(), 600u);
    EXPECT_EQ(se.GetRefresher(), 2);
    se.SetSeconds(90);
    se.SetRefresher(1);
    EXPECT_EQ(PrintOf(se), "Session-Expires: 90;refresher=uac\r\n");
    // Min-SE has no refresher; setting the seconds alone prints just the number.
    SIPMinSE m;
    m.SetSeconds(300);
    EXPECT_EQ(m.GetSeconds(), 300u);
    EXPECT_EQ(PrintOf(m), "Min-SE: 300\r\n");
}

TEST(SIPSessionHeaders, EventAndSubscriptionState) {
    // The id parameter is held apart from the others and prints straight after the event name,
    // before flags such as "bar" that came ahead of it.
    const Case events[] = {
        {"refer;id=7", "Event: refer;id=7\r\n"},
        {"notify-eventd;type=message-summary", "Event: notify-eventd;type=message-summary\r\n"},
        // a parameter without a value does not take the id's name
        {"foo;bar;id=5", "Event: foo;id=5;bar\r\n"},
        {" presence ", "Event: presence\r\n"},
    };
    CheckTable<SIPEvent>(events, std::size(events));
    SIPEvent e;
    // Matching on the id name is case-sensitive, so "ID=6" stays in the general list. ItemsOf
    // shows that list as name|value| pairs, with an empty value for the flag "bar".
    ASSERT_EQ(ParseText(e, "foo;bar;id=5;ID=6"), 0);
    EXPECT_STREQ(e.GetEvent(), "foo");
    EXPECT_STREQ(static_cast<const char*>(e.m_strId), "5");
    EXPECT_EQ(ItemsOf(e.m_Params), "bar||ID|6|");
    // SetType prints as a type parameter after the event name, in the same form as a parsed
    // "type=message-summary".
    SIPEvent built;
    built.SetEvent("notify-eventd");
    built.SetType("reset");
    EXPECT_EQ(PrintOf(built), "Event: notify-eventd;type=reset\r\n");

    const Case states[] = {
        {"active;expires=3600", "Subscription-State: active;expires=3600\r\n"},
        {"terminated;reason=noresource;retry-after=30;x",
         "Subscription-State: terminated;reason=noresource;retry-after=30;x\r\n"},
        {"pending", "Subscription-State: pending\r\n"},
    };
    CheckTable<SIPSubscriptionState>(states, std::size(states));
    // Expires is held in its own field, so after SetState and SetReason the new reason prints
    // before the expires kept from the parse.
    SIPSubscriptionState s;
    ASSERT_EQ(ParseText(s, "active;expires=3600"), 0);
    EXPECT_STREQ(s.GetState(), "active");
    EXPECT_STREQ(static_cast<const char*>(s.m_strExpires), "3600");
    s.SetState("terminated");
    s.SetReason("timeout");
    EXPECT_EQ(PrintOf(s), "Subscription-State: terminated;reason=timeout;expires=3600\r\n");
}

TEST(SIPSessionHeaders, TimestampPrivacyAndSingleTexts) {
    SIPTimestamp t;
    // The text before the first space becomes the value and the rest the delay.
    ASSERT_EQ(ParseText(t, "54.0 1.5"), 0);
    EXPECT_STREQ(t.GetValue(), "54.0");
    EXPECT_STREQ(static_cast<const char*>(t.m_strDelay), "1.5");
    // A second parse without a space replaces only the value, so the earlier delay 1.5 stays and
    // prints after 60.
    ASSERT_EQ(ParseText(t, "60"), 0);  // keeps the delay
    EXPECT_EQ(PrintOf(t), "Timestamp: 60 1.5\r\n");
    // A timestamp that never had a delay prints its value alone.
    SIPTimestamp t2;
    t2.SetValue("12");
    EXPECT_EQ(PrintOf(t2), "Timestamp: 12\r\n");
    // A folded line break before the separating space belongs to neither part: the value
    // prints as one line, with or without a delay after it.
    const Case folded[] = {
        {"54.0\r\n ", "Timestamp: 54.0\r\n"},
        {"54.0\r\n 1.5", "Timestamp: 54.0 1.5\r\n"},
        {"54.0\t 1.5", "Timestamp: 54.0 1.5\r\n"},
        {"54.0\r\n\t1.5", "Timestamp: 54.0\r\n\t1.5\r\n"},  // no space: one value, still folded
    };
    CheckTable<SIPTimestamp>(folded, std::size(folded));

    // A value without a space keeps an earlier delay; a blank at its end (a form feed) would
    // print before the separating space and read back as part of neither.
    SIPTimestamp kept;
    ASSERT_EQ(ParseText(kept, "54.0 1.5"), 0);
    ASSERT_EQ(ParseText(kept, "60\f"), 0);
    EXPECT_EQ(PrintOf(kept), "Timestamp: 60 1.5\r\n");

    SIPPrivacy p;
    // Tokens are split on commas and trimmed for Contains, while the printed line keeps the text
    // as received, including the blank after the comma.
    ASSERT_EQ(ParseText(p, "id; header"), 0);
    EXPECT_TRUE(p.Contains("id"));
    EXPECT_TRUE(p.Contains("header"));
    // Contains compares case-sensitively.
    EXPECT_FALSE(p.Contains("ID"));
    EXPECT_EQ(PrintOf(p), "Privacy: id; header\r\n");
    ASSERT_EQ(ParseText(p, "user"), 0);  // adds its tokens
    EXPECT_EQ(ItemsOf(p.m_Values), "id|header|user|");
    SIPPrivacy privacyCopy;
    // The copy holds all three tokens but prints "user", the text of the last line parsed into the
    // source.
    privacyCopy = p;
    EXPECT_EQ(ItemsOf(privacyCopy.m_Values), "id|header|user|");
    EXPECT_EQ(PrintOf(privacyCopy), "Privacy: user\r\n");
    // SetText changes only the printed text and leaves the token list alone, so "none" is not
    // found by Contains.
    p.SetText("none");
    EXPECT_EQ(PrintOf(p), "Privacy: none\r\n");
    EXPECT_FALSE(p.Contains("none"));
    // An empty value clears the tokens, and a header with no text prints no line at all.
    ASSERT_EQ(ParseText(p, ""), 0);
    EXPECT_EQ(p.m_Values.GetCount(), 0);
    EXPECT_EQ(PrintOf(p), "");

    // Surrounding blanks are trimmed, and an empty value prints nothing rather than an empty
    // header line.
    const Case quintum[] = {{" gw-1 ", "Quintum: gw-1\r\n"}, {"", ""}};
    CheckTable<SIPQuintum>(quintum, std::size(quintum));
    SIPQuintum q;
    q.SetValue("x");
    EXPECT_EQ(PrintOf(q), "Quintum: x\r\n");
    // IG-Pass likewise drops the trailing blank and prints nothing when empty.
    const Case igPass[] = {{"secret ", "IG-Pass: secret\r\n"}, {"", ""}};
    CheckTable<SIPIGPass>(igPass, std::size(igPass));
}

TEST(SIPSessionHeaders, VendorItemHeaders) {
    // Known parameters print in a fixed order — line, group, pickup_call, actnum, actname, cid —
    // whatever order they arrive in. Unknown ones such as z=1 follow them in their received order.
    const Case alertInfo[] = {
        {"<ring2>;line=2;pickup_call;foo", "Alert-Info: <ring2>;line=2;pickup_call;foo\r\n"},
        {"<http://x/r.wav>;cid=5;actname=Bob;actnum=100;group=g;z=1",
         "Alert-Info: <http://x/r.wav>;group=g;actnum=100;actname=Bob;cid=5;z=1\r\n"},
        {"<bellcore-dr2>", "Alert-Info: <bellcore-dr2>\r\n"},
        {"", ""},
    };
    CheckTable<SIPAlertInfo>(alertInfo, std::size(alertInfo));
    SIPAlertInfo a;
    // With no URI set, the line opens with an empty part before the first ';', and pickup_call
    // prints as a flag without a value.
    a.SetPickupCall(TRUE);
    a.SetActNum("200");
    a.SetActName("Reception");
    EXPECT_EQ(PrintOf(a), "Alert-Info: ;pickup_call;actnum=200;actname=Reception\r\n");
    a.SetURI("<x>");
    a.SetLine("1");
    a.SetGroup("2");
    a.SetCID("3");
    EXPECT_EQ(PrintOf(a), "Alert-Info: <x>;line=1;group=2;pickup_call;actnum=200;actname=Reception;cid=3\r\n");

    // call_park prints straight after the value, before ext and other parameters. The value itself
    // may be absent, as in "call_park=77", which prints with no leading ';'.
    const Case callPark[] = {
        {"1234;trunk=5", "Call-Park: 1234;trunk=5\r\n"},
        {"call_park=77", "Call-Park: call_park=77\r\n"},
        {"1234;ext=9;call_park=77;x", "Call-Park: 1234;call_park=77;ext=9;x\r\n"},
        {"", ""},
    };
    CheckTable<SIPCallPark>(callPark, std::size(callPark));
    SIPCallPark cp;
    // The value and the trunk each go to their own field rather than the parameter text.
    ASSERT_EQ(ParseText(cp, "1234;trunk=5"), 0);
    EXPECT_STREQ(static_cast<const char*>(cp.m_strValue), "1234");
    EXPECT_STREQ(static_cast<const char*>(cp.m_strTrunk), "5");
    SIPCallPark built;
    built.SetValue("park");
    built.SetCallPark("88");
    EXPECT_STREQ(built.GetCallPark(), "88");
    EXPECT_EQ(PrintOf(built), "Call-Park: park;call_park=88\r\n");

    // Only "CallForward" in exactly that case is taken as the forward number. "callforward=1" is
    // kept as a plain parameter and printed after it.
    const Case igInfo[] = {
        {"redirect;CallForward=5551000", "IG-Info: redirect;CallForward=5551000\r\n"},
        {"CallForward=5551000;callforward=1", "IG-Info: CallForward=5551000;callforward=1\r\n"},
        {"", ""},
    };
    CheckTable<SIPIGInfo>(igInfo, std::size(igInfo));
    SIPIGInfo ig;
    ASSERT_EQ(ParseText(ig, "CallForward=5551000"), 0);
    EXPECT_STREQ(ig.GetCallForward(), "5551000");

    // group prints before name. With neither present, the line opens with an empty part before
    // ";x=1".
    const Case icdInfo[] = {
        {"name=Sales;group=3", "ICD-Info: group=3;name=Sales\r\n"},
        {"name=Sales", "ICD-Info: name=Sales\r\n"},
        {"x=1", "ICD-Info: ;x=1\r\n"},
    };
    CheckTable<SIPICDInfo>(icdInfo, std::size(icdInfo));
    SIPICDInfo icd;
    icd.SetGroup("7");
    icd.SetName("Support");
    EXPECT_EQ(PrintOf(icd), "ICD-Info: group=7;name=Support\r\n");

    // Fwdext prints its value and parameters as parsed, and nothing when the value is empty.
    const Case fwdext[] = {
        {"5551000;a=1;b", "Fwdext: 5551000;a=1;b\r\n"},
        {"5551000", "Fwdext: 5551000\r\n"},
        {"", ""},
    };
    CheckTable<SIPFwdext>(fwdext, std::size(fwdext));
}

TEST(SIPSessionHeaders, Warning) {
    // A code, an agent and a text are read in turn. A bare text is trimmed and quoted on output.
    // Text that does not start with a number gives code 0 with an empty agent and text.
    const Case warnings[] = {
        {"399 host1  Overloaded ", "Warning: 399 host1 \"Overloaded\"\r\n"},
        // the quotes of a received text are not doubled when it is written back
        {"307 isi.edu \"Session parameter 'foo' not understood\"",
         "Warning: 307 isi.edu \"Session parameter 'foo' not understood\"\r\n"},
        {"abc", "Warning: 0  \"\"\r\n"},
        // The text is a quoted-string: escapes are read, and written back for '"' and '\\'.
        {"399 h \"say \\\"hi\\\" \\\\ \\x\"", "Warning: 399 h \"say \\\"hi\\\" \\\\ x\"\r\n"},
        {"399 h a\"b\\c", "Warning: 399 h \"a\\\"b\\\\c\"\r\n"},
        {"399 h \"ab\" tail", "Warning: 399 h \"\\\"ab\\\" tail\"\r\n"},
    };
    CheckTable<SIPWarning>(warnings, std::size(warnings));
    // A text set by the program with quotes and backslashes reads back the same, however
    // often it goes round.
    SIPWarning built;
    // Fields are set directly here; printing quotes the text and escapes each '"' and '\\' in it.
    built.m_nCode = 399;
    built.m_strAgent = "gw";
    built.m_strText = "a \"quoted\" \\ text\\";
    std::string line = PrintOf(built);
    for (int round = 0; round < 3; ++round) {
        SIPWarning again;
        // "Warning: " is 9 characters and the line ends in "\r\n", so substr(9, size - 11) hands
        // back only the value. For example, a 40-character line yields the 29 characters between
        // them.
        ASSERT_EQ(ParseText(again, line.substr(9, line.size() - 11).c_str()), 0);
        EXPECT_STREQ(again.m_strText, "a \"quoted\" \\ text\\");
        // Each round reparses the line printed by the one before, so any difference between
        // escaping and unescaping would show up as a changed line.
        EXPECT_EQ(PrintOf(again), line);
        line = PrintOf(again);
    }
    SIPWarning w;
    // The double blank between agent and text and the trailing blank are not part of the stored
    // text.
    ASSERT_EQ(ParseText(w, "399 host1  Overloaded "), 0);
    EXPECT_EQ(w.m_nCode, 399);
    EXPECT_STREQ(static_cast<const char*>(w.m_strAgent), "host1");
    EXPECT_STREQ(static_cast<const char*>(w.m_strText), "Overloaded");
}

TEST(SIPSessionHeaders, UnknownHeaderLines) {
    // Each call to Parse takes one whole "Name: value" line and adds one unknown-header element
    // for it.
    SIPHeaderArray<SIPUnknown> list;
    eString line("X-Foo :  bar ");
    ASSERT_EQ(list.Parse(line), 0);
    // Parse consumes the line it is given, leaving the string empty.
    EXPECT_EQ(line.GetLength(), 0);
    eString second("P-Custom: a, b");  // one element for the whole line, commas and all
    ASSERT_EQ(list.Parse(second), 0);
    // The name loses the blank before its colon and the value its leading blanks, while the
    // trailing blank after "bar" is kept.
    EXPECT_EQ(PrintOf(list), "X-Foo: bar \r\nP-Custom: a, b\r\n");
    // An element added from a parsed line reports IsPresent as 0.
    EXPECT_EQ(list.GetAt(0)->IsPresent(), 0);

    eString noColon("NoColonHere");
    // A line without a colon is refused with 1 and adds nothing, so the count stays at 2.
    EXPECT_EQ(list.Parse(noColon), 1);
    EXPECT_EQ(list.GetCount(), 2);

    SIPHeaderArray<SIPUnknown> copy;
    // Copy assignment carries every element, so both print the same two lines.
    copy = list;
    EXPECT_EQ(PrintOf(copy), PrintOf(list));
}

TEST(SIPSessionHeaders, ServiceCode) {
    // Each row gives the text, the expected Parse result and every field expected afterwards.
    struct SC {
        const char* text;
        int result;
        const char *code, *group, *ani, *name, *response, *park, *rn, *npdi;
    };
    const SC cases[] = {
        {"event=Paging;GROUP=5;rn=123", 0, "Paging", "5", "", "", "", "", "123", ""},
        {"event = Pickup ; ani=2000; Name=Reception;response=yes;park=7;npdi;x=1", 0, "Pickup", "", "2000", "Reception",
         "yes", "7", "", ""},
        {"x=PagingTransfer;group=9", 0, "PagingTransfer", "9", "", "", "", "", "", ""},
        {"Paging", 1, "Paging", "", "", "", "", "", "", ""},
        {"", 1, "", "", "", "", "", "", "", ""},
    };
    // Parameter names match in any case ("GROUP", "Name"), and blanks around names and values are
    // dropped. The first parameter's value becomes the code whatever its name, as with
    // "x=PagingTransfer". A flag such as npdi without '=' leaves its field empty. Text with no '='
    // is refused with 1 but still stored as the code.
    for (const SC& c : cases) {
        SCOPED_TRACE(c.text);
        SIPServiceCode sc;
        eString text(c.text);
        EXPECT_EQ(sc.Parse(text), c.result);
        // Parsing, even when it succeeds, leaves IsPresent at 0.
        EXPECT_EQ(sc.IsPresent(), 0);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strCode), c.code);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strGroup), c.group);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strANI), c.ani);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strName), c.name);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strResponse), c.response);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strPark), c.park);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strRN), c.rn);
        EXPECT_STREQ(static_cast<const char*>(sc.m_strNPDI), c.npdi);
    }

    SIPServiceCode sc;
    eString text("event=Pickup;group=5;ani=2000;park=7;name=x");
    ASSERT_EQ(sc.Parse(text), 0);
    // The printed form has no header name or line end, and it leaves out the name parameter that
    // was parsed.
    EXPECT_EQ(PrintOf(sc), "event=Pickup;group=5;ani=2000;park=7");
}
