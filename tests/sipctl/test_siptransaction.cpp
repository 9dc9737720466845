// SIPTransaction: the send and receive state machines, matching (as a table) and the responses
// it builds, with RFC 3581 rport handling.
#include <memory>
#include <regex>

#include "platform/hostname.h"
#include "platform/socketaddress.h"
#include "sipctl/sipresolve.h"
#include "sipctltest.h"
#include "sipmsg/sipdef.h"

using namespace sipctltest;

namespace {

const DWORD kSource = 0x0500000Au;  // 10.0.0.5 in network order

// Builds an INVITE whose Via parameters and extra header lines can be varied. The default asks for
// rport with an RFC 3261 branch. Any extra text goes just before Content-Length and must end its
// own lines.
std::string Invite(const std::string& viaParams = ";branch=z9hG4bK-tx-1;rport", const std::string& extra = "") {
    return Crlf(
        "INVITE sip:bob@127.0.0.1:5070 SIP/2.0\n"
        "Via: SIP/2.0/UDP 192.0.2.1:5999" +
        viaParams +
        "\n"
        "From: \"Alice\" <sip:alice@192.0.2.1:5999>;tag=a1\n"
        "To: <sip:bob@127.0.0.1:5070>\n"
        "Call-ID: tx@192.0.2.1\n"
        "CSeq: 7 INVITE\n" +
        extra + "Content-Length: 0\n\n");
}

// Builds an answer with the Invite's Call-ID, From and Via host. An empty toTag leaves out the To
// tag, as a 100 Trying does. cseq and method let a case answer another CSeq or another request.
std::string Answer(int status, const std::string& branch = "z9hG4bK-tx-1", const std::string& toTag = "b1",
                   int cseq = 7, const char* method = "INVITE", const std::string& extra = "") {
    return Crlf("SIP/2.0 " + std::to_string(status) +
                " Answer\n"
                "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=" +
                branch +
                "\n"
                "From: \"Alice\" <sip:alice@192.0.2.1:5999>;tag=a1\n"
                "To: <sip:bob@127.0.0.1:5070>" +
                (toTag.empty() ? "" : ";tag=" + toTag) +
                "\n"
                "Call-ID: tx@192.0.2.1\n"
                "CSeq: " +
                std::to_string(cseq) + " " + method + "\n" + extra + "Content-Length: 0\n\n");
}

// A failed decode is recorded as a test failure showing the text, but the message is still
// returned so the test goes on.
SIPMessage Message(const std::string& text) {
    SIPMessage m;
    EXPECT_TRUE(Decode(text, m)) << text;
    return m;
}

// ---- Server side -------------------------------------------------------------------------------

TEST(ServerTransaction, InviteIsAnsweredWithTryingAndRepeatsItsLastAnswerToRetransmissions) {
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    // The 100 Trying goes out at once on receipt, before any SendResponse call.
    EXPECT_EQ(0, t->RecvMessage(&invite, kSource, 5070));
    ASSERT_EQ(1u, r.sent.size());
    EXPECT_EQ("SIP/2.0 100 Trying", StartLine(r.sent[0].text));
    EXPECT_EQ("10.0.0.5", r.sent[0].ip);  // to the packet's source, not the Via's sent-by
    EXPECT_EQ(5070, r.sent[0].port);
    EXPECT_EQ(SIP_TS_PROCEEDING, t->GetState());

    // A retransmitted INVITE with the same branch gets the last answer sent, byte for byte, rather
    // than a newly built one.
    SIPMessage again = Message(Invite());
    t->RecvMessage(&again, kSource, 5070);
    ASSERT_EQ(2u, r.sent.size());
    EXPECT_EQ(r.sent[0].text, r.sent[1].text);

    // Once the 200 is sent, the next retransmission replays it: sent[2] is the 200 and sent[3] its
    // copy.
    EXPECT_EQ(0, t->SendResponse(200, "srv1"));
    EXPECT_EQ(SIP_TS_SUCCESS, t->GetState());
    t->RecvMessage(&again, kSource, 5070);
    ASSERT_EQ(4u, r.sent.size());
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(r.sent[3].text));
    EXPECT_EQ(r.sent[2].text, r.sent[3].text);
}

TEST(ServerTransaction, Every2xxIsSuccess) {
    // The 2xx boundaries both ways: 200 through 299 give SUCCESS, 300 and 486 give FAILURE.
    // GetLastStatus keeps the status in every case.
    for (const auto& [status, state] : {std::pair{200, SIP_TS_SUCCESS}, {202, SIP_TS_SUCCESS}, {299, SIP_TS_SUCCESS},
                                        {300, SIP_TS_FAILURE}, {486, SIP_TS_FAILURE}}) {
        SendRecorder r;
        std::unique_ptr<SIPTransaction> t(NewTransaction(r));
        SIPMessage invite = Message(Invite());
        t->RecvMessage(&invite, kSource, 5070);
        t->SendResponse(status, "srv1");
        EXPECT_EQ(state, t->GetState()) << status;
        EXPECT_EQ(status, t->GetLastStatus());
    }
}

TEST(ServerTransaction, CancelAnswersThePendingInviteWith487OnlyBeforeItsFinalAnswer) {
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    t->RecvMessage(&invite, kSource, 5070);
    // Cancelling returns 0 and sends a 487 that carries the tag passed in.
    EXPECT_EQ(0, t->CancelRequest("srv1"));
    ASSERT_EQ(2u, r.sent.size());
    EXPECT_EQ("SIP/2.0 487 Request Terminated", StartLine(r.sent[1].text));
    EXPECT_NE(std::string::npos, HeaderLine(r.sent[1].text, "To:").find(";tag=srv1"));
    // After the 487 (a final answer), a second cancel returns 3 and sends nothing.
    EXPECT_EQ(3, t->CancelRequest("srv1"));
    EXPECT_EQ(2u, r.sent.size());
}

// ---- Client side -------------------------------------------------------------------------------

TEST(ClientTransaction, AcknowledgesEveryFinalAnswerBut2xxItself) {
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    // sent[0] is the INVITE itself, so the ACK built later is sent[1].
    ASSERT_EQ(0, t->SendMessage(&invite, "127.0.0.1", 5070));
    SIPMessage moved = Message(Answer(302));
    // A non-2xx final answer makes the transaction send its own ACK and move to CONFIRMING.
    t->RecvMessage(&moved, kSource, 5070);
    EXPECT_EQ(SIP_TS_CONFIRMING, t->GetState());
    ASSERT_EQ(2u, r.sent.size());
    const std::string& ack = r.sent[1].text;
    EXPECT_EQ("ACK sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(ack));
    EXPECT_EQ(HeaderLine(r.sent[0].text, "Via:"), HeaderLine(ack, "Via:"));  // the INVITE's branch
    EXPECT_NE(std::string::npos, HeaderLine(ack, "To:").find(";tag=b1"));
    // The ACK keeps the INVITE's CSeq number 7 with the method changed to ACK.
    EXPECT_EQ("CSeq: 7 ACK", HeaderLine(ack, "CSeq:"));
    // A repeated failure answer gets the ACK again.
    t->RecvMessage(&moved, kSource, 5070);
    EXPECT_EQ(3u, r.sent.size());

    // Every 2xx, 202 included, is left to the dialog, whose ACK is end to end.
    for (int status : {200, 202}) {
        SendRecorder r2;
        std::unique_ptr<SIPTransaction> t2(NewTransaction(r2));
        SIPMessage invite2 = Message(Invite());
        t2->SendMessage(&invite2, "127.0.0.1", 5070);
        SIPMessage ok = Message(Answer(status));
        t2->RecvMessage(&ok, kSource, 5070);
        // After a 2xx the transaction waits in its own state and sends nothing itself.
        EXPECT_EQ(SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE, t2->GetState()) << status;
        EXPECT_EQ(1u, r2.sent.size()) << status;  // the dialog sends the ACK of a 2xx
        // An answer's text is turned into a request by clearing the response flag, giving a
        // non-ACK request for the refused send below.
        SIPMessage bye = Message(Answer(200));
        bye.SetResponse(FALSE);
        EXPECT_EQ(1, t2->SendMessage(&bye, "127.0.0.1", 5070));  // only an ACK goes out now
    }
}

TEST(ClientTransaction, ProvisionalAnswersOtherThanTryingRestartTheStartTick) {
    // Fake tick clock starting at 1000 ms; GetAge counts from the transaction's start tick on this
    // clock.
    CTestTickClock clock(1000);
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    t->SendMessage(&invite, "127.0.0.1", 5070);
    clock.Advance(3000);
    SIPMessage trying = Message(Answer(100, "z9hG4bK-tx-1", ""));
    t->RecvMessage(&trying, kSource, 5070);
    // A 100 does not reset the start tick, so the age is the full 3000 ms.
    EXPECT_EQ(3000u, t->GetAge());
    SIPMessage ringing = Message(Answer(180));
    t->RecvMessage(&ringing, kSource, 5070);
    // A 180 resets the start tick to now and moves the INVITE to CALL_PROCEEDING.
    EXPECT_EQ(0u, t->GetAge());
    EXPECT_EQ(SIP_TS_CALL_PROCEEDING, t->GetState());
}

TEST(ClientTransaction, RouteInfoOf101FromTheDestinationRewritesTheRequestUriOfRetransmissionsAndAck) {
    CTestTickClock clock(1000);
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    t->SendMessage(&invite, "127.0.0.1", 5070);
    // The 101 carries the route data in a P-HV-User header: ip, proxy and device parameters.
    SIPMessage route =
        Message(Answer(101, "z9hG4bK-tx-1", "", 7, "INVITE", "P-HV-User: u1;ip=10.0.0.9;proxy=px1;device=d1\r\n"));
    // Only the INVITE's destination may reroute it: the same answer from another address or
    // another port of the destination's host changes nothing.
    t->RecvMessage(&route, kSource, 5070);
    t->RecvMessage(&route, IPV4_LOOPBACK, 5071);
    EXPECT_STREQ("", t->GetRouteDevice());
    // 501 ms passes T1 (500 ms), so the first retransmission comes with the original Request-URI.
    clock.Advance(501);
    t->ProcessTimers();
    ASSERT_EQ(2u, r.sent.size());
    EXPECT_EQ(StartLine(r.sent[0].text), StartLine(r.sent[1].text));
    // Accepted from the destination, but only stored; the rewritten URI shows up on the next
    // retransmission.
    t->RecvMessage(&route, IPV4_LOOPBACK, 5070);
    EXPECT_EQ(2u, r.sent.size());  // nothing is sent on receipt
    // Timer A doubled to 1000 ms, so 1001 ms later the third send carries ;route= and ;proxy= from
    // the 101.
    clock.Advance(1001);
    t->ProcessTimers();
    ASSERT_EQ(3u, r.sent.size());
    const std::string uri = StartLine(r.sent[2].text);
    EXPECT_NE(std::string::npos, uri.find(";route=10.0.0.9")) << uri;
    EXPECT_NE(std::string::npos, uri.find(";proxy=px1")) << uri;

    // A second 101 keeps the first device, yet the ACK below uses this answer's ip and proxy.
    SIPMessage second =
        Message(Answer(101, "z9hG4bK-tx-1", "", 7, "INVITE", "P-HV-User: u1;ip=10.0.0.10;proxy=px2;device=d2\r\n"));
    t->RecvMessage(&second, IPV4_LOOPBACK, 5070);
    EXPECT_STREQ("d1", t->GetRouteDevice());  // the first answer's values are kept
    SIPMessage busy = Message(Answer(486));
    // The 486 comes from kSource, not the destination, and is still acknowledged, with the
    // rerouted URI.
    t->RecvMessage(&busy, kSource, 5070);
    ASSERT_EQ(4u, r.sent.size());
    const std::string ackUri = StartLine(r.sent[3].text);
    EXPECT_NE(std::string::npos, ackUri.find(";route=10.0.0.10")) << ackUri;
    EXPECT_NE(std::string::npos, ackUri.find(";proxy=px2")) << ackUri;
}

TEST(ClientTransaction, RefusedSendsLeaveTheTransactionAsItWas) {
    ReportCapture reports;
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage answer = Message(Answer(200));
    // An answer given to SendMessage is refused with 1 and the state stays IDLE.
    EXPECT_EQ(1, t->SendMessage(&answer, "127.0.0.1", 5070));
    EXPECT_EQ(SIP_TS_IDLE, t->GetState());

    // A request that does not fit the 3072-byte buffer is never sent, not even cut short.
    SIPMessage big = Message(Invite());
    // The 3500-byte body alone is more than the 3072-byte buffer.
    big.SetTextBody(std::string(3500, 'x').c_str());
    EXPECT_EQ(1, t->SendMessage(&big, "127.0.0.1", 5070));
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(SIP_TS_IDLE, t->GetState());
    EXPECT_TRUE(reports.Contains("does not fit into 3072 bytes and is not sent"));

    SIPMessage invite = Message(Invite());
    t->SendMessage(&invite, "127.0.0.1", 5070);
    // After Terminate any send is refused, and the report names the state by its number.
    t->Terminate();
    EXPECT_EQ(1, t->SendMessage(&invite, "127.0.0.1", 5070));
    EXPECT_TRUE(reports.Contains("Unknown state 12"));
}

// Fake resolver: only "proxy.example" resolves; any other name fails with WSAHOST_NOT_FOUND and
// leaves address untouched.
int ResolveForTest(const char* name, DWORD* address) {
    if (std::string(name) != "proxy.example") return WSAHOST_NOT_FOUND;
    *address = 0x0900007Fu;  // 127.0.0.9
    return 0;
}

TEST(ClientTransaction, ANameIsNeverResolvedOnTheReceiveThreadTheTimerPassSendsInstead) {
    // The previous resolver is kept so it can be put back at the end.
    const HostResolverFunction previous = SetHostResolverForTest(&ResolveForTest);
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    // Marks this thread as one that must not resolve. SendMessage still accepts the name with 0
    // and enters CALLING, but defers the send.
    sipctl::ForbidResolverOnThisThread(true);
    EXPECT_EQ(0, t->SendMessage(&invite, "proxy.example", 5070));
    sipctl::ForbidResolverOnThisThread(false);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(SIP_TS_CALLING, t->GetState());
    // The timer pass may resolve, so it looks up the name and makes the deferred first send to
    // 127.0.0.9.
    t->ProcessTimers();
    ASSERT_EQ(1u, r.sent.size());
    EXPECT_EQ("127.0.0.9", r.sent[0].ip);
    SetHostResolverForTest(previous);
}

// ---- Matching ----------------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    // Server-side cases first answer the INVITE with a 486 tagged srv1; client-side cases only
    // send it.
    bool serverSide;  // the transaction received the INVITE (else it sent it)
    std::string message;
    // 0 or a SIP_METHOD_ value given to Match as the method to look up; sameMethod and
    // branchMatching are passed on unchanged.
    int cseqMethod;
    BOOL sameMethod;
    BOOL branchMatching;
    // What Match should return: 0 when the message belongs to the transaction, 1 when it does not.
    int expected;
};

// Its branch differs from the INVITE's while its To tag is srv1, the tag of the server's 486, so
// only a match by tags can find it.
const std::string kAck = Crlf(
    "ACK sip:bob@127.0.0.1:5070 SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=z9hG4bK-other\n"
    "From: \"Alice\" <sip:alice@192.0.2.1:5999>;tag=a1\n"
    "To: <sip:bob@127.0.0.1:5070>;tag=srv1\n"
    "Call-ID: tx@192.0.2.1\n"
    "CSeq: 7 ACK\n\n");

// Same branch as the INVITE but method CANCEL, so it matches only when looked up as a CANCEL.
const std::string kCancel = Crlf(
    "CANCEL sip:bob@127.0.0.1:5070 SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=z9hG4bK-tx-1\n"
    "From: \"Alice\" <sip:alice@192.0.2.1:5999>;tag=a1\n"
    "To: <sip:bob@127.0.0.1:5070>\n"
    "Call-ID: tx@192.0.2.1\n"
    "CSeq: 7 CANCEL\n\n");

// Replaces only the first occurrence; text without it comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A branch without the z9hG4bK cookie (old-1) is matched by the other headers, so a missing To tag
// still matches but another Call-ID does not. A known branch with CSeq 8 instead of 7 is rejected
// and reported.
const MatchCase kMatches[] = {
    {"AnswerByBranch", false, Answer(180), 0, TRUE, TRUE, 0},
    {"AnswerWithItsBranchButAnotherCSeq", false, Answer(180, "z9hG4bK-tx-1", "b1", 8), 0, TRUE, TRUE, 1},
    {"AnswerOfAnotherBranch", false, Answer(180, "z9hG4bK-tx-2"), 0, TRUE, TRUE, 1},
    {"AnswerWithoutRfc3261BranchByHeaders", false, Answer(180, "old-1"), 0, TRUE, TRUE, 0},
    {"AnswerWithoutRfc3261BranchOrToTag", false, Answer(180, "old-1", ""), 0, TRUE, TRUE, 0},
    {"AnswerWithoutRfc3261BranchOtherCallID", false, Replace(Answer(180, "old-1"), "Call-ID: tx@", "Call-ID: other@"),
     0, TRUE, TRUE, 1},
    {"RetransmittedInviteByBranchAndHost", true, Invite(), 0, TRUE, TRUE, 0},
    {"InviteFromAnotherViaHost", true, Replace(Invite(), "192.0.2.1:5999;", "192.0.2.2:5999;"), 0, TRUE, TRUE, 1},
    {"CancelFindsItsInvite", true, kCancel, SIP_METHOD_CANCEL, FALSE, FALSE, 0},
    {"CancelIsNotTheInviteItself", true, kCancel, 0, TRUE, TRUE, 1},
    {"AckOfAFailureByTagsWhateverItsBranch", true, kAck, SIP_METHOD_INVITE, TRUE, TRUE, 0},
    {"AckLookedUpAsItsOwnMethod", true, kAck, 0, TRUE, TRUE, 1},
    {"AckWithAnotherToTag", true, Replace(kAck, "tag=srv1", "tag=srv2"), SIP_METHOD_INVITE, TRUE, TRUE, 1},
};

class TransactionMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(TransactionMatch, DecidesWhetherTheMessageBelongsToIt) {
    const MatchCase& c = GetParam();
    ReportCapture reports;
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage invite = Message(Invite());
    if (c.serverSide) {
        t->RecvMessage(&invite, kSource, 5070);
        t->SendResponse(486, "srv1");
    } else {
        t->SendMessage(&invite, "127.0.0.1", 5070);
    }
    SIPMessage m = Message(c.message);
    // The two zero arguments are the same in every case.
    EXPECT_EQ(c.expected, t->Match(&m, c.cseqMethod, c.sameMethod, 0, c.branchMatching, 0));
    if (std::string(c.name) == "AnswerWithItsBranchButAnotherCSeq") {
        EXPECT_TRUE(reports.Contains("Transaction CSeq doesn't match the response (180 to INVITE)"));
    }
}

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, TransactionMatch, ::testing::ValuesIn(kMatches),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// ---- Responses ---------------------------------------------------------------------------------

TEST(TransactionResponse, Rfc3581RportIsFilledAndTheAnswerGoesToThePacketSource) {
    struct Case {
        std::string viaParams;
        // True when the Via has rport without a value and the answer must fill in received and
        // rport.
        bool bareRPort;
        std::string unchangedVia;  // the answer's Via when it asked for nothing
    } cases[] = {
        {";branch=z9hG4bK-tx-1;rport", true, ""},
        {";rport;branch=z9hG4bK-tx-1", true, ""},
        {";branch=z9hG4bK-tx-1;rport=6000", false, "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=z9hG4bK-tx-1;rport=6000"},
        {";branch=z9hG4bK-tx-1", false, "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=z9hG4bK-tx-1"},
    };
    for (const Case& c : cases) {
        SendRecorder r;
        std::unique_ptr<SIPTransaction> t(NewTransaction(r));
        SIPMessage invite = Message(Invite(c.viaParams));
        t->RecvMessage(&invite, kSource, 5070);
        ASSERT_EQ(1u, r.sent.size());
        const std::string via = HeaderLine(r.sent[0].text, "Via:");
        // sent[0] is the automatic 100 Trying, so its Via shows the rport handling without any
        // SendResponse.
        if (c.bareRPort) {
            // RFC 3581 section 4: received and the source port in rport; the order of the
            // parameters is free (RFC 3261 via-params).
            EXPECT_TRUE(std::regex_search(via, std::regex(";received=10\\.0\\.0\\.5(;|$)"))) << via;
            EXPECT_TRUE(std::regex_search(via, std::regex(";rport=5070(;|$)"))) << via;
            EXPECT_TRUE(std::regex_search(via, std::regex(";branch=z9hG4bK-tx-1(;|$)"))) << via;
        } else {
            // A Via whose rport already has a value, or has no rport, comes back as it was: no
            // received is added, even though the source differs from the sent-by host.
            EXPECT_EQ(c.unchangedVia, via);
        }
        // Whatever the Via says, the answer goes to the packet's source address and port.
        EXPECT_EQ("10.0.0.5", r.sent[0].ip);
        EXPECT_EQ(5070, r.sent[0].port);
    }
}

TEST(TransactionResponse, HeadersTheAnswerCarries) {
    SendRecorder r;
    std::unique_ptr<SIPTransaction> t(NewTransaction(r));
    SIPMessage options =
        Message(Crlf("OPTIONS sip:bob@127.0.0.1:5070 SIP/2.0\n"
                     "Via: SIP/2.0/UDP 192.0.2.1:5999;branch=z9hG4bK-tx-3\n"
                     "From: <sip:alice@192.0.2.1:5999>;tag=a1\n"
                     "To: <sip:bob@127.0.0.1:5070>\n"
                     "Call-ID: tx@192.0.2.1\n"
                     "CSeq: 9 OPTIONS\n"
                     "Timestamp: 54\n\n"));
    t->RecvMessage(&options, kSource, 5070);
    // A 405 also carries an Allow header and echoes the request's Timestamp.
    t->SendResponse(405, "srv9");
    ASSERT_EQ(1u, r.sent.size());
    const std::string& text = r.sent[0].text;
    EXPECT_EQ("SIP/2.0 405 Method Not Allowed", StartLine(text));
    EXPECT_FALSE(HeaderLine(text, "Allow:").empty()) << text;
    EXPECT_EQ("Timestamp: 54", HeaderLine(text, "Timestamp:"));
    EXPECT_NE(std::string::npos, HeaderLine(text, "To:").find(";tag=srv9"));
    EXPECT_EQ("CSeq: 9 OPTIONS", HeaderLine(text, "CSeq:"));

    // RSeq and a session timer together: Require says "timer" alone.
    SendRecorder r2;
    std::unique_ptr<SIPTransaction> t2(NewTransaction(r2));
    SIPMessage invite = Message(Invite());
    t2->RecvMessage(&invite, kSource, 5070);
    // The eighth argument is the RSeq value; the last two are the session timer values, printed
    // with the answer.
    t2->SendResponse(183, "srv1", nullptr, nullptr, nullptr, FALSE, nullptr, 3, nullptr, 1800, 2);
    // sent[0] is the 100 Trying sent on receipt, so the 183 is sent[1].
    ASSERT_EQ(2u, r2.sent.size());
    EXPECT_EQ("Require: timer", HeaderLine(r2.sent[1].text, "Require:"));
    EXPECT_EQ("RSeq: 3", HeaderLine(r2.sent[1].text, "RSeq:"));
}

}  // namespace
