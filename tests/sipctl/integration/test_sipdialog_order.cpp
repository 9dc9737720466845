// The order and state of the requests a placed call sends inside its dialog, on a line driven by
// the test thread against a scripted peer: nothing after our BYE, one INVITE exchange open at a
// time with glare resolved as RFC 3261 section 14.1 says, every 2xx a success, and a refusal
// whose ACK never comes ending only its own transaction. Also a new INVITE that could not be
// answered at all, which must not keep a line.
#include <algorithm>

#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipmsg/sipdef.h"

using namespace sipctltest;

namespace {

constexpr int kConnected = SIP_EV_CONNECTED, kCleared = SIP_EV_CLEARED;

const DWORD kCoders[] = {18, 0};

int Reinvite(ScriptedCall& s) {
    const RTPInfo media("127.0.0.1", 40000, kCoders, 2);
    return s.Line().SendReinvite(&media, SIP_METHOD_INVITE, 0, FALSE, nullptr, 0);
}

// The CSeq lines of the INVITEs the line sent, in order (a retransmission counted once).
std::vector<std::string> InviteCSeqs(ScriptedCall& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.SentCount(); ++i)
        if (Method(s.Sent(i)) == "INVITE") {
            const std::string cseq = HeaderLine(s.Sent(i), "CSeq:");
            if (out.empty() || out.back() != cseq) out.push_back(cseq);
        }
    return out;
}

bool Has(const std::vector<int>& events, int event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

std::string Sdp(const std::string& connection) {
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=" + connection +
           "\r\nt=0 0\r\nm=audio 40100 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n";
}

// The ACK a peer sends for a non-2xx answer of the line to its INVITE: that INVITE's Via, From,
// Call-ID and CSeq number, the answer's To.
std::string AckOf(const std::string& answer) {
    std::string text = "ACK sip:100@127.0.0.1 SIP/2.0\r\n";
    for (const char* name : {"Via:", "From:", "To:", "Call-ID:"}) text += HeaderLine(answer, name) + "\r\n";
    const std::string cseq = HeaderLine(answer, "CSeq:");
    text += cseq.substr(0, cseq.rfind(' ')) + " ACK\r\nContent-Length: 0\r\n\r\n";
    return text;
}

std::string LastAnswer(ScriptedCall& s, const std::string& status) {
    for (size_t i = s.SentCount(); i-- > 0;)
        if (s.Sent(i).compare(0, 11, "SIP/2.0 " + status) == 0) return s.Sent(i);
    return "";
}

// Our BYE ends everything: the change that waited behind the open re-INVITE is dropped when that
// re-INVITE's answer comes after the BYE, no new change is taken, and the session timer that
// this side refreshes sends nothing more.
TEST(DialogOrder, NothingGoesOutAfterOurBye) {
    ScriptedCall s;
    s.Call();
    s.Answer("INVITE", 200, kContact + "Session-Expires: 90;refresher=uac\r\n");
    ASSERT_EQ(0, Reinvite(s));  // CSeq 2, open
    ASSERT_EQ(0, Reinvite(s));  // waits behind it
    s.Pass(2100);               // past the time a BYE waits for an open re-INVITE
    s.Clear();                  // BYE, CSeq 3
    s.Answer("INVITE", 200);    // the open re-INVITE's answer, after our BYE
    s.Answer("BYE", 200);
    EXPECT_EQ(1, Reinvite(s));
    s.Pass(60000);
    s.Line().CheckSessionTimers();
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "BYE", "ACK"}), s.Wire());
    EXPECT_EQ((std::vector<std::string>{"CSeq: 1 INVITE", "CSeq: 2 INVITE"}), InviteCSeqs(s));
    EXPECT_EQ(UA_CALL_CLEARED, s.Line().GetDialogState(0));
}

// Glare: the peer's re-INVITE that crosses ours gets 491, and the ACK of that 491 leaves ours
// open, so that a further change waits. Ours, refused with 491 in turn, goes again after the delay
// of the side that made the Call-ID (2.1 to 4 s), then the waiting change follows.
TEST(DialogOrder, GlareKeepsOneExchangeOpenAndRetriesAfterTheDelay) {
    ScriptedCall s;
    s.Connect();
    ASSERT_EQ(0, Reinvite(s));  // CSeq 2, open
    s.PeerRequest("INVITE", 5, kContact, "application/sdp", Sdp("IN IP4 127.0.0.1"));
    const std::string refused = LastAnswer(s, "491");
    ASSERT_FALSE(refused.empty());
    s.Deliver(AckOf(refused));
    ASSERT_EQ(0, Reinvite(s));  // must wait: CSeq 2 is still open
    EXPECT_EQ((std::vector<std::string>{"CSeq: 1 INVITE", "CSeq: 2 INVITE"}), InviteCSeqs(s));

    s.Answer("INVITE", 491);
    s.Pass(2000);
    EXPECT_EQ(2u, InviteCSeqs(s).size()) << "retried before 2.1 s";
    s.Pass(2100);
    EXPECT_EQ((std::vector<std::string>{"CSeq: 1 INVITE", "CSeq: 2 INVITE", "CSeq: 3 INVITE"}), InviteCSeqs(s));
    s.Answer("INVITE", 200);
    EXPECT_EQ((std::vector<std::string>{"CSeq: 1 INVITE", "CSeq: 2 INVITE", "CSeq: 3 INVITE", "CSeq: 4 INVITE"}),
              InviteCSeqs(s));
    EXPECT_FALSE(Has(s.Events(), kCleared));
    EXPECT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0));
}

// Every 2xx to a re-INVITE is its success: acknowledged end to end, the call stays, and the
// change that waited goes next.
TEST(DialogOrder, Every2xxToAReinviteIsSuccess) {
    for (int status : {200, 202}) {
        ScriptedCall s;
        s.Connect();
        ASSERT_EQ(0, Reinvite(s));
        ASSERT_EQ(0, Reinvite(s));
        s.Answer("INVITE", status);
        EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "INVITE"}), s.Wire()) << status;
        EXPECT_FALSE(Has(s.Events(), kCleared)) << status;
        EXPECT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0)) << status;
    }
}

// The peer's re-INVITE whose offer cannot be used (an IPv6 address) gets 488; the ACK of that 488
// never comes. Only that server transaction ends: no BYE, no clearing.
TEST(DialogOrder, LostAckOfARefusedReinviteEndsOnlyItsTransaction) {
    ScriptedCall s;
    s.Connect();
    s.PeerRequest("INVITE", 5, kContact, "application/sdp", Sdp("IN IP6 ::1"));
    ASSERT_FALSE(LastAnswer(s, "488").empty()) << ::testing::PrintToString(s.Wire());
    s.Pass(40000);  // past 64*T1
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "100", "488"}), s.Wire());
    EXPECT_EQ(std::vector<int>{kConnected}, s.Events());
    EXPECT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0));
    // The call still works: a change of ours goes out.
    ASSERT_EQ(0, Reinvite(s));
    EXPECT_EQ("INVITE", s.Wire().back());
}

// RFC 4028: a 422 to our INVITE is retried once, as the same call, with the peer's Min-SE as the
// least interval; a second 422 ends the call with 422.
TEST(DialogOrder, SessionIntervalTooSmallIsRetriedWithThePeersMinimum) {
    for (bool secondRefusal : {false, true}) {
        ScriptedCall s;
        s.Call();
        const std::string first = s.Last("INVITE");
        s.Answer("INVITE", 422, "Min-SE: 1800\r\n");
        const std::string retry = s.Last("INVITE");
        ASSERT_NE(first, retry);
        EXPECT_EQ("CSeq: 2 INVITE", HeaderLine(retry, "CSeq:"));
        EXPECT_EQ(HeaderLine(first, "Call-ID:"), HeaderLine(retry, "Call-ID:"));
        EXPECT_EQ(HeaderLine(first, "From:"), HeaderLine(retry, "From:"));
        EXPECT_EQ("Session-Expires: 1800;refresher=uac", HeaderLine(retry, "Session-Expires:"));
        EXPECT_EQ("Min-SE: 1800", HeaderLine(retry, "Min-SE:"));
        if (secondRefusal) {
            s.Answer("INVITE", 422, "Min-SE: 3600\r\n");
            EXPECT_EQ(std::vector<int>{kCleared}, s.Events());
            EXPECT_EQ(422, s.Line().GetClearingStatus(0));
            EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK"}), s.Wire());
        } else {
            s.Answer("INVITE", 200);
            EXPECT_EQ(std::vector<int>{kConnected}, s.Events());
            EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK"}), s.Wire());
        }
    }
}

// A new INVITE whose automatic 100 cannot be sent (its From alone does not fit the send buffer)
// offers no call and leaves no line seized; one that fits seizes a line.
TEST(DialogLifetime, NewInviteWhoseTryingCannotBeSentReleasesItsLine) {
    ScriptedCall s;
    auto invite = [&](const std::string& callID, size_t nameLength) {
        std::string text = "INVITE sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + s.Proxy().HostPort() +
                           ";branch=z9hG4bK-" + callID + "\r\nFrom: \"" + std::string(nameLength, 'n') +
                           "\" <sip:200@127.0.0.1>;tag=f" + callID + "\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " +
                           callID + "\r\nCSeq: 1 INVITE\r\nContact: <sip:200@127.0.0.1:9>\r\nContent-Length: 0\r\n\r\n";
        s.Deliver(text);
    };
    invite("big", 3200);
    EXPECT_EQ(0u, s.Manager().GetLinesInUse());
    EXPECT_EQ(0u, s.SentCount());
    EXPECT_TRUE(s.Events().empty());
    invite("small", 10);
    EXPECT_EQ(1u, s.Manager().GetLinesInUse());
    EXPECT_EQ((std::vector<std::string>{"100"}), s.Wire());
}

// The upper layer releases the line from inside SIP_EV_CLEARED, as it may: the dialog call that
// raised it (the upper layer's ClearCall, the timer pass's INVITE time-out) must not go on with,
// or unlock, the freed dialog (AddressSanitizer reports it if it does).
TEST(DialogLifetime, ReleaseFromInsideTheClearedEvent) {
    for (bool timedOut : {false, true}) {
        ScriptedCall s;
        s.m_onEvent = [&s](int event) {
            if (event == kCleared) s.Line().Release();
        };
        s.Call();
        if (timedOut)
            s.Pass(40000);
        else
            s.Clear();
        EXPECT_EQ(std::vector<int>{kCleared}, s.Events()) << timedOut;
        EXPECT_EQ(-1, s.Line().GetDialogState(0)) << timedOut;  // the line holds no dialog
    }
}

}  // namespace
