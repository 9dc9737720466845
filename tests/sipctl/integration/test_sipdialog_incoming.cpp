// The incoming side of a call on a line driven by the test thread: an offered call answered step
// by step, refused or given up by the caller; media offers inside the call accepted, refused or
// answered at once; PRACK, CANCEL and BYE; session-timer negotiation and refresh on a test clock;
// and the queue of this side's own re-INVITEs and UPDATEs.
#include <functional>

#include "offeredcall.h"
#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipmsg/sipdef.h"

using namespace sipctltest;

namespace {

// Short aliases of the line's event codes used in the rows below.
constexpr int kOffered = SIP_EV_CALL_OFFERED, kConnected = SIP_EV_CONNECTED, kCleared = SIP_EV_CLEARED,
              kReinvite = SIP_EV_REINVITE, kUpdateEarly = SIP_EV_UPDATE_EARLY;

// Local media on loopback with a single coder 0; the answers built from it carry "m=audio <port>
// RTP/AVP 0", as the content test checks.
RTPInfo LocalMedia(WORD port = 40000) {
    const DWORD coders[] = {0};
    return RTPInfo("127.0.0.1", port, coders, 1);
}

// The line controller answers an offered call with 100, 180 and 200.
void AnswerFully(OfferedCall& c, int event) {
    // Reacts only to the offer, so later events of the same call, such as kConnected and kCleared,
    // do nothing here.
    if (event != kOffered) return;
    const RTPInfo media = LocalMedia();
    // AcceptCall gives the call its media, CallAlerting sends the 180 and ConnectCall the 200;
    // each returns 0 on success. The 100 goes before any of them.
    EXPECT_EQ(0, c.Line().AcceptCall(&media, 0));
    EXPECT_EQ(0, c.Line().CallAlerting(nullptr, 0, nullptr));
    EXPECT_EQ(0, c.Line().ConnectCall(nullptr, 0, nullptr, nullptr));
}

// A connected call (the caller's INVITE answered fully and acknowledged).
void Connect(OfferedCall& c, const std::string& extra = "") {
    // The handler is set before the INVITE because it runs while that INVITE is dispatched.
    c.m_onEvent = AnswerFully;
    c.Invite(1, extra);
    // The ACK with the INVITE's CSeq is what raises kConnected.
    c.Request("ACK", 1);
}

struct IncomingCase {
    const char* name;
    std::function<void(OfferedCall&)> run;
    std::vector<std::string> wire;  // what the line sent
    std::vector<int> events;        // every event of the line
    // 0 where the row never clears the call; every row without kCleared expects 0.
    int status;                     // the clearing status read at the end
};

class IncomingFlows : public ::testing::TestWithParam<IncomingCase> {};

// One fresh OfferedCall per row; its wire, events and clearing status of dialog 0 are checked
// after the script.
TEST_P(IncomingFlows, WireEventsAndStatus) {
    const IncomingCase& c = GetParam();
    OfferedCall call;
    c.run(call);
    EXPECT_EQ(c.wire, call.Wire());
    EXPECT_EQ(c.events, call.Events());
    EXPECT_EQ(c.status, call.Line().GetClearingStatus(0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IncomingFlows,
    ::testing::Values(IncomingCase{"AnsweredConnectedByTheAckAndEndedByTheCaller",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       // The caller's BYE, with the next CSeq, clears the call
                                       // with status 200.
                                       c.Request("BYE", 2);
                                   },
                                   {"100", "180", "200"},
                                   {kOffered, kConnected, kCleared},
                                   200},
                      IncomingCase{"ProgressingAnswers183",
                                   [](OfferedCall& c) {
                                       // Replaces AnswerFully: only a 183 is sent, so the call is
                                       // neither connected nor cleared, and the status stays 0.
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           if (e == kOffered)
                                               EXPECT_EQ(0, call.Line().CallProgressing(0, nullptr, 0, nullptr));
                                       };
                                       c.Invite();
                                   },
                                   {"100", "183"},
                                   {kOffered},
                                   0},
                      // The first request of a dialog may carry CSeq 0; the order rule starts from it.
                      IncomingCase{"InviteWithCSeqZeroIsOffered",
                                   [](OfferedCall& c) {
                                       c.m_onEvent = AnswerFully;
                                       // INVITE and ACK carry CSeq 0; the INFO that reuses 0
                                       // leaves no event, and the BYE with CSeq 1 is still taken
                                       // as the next in order.
                                       c.Invite(0);
                                       c.Request("ACK", 0);
                                       c.Request("INFO", 0);
                                       c.Request("BYE", 1);
                                   },
                                   {"100", "180", "200"},
                                   {kOffered, kConnected, kCleared},
                                   200},
                      IncomingCase{"SessionIntervalBelowTheMinimumIsRefusedWith422",
                                   [](OfferedCall& c) { c.Invite(1, "Supported: timer\r\nSession-Expires: 90\r\n"); },
                                   {"100", "422"},
                                   {kCleared},
                                   422},
                      IncomingCase{"OfferThatAllowsOnlySrtpIsRefusedWith488",
                                   [](OfferedCall& c) {
                                       // An offer on RTP/SAVP alone is refused with 488 before any
                                       // kOffered event; the crypto line is fixed test data.
                                       c.Invite(1, "",
                                                Offer("127.0.0.1", 30000, "RTP/SAVP",
                                                      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                                      "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"));
                                   },
                                   {"100", "488"},
                                   {kCleared},
                                   488},
                      IncomingCase{"MediaAddressThatIsNoDottedIPv4IsRefusedWith488",
                                   [](OfferedCall& c) { c.Invite(1, "", Offer("media.example.com")); },
                                   {"100", "488"},
                                   {kCleared},
                                   488},
                      IncomingCase{"ByeBeforeTheAnswerEndsTheInviteWith487",
                                   [](OfferedCall& c) {
                                       // Only a 180 is sent; the BYE that comes before any answer
                                       // ends the INVITE with 487 and is itself answered with 200.
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           if (e == kOffered)
                                               EXPECT_EQ(0, call.Line().CallAlerting(nullptr, 0, nullptr));
                                       };
                                       c.Invite();
                                       c.Request("BYE", 2);
                                   },
                                   {"100", "180", "487", "200"},
                                   {kOffered, kCleared},
                                   200},
                      IncomingCase{"CancelEndsTheOfferedCall",
                                   [](OfferedCall& c) {
                                       c.Invite(1, "", Offer());
                                       // The CANCEL matches the INVITE by CSeq 1 and branch
                                       // z9hG4bK-c1. With no handler the call is never answered,
                                       // so the INVITE ends with 487, the CANCEL gets 200 and the
                                       // status is 487.
                                       c.Request("CANCEL", 1, "", "", false, "z9hG4bK-c1");
                                       // The ACK for the 487 reuses the same branch.
                                       c.Request("ACK", 1, "", "", true, "z9hG4bK-c1");
                                   },
                                   {"100", "487", "200"},
                                   {kOffered, kCleared},
                                   487},
                      IncomingCase{"CancelAfterThe200GetsOnly200",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       // After the 200, a CANCEL leaves the call alone: no
                                       // kCleared, and the status stays 0.
                                       c.Request("CANCEL", 1, "", "", false, "z9hG4bK-c1");
                                   },
                                   {"100", "180", "200"},
                                   {kOffered, kConnected},
                                   0},
                      IncomingCase{"NewOfferInAReinviteIsReportedThenAccepted",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       // The handler is swapped only after Connect, so AnswerFully
                                       // has already done its work and this one answers just the
                                       // re-INVITE, with port 40002.
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           const RTPInfo media = LocalMedia(40002);
                                           if (e == kReinvite)
                                               EXPECT_EQ(0, call.Line().AcceptMedia(&media, 0, nullptr, 5));
                                       };
                                       // An offer that differs from the call's first one raises
                                       // kReinvite.
                                       c.Request("INVITE", 2, "", Offer("127.0.0.1", 30002, "RTP/AVP", "", 2));
                                       c.Request("ACK", 2);
                                   },
                                   {"100", "180", "200", "100", "200"},
                                   {kOffered, kConnected, kReinvite},
                                   0},
                      IncomingCase{"SameOfferAgainIsAnsweredWithoutAnEvent",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       // An offer equal to the first is answered with 200 without
                                       // raising any event.
                                       c.Request("INVITE", 2, "", Offer());
                                       c.Request("ACK", 2);
                                   },
                                   {"100", "180", "200", "100", "200"},
                                   {kOffered, kConnected},
                                   0},
                      IncomingCase{"ReinviteWhileTheLastIsOpenGets491",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       // With no handler, the first re-INVITE stays open after its
                                       // 100, so the one with CSeq 3 is refused with 491.
                                       c.m_onEvent = nullptr;
                                       c.Request("INVITE", 2, "", Offer("127.0.0.1", 30002, "RTP/AVP", "", 2));
                                       c.Request("INVITE", 3, "", Offer("127.0.0.1", 30004, "RTP/AVP", "", 3));
                                   },
                                   {"100", "180", "200", "100", "491"},
                                   {kOffered, kConnected, kReinvite},
                                   0},
                      IncomingCase{"SrtpOnlyReinviteIsRefusedAndTheCallStays",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       // A re-INVITE offering SRTP alone is refused with 488, the
                                       // call stays connected, and a later BYE still clears it
                                       // with status 200.
                                       c.Request("INVITE", 2, "", Offer("127.0.0.1", 30002, "RTP/SAVP", "", 2));
                                       c.Request("BYE", 3);
                                   },
                                   {"100", "180", "200", "100", "488", "200"},
                                   {kOffered, kConnected, kCleared},
                                   200},
                      IncomingCase{"UpdateOfferRefusedWithTheDefaultStatus",
                                   [](OfferedCall& c) {
                                       Connect(c);
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           // RejectMedia with status 0 sends the default refusal,
                                           // which the row expects to be 415.
                                           if (e == kReinvite) EXPECT_EQ(0, call.Line().RejectMedia(0, 0));
                                       };
                                       c.Request("UPDATE", 2, "", Offer("127.0.0.1", 30002, "RTP/AVP", "", 2));
                                   },
                                   {"100", "180", "200", "415"},
                                   {kOffered, kConnected, kReinvite},
                                   0},
                      // An early UPDATE is one to a call this side placed; an offered call takes none.
                      IncomingCase{"UpdateToAnOfferedCallIsRefusedWith405",
                                   [](OfferedCall& c) {
                                       // On an offered call the UPDATE is refused with 405 and
                                       // kUpdateEarly is never raised, so the
                                       // AcceptMediaBeforeAnswer branch does not run in this row.
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           const RTPInfo media = LocalMedia();
                                           if (e == kOffered)
                                               EXPECT_EQ(0, call.Line().CallProgressing(0, &media, 0, nullptr));
                                           if (e == kUpdateEarly)
                                               EXPECT_EQ(0, call.Line().AcceptMediaBeforeAnswer(&media, 0));
                                       };
                                       c.Invite();
                                       c.Request("UPDATE", 2, "", Offer("127.0.0.1", 30002, "RTP/AVP", "", 2));
                                   },
                                   {"100", "183", "405"},
                                   {kOffered},
                                   0},
                      IncomingCase{"ReliableRingingIsAcknowledgedByAMatchingPrackOnly",
                                   [](OfferedCall& c) {
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           if (e == kOffered)
                                               EXPECT_EQ(0, call.Line().CallAlerting(nullptr, 0, nullptr));
                                       };
                                       // With Supported: 100rel the 180 is sent reliably with RSeq
                                       // 1; only the PRACK whose RAck names RSeq 1 of INVITE CSeq
                                       // 1 gets the 200.
                                       c.Invite(1, "Supported: 100rel\r\n");
                                       c.Request("PRACK", 2, "RAck: 7 1 INVITE\r\n");
                                       c.Request("PRACK", 3, "RAck: 1 1 BYE\r\n");
                                       c.Request("PRACK", 4, "RAck: 1 1 INVITE\r\n");
                                   },
                                   {"100", "180", "481", "200"},
                                   {kOffered},
                                   0},
                      // An INVITE that requires 100rel gets reliable provisionals even without Supported, one
                      // unacknowledged at a time: the 183 asked for before the 180's PRACK goes after it.
                      IncomingCase{"RequiredReliabilityOneUnacknowledgedAtATime",
                                   [](OfferedCall& c) {
                                       c.m_onEvent = [](OfferedCall& call, int e) {
                                           if (e != kOffered) return;
                                           // CallProgressing returns 0 even though its 183 has to
                                           // wait for the 180's PRACK.
                                           EXPECT_EQ(0, call.Line().CallAlerting(nullptr, 0, nullptr));
                                           EXPECT_EQ(0, call.Line().CallProgressing(0, nullptr, 0, nullptr));
                                       };
                                       c.Invite(1, "Require: 100rel\r\n");
                                       // HeaderLine returns the whole header line, name included.
                                       EXPECT_EQ("RSeq: 1", HeaderLine(c.Last("180"), "RSeq:"));
                                       c.Request("PRACK", 2, "RAck: 1 1 INVITE\r\n");
                                       // Once the PRACK has come, the 183 goes with the next RSeq.
                                       EXPECT_EQ("RSeq: 2", HeaderLine(c.Last("183"), "RSeq:"));
                                   },
                                   {"100", "180", "200", "183"},
                                   {kOffered},
                                   0}),
    [](const ::testing::TestParamInfo<IncomingCase>& info) { return std::string(info.param.name); });

// Checks the content of the answers sent to one offered call, which is left in UA_CALL_CONNECTING
// because no ACK comes.
TEST(OfferedCallContent, AnswersCarryTheirHeadersAndNoCrypto) {
    OfferedCall c;
    c.m_onEvent = [](OfferedCall& call, int e) {
        if (e != kOffered) return;
        const RTPInfo media = LocalMedia();
        EXPECT_EQ(0, call.Line().CallAlerting(&media, 0, nullptr));
        // This second 180 is held back, so the wire keeps a single 180.
        EXPECT_EQ(0, call.Line().CallAlerting(nullptr, 0, nullptr));
        EXPECT_EQ(0, call.Line().ConnectCall(nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(0, call.Line().ConnectCall(nullptr, 0, nullptr, nullptr));  // once connecting: nothing
    };
    // Crypto offered on plain RTP is optional (RFC 4568): the answer goes without it.
    c.Invite(1, "Supported: 100rel, timer\r\nSession-Expires: 1800\r\n",
             Offer("127.0.0.1", 30000, "RTP/AVP",
                   "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"));
    EXPECT_EQ((std::vector<std::string>{"100", "180", "200"}), c.Wire());
    // The second 180 waits for the first one's PRACK (one unacknowledged at a time); the 200
    // comes first.
    std::vector<std::string> rseqs;
    // Sent() holds the full message texts; only those whose start line is a 180 are counted.
    for (const std::string& text : c.Sent())
        if (text.compare(0, 11, "SIP/2.0 180") == 0) rseqs.push_back(HeaderLine(text, "RSeq:"));
    EXPECT_EQ((std::vector<std::string>{"RSeq: 1"}), rseqs);
    const std::string ringing = c.Last("180");
    EXPECT_NE(std::string::npos, HeaderLine(ringing, "Require:").find("100rel"));
    // The 180 carries the media passed to the first CallAlerting.
    EXPECT_NE(std::string::npos, ringing.find("m=audio 40000 RTP/AVP 0")) << ringing;
    const std::string ok = c.Last("200");
    EXPECT_EQ(std::string::npos, ok.find("crypto")) << ok;
    EXPECT_NE(std::string::npos, ok.find("m=audio 40000 RTP/AVP 0")) << ok;
    EXPECT_NE(std::string::npos, HeaderLine(ok, "Contact:").find("@127.0.0.1:")) << ok;
    EXPECT_NE(std::string::npos, HeaderLine(ok, "Require:").find("timer")) << ok;
    // The offered 1800 is answered with the default 300, and the caller keeps the refresh.
    EXPECT_EQ("Session-Expires: 300;refresher=uac", HeaderLine(ok, "Session-Expires:")) << ok;
    // The To tag of the 200 is the line's local tag.
    EXPECT_NE(std::string::npos, HeaderLine(ok, "To:").find(";tag=" + c.LocalTag()));
    EXPECT_EQ(UA_CALL_CONNECTING, c.Line().GetDialogState(0));
}

// Operations called out of their state fail or do nothing, and the call still ends with a 486
// afterwards.
TEST(OfferedCallContent, AnsweringOperationsOutsideTheirStates) {
    OfferedCall c;
    ReportCapture reports;
    c.m_onEvent = [](OfferedCall& call, int e) {
        if (e != kOffered) return;
        // Nothing to answer with: the 200 needs media.
        EXPECT_EQ(1, call.Line().ConnectCall(nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(1, call.Line().AcceptMedia(nullptr, 0, nullptr, 5));
        // Media with the placeholder coder alone is not taken.
        const DWORD none[] = {255};
        const RTPInfo placeholder("127.0.0.1", 40000, none, 1);
        // AcceptCall returns 0 even so, but the media is not taken: the 100 carries no m=audio and
        // the state stays UA_CALL_OFFERED.
        EXPECT_EQ(0, call.Line().AcceptCall(&placeholder, 0));
    };
    c.Invite();
    EXPECT_TRUE(reports.Contains("ConnectCall: RTP must be initialized!"));
    EXPECT_TRUE(reports.Contains("AcceptMedia invalid state 6"));
    EXPECT_EQ(std::string::npos, c.Last("100").find("m=audio"));
    EXPECT_EQ(UA_CALL_OFFERED, c.Line().GetDialogState(0));
    // No dialog 9 exists, so AcceptCall returns 1 and reports it.
    EXPECT_EQ(1, c.Line().AcceptCall(nullptr, 9));
    EXPECT_TRUE(reports.Contains("AcceptCall() failed, can't find dialog number 9"));
    {
        // The line's lock is held around the direct ClearCall and released at the closing brace.
        CCriticalSectionLock lock(c.Line().GetLock());
        // Clears with 486, which the offered call gets as its final answer.
        c.Line().ClearCall(16, 0, 486);
    }
    EXPECT_EQ(0, c.Line().CallAlerting(nullptr, 0, nullptr));  // cleared: nothing, no failure
    EXPECT_EQ((std::vector<std::string>{"100", "486"}), c.Wire());
}

// RFC 4028 negotiation of the 200 that connects an offered call, under the default settings
// (Session timers on, 300 s default and minimum) unless a row changes them.
struct TimerCase {
    const char* name;
    // Settings lines given to the OfferedCall constructor; an empty string keeps the defaults.
    std::string settings;
    std::string headers;         // of the INVITE
    std::string sessionExpires;  // header line of the 200, "" for none
    bool refreshes;              // this side refreshes (a re-INVITE at half the interval)
};

class SessionTimerNegotiation : public ::testing::TestWithParam<TimerCase> {};

TEST_P(SessionTimerNegotiation, AnswerAndRefresh) {
    const TimerCase& t = GetParam();
    OfferedCall c(t.settings);
    Connect(c, t.headers);
    const std::string ok = c.Last("200");
    EXPECT_EQ(t.sessionExpires, HeaderLine(ok, "Session-Expires:")) << ok;
    // Moves the clock past half of the 300 s interval, so a refresh by this side would have gone
    // by now.
    c.Pass(160000);
    const std::string refresh = c.Last("INVITE");
    // Last returns an empty string when no INVITE was sent, so an empty result means no refresh.
    EXPECT_EQ(t.refreshes, !refresh.empty());
    if (t.refreshes) {
        EXPECT_NE(std::string::npos, HeaderLine(refresh, "Session-Expires:").find("300;refresher=uac")) << refresh;
        EXPECT_EQ("Min-SE: 300", HeaderLine(refresh, "Min-SE:"));
    }
}

// The rows show that a larger Min-SE from the caller raises the interval to 600, that a caller
// without Supported: timer gets no header, and that with timers off even 90 is taken without a
// 422.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionTimerNegotiation,
    ::testing::Values(
        TimerCase{"OfferedIntervalBecomesTheDefaultWithTheCallersRefresher", "",
                  "Supported: timer\r\nSession-Expires: 1800;refresher=uac\r\n", "Session-Expires: 300;refresher=uac",
                  false},
        TimerCase{"NoRefresherNamedMakesTheCallerRefresh", "", "Supported: timer\r\nSession-Expires: 1800\r\n",
                  "Session-Expires: 300;refresher=uac", false},
        TimerCase{"CallerAsksThisSideToRefresh", "", "Supported: timer\r\nSession-Expires: 1800;refresher=uas\r\n",
                  "Session-Expires: 300;refresher=uas", true},
        TimerCase{"LargerMinimumOfTheCallerWins", "", "Supported: timer\r\nSession-Expires: 1800\r\nMin-SE: 600\r\n",
                  "Session-Expires: 600;refresher=uac", false},
        TimerCase{"TimerWithoutAnIntervalMakesThisSideRefresh", "", "Supported: timer\r\n",
                  "Session-Expires: 300;refresher=uas", true},
        TimerCase{"CallerWithoutTimerSupportGetsNone", "", "Session-Expires: 1800\r\n", "", false},
        TimerCase{"TimerForAllRefreshesWithoutTellingTheCaller", "\"ActivateSessionTimerForAll\"=dword:00000001\n", "",
                  "", true},
        TimerCase{"SessionTimersOffTakeEvenASmallInterval", "\"EnableSessionTimer\"=dword:00000000\n",
                  "Supported: timer\r\nSession-Expires: 90\r\n", "", false}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(SessionTimer, ExpiryWithoutARefreshEndsTheCall) {
    OfferedCall c;
    Connect(c, "Supported: timer\r\nSession-Expires: 1800;refresher=uac\r\n");
    // At 297000 the session has not yet expired, so no BYE has gone.
    c.Pass(297000);
    EXPECT_EQ("", c.Last("BYE"));
    // By 303000, past the 300 s interval with no refresh, the line ends the call with a BYE.
    c.Pass(6000);
    EXPECT_EQ("BYE", Method(c.Last("BYE")));
}

TEST(SessionTimer, RefreshByTheCallerRestartsTheTimer) {
    OfferedCall c;
    Connect(c, "Supported: timer\r\nSession-Expires: 1800;refresher=uac\r\n");
    c.Pass(200000);
    // The caller's refresh repeats the same offer, so no kReinvite is raised.
    c.Request("INVITE", 2, "Supported: timer\r\nSession-Expires: 1800;refresher=uac\r\n", Offer());
    c.Request("ACK", 2);
    // 400000 in all, but only 200000 since the refresh, so the restarted interval has not run out.
    c.Pass(200000);
    EXPECT_EQ("", c.Last("BYE"));
    EXPECT_EQ((std::vector<int>{kOffered, kConnected}), c.Events());
}

// ---- This side's media changes -------------------------------------------------------------------

TEST(ReinviteQueue, OneExchangeAtATimeAndTheRestInOrder) {
    // The queue of this side's own media changes on a call it placed.
    ScriptedCall s;
    s.Call();
    // The peer's Allow lists UPDATE; kContact is an extra header from the test helpers.
    s.Answer("INVITE", 200, kContact + "Allow: INVITE, ACK, BYE, UPDATE\r\n");
    // The lock is held to the end of the test, around the later Answer calls too.
    CCriticalSectionLock lock(s.Line().GetLock());
    const DWORD coders[] = {0};
    const RTPInfo moved("127.0.0.1", 40010, coders, 1);
    // Method 0 on a connected call is a re-INVITE; the next ones wait for it.
    EXPECT_EQ(0, s.Line().SendReinvite(&moved, 0, 0, FALSE, nullptr, 2));
    // Queued behind the open re-INVITE, and returns 0.
    EXPECT_EQ(0, s.Line().SendReinvite(nullptr, SIP_METHOD_UPDATE, 0, FALSE, nullptr, 1));
    EXPECT_EQ(0, s.Line().SendReinvite(nullptr, SIP_METHOD_INVITE, 0, FALSE, nullptr, 1));
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE"}), s.Wire());
    const std::string hold = s.Last("INVITE");
    EXPECT_NE(std::string::npos, hold.find("c=IN IP4 0.0.0.0")) << hold;
    EXPECT_NE(std::string::npos, hold.find("a=sendonly")) << hold;
    EXPECT_NE(std::string::npos, hold.find("m=audio 40010")) << hold;
    EXPECT_EQ("Session-Expires: 300;refresher=uac", HeaderLine(hold, "Session-Expires:"));
    EXPECT_EQ("Min-SE: 300", HeaderLine(hold, "Min-SE:"));
    // Its 200 ends the exchange: ACK, then the first waiting change, queued as UPDATE, goes as a
    // re-INVITE since the call is connected.
    s.Answer("INVITE", 200);
    // The first queued change was asked for as UPDATE but goes as a re-INVITE.
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "INVITE"}), s.Wire());
    // The next 200 lets the last waiting change go.
    s.Answer("INVITE", 200);
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "INVITE", "ACK", "INVITE"}), s.Wire());
}

TEST(ReinviteQueue, UnansweredUpdateEndsItsExchangeAndTheQueueIsBounded) {
    ScriptedCall s;
    ReportCapture reports;
    s.Call();
    s.Answer("INVITE", 200, kContact + "Allow: INVITE, ACK, BYE, UPDATE\r\n");
    CCriticalSectionLock lock(s.Line().GetLock());
    EXPECT_EQ(0, s.Line().SendReinvite(nullptr, SIP_METHOD_UPDATE, 0, FALSE, nullptr, 1));
    // The UPDATE went at once, so this loop fills the queue to exactly MAX_QUEUED_REINVITES.
    for (int i = 0; i < SIPDialog::MAX_QUEUED_REINVITES; ++i)
        EXPECT_EQ(0, s.Line().SendReinvite(nullptr, SIP_METHOD_INVITE, 0, FALSE, nullptr, 1));
    // One more is refused with 1; the report names 16 waiting requests.
    EXPECT_EQ(1, s.Line().SendReinvite(nullptr, SIP_METHOD_INVITE, 0, FALSE, nullptr, 1));
    EXPECT_TRUE(reports.Contains("INVITE refused, 16 requests already wait"));
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "UPDATE"}), s.Wire());
    // The unanswered UPDATE times out and ends only its own exchange; the first queued INVITE
    // goes, and the call stays connected.
    s.Pass(33000);
    EXPECT_EQ("INVITE", s.Wire().back());
    EXPECT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0));
    // Without the dialog: no warning for the current one, 1 either way.
    EXPECT_EQ(1, s.Line().SendReinvite(nullptr, 0, 9, FALSE, nullptr, 1));
    EXPECT_TRUE(reports.Contains("SendReinvite() failed, can't find dialog number 9"));
}

TEST(ReinviteQueue, UpdateBeforeTheAnswerToAPeerWithoutUpdateWaitsForTheConnection) {
    ScriptedCall s;
    s.Call();
    s.Answer("INVITE", 180);
    {
        CCriticalSectionLock lock(s.Line().GetLock());
        // Method 0 before the answer, to a peer whose answer named no UPDATE, puts nothing on the
        // wire.
        EXPECT_EQ(0, s.Line().SendReinvite(nullptr, 0, 0, FALSE, nullptr, 1));
    }
    EXPECT_EQ((std::vector<std::string>{"INVITE"}), s.Wire());
    s.Answer("INVITE", 200);
    // Once the call is connected, the waiting change goes as a re-INVITE after the ACK.
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE"}), s.Wire());
}

TEST(EarlyUpdate, PlacedCallTakesAnUpdateBeforeItsAnswerAndAnswersItWithTheMediaGiven) {
    ScriptedCall s;
    // Answers only the early UPDATE, with port 40020.
    s.m_onEvent = [&s](int e) {
        const RTPInfo media = LocalMedia(40020);
        if (e == kUpdateEarly) EXPECT_EQ(0, s.Line().AcceptMediaBeforeAnswer(&media, 0));
    };
    s.Call();
    s.Answer("INVITE", 183, kContact + "Content-Type: application/sdp\r\n");
    // The peer's UPDATE with CSeq 1 arrives while the INVITE is still unanswered and raises
    // kUpdateEarly.
    s.PeerRequest("UPDATE", 1, "", "application/sdp", Offer("127.0.0.1", 30002, "RTP/AVP", "", 2));
    EXPECT_EQ((std::vector<int>{SIP_EV_PROGRESSING, kUpdateEarly}), s.Events());
    EXPECT_EQ((std::vector<std::string>{"INVITE", "200"}), s.Wire());
    // The line's 200 to the UPDATE carries the media passed to AcceptMediaBeforeAnswer.
    EXPECT_NE(std::string::npos, s.Sent(s.SentCount() - 1).find("m=audio 40020 RTP/AVP 0"));
    s.Answer("INVITE", 200);
    // The INVITE's own 200 is still acknowledged after the early UPDATE.
    EXPECT_EQ("ACK", s.Wire().back());
}

}  // namespace
