// What a placed call sends besides its INVITE and BYE, and how it answers the peer's requests
// and reacts to answers, on a line driven by the test thread against a scripted proxy. One call
// goes through every in-dialog sender and every received request while tshark captures the
// proxy's port: the independent dissector must read every message the line sent without a
// malformed packet or an expert warning, with the fields each one must carry. The other tests
// follow the answers that change what the line sends next (redirection, challenge, refused
// transfer, redirected BYE), the dialog's own dispatch beside the manager's, and the INVITE's
// content under its settings.
#include <functional>
#include <thread>

#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipmsg/sipdef.h"
#include "testsupport/tsharkcapture.h"

using namespace sipctltest;

namespace {

// The answers of the line to the peer's requests, in order ("SIP/2.0 200" and the like).
std::vector<std::string> AnswersSince(const ScriptedCall& s, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < s.SentCount(); ++i) {
        const std::string& text = s.Sent(i);
        // Only the line's answers count. A text starting with "SIP/2.0 " is a status line, so
        // characters 8 to 10 are the three-digit code. It is joined with the CSeq line, which
        // gives entries such as "200 CSeq: 10 SUBSCRIBE" and tells apart answers that share a
        // code. Requests the line sends in between, such as the NOTIFY after a SUBSCRIBE, are
        // skipped.
        if (text.compare(0, 8, "SIP/2.0 ") == 0) out.push_back(text.substr(8, 3) + " " + HeaderLine(text, "CSeq:"));
    }
    return out;
}

// The body is everything after the first blank line that ends the headers, or an empty string when
// nothing follows it.
std::string Body(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

// One check on the capture: among the messages the line sent that match filter, the first one's
// value of field must equal expected.
struct Field {
    std::string filter;
    std::string field;
    std::string expected;
};

// One call goes through a reliable provisional answer, connection, every in-dialog sender and
// every kind of peer request while the proxy's UDP port is captured. The capture is then read back
// with display filters to count what the line sent and to check single fields.
TEST(CallOnTheWire, EverySenderAndEveryAnswerReadByTshark) {
    ScriptedCall s;
    testsupport::TempDir dir("callwire");
    testsupport::TsharkCapture capture(dir);
    // The capture takes only the proxy's port. A capture tool that is unavailable skips the test;
    // any other start failure fails it.
    if (!capture.Start("udp port " + std::to_string(s.Proxy().Port()))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    // The peer's Contact is the proxy's address: everything the line sends is captured there.
    const std::string contact = "Contact: <sip:peer@" + s.Proxy().HostPort() + ">\r\n";
    // Set from inside the callback, because the digit is readable only while SIP_EV_INFO_DTMF is
    // being raised. After the event the line reports 0, which is checked near the end.
    char digitDuringEvent = 0;
    s.m_onEvent = [&](int event) {
        if (event == SIP_EV_INFO_DTMF) digitDuringEvent = s.Line().GetDTMFDigit(0);
    };
    s.Call();
    // A 183 carrying Require: 100rel and RSeq 1 makes the line send a PRACK. The field table later
    // expects that PRACK's RAck to be "1 1 INVITE": RSeq 1, then CSeq 1 INVITE.
    s.Answer("INVITE", 183, "Require: 100rel\r\nRSeq: 1\r\n" + contact);
    s.Answer("PRACK", 200, "");
    s.Answer("INVITE", 200, contact);
    ASSERT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0));

    // The senders.
    ASSERT_EQ(0, s.Line().SendDTMF('5', 0));
    s.Answer("INFO", 200);
    const std::string record = "type=VALIDATE\r\ntest=ABC123\r\n";
    // The record is the body of a MORVEL request. The 200 with a text/plain body that answers it
    // raises SIP_EV_MORVEL_RESPONSE.
    ASSERT_EQ(0, s.Line().SendMorvel(record.c_str(), 0));
    EXPECT_EQ(record, Body(s.Last("MORVEL")));  // the test record goes out byte for byte
    s.Answer("MORVEL", 200, "Content-Type: text/plain\r\n");
    // The field table expects this REFER's Refer-To and Referred-by to name users 3001 and 100 at
    // the line's own address.
    ASSERT_EQ(0, s.Line().SendRefer("3001", 0, nullptr, "100", 0));
    s.Answer("REFER", 202);
    // Two NOTIFYs report the transfer's progress. The table expects the 180 with an active
    // subscription and a message/sipfrag body, and the 200 with terminated;reason=noresource.
    ASSERT_EQ(0, s.Line().SendReferNotify(180, 0));
    s.Answer("NOTIFY", 200);
    ASSERT_EQ(0, s.Line().SendReferNotify(200, 0));
    s.Answer("NOTIFY", 200);
    ASSERT_EQ(0, s.Line().SendSubscribe("dialog"));
    s.Answer("SUBSCRIBE", 200);

    // The peer's requests.
    const size_t before = s.SentCount();
    // A SUBSCRIBE with Expires: 0 is answered 200 and followed by a NOTIFY from the line. The
    // table expects that NOTIFY's Event to be telephone-event;rate=8000, and the next line answers
    // it.
    s.PeerRequest("SUBSCRIBE", 10, "Event: Telephone-Event\r\nExpires: 0\r\n");
    s.Answer("NOTIFY", 200);
    s.PeerRequest("INFO", 11, "", "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n");
    // An INFO with a body type the line does not take is refused with 406 and raises no event.
    s.PeerRequest("INFO", 12, "", "application/x-sipura", "key=1\r\n");
    s.PeerRequest("NOTIFY", 13, "Event: refer\r\n", "message/sipfrag", "SIP/2.0 180 Ringing\r\n");
    // The expected answers hold only one entry for CSeq 13, so the repeat gets no answer of its
    // own.
    s.PeerRequest("NOTIFY", 13, "Event: refer\r\n", "message/sipfrag", "SIP/2.0 180 Ringing\r\n");  // same CSeq
    // Its sipfrag status line has no reason phrase. This NOTIFY is answered 400, and the refer
    // status read later stays at 180.
    s.PeerRequest("NOTIFY", 14, "Event: refer\r\n", "message/sipfrag", "SIP/2.0 200\r\n");
    s.PeerRequest("REFER", 16, "Refer-To: <sip:4002@192.0.2.7>\r\n");
    s.PeerRequest("OPTIONS", 15);  // below the REFER's CSeq: a REFER does not move the remote CSeq
    // Without a Refer-To header this REFER is answered 400, and the events hold only one
    // SIP_EV_REFER.
    s.PeerRequest("REFER", 17);
    // MESSAGE is refused with 405. The table checks that the answer lists the methods the line
    // allows.
    s.PeerRequest("MESSAGE", 18, "", "text/plain", "hello\r\n");
    s.PeerRequest("MORVEL", 19, "", "text/plain", "type=QOS\r\njitter=2\r\n");
    // The received body can be read right after delivery. SendResponseToMorvel then answers it
    // with a 200 carrying a text/plain body.
    EXPECT_EQ("type=QOS\r\njitter=2\r\n", std::string(s.Line().GetMorvelBody(0)));
    ASSERT_EQ(0, s.Line().SendResponseToMorvel(200, "result=ok\r\n", 0));
    // A MORVEL with an SDP body is answered 400.
    s.PeerRequest("MORVEL", 20, "", "application/sdp", "v=0\r\n");
    s.PeerRequest("INFO", 9);  // an old CSeq
    // The entries follow the order of delivery. The INFO with CSeq 9, below the last remote CSeq
    // of 19, gets 500.
    EXPECT_EQ((std::vector<std::string>{"200 CSeq: 10 SUBSCRIBE", "200 CSeq: 11 INFO", "406 CSeq: 12 INFO",
                                        "200 CSeq: 13 NOTIFY", "400 CSeq: 14 NOTIFY", "202 CSeq: 16 REFER",
                                        "200 CSeq: 15 OPTIONS", "400 CSeq: 17 REFER", "405 CSeq: 18 MESSAGE",
                                        "200 CSeq: 19 MORVEL", "400 CSeq: 20 MORVEL", "500 CSeq: 9 INFO"}),
              AnswersSince(s, before));
    EXPECT_EQ('5', digitDuringEvent);
    EXPECT_EQ(0, s.Line().GetDTMFDigit(0));
    EXPECT_EQ(180, s.Line().GetReferStatus(0));  // the readable NOTIFY; the unreadable one keeps it
    SIPReferTo referTo;
    ASSERT_TRUE(s.Line().GetReferTo(referTo, 0));
    EXPECT_EQ("4002", std::string(referTo.GetUser()));
    // No event is raised for the SUBSCRIBE, the OPTIONS, the MESSAGE, or the refused INFO, REFER
    // and MORVEL.
    EXPECT_EQ((std::vector<int>{SIP_EV_PROGRESSING, SIP_EV_CONNECTED, SIP_EV_MORVEL_RESPONSE, SIP_EV_INFO_DTMF,
                                SIP_EV_NOTIFY, SIP_EV_NOTIFY, SIP_EV_REFER, SIP_EV_MORVEL_REQUEST}),
              s.Events());
    s.Clear();
    s.Answer("BYE", 200);

    // Stopped first, so that the field queries below run over the finished capture file.
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    // Packets to the proxy's port are the ones the line sent. The -d options make the dissector
    // decode both the proxy's port and the line's SIP port as SIP.
    const std::string sent = "udp.dstport == " + std::to_string(s.Proxy().Port());
    const std::vector<std::string> asSip = {"-d", "udp.port==" + std::to_string(s.Proxy().Port()) + ",sip", "-d",
                                            "udp.port==" + std::to_string(s.Manager().GetSIPPort()) + ",sip"};
    // Each query is the asked filter ANDed with the sent-direction filter.
    auto args = [&](const std::string& filter) {
        std::vector<std::string> a = asSip;
        a.insert(a.end(), {"-Y", filter + " && " + sent});
        return a;
    };
    const std::string methods = "sip.Method || sip.Status-Code";
    // Each message the line sent must show up in the capture as exactly one SIP request or answer,
    // so the frame count equals SentCount().
    EXPECT_EQ(s.SentCount(), capture.Fields({"frame.number"}, args(methods)).size()) << capture.Log();
    // No frame the line sent may be malformed or carry an expert note of warning level or above.
    // On failure the full dissection of those frames is printed.
    EXPECT_TRUE(capture.Fields({"frame.number"}, args("_ws.malformed || _ws.expert.severity >= warning")).empty())
        << capture.Verbose(args("_ws.malformed || _ws.expert.severity >= warning"));
    // The line's own address, as it appears in Refer-To and Referred-by.
    const std::string us = "127.0.0.1:" + std::to_string(s.Manager().GetSIPPort());
    const Field fields[] = {
        {"sip.Method == \"PRACK\"", "sip.RAck", "1 1 INVITE"},
        {"sip.Method == \"INFO\"", "sip.Content-Type", "application/dtmf-relay"},
        {"sip.Method == \"MORVEL\"", "sip.Content-Type", "text/plain"},
        {"sip.Method == \"MORVEL\"", "sip.CSeq.method", "MORVEL"},
        {"sip.Method == \"REFER\"", "sip.Refer-To", "<sip:3001@" + us + ">"},
        {"sip.Method == \"REFER\"", "sip.Referred-by", "<sip:100@" + us + ">"},
        {"sip.Method == \"NOTIFY\" && sip.Event == \"refer\"", "sip.Subscription-State", "active"},
        {"sip.Method == \"NOTIFY\" && sip.Subscription-State contains \"terminated\"", "sip.Subscription-State",
         "terminated;reason=noresource"},
        {"sip.Method == \"NOTIFY\" && sip.Subscription-State == \"active\"", "sip.Content-Type", "message/sipfrag"},
        {"sip.Method == \"SUBSCRIBE\"", "sip.Event", "dialog"},
        {"sip.CSeq.method == \"SUBSCRIBE\" && sip.Status-Code", "sip.Expires", "86400"},
        {"sip.Method == \"NOTIFY\" && sip.Event contains \"telephone-event\"", "sip.Event",
         "telephone-event;rate=8000"},
        {"sip.CSeq.method == \"OPTIONS\" && sip.Status-Code", "sip.Supported", "100rel, timer"},
        {"sip.CSeq.method == \"MESSAGE\"", "sip.Status-Code", "405"},
        {"sip.CSeq.method == \"MESSAGE\"", "sip.Allow",
         "INVITE, ACK, CANCEL, BYE, REGISTER, OPTIONS, PRACK, SUBSCRIBE, NOTIFY, INFO, UPDATE, REFER"},
        {"sip.CSeq.method == \"MORVEL\" && sip.Status-Code == 200", "sip.Content-Type", "text/plain"},
    };
    // Only the first matching row is compared. An empty result stops the test, since then no sent
    // message matched the filter.
    for (const Field& f : fields) {
        const auto rows = capture.Fields({f.field}, args(f.filter));
        ASSERT_FALSE(rows.empty()) << f.filter << "\n" << capture.Log();
        EXPECT_EQ(f.expected, rows[0][0]) << f.filter << "\n" << capture.Verbose(args(f.filter));
    }
}

// ---- Answers that change what the line sends next ------------------------------------------

TEST(PlacedCall, UseProxyIsFollowedTwiceThenTheCallEnds) {
    ScriptedCall s;
    s.Call();
    // Three 305 answers arrive. The first two are followed, each re-send getting its own ACK, and
    // the third ends the call with clearing status 482.
    for (int i = 0; i < 3; ++i) s.Answer("INVITE", 305, kContact);
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "INVITE", "ACK"}), s.Wire());
    EXPECT_EQ(482, s.Line().GetClearingStatus(0));
    // The re-sends go to the Contact, as the same call.
    const std::string last = s.Last("INVITE");
    // The re-send is addressed to the 305's Contact, and its CSeq goes up by one each time, from 1
    // to 3.
    EXPECT_EQ("sip:peer@127.0.0.1:9", RequestUri(last));
    EXPECT_EQ(HeaderLine(s.Sent(0), "Call-ID:"), HeaderLine(last, "Call-ID:"));
    EXPECT_EQ("CSeq: 3 INVITE", HeaderLine(last, "CSeq:"));
}

TEST(PlacedCall, ChallengeIsAnsweredForTheOriginalDestinationAndRequestUri) {
    ScriptedCall s;
    s.Call();
    const std::string first = s.Last("INVITE");
    // The challenge names another host in its To: the credentials still go where the INVITE
    // went, for the Request-URI it carried.
    std::string challenge =
        AnswerTo(first, 407, "auth", "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\", opaque=\"o1\"\r\n");
    const std::string to = HeaderLine(first, "To:");
    // Only the To header of the 407 is rewritten. The test then shows that the retry's
    // Request-URI, destination and digest uri still come from the first INVITE.
    challenge.replace(challenge.find(to), to.size(), "To: <sip:6050@192.0.2.66:5060>");
    s.Deliver(challenge);
    const std::string second = s.Last("INVITE");
    ASSERT_NE(first, second);
    EXPECT_EQ(RequestUri(first), RequestUri(second));
    EXPECT_EQ(HeaderLine(first, "Call-ID:"), HeaderLine(second, "Call-ID:"));
    EXPECT_EQ(HeaderLine(first, "From:"), HeaderLine(second, "From:"));
    EXPECT_EQ("CSeq: 2 INVITE", HeaderLine(second, "CSeq:"));
    const std::string credentials = HeaderLine(second, "Proxy-Authorization:");
    // The digest's uri parameter is the first INVITE's Request-URI, and the challenge's opaque is
    // echoed back.
    EXPECT_NE(std::string::npos, credentials.find("uri=\"" + RequestUri(first) + "\"")) << credentials;
    EXPECT_NE(std::string::npos, credentials.find("opaque=\"o1\"")) << credentials;
    EXPECT_EQ(second, s.ProxyReceived().back());  // sent where the first one went
}

// Credentials built from the manager's stored register nonce and realm go with the first INVITE
// before any challenge arrives.
TEST(PlacedCall, CredentialsGoUnaskedOnlyToTheTrunksProxies) {
    ScriptedCall s;
    s.Manager().SetRegisterNonce("kept-nonce");
    s.Manager().SetRegisterRealm("kept-realm");
    s.Call();
    const std::string credentials = HeaderLine(s.Last("INVITE"), "Proxy-Authorization:");
    EXPECT_NE(std::string::npos, credentials.find("nonce=\"kept-nonce\"")) << credentials;
    // No challenge gave an opaque parameter: none is sent, not an empty one.
    EXPECT_EQ(std::string::npos, credentials.find("opaque")) << credentials;
    // Sent on to a host that is no proxy of the trunk, the INVITE carries none.
    s.Answer("INVITE", 305, "Contact: <sip:6050@192.0.2.80:5060>\r\n");
    EXPECT_EQ("", HeaderLine(s.Last("INVITE"), "Proxy-Authorization:"));
}

// A 3000-byte body is more than the send buffer takes. SendMorvel returns 1, sends nothing and
// opens no transaction.
TEST(PlacedCall, MorvelThatDoesNotFitIsNotSentAndTheCallStays) {
    ScriptedCall s;
    s.Connect();
    const size_t before = s.SentCount();
    const int transactions = s.Line().GetTransactionCount();
    const std::string big(3000, 'q');
    EXPECT_EQ(1, s.Line().SendMorvel(big.c_str(), 0));
    EXPECT_EQ(before, s.SentCount());
    EXPECT_EQ(transactions, s.Line().GetTransactionCount());  // nothing left to time out later
    // Waiting past the transaction time-outs shows that the failed send does not tear down the
    // call.
    s.Pass(40000);
    EXPECT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0));
    // A small record still goes out afterwards on dialog 0.
    EXPECT_EQ(0, s.Line().SendMorvel("type=QOS\r\n", 0));
    EXPECT_EQ(1, s.Line().SendMorvel("type=QOS\r\n", 7));  // no such dialog
}

TEST(PlacedCall, RedirectedByeFollowsTheContactTwice) {
    ScriptedCall s;
    Peer relay;
    s.Connect();
    s.Clear();
    const std::string redirect = "Contact: <sip:relay@" + relay.HostPort() + ";route=127.0.0.1:7>\r\n";
    s.Answer("BYE", 302, redirect);
    // Sent again through the Contact (a loose route of a dialog that had none), towards the
    // target its route= names.
    const std::string second = relay.Receive();
    EXPECT_EQ(s.Last("BYE"), second);
    EXPECT_EQ("sip:peer@127.0.0.1:7", RequestUri(second));
    EXPECT_NE(std::string::npos, HeaderLine(second, "Route:").find(relay.HostPort() + ";lr")) << second;
    s.Answer("BYE", 302, redirect);
    s.Answer("BYE", 302, redirect);
    // The proxy saw only the first BYE, since the re-sends went to the relay. After the third 302
    // the call clears with 302 as its status.
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "BYE"}), s.Wire());
    EXPECT_EQ(302, s.Line().GetClearingStatus(0));
    EXPECT_EQ((std::vector<int>{SIP_EV_CONNECTED, SIP_EV_CLEARED}), s.Events());
}

// A REFER refused with 603 sets the refer status and raises SIP_EV_NOTIFY, as a NOTIFY carrying
// that status would. The 202 to the first REFER raises no event.
TEST(PlacedCall, RefusedTransferReadsLikeANotify) {
    ScriptedCall s;
    s.Connect();
    ASSERT_EQ(0, s.Line().SendRefer("3001", 0, nullptr, "100", 0));
    s.Answer("REFER", 202);
    ASSERT_EQ(0, s.Line().SendRefer("3001", 0, nullptr, "100", 0));
    s.Answer("REFER", 603);
    EXPECT_EQ(603, s.Line().GetReferStatus(0));
    EXPECT_EQ((std::vector<int>{SIP_EV_CONNECTED, SIP_EV_NOTIFY}), s.Events());
}

TEST(PlacedCall, OptionsDialogKeepsItsCallIdAndReportsEveryAnswerAndTheTimeOut) {
    ScriptedCall s;
    SIPLine& proxyLine = *s.Manager().GetAnyLine(4);  // the first proxy line
    std::vector<int> results;
    // The callback appends each event of the proxy line to results, which is passed as the user
    // pointer.
    proxyLine.SetEventCallback(
        [](int event, WORD, WORD, const char*, void* user) {
            static_cast<std::vector<int>*>(user)->push_back(event);
            return 0;
        },
        &results);
    const std::string port = std::to_string(s.Proxy().Port());
    ASSERT_EQ(0, proxyLine.SendOptions("proxy", "127.0.0.1", s.Proxy().Port(), "sipua", "127.0.0.1", s.Proxy().Port(),
                                       1234, FALSE));
    const std::string first = s.Last("OPTIONS");
    // A 100 already sets the options status and raises SIP_EV_OPTIONS_RESULT.
    s.Answer("OPTIONS", 100, "");
    EXPECT_EQ(100, proxyLine.GetOptionsStatus(0));
    // The 200's P-HV-SA gives the source address, read back without its port, and its Timestamp is
    // read back as 1234.
    s.Answer("OPTIONS", 200, "P-HV-SA: 192.0.2.5:5062\r\nTimestamp: 1234\r\n");
    EXPECT_EQ(200, proxyLine.GetOptionsStatus(0));
    EXPECT_EQ("192.0.2.5", std::string(proxyLine.GetOptionsSourceAddress(0)));
    EXPECT_EQ(1234, proxyLine.GetOptionsTimestamp(0));
    ASSERT_EQ(0, proxyLine.SendOptions("proxy", "127.0.0.1", s.Proxy().Port(), "sipua", "127.0.0.1", s.Proxy().Port(),
                                       1235, FALSE));
    // The second OPTIONS keeps the first one's Call-ID and takes CSeq 2. It is left unanswered.
    const std::string second = s.Last("OPTIONS");
    EXPECT_EQ(HeaderLine(first, "Call-ID:"), HeaderLine(second, "Call-ID:"));
    EXPECT_EQ("CSeq: 2 OPTIONS", HeaderLine(second, "CSeq:"));
    // After 33 seconds without an answer the status becomes 408, the source address falls back to
    // the manager's local IP, and a third result event is raised.
    s.Pass(33000);
    EXPECT_EQ(408, proxyLine.GetOptionsStatus(0));
    EXPECT_EQ(s.Manager().GetLocalIP(), std::string(proxyLine.GetOptionsSourceAddress(0)));
    EXPECT_EQ((std::vector<int>{SIP_EV_OPTIONS_RESULT, SIP_EV_OPTIONS_RESULT, SIP_EV_OPTIONS_RESULT}), results);
    // The proxy line is released while its lock is held.
    CCriticalSectionLock lock(proxyLine.GetLock());
    proxyLine.Release();
}

// ---- The dialog's own dispatch ------------------------------------------------------------

// Hands the peer's text to the line's current dialog through SIPDialog::ProcessMessage, as a
// caller that holds the line's lock does; an answer goes first to the transaction it matches, as
// the manager's dispatcher does it. -1 when the text does not decode or no dialog is there.
int DeliverToDialog(ScriptedCall& s, const std::string& text) {
    SIPMessage message;
    if (!Decode(text, message)) return -1;
    const DWORD address = s.Proxy().NetAddress();
    const WORD port = s.Proxy().Port();
    SIPLine& line = s.Line();
    // The lock stays held across the dialog lookup, the transaction match and ProcessMessage, so
    // no other entry into the line can come in between.
    CCriticalSectionLock lock(line.GetLock());
    SIPDialog* d = line.ChooseDialog(0);
    if (!d) return -1;
    SIPTransaction* t = nullptr;
    if (message.IsResponse()) {
        // For an answer, the transaction it matches takes the message first, and a nonzero result
        // from it ends delivery with -1. The dialog then gets the same transaction pointer, which
        // stays null for a request.
        t = line.FindTransaction(message, 0xFFFF, 0xFFFF, 0, TRUE, TRUE);
        if (t && t->RecvMessage(&message, address, port) != 0) return -1;
    }
    return d->ProcessMessage(message, text.c_str(), static_cast<int>(text.size()), address, port, t);
}

struct DispatchCase {
    const char* name;
    bool throughTheDialog;  // SIPDialog::ProcessMessage, else the manager's dispatcher
    bool dialogLockHeld;    // what every event finds
};

class DialogDispatch : public ::testing::TestWithParam<DispatchCase> {};

// The 200 to the INVITE reaches the answer handlers (acknowledged, connected) and the peer's BYE
// the request handlers (answered, cleared) by either route. The dialog's own dispatch holds the
// dialog lock around them, so that the dialog's timer entries on another thread cannot come in
// between; the manager's runs them under the line lock alone. Each event asks another thread
// whether the dialog lock is free.
TEST_P(DialogDispatch, AnswerAndRequestReachTheirHandlers) {
    const DispatchCase& c = GetParam();
    ScriptedCall s;
    s.Call();
    SIPDialog* dialog = nullptr;
    {
        CCriticalSectionLock lock(s.Line().GetLock());
        // The dialog pointer is read under the line lock. Afterwards only the probe thread uses
        // it, to try the dialog's own lock.
        dialog = s.Line().ChooseDialog(0);
    }
    ASSERT_NE(nullptr, dialog);
    std::vector<bool> held;
    // The probe runs on a second thread and tries the dialog lock there, letting it go at once if
    // it got it. Free means no other thread held it while the event ran.
    s.m_onEvent = [&](int) {
        bool free = false;
        std::thread probe([&] {
            if (dialog->GetLock()->TryEnter()) {
                free = true;
                dialog->GetLock()->Leave();
            }
        });
        probe.join();
        held.push_back(!free);
    };
    auto deliver = [&](const std::string& text) {
        if (c.throughTheDialog) {
            EXPECT_EQ(0, DeliverToDialog(s, text)) << text;
        } else {
            s.Deliver(text);
        }
    };
    // The 200 makes the line send its ACK and raise SIP_EV_CONNECTED. The peer's BYE with CSeq 7
    // then gets a 200 and raises SIP_EV_CLEARED.
    deliver(AnswerTo(s.Last("INVITE"), 200, "peer", kContact));
    EXPECT_EQ(UA_CALL_CONNECTED, s.Line().GetDialogState(0));
    deliver(s.PeerRequestText("BYE", 7));
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "200"}), s.Wire());
    EXPECT_EQ("CSeq: 7 BYE", HeaderLine(s.Sent(s.SentCount() - 1), "CSeq:"));
    EXPECT_EQ((std::vector<int>{SIP_EV_CONNECTED, SIP_EV_CLEARED}), s.Events());
    // Both events were probed. Through the dialog both find the lock held; through the manager
    // both find it free.
    EXPECT_EQ(std::vector<bool>(2, c.dialogLockHeld), held);
}

// The third argument names each instance after its case, for example
// Routes/DialogDispatch.AnswerAndRequestReachTheirHandlers/ThroughTheDialog.
INSTANTIATE_TEST_SUITE_P(Routes, DialogDispatch,
                         ::testing::Values(DispatchCase{"ThroughTheDialog", true, true},
                                           DispatchCase{"ThroughTheManager", false, false}),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The INVITE's content under its settings and arguments ----------------------------------

struct InviteCase {
    const char* name;
    std::string settings;
    // Places the call on the fresh line. A nonzero return fails the case before the INVITE is
    // read.
    std::function<int(SIPLine&)> call;
    std::vector<std::string> present;  // texts the INVITE holds
    std::vector<std::string> absent;   // texts it must not hold
};

class InviteContent : public ::testing::TestWithParam<InviteCase> {};

TEST_P(InviteContent, HeadersFollowTheSettings) {
    const InviteCase& c = GetParam();
    // Each case starts its call with its own settings text, written as registry-file entries.
    ScriptedCall s(c.settings);
    ASSERT_EQ(0, c.call(s.Line()));
    const std::string invite = s.Last("INVITE");
    // The texts are plain substrings of the whole INVITE, so they can match headers and SDP alike.
    for (const std::string& text : c.present) EXPECT_NE(std::string::npos, invite.find(text)) << text << "\n" << invite;
    for (const std::string& text : c.absent) EXPECT_EQ(std::string::npos, invite.find(text)) << text << "\n" << invite;
}

// Calls 6050 with the display name Caller and the asserted number 555. coderCount picks how many
// of 18, 0 and 8 are offered, so 3 offers all three.
int CallWith(SIPLine& line, const char* calling, const char* serviceCode, const char* phoneModel = nullptr,
             DWORD coderCount = 2, const SIPHeaderArray<SIPHistoryInfo>* history = nullptr) {
    const DWORD coders[] = {18, 0, 8};
    const RTPInfo media("127.0.0.1", 40000, coders, coderCount);
    return line.MakeCall("6050", nullptr, calling, 2, "Caller", nullptr, "555", "Asserted", nullptr, nullptr, nullptr,
                         &media, 0, nullptr, phoneModel, serviceCode, 0, nullptr, history, FALSE, FALSE);
}

SIPHeaderArray<SIPHistoryInfo> TwoHistoryInfos() {
    SIPHeaderArray<SIPHistoryInfo> list;
    for (const char* user : {"h1", "h2"}) {
        SIPHistoryInfo h;
        h.m_URL.SetUser(user);
        h.m_URL.SetHost("192.0.2.1");
        list.AddTail(h);
    }
    return list;
}

const std::string kSettings = RegistryFile::Settings();

INSTANTIATE_TEST_SUITE_P(
    Table, InviteContent,
    ::testing::Values(InviteCase{"EmptyCallingNumberIsUnknown",
                                 "",
                                 [](SIPLine& l) { return CallWith(l, "", nullptr); },
                                 {"From: \"Caller\" <sip:unknown@", "Contact: <sip:unknown@"},
                                 {}},
                      InviteCase{"AnonymousCallerAssertedWithPrivacyId",
                                 "\"EnableAssertedId\"=dword:00000001\n",
                                 [](SIPLine& l) { return CallWith(l, "anonymous", nullptr); },
                                 {"P-Asserted-Identity: \"Asserted\" <sip:555@", "Privacy: id"},
                                 {}},
                      InviteCase{"OtherCallerAssertedWithPrivacyNone",
                                 "\"EnableAssertedId\"=dword:00000001\n",
                                 [](SIPLine& l) { return CallWith(l, "100", nullptr); },
                                 {"Privacy: none"},
                                 {}},
                      InviteCase{"NoOriginatingLineInformationWhenBothSettingsAreOff",
                                 "\"SendOLIDID\"=dword:00000000\n\"SendOLITF\"=dword:00000000\n",
                                 [](SIPLine& l) { return CallWith(l, "100", nullptr); },
                                 {},
                                 {"isup-oli"}},
                      InviteCase{"OneCoderOffered",
                                 "\"SendOneCoderToSIP\"=dword:00000001\n",
                                 [](SIPLine& l) { return CallWith(l, "100", nullptr, nullptr, 3); },
                                 {"m=audio 40000 RTP/AVP 18 101\r\n"},
                                 {"PCMU", "PCMA"}},
                      InviteCase{"RoutingNumberOfNumberPortability",
                                 "\"LRN\"=\"rn={LRN}&npdi\"\n",
                                 [](SIPLine& l) { return CallWith(l, "100", "event=lrn;rn=5551234"); },
                                 {"INVITE sip:6050;rn=5551234;npdi@"},
                                 {}},
                      InviteCase{"PortabilityDipWithoutRoutingNumber",
                                 "\"LRN\"=\"rn={LRN}&npdi\"\n",
                                 [](SIPLine& l) { return CallWith(l, "100", "event=LRN;npdi=yes"); },
                                 {"INVITE sip:6050;npdi=yes@"},
                                 {}},
                      InviteCase{"NoPortabilityWithoutTheSetting",
                                 "",
                                 [](SIPLine& l) { return CallWith(l, "100", "event=LRN;rn=5551234"); },
                                 {"INVITE sip:6050@"},
                                 {"rn="}},
                      InviteCase{"HistoryInfoListTakenOver",
                                 "",
                                 [](SIPLine& l) {
                                     const auto history = TwoHistoryInfos();
                                     return CallWith(l, "100", nullptr, nullptr, 2, &history);
                                 },
                                 {"History-Info: <sip:h1@127.0.0.1:", "History-Info: <sip:h2@127.0.0.1:"},
                                 {"192.0.2.1"}},
                      InviteCase{"PagingPhoneGetsTheTrunkCallAlert",
                                 "",
                                 [](SIPLine& l) { return CallWith(l, "100", nullptr, "model=IP2007;fw=1.2"); },
                                 {"Alert-Info: Trunk Call;line=0;group=0;cid=100"},
                                 {"Remote-Party-ID"}},
                      InviteCase{
                          "PolycomPagingNamesThePagingGroup",
                          "",
                          [](SIPLine& l) { return CallWith(l, "100", "event=Paging;group=7", "model=Polycom_IP650"); },
                          {"Alert-Info: paging", "Remote-Party-ID: \"Caller 100\" <sip:Paging%207>;"},
                          {}}),
    [](const ::testing::TestParamInfo<InviteCase>& info) { return std::string(info.param.name); });

}  // namespace
