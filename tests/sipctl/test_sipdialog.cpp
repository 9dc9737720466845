// SIPDialog's record: tags, branches and counters, message matching, the session timer taken
// from an answer, and what a peer's message says (ProcessRemoteMessage) as a table.
#include <functional>
#include <memory>
#include <regex>

#include "registryfile.h"
#include "sipctl/sipdialog.h"
#include "sipctltest.h"

using namespace sipctltest;

namespace {

// Sets the address and line before anything else, since the local tag and branches made later
// carry them.
std::unique_ptr<SIPDialog> NewDialog(const char* ip = "10.1.2.3", WORD port = 5070, WORD line = 7,
                                     const CSIPControllerSettings& settings = CSIPControllerSettings()) {
    auto d = std::make_unique<SIPDialog>(1, &settings);
    d->SetLocalAddress(ip, port);
    d->SetLineNumber(line);
    return d;
}

// A decode failure is recorded as a test failure naming the text, and the message is returned
// anyway.
SIPMessage Message(const std::string& text) {
    SIPMessage m;
    EXPECT_TRUE(Decode(text, m)) << text;
    return m;
}

TEST(SIPDialogRecord, LocalTagCarriesAddressPortAndLine) {
    auto d = NewDialog("10.1.2.3", 5070, 7);
    const std::string tag = d->GetLocalTag();
    EXPECT_TRUE(std::regex_match(tag, std::regex("a3ew7r0a010203-L7-[0-9a-f]{16}"))) << tag;
    // A second call returns the same tag, and the local party record holds it as well.
    EXPECT_EQ(tag, std::string(d->GetLocalTag()));  // made once
    EXPECT_EQ(tag, std::string(d->m_LocalParty.GetTag()));
    auto d2 = NewDialog("10.1.2.3", 5060, 7);
    const std::string tag2 = d2->GetLocalTag();
    EXPECT_TRUE(std::regex_match(tag2, std::regex("a3ew7r0a010203-5060-L7-[0-9a-f]{16}"))) << tag2;
    EXPECT_NE(tag.substr(tag.size() - 16), tag2.substr(tag2.size() - 16));
}

// Each branch is "z9hG4bK-L7-" plus 16 new hex digits, and a third argument appends "-U" and its
// text. NextCSeq counts from 1. Reset(TRUE) keeps the count and Reset(FALSE) restarts it. The SDP
// session ID stays fixed and non-negative, while each NextSDPVersion call adds one.
TEST(SIPDialogRecord, BranchesCSeqAndSdpCounters) {
    auto d = NewDialog();
    SIPMessage m;
    eString a, b, c;
    d->GenerateBranch(m, a, nullptr);
    d->GenerateBranch(m, b, nullptr);
    d->GenerateBranch(m, c, "u55");
    EXPECT_TRUE(std::regex_match(std::string(a), std::regex("z9hG4bK-L7-[0-9a-f]{16}"))) << a;
    EXPECT_NE(std::string(a), std::string(b));
    EXPECT_TRUE(std::regex_match(std::string(c), std::regex("z9hG4bK-L7-[0-9a-f]{16}-Uu55"))) << c;
    EXPECT_EQ(1, d->NextCSeq());
    EXPECT_EQ(2, d->NextCSeq());
    d->Reset(TRUE);
    EXPECT_EQ(3, d->NextCSeq());  // a re-send keeps its CSeq going
    d->Reset(FALSE);
    EXPECT_EQ(1, d->NextCSeq());
    const int id = d->GetSDPSessionID();
    EXPECT_GE(id, 0);
    EXPECT_EQ(id, d->GetSDPSessionID());
    const int v = d->NextSDPVersion();
    EXPECT_EQ(v + 1, d->NextSDPVersion());
}

// Default settings give "100rel, timer". Turning PRAck off drops "100rel", and the SRTP setting
// appends "x-sipura" after "timer". SetSessionTimer(FALSE) removes "timer" from a dialog that is
// already made.
TEST(SIPDialogRecord, SupportedTextFollowsTheSettings) {
    CSIPControllerSettings s;
    EXPECT_EQ("100rel, timer", std::string(NewDialog("10.1.2.3", 5070, 7, s)->m_strSupported));
    s.m_bEnablePRAck = 0;
    s.m_bEnableSipuraSRTP = 1;
    EXPECT_EQ("timer, x-sipura", std::string(NewDialog("10.1.2.3", 5070, 7, s)->m_strSupported));
    auto d = NewDialog();
    d->SetSessionTimer(FALSE);
    EXPECT_EQ("100rel", std::string(d->m_strSupported));
}

// Every state from UA_MAKING_CALL through UA_CALL_CLEARED is accepted and has a name. The values
// 11 and 0 leave the state at UA_CALL_CLEARED, and 11 has an empty name.
TEST(SIPDialogRecord, StateChangesStayWithinTheTable) {
    auto d = NewDialog();
    for (int s = UA_MAKING_CALL; s <= UA_CALL_CLEARED; ++s) {
        d->ChangeState(s);
        EXPECT_EQ(s, d->GetState());
        EXPECT_STRNE("", GetUAStateName(s));
    }
    d->ChangeState(11);
    d->ChangeState(0);
    EXPECT_EQ(UA_CALL_CLEARED, d->GetState());
    EXPECT_STREQ("", GetUAStateName(11));
}

// expected is Compare's result: 0 when the message belongs to the dialog, 1 when it does not.
struct CompareCase {
    const char* name;
    std::string message;
    int expected;
};

// An empty tag leaves the tag parameter out. The CSeq method is the given method even for the 200
// OK, so a response to CANCEL carries "CSeq: 2 CANCEL".
std::string Msg(bool response, const char* method, const char* fromTag, const char* toTag,
                const char* callId = "dlg@10.1.2.3") {
    const std::string from = std::string("From: <sip:a@10.1.2.3>") + (*fromTag ? std::string(";tag=") + fromTag : "");
    const std::string to = std::string("To: <sip:b@10.9.9.9>") + (*toTag ? std::string(";tag=") + toTag : "");
    return Crlf(std::string(response ? "SIP/2.0 200 OK\n" : std::string(method) + " sip:a@10.1.2.3 SIP/2.0\n") +
                "Via: SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bK-x\n" + from + "\n" + to + "\n" + "Call-ID: " + callId +
                "\nCSeq: 2 " + method + "\n\n");
}

// An answer carries our tag in From and the peer's in To, while a peer's request carries them the
// other way round. A missing To tag still matches. A different To tag matches only on an answer to
// our CANCEL, and a different From tag or Call-ID never matches.
TEST(SIPDialogRecord, MessagesMatchByCallIDAndTags) {
    auto d = NewDialog();
    d->m_strCallID = "dlg@10.1.2.3";
    d->m_strLocalTag = "L";
    d->m_strRemoteTag = "R";
    const CompareCase cases[] = {
        {"AnswerWithBothTags", Msg(true, "BYE", "L", "R"), 0},
        {"AnswerWithoutToTag", Msg(true, "BYE", "L", ""), 0},
        {"AnswerWithAnotherToTag", Msg(true, "BYE", "L", "X"), 1},
        {"AnswerToOurCancelWithAnotherToTag", Msg(true, "CANCEL", "L", "X"), 0},
        {"AnswerWithAnotherFromTag", Msg(true, "BYE", "X", "R"), 1},
        {"AnswerOfAnotherCall", Msg(true, "BYE", "L", "R", "other@x"), 1},
        {"RequestOfThePeer", Msg(false, "BYE", "R", "L"), 0},
        {"RequestWithoutToTag", Msg(false, "BYE", "R", ""), 0},
        {"RequestWithAnotherToTag", Msg(false, "BYE", "R", "X"), 1},
        {"RequestFromSomeoneElse", Msg(false, "BYE", "X", "L"), 1},
    };
    for (const CompareCase& c : cases) EXPECT_EQ(c.expected, d->Compare(Message(c.message))) << c.name;
    // Once the remote tag is empty, an answer with any To tag matches.
    d->m_strRemoteTag = "";
    EXPECT_EQ(0, d->Compare(Message(Msg(true, "INVITE", "L", "any"))));
}

// refresher=uas leaves the refreshing to the answering side, so the flag is false. Without the
// parameter the dialog itself refreshes, and an answer with no Session-Expires turns the timer
// off.
TEST(SIPDialogRecord, SessionTimerFromAnAnswer) {
    auto withSE = [](const char* se) {
        return Message(Crlf(std::string("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK-1\nFrom: <sip:a@h>;tag=1\n"
                                        "To: <sip:b@h>;tag=2\nCall-ID: c\nCSeq: 1 INVITE\n") +
                            se + "\n"));
    };
    auto d = NewDialog();
    d->SetSessionTimerFromMessage(withSE("Session-Expires: 1800;refresher=uas\n"));
    EXPECT_TRUE(d->m_bSessionTimerActive);
    EXPECT_EQ(1800u, d->m_dwSessionInterval);
    EXPECT_FALSE(d->m_bSessionRefresher);
    d->SetSessionTimerFromMessage(withSE("Session-Expires: 90\n"));
    EXPECT_TRUE(d->m_bSessionRefresher);
    d->SetSessionTimerFromMessage(withSE(""));
    EXPECT_FALSE(d->m_bSessionTimerActive);

    // With the timer setting off but "activate for all" on, the answer's 1800 and refresher are
    // overridden: the interval becomes 300 and the dialog refreshes.
    CSIPControllerSettings s;
    s.m_bEnableSessionTimer = 0;
    s.m_bActivateSessionTimerForAll = 1;
    auto all = NewDialog("10.1.2.3", 5070, 7, s);
    all->SetSessionTimerFromMessage(withSE("Session-Expires: 1800;refresher=uas\n"));
    EXPECT_TRUE(all->m_bSessionTimerActive);
    EXPECT_EQ(300u, all->m_dwSessionInterval);
    EXPECT_TRUE(all->m_bSessionRefresher);
}

// ---- What a peer's message says ---------------------------------------------------------------

std::string Invite(const std::string& headers, const std::string& sdp = "") {
    // A request from the peer, with the case's header lines placed after CSeq.
    std::string text =
        "INVITE sip:6050@10.1.2.3 SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-r\n"
        "From: <sip:caller@10.0.0.5>;tag=p\nTo: <sip:6050@10.1.2.3>\nCall-ID: remote@10.0.0.5\n"
        "CSeq: 1 INVITE\n" +
        headers;
    // With a body, Content-Type and a Content-Length equal to its byte count close the headers.
    // Otherwise a blank line alone ends them.
    if (!sdp.empty())
        text += "Content-Type: application/sdp\nContent-Length: " + std::to_string(sdp.size()) + "\n\n";
    else
        text += "\n";
    // Only the header part goes through Crlf. Sdp already returns CRLF text, and converting it
    // again would turn each line end into CR CR LF and make Content-Length wrong.
    return Crlf(text) + sdp;
}

// One audio stream whose media line reads "port profile payloads". Attributes must already end in
// CRLF, as "a=sendonly\r\n" does.
std::string Sdp(const char* address, const char* media, const char* attributes = "") {
    return Crlf(std::string("v=0\no=peer 1 1 IN IP4 ") + address + "\ns=-\nc=IN IP4 " + address + "\nt=0 0\nm=audio " +
                media + "\n" + attributes);
}

// Each case gets a fresh dialog and an INVITE carrying only its private header lines. check
// inspects the dialog after ProcessRemoteMessage.
TEST(RemoteMessage, OptionsOfThePrivateHeaders) {
    struct Case {
        const char* name;
        std::string headers;
        std::function<void(const SIPDialog&)> check;
    } cases[] = {
        {"CoderListKnownNamesOnly", "P-HV-Settings: codec=G.729,711u,foo\n",
         [](const SIPDialog& d) {
             // "G.729" and "711u" are known and become the RTP payload numbers 18 and 0, while
             // "foo" is dropped.
             ASSERT_EQ(2u, d.m_RequestedCoders.m_dwCoderCount);
             EXPECT_EQ(18u, d.m_RequestedCoders.m_dwCoders[0]);
             EXPECT_EQ(0u, d.m_RequestedCoders.m_dwCoders[1]);
         }},
        {"CoderListOfTwelveKeepsTen", "P-HV-Settings: codec=729,711,711a,729,711,711a,729,711,711a,729,711,711a\n",
         [](const SIPDialog& d) { EXPECT_EQ(10u, d.m_RequestedCoders.m_dwCoderCount); }},
        {"GatewayTokens", "P-HV-Gateway: modem,ARTP-T38\n",
         [](const SIPDialog& d) {
             EXPECT_TRUE(d.m_bModem);
             EXPECT_TRUE(d.m_bT38FaxMode);
         }},
        {"FaxModeItemIgnoringCase", "P-HV-Settings: fax-mode=artp-t38\n",
         [](const SIPDialog& d) { EXPECT_TRUE(d.m_bT38FaxMode); }},
        {"OtherFaxModeWinsOverTheToken", "P-HV-Settings: fax-mode=G711\nP-HV-Gateway: ARTP-T38\n",
         [](const SIPDialog& d) { EXPECT_FALSE(d.m_bT38FaxMode); }},
        {"PrackNoDropsOneHundredRel", "P-HV-Settings: prack=NO\n",
         [](const SIPDialog& d) {
             // prack=NO clears the wish for reliable provisionals and takes "100rel" out of the
             // Supported text, leaving "timer".
             EXPECT_FALSE(d.m_bPrackWanted);
             EXPECT_EQ("timer", std::string(d.m_strSupported));
         }},
        {"MaxSimCallsWithDirection", "P-HV-Settings: max-sim-calls=12, To-GW\n",
         [](const SIPDialog& d) {
             // With "To-GW" the direction reads 4, and without a direction (next case) it reads 2.
             EXPECT_EQ(12, d.m_nMaxSimCalls);
             EXPECT_EQ(4, d.m_nMaxSimCallsDirection);
         }},
        {"MaxSimCallsAlone", "P-HV-Settings: max-sim-calls=12\n",
         [](const SIPDialog& d) {
             EXPECT_EQ(12, d.m_nMaxSimCalls);
             EXPECT_EQ(2, d.m_nMaxSimCallsDirection);
         }},
        {"CodecFlags", "P-HV-Settings: codec-flags=noreorder, cpe-changes ,e2ecn-nosdp\n",
         [](const SIPDialog& d) {
             EXPECT_FALSE(d.m_bCoderReorderAllowed);
             EXPECT_TRUE(d.m_bCPEChanges);
             EXPECT_TRUE(d.m_bE2ECN);
             EXPECT_TRUE(d.m_bE2ECNNoSDP);
         }},
        {"CodecFlagsIgnoringCase", "P-HV-Settings: codec-flags=NoReorder, CPE-Changes ,E2ECN-NOSDP\n",
         [](const SIPDialog& d) {
             EXPECT_FALSE(d.m_bCoderReorderAllowed);
             EXPECT_TRUE(d.m_bCPEChanges);
             EXPECT_TRUE(d.m_bE2ECNNoSDP);
         }},
        {"NoJitterControlForG711IgnoringCase", "P-HV-Settings: nojbc= g.711u \n",
         [](const SIPDialog& d) { EXPECT_TRUE(d.m_bNoJBC); }},
        {"NoJitterControlNamesOnlyG711", "P-HV-Settings: nojbc=g729\n",
         [](const SIPDialog& d) { EXPECT_FALSE(d.m_bNoJBC); }},
        {"PhoneModel", "P-HV-Settings: model=ip2041;fw=2.1\n",
         [](const SIPDialog& d) { EXPECT_EQ("model=ip2041;fw=2.1", std::string(d.m_strPhoneModel)); }},
    };
    // SCOPED_TRACE follows ProcessRemoteMessage, so failures inside check are labelled with the
    // case name.
    for (const Case& c : cases) {
        auto d = NewDialog();
        SIPMessage m = Message(Invite(c.headers));
        d->ProcessRemoteMessage(m);
        SCOPED_TRACE(c.name);
        c.check(*d);
    }
}

// The first offer returns TRUE and records address and port. An identical offer returns FALSE. A
// sendonly offer returns TRUE, sets hold and replaces the address with 0.0.0.0. A plain offer
// afterwards restores 192.0.2.5.
TEST(RemoteMessage, RemoteSdpHoldAndOfferDetection) {
    auto d = NewDialog();
    SIPMessage first = Message(Invite("", Sdp("192.0.2.5", "4000 RTP/AVP 18 0")));
    EXPECT_TRUE(d->ProcessRemoteMessage(first));
    ASSERT_NE(nullptr, d->GetRemoteMedia());
    EXPECT_STREQ("192.0.2.5", d->GetRemoteMedia()->m_szIPAddress);
    EXPECT_EQ(4000, d->GetRemoteMedia()->m_wRTPPort);
    EXPECT_FALSE(d->m_bOnHold);
    SIPMessage same = Message(Invite("", Sdp("192.0.2.5", "4000 RTP/AVP 18 0")));
    EXPECT_FALSE(d->ProcessRemoteMessage(same));
    // A sendonly offer holds the call: no media is sent to the peer.
    SIPMessage hold = Message(Invite("", Sdp("192.0.2.5", "4000 RTP/AVP 18 0", "a=sendonly\r\n")));
    EXPECT_TRUE(d->ProcessRemoteMessage(hold));
    EXPECT_TRUE(d->m_bOnHold);
    EXPECT_STREQ("0.0.0.0", d->GetRemoteMedia()->m_szIPAddress);
    SIPMessage resumed = Message(Invite("", Sdp("192.0.2.5", "4000 RTP/AVP 18 0")));
    EXPECT_TRUE(d->ProcessRemoteMessage(resumed));
    EXPECT_FALSE(d->m_bOnHold);
    EXPECT_STREQ("192.0.2.5", d->GetRemoteMedia()->m_szIPAddress);
}

TEST(RemoteMessage, OfferLessInviteUnderCpeChangesGetsTheFakeSdp) {
    auto d = NewDialog();
    SIPMessage m = Message(Invite("P-HV-Settings: codec-flags=cpe-changes;codec=729\n"));
    EXPECT_TRUE(d->ProcessRemoteMessage(m));
    EXPECT_TRUE(d->m_bDelayedOffer);
    EXPECT_TRUE(d->m_bFakeSDP);
    EXPECT_TRUE(d->m_bOnHold);
    ASSERT_NE(nullptr, d->GetRemoteMedia());
    EXPECT_STREQ("0.0.0.0", d->GetRemoteMedia()->m_szIPAddress);
    EXPECT_EQ(1234, d->GetRemoteMedia()->m_wRTPPort);
    ASSERT_EQ(1u, d->GetRemoteMedia()->m_dwCoderCount);
    EXPECT_EQ(18u, d->GetRemoteMedia()->m_dwCoders[0]);
}

// Requested 729,711 map to 18,0, and these move to the front in the requested order. The offered 8
// that was not requested follows, giving 18, 0, 8 rather than the offered 0, 8, 18.
TEST(RemoteMessage, RequestedCodersGoFirstWhenReorderingIsOn) {
    CSIPControllerSettings s;
    s.m_bReorderInviteCoders = 1;
    auto d = NewDialog("10.1.2.3", 5070, 7, s);
    SIPMessage named = Message(Invite("P-HV-Settings: codec=729,711\n", Sdp("192.0.2.5", "4000 RTP/AVP 0 8 18")));
    d->ProcessRemoteMessage(named);
    const RTPInfo* media = d->GetRemoteMedia();
    ASSERT_NE(nullptr, media);
    ASSERT_EQ(3u, media->m_dwCoderCount);
    EXPECT_EQ((std::vector<DWORD>{18, 0, 8}), std::vector<DWORD>(media->m_dwCoders, media->m_dwCoders + 3));
}

TEST(RemoteMessage, ContactBehindNatBecomesTheReceivedAddress) {
    struct Case {
        const char* received;
        WORD rport;
        BOOL checkPort;
        const char* host;
        WORD port;
    } cases[] = {
        {"203.0.113.7", 6000, FALSE, "203.0.113.7", 6000},
        {"10.0.0.5", 6000, FALSE, "10.0.0.5", 5060},
        {"10.0.0.5", 6000, TRUE, "10.0.0.5", 6000},
        {"10.0.0.5", 5060, TRUE, "10.0.0.5", 5060},
    };
    for (const Case& c : cases) {
        CSIPControllerSettings s;
        s.m_bCheckNATPort = c.checkPort;
        auto d = NewDialog("10.1.2.3", 5070, 7, s);
        SIPMessage m = Message(Invite("Contact: <sip:caller@10.0.0.5:5060>\n"));
        m.GetContact(0)->SetReceived(c.received);
        m.GetContact(0)->SetRPort(c.rport);
        d->ProcessRemoteMessage(m);
        EXPECT_STREQ(c.host, d->m_RemoteTarget.GetHost()) << c.received << " " << c.rport;
        EXPECT_EQ(c.port, d->m_RemoteTarget.GetPort()) << c.received << " " << c.rport;
        EXPECT_STREQ("", d->m_RemoteTarget.GetReceived());
    }
}

TEST(RemoteMessage, RouteSetIsTakenOnceAndReversedForAnswers) {
    auto d = NewDialog();
    SIPMessage answer = Message(
        Crlf("SIP/2.0 180 Ringing\nVia: SIP/2.0/UDP 10.1.2.3:5070;branch=z9hG4bK-1\nFrom: <sip:a@10.1.2.3>;tag=L\n"
             "To: <sip:b@x>;tag=R\nCall-ID: c\nCSeq: 1 INVITE\n"
             "Record-Route: <sip:p1@10.0.0.1;lr>, <sip:p2@10.0.0.2;lr>\n\n"));
    d->ProcessRemoteMessage(answer);
    ASSERT_EQ(2, d->m_RouteSet.GetCount());
    EXPECT_STREQ("10.0.0.2", d->m_RouteSet.GetAt(0)->m_URL.GetHost());
    EXPECT_STREQ("10.0.0.1", d->m_RouteSet.GetAt(1)->m_URL.GetHost());
    SIPMessage later =
        Message(Crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP 10.1.2.3:5070;branch=z9hG4bK-1\nFrom: <sip:a@10.1.2.3>;tag=L\n"
                     "To: <sip:b@x>;tag=R\nCall-ID: c\nCSeq: 1 INVITE\nRecord-Route: <sip:p9@10.0.0.9;lr>\n\n"));
    d->ProcessRemoteMessage(later);
    ASSERT_EQ(2, d->m_RouteSet.GetCount());
    EXPECT_STREQ("10.0.0.2", d->m_RouteSet.GetAt(0)->m_URL.GetHost());
}

// A null pointer counts as safe. CR, LF, tab and DEL are refused, since a CR LF inside a value
// would end the header line and start a new one.
TEST(SIPText, ControlCharactersAreRefusedAndUserPartsEscaped) {
    EXPECT_TRUE(IsSafeSIPText(nullptr));
    EXPECT_TRUE(IsSafeSIPText("+1 (555) 123-4567"));
    EXPECT_FALSE(IsSafeSIPText("6050\r\nRoute: <sip:evil>"));
    EXPECT_FALSE(IsSafeSIPText("a\tb"));
    EXPECT_FALSE(IsSafeSIPText("del\x7f"));
    // RFC 3261 section 25: user = 1*( unreserved / escaped / user-unreserved ).
    EXPECT_EQ("+1%20(555)%20123-4567", std::string(EscapeSIPUser("+1 (555) 123-4567")));
    // Characters outside the user grammar (space, @, :, %, #) become %XX with uppercase hex, while
    // the user-unreserved marks pass unchanged. Each byte above 0x7F is escaped on its own.
    EXPECT_EQ("a%40b%3Ac%25d%23e", std::string(EscapeSIPUser("a@b:c%d#e")));
    EXPECT_EQ("*59&x=y;z?w/v$,", std::string(EscapeSIPUser("*59&x=y;z?w/v$,")));
    EXPECT_EQ("%C3%A9", std::string(EscapeSIPUser("\xc3\xa9")));
}

}  // namespace
