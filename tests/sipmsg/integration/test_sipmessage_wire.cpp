// Messages built by this system, sent over loopback while tshark captures them; an independent
// dissector then reads every one: no malformed packet, no expert error, and the Content-Length
// it reads equals the body that follows the header section on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sipmsg/sipmessage.h"
#include "testsupport/tsharkcapture.h"

namespace {

// One encoded message: the label passed to encode, which names a failing case through SCOPED_TRACE
// and selects the fax check, and the exact text that is sent.
struct Built {
    std::string name;
    std::string text;
};

// Turns the hex that tshark prints for udp.payload back into bytes, two digits per byte, so "4142"
// gives "AB". The i + 1 bound drops a last unpaired digit, and a pair that is not hex makes
// std::stoi throw.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The messages of a call as the call controller fills them.
std::vector<Built> BuildMessages(WORD localPort, WORD peerPort) {
    const std::string local = std::to_string(localPort);
    const std::string peer = std::to_string(peerPort);
    std::vector<Built> out;

    // Fills the headers every message shares. The Request-URI points at the peer port, and the
    // single Via, with the given branch, and the Contact point at the local port. From tag and
    // Call-ID are the same in every message, so all of them read as one dialog. Only the CSeq
    // number, its method and the branch change from call to call.
    auto common = [&](SIPMessage& m, int cseq, int method, const char* branch) {
        SIPURL uri;
        uri.SetUser("6050");
        uri.SetHost("127.0.0.1");
        uri.SetPort(peerPort);
        m.SetRequestURI(uri);
        SIPVia via;
        via.SetHost("127.0.0.1");
        via.SetPort(localPort);
        via.SetBranch(branch);
        m.AddVia(via);
        m.GetFrom().m_strDisplayName = "Line Tester";
        m.GetFrom().SetUser("tester");
        m.GetFrom().SetHost("127.0.0.1");
        m.GetFrom().SetTag("f0a1b2");
        m.GetTo().SetUser("6050");
        m.GetTo().SetHost("127.0.0.1");
        m.GetCallID().Set("5f3c9a7e21d04b68", "127.0.0.1");
        m.GetCSeq().SetNumber(cseq);
        m.GetCSeq().SetMethod(method);
        SIPContact contact;
        contact.SetUser("tester");
        contact.SetHost("127.0.0.1");
        contact.SetPort(localPort);
        m.AddContact(contact);
        m.GetUserAgent().SetValue("Halvern SIP Gateway 15.5.0 EC");
    };
    // Encodes into a 3072-byte stack buffer through the cursor and remaining count that Encode
    // advances, and IsTruncated reports whether it ran out of room. The stored text is the buffer
    // read up to its first NUL byte.
    auto encode = [&](const char* name, SIPMessage& m) {
        char buffer[3072];
        char* cursor = buffer;
        unsigned remaining = sizeof(buffer);
        m.Encode(&cursor, &remaining);
        EXPECT_FALSE(m.IsTruncated()) << name;
        out.push_back({name, buffer});
    };

    // The offer's SDP. The 200 answer below copies it and changes only the codec list and the
    // audio port, so the two bodies differ on the wire.
    SIPSDP sdp;
    sdp.m_strOwnerAddress = "127.0.0.1";
    sdp.m_strConnectionAddress = "127.0.0.1";
    sdp.m_dwOwnerSessionID = 2890844526u;
    sdp.m_dwOwnerVersion = 1;
    sdp.m_wAudioPort = 50000;
    DWORD coders[] = {18, 0};
    sdp.SetCodecs(coders, 2, FALSE);
    sdp.m_nDirection = SIPSDP::DIR_SENDRECV;

    SIPMessage invite(FALSE, 1, 0);
    common(invite, 1, 1, "z9hG4bK-inv-1");
    invite.GetAllow().SetSend(TRUE);
    invite.GetSupported().SetValue("100rel, timer");
    invite.SetSDP(sdp);
    encode("INVITE", invite);

    SIPMessage cancel(FALSE, 4, 0);
    // CANCEL carries the INVITE's CSeq number and branch, since RFC 3261 matches a CANCEL to the
    // transaction it cancels by those values.
    common(cancel, 1, 4, "z9hG4bK-inv-1");
    encode("CANCEL", cancel);

    SIPMessage ack(FALSE, 2, 0);
    // ACK gets a branch of its own and the To tag that the answers carry.
    common(ack, 1, 2, "z9hG4bK-ack-1");
    ack.GetTo().SetTag("a77e");
    encode("ACK", ack);

    SIPMessage morvel(FALSE, 18, 0);
    common(morvel, 2, 18, "z9hG4bK-mor-2");
    morvel.GetTo().SetTag("a77e");
    // This body is 31 bytes (13 + 2 + 14 + 2, counting its two CR LF pairs), so tshark must read a
    // Content-Length of 31 for this message.
    morvel.SetTextBody("type=VALIDATE\r\ncode=N12345678\r\n");
    encode("MORVEL", morvel);

    SIPMessage bye(FALSE, 3, 0);
    common(bye, 3, 3, "z9hG4bK-bye-3");
    bye.GetTo().SetTag("a77e");
    encode("BYE", bye);

    SIPMessage reg(FALSE, 6, 0);
    // REGISTER names the registering user in both From and To. It uses CSeq 2 and a new branch,
    // following the 401 built below for CSeq 1. The Authorization URI carries the peer port, which
    // is why that port is also kept as text.
    common(reg, 2, 6, "z9hG4bK-reg-2");
    reg.GetTo().SetUser("tester");
    reg.GetExpires().SetValue(3600);
    SIPAuthorization& auth = reg.GetAuthorization();
    auth.SetUserName("tester");
    auth.SetRealm("test.example.com");
    auth.SetNonce("dcd98b7102dd2f0e8b11d0f600bfb0c093");
    auth.SetOpaque("5ccc069c403ebaf9f0171e9517f40e41");
    auth.SetURI(("sip:127.0.0.1:" + peer).c_str());
    auth.SetResponse("670fd8c2df070c60b045671b8b24ff02");
    encode("REGISTER", reg);

    // Answers, sent back the other way.
    auto answer = [&](int status, const char* branch, int cseq, int method) {
        // Answers pass TRUE and a status code where requests pass FALSE and zero. They reuse
        // common, so their Via, From, Call-ID and CSeq echo the request being answered, and each
        // adds the To tag that the ACK, BYE and text-body request also use.
        SIPMessage a(TRUE, 0, status);
        common(a, cseq, method, branch);
        a.GetTo().SetTag("a77e");
        a.GetServer().SetValue("Morvel Test Server");
        return a;
    };
    SIPMessage ok = answer(200, "z9hG4bK-inv-1", 1, 1);
    SIPSDP answerSDP = sdp;
    DWORD g729 = 18;
    // The answer keeps a single codec from the offer and moves the audio port to 40000.
    answerSDP.SetCodecs(&g729, 1, FALSE);
    answerSDP.m_wAudioPort = 40000;
    ok.SetSDP(answerSDP);
    encode("200", ok);

    SIPMessage challenge = answer(401, "z9hG4bK-reg-1", 1, 6);
    challenge.GetWWWAuthenticate().m_strRealm = "test.example.com";
    challenge.GetWWWAuthenticate().SetNonce("dcd98b7102dd2f0e8b11d0f600bfb0c093");
    challenge.GetWWWAuthenticate().m_strOpaque = "5ccc069c403ebaf9f0171e9517f40e41";
    encode("401", challenge);

    SIPMessage terminated = answer(487, "z9hG4bK-inv-1", 1, 1);
    encode("487", terminated);

    // A call to a fax number with a ':' in it: the number is the whole user of the To URI.
    SIPMessage toFax(FALSE, 3, 0);
    common(toFax, 3, 3, "z9hG4bK-bye-3");
    eString faxTo("\"Fax\" <fax:12:34>");
    EXPECT_EQ(0, toFax.GetTo().Parse(faxTo));
    toFax.GetTo().SetHost("127.0.0.1");
    encode("to-fax-number", toFax);
    (void)local;
    return out;
}

}  // namespace

TEST(SIPMessageWire, TsharkReadsEveryBuiltMessage) {
    using namespace testsupport;
    TempDir dir("sipwire");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    // Both sockets are opened before the messages are built, so their real ports go into the
    // Request-URIs, Vias and Contacts.
    UdpSocket sender, receiver;
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    const WORD from = sender.Port();
    const WORD to = receiver.Port();
    const std::vector<Built> messages = BuildMessages(from, to);

    TsharkCapture capture(dir);
    // The filter keeps only datagrams sent to the receiver's port, so each captured row is one
    // sent message. A machine without tshark skips the test, and any other start failure fails it.
    if (!capture.Start("udp dst port " + std::to_string(to))) {
        if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
        FAIL() << capture.Error();
    }
    // Each message is received before the next one is sent, which keeps the capture in send order;
    // the row index below relies on that order. Equal sizes show that the datagram arrived whole.
    for (const Built& m : messages) {
        ASSERT_TRUE(sender.SendTo(to, m.text));
        std::string got;
        ASSERT_TRUE(receiver.Receive(&got, Millis(10000)));
        ASSERT_EQ(got.size(), m.text.size());
    }
    // The capture is stopped before any field or verbose read of it.
    ASSERT_TRUE(capture.Stop()) << capture.Error();

    // The receiver port is not the usual SIP port, so this decode-as option makes tshark hand that
    // port's UDP payloads to its SIP dissector.
    const std::vector<std::string> decodeAs = {"-d", "udp.port==" + std::to_string(to) + ",sip"};
    // The columns come back in this order: payload hex, Content-Length, expert severity, malformed
    // flag, then the To user, host and port.
    const auto rows = capture.Fields({"udp.payload", "sip.Content-Length", "_ws.expert.severity", "_ws.malformed",
                                      "sip.to.user", "sip.to.host", "sip.to.port"},
                                     decodeAs);
    const std::string verbose = capture.Verbose(decodeAs);

    ASSERT_NE(verbose, "") << "nothing read back from the capture: " << capture.Error();
    // The verbose dump covers every packet, so one search finds a malformed or error-level packet
    // anywhere in the capture.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;

    ASSERT_EQ(rows.size(), messages.size()) << capture.Error();
    for (size_t index = 0; index < rows.size(); ++index) {
        const std::vector<std::string>& cols = rows[index];
        SCOPED_TRACE(messages[index].name);
        const std::string payload = Unhex(cols[0]);
        EXPECT_EQ(payload, messages[index].text);
        // The header section ends at the first blank line, and the body is what follows its four
        // bytes. The 31-byte text body must therefore give 31, and a message without a body must
        // give 0, which still has to be printed.
        const size_t blank = payload.find("\r\n\r\n");
        ASSERT_NE(blank, std::string::npos);
        ASSERT_FALSE(cols[1].empty()) << "tshark found no Content-Length";
        EXPECT_EQ(std::stoul(cols[1]), payload.size() - blank - 4);
        EXPECT_TRUE(cols[2].empty()) << "expert info severity " << cols[2];
        EXPECT_TRUE(cols[3].empty()) << "malformed";
        if (messages[index].name == "to-fax-number") {
            EXPECT_EQ("12%3A34", cols[4]);
            EXPECT_EQ("127.0.0.1", cols[5]);
            EXPECT_EQ("5060", cols[6]);
        }
    }

    // The dissector saw the bodies as what they are.
    EXPECT_NE(verbose.find("Session Description Protocol"), std::string::npos);
    // Each string here comes from a different message: the text body, the custom method line and
    // the 487 status line.
    EXPECT_NE(verbose.find("type=VALIDATE"), std::string::npos);
    EXPECT_NE(verbose.find("Method: MORVEL"), std::string::npos);
    EXPECT_NE(verbose.find("Status-Code: 487"), std::string::npos);
}
