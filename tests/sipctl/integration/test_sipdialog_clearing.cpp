// Every way a placed call ends, on a line driven by the test thread: the peer's messages are
// handed to the manager's dispatcher, time moves on a test clock and the transaction timer pass
// runs when the test says, and what the line sends is read from the manager's trace (a proxy
// socket on loopback only absorbs it). Each path must report SIP_EV_CLEARED exactly once, with the
// status the upper layer reads, and must end the call at the peer as far as the peer took it.
#include <functional>

#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipmsg/sipdef.h"

using namespace sipctltest;

namespace {

// One row of the table: a script that drives the call, then the clearing status, the sent messages
// and the events the line must show once the script ends.
struct ClearingCase {
    const char* name;
    // Drives one ScriptedCall through peer answers, Clear calls and clock passes, in the order the
    // scenario needs; the row's expectations are checked only after it returns.
    std::function<void(ScriptedCall&)> run;
    int status;                     // the clearing status read after the event
    // Requests appear as method names and responses as their status code in text; for example,
    // "200" in PeerEndsTheCall is the line's own answer to the peer's BYE.
    std::vector<std::string> wire;  // what the line sent
    // Compared as a whole list, so any extra event fails the row, above all a second kCleared.
    std::vector<int> events;        // every event of the line
};

class ClearingPaths : public ::testing::TestWithParam<ClearingCase> {};

// Every row ends with dialog 0 in UA_CALL_CLEARED, whether the line, the peer or a time-out ended
// it.
TEST_P(ClearingPaths, ClearedOnceAndEndedAtThePeer) {
    const ClearingCase& c = GetParam();
    // A fresh ScriptedCall per row, so no dialog, clock time or trace carries over from one row to
    // the next.
    ScriptedCall s;
    c.run(s);
    EXPECT_EQ(c.events, s.Events());
    EXPECT_EQ(UA_CALL_CLEARED, s.Line().GetDialogState(0));
    EXPECT_EQ(c.status, s.Line().GetClearingStatus(0));
    EXPECT_EQ(c.wire, s.Wire());
}

// Short aliases of the line's event codes, so the expected event lists in the rows stay readable.
constexpr int kTrying = SIP_EV_TRYING, kAlerting = SIP_EV_ALERTING, kConnected = SIP_EV_CONNECTED,
              kCleared = SIP_EV_CLEARED, kMorvelResponse = SIP_EV_MORVEL_RESPONSE;

// Extra header for the 407 answers in ChallengedTwice, giving a Digest challenge with a realm and
// a nonce.
const std::string kChallenge = "Proxy-Authenticate: Digest realm=\"tester\", nonce=\"n1\"\r\n";

// Rows are named by their name field through the lambda at the end, so each name must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ClearingPaths,
                         ::testing::Values(
                             // Given up before any answer: cleared at once; the CANCEL waits for the first provisional
                             // answer and goes once; the 487 that ends the INVITE is acknowledged.
                             ClearingCase{"GivenUpBeforeAnyAnswerIsCancelledAtTheFirstProvisional",
                                          [](ScriptedCall& s) {
                                              // Only the INVITE goes; no answer of any kind has
                                              // come yet.
                                              s.Call();
                                              s.Clear();
                                              // A repeated Clear adds nothing: the wire holds one
                                              // CANCEL and the events hold one kCleared.
                                              s.Clear();
                                              // The CANCEL goes here, on the first provisional; no
                                              // kAlerting is reported, because the call is already
                                              // cleared for the upper layer.
                                              s.Answer("INVITE", 180);
                                              // A second provisional answer does not send the
                                              // CANCEL again.
                                              s.Answer("INVITE", 183);
                                              s.Answer("CANCEL", 200);
                                              // The 487 that ends the INVITE is acknowledged (the
                                              // trailing ACK), yet the status read stays 200.
                                              s.Answer("INVITE", 487);
                                          },
                                          200,
                                          {"INVITE", "CANCEL", "ACK"},
                                          {kCleared}},
                             ClearingCase{"GivenUpBeforeAnyAnswerThenAnsweredIsAckedAndEndedWithBye",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              // Nothing has been answered yet, so the line cannot
                                              // send a CANCEL at this point.
                                              s.Clear();
                                              // A 200 that comes with no provisional before it is
                                              // acknowledged and then ended with a BYE; no CANCEL
                                              // is ever sent.
                                              s.Answer("INVITE", 200);
                                              s.Answer("BYE", 200);
                                          },
                                          200,
                                          {"INVITE", "ACK", "BYE"},
                                          {kCleared}},
                             ClearingCase{"CancelAfterRinging",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              s.Answer("INVITE", 180);
                                              // After a provisional answer, Clear sends the CANCEL
                                              // at once.
                                              s.Clear();
                                              s.Answer("CANCEL", 200);
                                              s.Answer("INVITE", 487);
                                          },
                                          200,
                                          {"INVITE", "CANCEL", "ACK"},
                                          {kAlerting, kCleared}},
                             ClearingCase{"AnswerCrossingTheCancelIsAckedAndEndedWithBye",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              s.Answer("INVITE", 180);
                                              s.Clear();
                                              // A 200 that crosses the CANCEL is acknowledged and
                                              // ended with a BYE; the CANCEL's own 200 afterwards
                                              // changes nothing.
                                              s.Answer("INVITE", 200);
                                              s.Answer("CANCEL", 200);
                                              s.Answer("BYE", 200);
                                          },
                                          200,
                                          {"INVITE", "CANCEL", "ACK", "BYE"},
                                          {kAlerting, kCleared}},
                             ClearingCase{"CancelTimesOut",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              // A 100 is enough for the CANCEL to go, and it is
                                              // reported as kTrying.
                                              s.Answer("INVITE", 100);
                                              s.Clear();
                                              // The CANCEL gets no answer, so its transaction
                                              // times out on the test clock and the status becomes
                                              // 408; no ACK goes, because the INVITE never got a
                                              // final answer.
                                              s.Pass(33000);
                                          },
                                          408,
                                          {"INVITE", "CANCEL"},
                                          {kTrying, kCleared}},
                             ClearingCase{"ByeAnsweredAfterAProvisional",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Clear();
                                              // A provisional answer to the BYE does not end the
                                              // call; only the 200 does, and kCleared comes once.
                                              s.Answer("BYE", 100);
                                              s.Answer("BYE", 200);
                                          },
                                          200,
                                          {"INVITE", "ACK", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"ByeAnsweredWithAnother2xx",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Clear();
                                              // Any 2xx ends the BYE, and the status read is that
                                              // exact code, here 202.
                                              s.Answer("BYE", 202);
                                          },
                                          202,
                                          {"INVITE", "ACK", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"ByeTimesOut",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Clear();
                                              // The BYE times out and the status becomes 408; the
                                              // late 200 below leaves both the status and the
                                              // events as they are.
                                              s.Pass(33000);
                                              s.Answer("BYE", 200);  // too late: nothing more
                                          },
                                          408,
                                          {"INVITE", "ACK", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"PeerEndsTheCall",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              // The peer's BYE is answered with 200 and clears the
                                              // call; the Clear afterwards sends nothing.
                                              s.PeerBye();
                                              s.Clear();
                                          },
                                          200,
                                          {"INVITE", "ACK", "200"},
                                          {kConnected, kCleared}},
                             ClearingCase{"ByesCross",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Clear();
                                              // The BYEs cross: the line answers the peer's BYE
                                              // with 200, and the 481 to its own BYE sets the
                                              // status without a second kCleared.
                                              s.PeerBye();
                                              s.Answer("BYE", 481);
                                          },
                                          481,
                                          {"INVITE", "ACK", "BYE", "200"},
                                          {kConnected, kCleared}},
                             ClearingCase{"RtpTimeoutEndsAtOnceAndTheByeAnswerAddsNothing",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              // Clearing on an RTP time-out sends the BYE and
                                              // reports kCleared at once; the BYE's 200 adds no
                                              // event.
                                              s.Line().ClearCallOnRTPTimeout(5000);
                                              s.Answer("BYE", 200);
                                          },
                                          200,
                                          {"INVITE", "ACK", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"UnansweredInviteIsNotCancelledButALaterAnswerIsEnded",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              // No answer at all, so the line clears with 408
                                              // without a CANCEL, since nothing has been answered
                                              // that a CANCEL could follow.
                                              s.Pass(9500);
                                              // An answer that comes after that clearing is
                                              // acknowledged and ended with a BYE, and the status
                                              // stays 408.
                                              s.Answer("INVITE", 200);
                                              s.Answer("BYE", 200);
                                          },
                                          408,
                                          {"INVITE", "ACK", "BYE"},
                                          {kCleared}},
                             ClearingCase{"UnansweredInviteIsCancelledWhenItRingsAfterAll",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              s.Pass(9500);
                                              // A late provisional answer gets the CANCEL that
                                              // could not go before; no kAlerting is reported.
                                              s.Answer("INVITE", 180);
                                              s.Answer("CANCEL", 200);
                                              s.Answer("INVITE", 487);
                                          },
                                          408,
                                          {"INVITE", "CANCEL", "ACK"},
                                          {kCleared}},
                             ClearingCase{"Refused",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              // A final refusal is acknowledged and clears the
                                              // call with its own code; the Clear afterwards sends
                                              // nothing.
                                              s.Answer("INVITE", 486);
                                              s.Clear();
                                          },
                                          486,
                                          {"INVITE", "ACK"},
                                          {kCleared}},
                             ClearingCase{"Redirected",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              // The redirect is acknowledged and not followed: no
                                              // second INVITE goes to the Contact, and the status
                                              // is 302.
                                              s.Answer("INVITE", 302, "Contact: <sip:555@127.0.0.1:9>\r\n");
                                          },
                                          302,
                                          {"INVITE", "ACK"},
                                          {kCleared}},
                             ClearingCase{"ChallengedTwice",
                                          [](ScriptedCall& s) {
                                              s.Call();
                                              // The first challenge is acknowledged and the INVITE
                                              // is sent again; the second one ends the call with
                                              // 407, so the line retries only once.
                                              s.Answer("INVITE", 407, kChallenge);
                                              s.Answer("INVITE", 407, kChallenge);
                                          },
                                          407,
                                          {"INVITE", "ACK", "INVITE", "ACK"},
                                          {kCleared}},
                             ClearingCase{"MorvelRefusedEndsTheCallWithABye",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              // Sends a MORVEL request on dialog 0 inside the
                                              // connected call.
                                              s.Line().SendMorvel("type=QOS\r\n", 0);
                                              // A refused MORVEL ends the call with a BYE, and the
                                              // status read is 408 rather than the 500.
                                              s.Answer("MORVEL", 500);
                                              s.Answer("BYE", 200);
                                          },
                                          408,
                                          {"INVITE", "ACK", "MORVEL", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"MorvelOfAnUnknownCallEndsTheCallWithABye",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Line().SendMorvel("type=QOS\r\n", 0);
                                              // A 481 to the MORVEL also ends the call with a BYE
                                              // and status 408.
                                              s.Answer("MORVEL", 481);
                                              s.Pass(33000);  // the BYE's time-out adds nothing
                                          },
                                          408,
                                          {"INVITE", "ACK", "MORVEL", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"MorvelTimesOut",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Line().SendMorvel("type=QOS\r\n", 0);
                                              // A MORVEL that gets no answer times out; the line
                                              // then sends a BYE, and the status is 408.
                                              s.Pass(33000);
                                          },
                                          408,
                                          {"INVITE", "ACK", "MORVEL", "BYE"},
                                          {kConnected, kCleared}},
                             ClearingCase{"MorvelAnswersAfterTheEndRaiseNothing",
                                          [](ScriptedCall& s) {
                                              s.Connect();
                                              s.Line().SendMorvel("type=QOS\r\n", 0);
                                              // The 200 to the first MORVEL raises
                                              // kMorvelResponse.
                                              s.Answer("MORVEL", 200);
                                              // The expected wire holds a single MORVEL entry, and
                                              // the row names no second kMorvelResponse.
                                              s.Line().SendMorvel("type=QOS\r\n", 0);
                                              s.Clear();
                                              s.Answer("BYE", 200);
                                              // A MORVEL answer that comes after the call is
                                              // cleared raises no event, and the clock pass after
                                              // it adds no time-out event either.
                                              s.Answer("MORVEL", 200);
                                              s.Pass(33000);
                                          },
                                          200,
                                          {"INVITE", "ACK", "MORVEL", "BYE"},
                                          {kConnected, kMorvelResponse, kCleared}}),
                         [](const ::testing::TestParamInfo<ClearingCase>& info) {
                             // The row's name becomes the gtest test name.
                             return std::string(info.param.name);
                         });

}  // namespace
