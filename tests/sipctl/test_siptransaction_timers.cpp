// The transaction timer pass on a fake clock and a fake socket (the send callback), as a table.
// The pass runs every millisecond here, so a retransmission due after an interval I shows as a
// gap of I + 1 ms between sends (a limit runs out only when the elapsed time is greater than it).
// RFC 3261: timer A (INVITE) doubles from T1 = 500 ms without a cap; timer E (other requests)
// doubles and is capped at T2 = 4000 ms; timers B and F give up after 64 T1 = 32000 ms. This
// stack gives an unanswered INVITE up after its INVITE time-out (9000 ms) instead of timer B, and
// repeats a final response of a server INVITE like timer G (capped at T2).
#include <functional>
#include <memory>

#include "sipctltest.h"

using namespace sipctltest;

namespace {

// Close to the 32-bit wrap, so every run crosses it: elapsed times must be unsigned differences.
constexpr DWORD kStart = 0xFFFFF000u;

const std::string kInvite = Crlf(
    "INVITE sip:bob@127.0.0.1:5070 SIP/2.0\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-timers-1;rport\n"
    "From: <sip:alice@127.0.0.1:5080>;tag=a1\n"
    "To: <sip:bob@127.0.0.1:5070>\n"
    "Call-ID: timers@127.0.0.1\n"
    "CSeq: 1 INVITE\n"
    "Max-Forwards: 70\n"
    "Content-Length: 0\n\n");

std::string Request(const char* method) {
    return Crlf(std::string(method) + " sip:bob@127.0.0.1:5070 SIP/2.0\n" +
                "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-timers-2\n"
                "From: <sip:alice@127.0.0.1:5080>;tag=a1\n"
                "To: <sip:bob@127.0.0.1:5070>\n"
                "Call-ID: timers@127.0.0.1\n"
                "CSeq: 2 " +
                method +
                "\n"
                "Content-Length: 0\n\n");
}

std::string Response(int status, const char* method, int cseq, const char* toTag = "b1") {
    return Crlf("SIP/2.0 " + std::to_string(status) + " Status\n" +
                "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=" + (cseq == 1 ? "z9hG4bK-timers-1" : "z9hG4bK-timers-2") +
                "\n"
                "From: <sip:alice@127.0.0.1:5080>;tag=a1\n"
                "To: <sip:bob@127.0.0.1:5070>" +
                (*toTag ? std::string(";tag=") + toTag : std::string()) +
                "\n"
                "Call-ID: timers@127.0.0.1\n"
                "CSeq: " +
                std::to_string(cseq) + " " + method +
                "\n"
                "Content-Length: 0\n\n");
}

SIPMessage Message(const std::string& text) {
    SIPMessage m;
    EXPECT_TRUE(Decode(text, m)) << text;
    return m;
}

const DWORD kSource = 0x0100007Fu;  // 127.0.0.1 in network order

struct TimerCase {
    const char* name;
    // Builds the transaction and brings it to the state under test; the clock is at kStart.
    std::function<SIPTransaction*(SendRecorder&)> setup;
    std::vector<DWORD> gaps;  // between the sends the pass makes, in order
    int code;                 // the first code other than 1
    DWORD codeAt;             // ms after kStart at which it comes
};

SIPTransaction* ClientSending(SendRecorder& r, const std::string& text, DWORD inviteTimeout = 9000, DWORD alerting = 0,
                              BOOL onlyOneInfo = FALSE) {
    SIPTransaction* t = NewTransaction(r, inviteTimeout, alerting, onlyOneInfo);
    SIPMessage m = Message(text);
    EXPECT_EQ(0, t->SendMessage(&m, "127.0.0.1", 5070));
    return t;
}

std::vector<DWORD> Repeat(std::vector<DWORD> head, DWORD value, size_t total) {
    while (head.size() < total) head.push_back(value);
    return head;
}

const TimerCase kCases[] = {
    {"InviteTimerAThenInviteTimeout",
     [](SendRecorder& r) { return ClientSending(r, kInvite); },
     {501, 1001, 2001, 4001},
     SIP_TIMER_INVITE_TIMEOUT,
     9001},
    {"InviteTimeoutZeroTimerAOnToTimerB",
     [](SendRecorder& r) { return ClientSending(r, kInvite, 0); },
     {501, 1001, 2001, 4001, 8001, 16001},
     SIP_TIMER_TIMED_OUT,
     32001},
    {"NonInviteTimerECappedAtT2ThenTimerF", [](SendRecorder& r) { return ClientSending(r, Request("OPTIONS")); },
     Repeat({501, 1001, 2001, 4001}, 4001, 10), SIP_TIMER_TIMED_OUT, 32001},
    {"RegisterTimesOutLikeAnyNonInvite", [](SendRecorder& r) { return ClientSending(r, Request("REGISTER")); },
     Repeat({501, 1001, 2001, 4001}, 4001, 10), SIP_TIMER_TIMED_OUT, 32001},
    {"OnlyOneInfoIsNeverRepeated",
     [](SendRecorder& r) { return ClientSending(r, Request("INFO"), 9000, 0, TRUE); },
     {},
     SIP_TIMER_FINISHED,
     501},
    {"ProceedingNonInviteRepeatsEveryT2",
     [](SendRecorder& r) {
         SIPTransaction* t = ClientSending(r, Request("OPTIONS"));
         SIPMessage trying = Message(Response(100, "OPTIONS", 2));
         t->RecvMessage(&trying, kSource, 5070);
         return t;
     },
     Repeat({}, 4001, 7), SIP_TIMER_TIMED_OUT, 32001},
    {"InviteAnsweredOnlyByTryingHitsTheAlertingTimeout",
     [](SendRecorder& r) {
         SIPTransaction* t = ClientSending(r, kInvite, 9000, 5000);
         SIPMessage trying = Message(Response(100, "INVITE", 1, ""));
         t->RecvMessage(&trying, kSource, 5070);
         return t;
     },
     {},
     SIP_TIMER_NO_ALERTING,
     5001},
    {"ServerInviteRepeatsItsFailureUntilTheAckThatNeverComes",
     [](SendRecorder& r) {
         SIPTransaction* t = NewTransaction(r);
         SIPMessage invite = Message(kInvite);
         t->RecvMessage(&invite, kSource, 5080);
         t->SendResponse(486, "srv1");
         return t;
     },
     Repeat({501, 1001, 2001, 4001}, 4001, 10), SIP_TIMER_TIMED_OUT, 32001},
    {"ClientInviteWhoseDialogNeverAcksIsCleanedAsStuck",
     [](SendRecorder& r) {
         SIPTransaction* t = ClientSending(r, kInvite);
         SIPMessage ok = Message(Response(200, "INVITE", 1));
         t->RecvMessage(&ok, kSource, 5070);
         return t;
     },
     {},
     SIP_TIMER_STUCK,
     300001},
    // Without a CANCEL an INVITE that rings waits for its answer (only the clean time-out ends
    // it); CancelledInviteTimer below has the CANCEL.
    {"RingingInviteWaitsForItsAnswer",
     [](SendRecorder& r) {
         SIPTransaction* t = ClientSending(r, kInvite);
         SIPMessage ringing = Message(Response(180, "INVITE", 1));
         t->RecvMessage(&ringing, kSource, 5070);
         return t;
     },
     {},
     SIP_TIMER_STUCK,
     300001},
    {"CompletedNonInviteEndsAfterT4",
     [](SendRecorder& r) {
         SIPTransaction* t = ClientSending(r, Request("BYE"));
         SIPMessage ok = Message(Response(200, "BYE", 2));
         t->RecvMessage(&ok, kSource, 5070);
         return t;
     },
     {},
     SIP_TIMER_FINISHED,
     20001},
    {"ServerNonInviteEndsAfterTheTransactionTimeout",
     [](SendRecorder& r) {
         SIPTransaction* t = NewTransaction(r);
         SIPMessage bye = Message(Request("BYE"));
         t->RecvMessage(&bye, kSource, 5080);
         t->SendResponse(200, "srv1");
         return t;
     },
     {},
     SIP_TIMER_FINISHED,
     32001},
    {"ConfirmedServerInviteEndsAfterT4",
     [](SendRecorder& r) {
         SIPTransaction* t = NewTransaction(r);
         SIPMessage invite = Message(kInvite);
         t->RecvMessage(&invite, kSource, 5080);
         t->SendResponse(486, "srv1");
         SIPMessage ack =
             Message(Crlf("ACK sip:bob@127.0.0.1:5070 SIP/2.0\n"
                          "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK-timers-1\n"
                          "From: <sip:alice@127.0.0.1:5080>;tag=a1\n"
                          "To: <sip:bob@127.0.0.1:5070>;tag=srv1\n"
                          "Call-ID: timers@127.0.0.1\n"
                          "CSeq: 1 ACK\n\n"));
         t->RecvMessage(&ack, kSource, 5080);
         return t;
     },
     {},
     SIP_TIMER_FINISHED,
     20001},
    {"ReliableProvisionalDoublesWithoutCapUntil64T1",
     [](SendRecorder& r) {
         std::unique_ptr<SIPTransaction> server(NewTransaction(r));
         SIPMessage invite = Message(kInvite);
         server->RecvMessage(&invite, kSource, 5080);
         server->SendResponse(183, "srv1", nullptr, nullptr, nullptr, FALSE, nullptr, 1);
         SIPTransaction* copy = NewTransaction(r);
         copy->MakeReliableCopy(server.get(), 1);
         return copy;
     },
     {501, 1001, 2001, 4001, 8001, 16001},
     SIP_TIMER_TIMED_OUT,
     32001},
};

class TransactionTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TransactionTimers, RetransmitsAndEndsOnTime) {
    const TimerCase& c = GetParam();
    CTestTickClock clock(kStart);
    SendRecorder recorder;
    std::unique_ptr<SIPTransaction> t(c.setup(recorder));
    const size_t before = recorder.sent.size();
    int code = SIP_TIMER_RUNNING;
    DWORD elapsed = 0;
    while (code == SIP_TIMER_RUNNING && elapsed < 400000) {
        clock.Advance(1);
        ++elapsed;
        code = t->ProcessTimers();
    }
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.codeAt, elapsed);
    std::vector<DWORD> gaps;
    DWORD last = before > 0 ? recorder.sent[before - 1].tick : kStart;
    for (size_t i = before; i < recorder.sent.size(); ++i) {
        gaps.push_back(recorder.sent[i].tick - last);
        last = recorder.sent[i].tick;
    }
    EXPECT_EQ(c.gaps, gaps);
    // Every repetition is the text sent first, to the same place.
    for (size_t i = before; i < recorder.sent.size(); ++i) {
        EXPECT_EQ(recorder.sent[before - 1].text, recorder.sent[i].text);
        EXPECT_EQ(recorder.sent[before - 1].port, recorder.sent[i].port);
    }
    if (code == SIP_TIMER_NO_ALERTING) {
        // Not terminated: the code repeats on every later pass.
        clock.Advance(300);
        EXPECT_EQ(SIP_TIMER_NO_ALERTING, t->ProcessTimers());
    } else {
        EXPECT_EQ(SIP_TS_TERMINATED, t->GetState());
        EXPECT_EQ(SIP_TIMER_FINISHED, t->ProcessTimers());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TransactionTimers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

// RFC 3261 section 9.1: a CANCELled INVITE without a final answer is given up 64 T1 after the
// CANCEL, counted from the CANCEL whatever provisional answers come later; a final answer
// before then ends it as usual.
TEST(CancelledInviteTimer, GivenUp64T1AfterTheCancel) {
    for (const bool answered : {false, true}) {
        CTestTickClock clock(kStart);
        SendRecorder recorder;
        std::unique_ptr<SIPTransaction> t(ClientSending(recorder, kInvite));
        SIPMessage ringing = Message(Response(180, "INVITE", 1));
        t->RecvMessage(&ringing, kSource, 5070);
        clock.Advance(10000);
        t->CancelSent(GetTickCount());
        const DWORD cancelled = GetTickCount();
        clock.Advance(20000);
        SIPMessage progress = Message(Response(183, "INVITE", 1));
        t->RecvMessage(&progress, kSource, 5070);
        if (answered) {
            SIPMessage terminated = Message(Response(487, "INVITE", 1));
            t->RecvMessage(&terminated, kSource, 5070);
        }
        int code = SIP_TIMER_RUNNING;
        while (code == SIP_TIMER_RUNNING && TickElapsed(GetTickCount(), cancelled) < 400000) {
            clock.Advance(1);
            code = t->ProcessTimers();
        }
        if (answered) {
            // The 487 was acknowledged; the transaction ends as a confirmed one does.
            EXPECT_EQ(SIP_TIMER_FINISHED, code);
            EXPECT_EQ(20000u + 32001u, TickElapsed(GetTickCount(), cancelled));
        } else {
            EXPECT_EQ(SIP_TIMER_TIMED_OUT, code);
            EXPECT_EQ(32001u, TickElapsed(GetTickCount(), cancelled));
            EXPECT_EQ(SIP_TS_TERMINATED, t->GetState());
        }
    }
}

TEST(TransactionTimerReports, RegisterAndOptionsTimeOutSilentlyOthersAreReported) {
    for (const char* method : {"REGISTER", "OPTIONS", "MESSAGE"}) {
        ReportCapture reports;
        CTestTickClock clock(kStart);
        SendRecorder recorder;
        std::unique_ptr<SIPTransaction> t(ClientSending(recorder, Request(method)));
        clock.Advance(32001);
        EXPECT_EQ(SIP_TIMER_TIMED_OUT, t->ProcessTimers());
        const bool reported = reports.Contains(std::string("Request ") + method + " timeout");
        EXPECT_EQ(std::string(method) == "MESSAGE", reported) << method;
    }
}

}  // namespace
