// Requests cut short or garbled on the way, sent by a stranger on 127.0.0.2 to a started manager:
// a header section without its closing empty line, or a body shorter than its Content-Length, is
// refused with 400 and takes no line; the same INVITE whole is taken as a new call. A request whose
// headers stop reading part-way is refused with 400 when the headers read before the fault address
// the answer, and dropped otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "scriptedpeer.h"
#include "sipctl/sipmanager.h"

using namespace sipctltest;

namespace {

std::string Invite(uint16_t port, const std::string& callId) {
    return Crlf(
        "INVITE sip:6050@127.0.0.1 SIP/2.0\n"
        "Via: SIP/2.0/UDP 127.0.0.2:" +
        std::to_string(port) + ";branch=z9hG4bK-" + callId +
        "\n"
        "From: <sip:caller@127.0.0.2>;tag=c1\n"
        "To: <sip:6050@127.0.0.1>\n"
        "Call-ID: " +
        callId +
        "\n"
        "CSeq: 1 INVITE\n"
        "Max-Forwards: 70\n"
        "Contact: <sip:caller@127.0.0.2:" +
        std::to_string(port) +
        ">\n"
        "Content-Type: application/sdp\n"
        "Content-Length: 92\n"
        "\n"
        "v=0\n"
        "o=caller 1 1 IN IP4 127.0.0.2\n"
        "s=-\n"
        "c=IN IP4 127.0.0.2\n"
        "t=0 0\n"
        "m=audio 7000 RTP/AVP 0\n");
}

std::string StartLineOf(const std::string& text) { return text.substr(0, text.find("\r\n")); }

TEST(CutShortRequests, RefusedWith400AndTakeNoLine) {
    RegistryFile registry;
    auto manager = std::make_unique<SIPManager>(4, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
    ASSERT_EQ(0, manager->Start("127.0.0.1"));
    const uint16_t port = manager->GetSIPPort();
    Peer stranger("127.0.0.2");
    ASSERT_NE(0, stranger.Port());
    ASSERT_EQ(92u, Invite(stranger.Port(), "x").substr(Invite(stranger.Port(), "x").find("\r\n\r\n") + 4).size());

    const struct {
        const char* name;
        std::function<std::string(const std::string&)> cut;
    } cases[] = {
        // Ends after a header line: no empty line closes the header section.
        {"after-a-header", [](const std::string& t) { return t.substr(0, t.find("Contact:")); }},
        // Ends inside a header line (what is left of it still reads).
        {"inside-a-header", [](const std::string& t) { return t.substr(0, t.find("Content-Type:") + 20); }},
        // Ends after the header section's last line end, without the empty line.
        {"before-the-empty-line", [](const std::string& t) { return t.substr(0, t.find("\r\n\r\n") + 2); }},
        // The body ends before the 92 bytes its Content-Length announces (its last line lost).
        {"inside-the-body", [](const std::string& t) { return t.substr(0, t.rfind("m=audio")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string callId = std::string("cut-") + c.name;
        ASSERT_TRUE(stranger.Send(port, c.cut(Invite(stranger.Port(), callId))));
        const std::string answer = stranger.Receive();
        EXPECT_EQ("SIP/2.0 400 Bad Request", StartLineOf(answer)) << answer;
        EXPECT_NE(std::string::npos, answer.find("\r\nCall-ID: " + callId + "\r\n")) << answer;
        // Nothing else follows: no 100 Trying, no line.
        EXPECT_EQ("", stranger.Receive(300));
        EXPECT_EQ(0u, manager->GetLinesInUse());
    }
    // The same INVITE whole is a new call: Trying, and a line taken.
    ASSERT_TRUE(stranger.Send(port, Invite(stranger.Port(), "whole")));
    EXPECT_EQ("SIP/2.0 100 Trying", StartLineOf(stranger.Receive()));
    EXPECT_EQ(1u, manager->GetLinesInUse());
    EXPECT_EQ(0, manager->Stop());
}

// The INVITE above with a line that is no header (no colon, control bytes) put before the header
// that the test names.
std::string GarbledBefore(const std::string& request, const std::string& header) {
    std::string t = request;
    return t.insert(t.find("\r\n" + header) + 2, "\x01\x02 no header here \x7f\r\n");
}

TEST(GarbledRequests, RefusedWith400WhenTheirAddressingHeadersReadElseDropped) {
    RegistryFile registry;
    auto manager = std::make_unique<SIPManager>(4, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
    ASSERT_EQ(0, manager->Start("127.0.0.1"));
    const uint16_t port = manager->GetSIPPort();
    Peer stranger("127.0.0.2");
    ASSERT_NE(0, stranger.Port());
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> garble;
        bool answered;
    } cases[] = {
        // Via, From, To, Call-ID and CSeq read before the fault: the answer can be addressed.
        {"after-the-cseq", [](const std::string& t) { return GarbledBefore(t, "Max-Forwards:"); }, true},
        {"in-the-body-headers", [](const std::string& t) { return GarbledBefore(t, "Content-Length:"); }, true},
        // Only the request line and the Via read: nothing to answer with.
        {"after-the-via", [](const std::string& t) { return GarbledBefore(t, "From:"); }, false},
        {"before-the-cseq", [](const std::string& t) { return GarbledBefore(t, "CSeq:"); }, false},
        // An ACK is never answered, however it reads.
        {"ack-after-the-cseq",
         [](const std::string& t) {
             std::string ack = GarbledBefore(t, "Max-Forwards:");
             ack.replace(0, 6, "ACK");
             ack.replace(ack.find("CSeq: 1 INVITE"), 14, "CSeq: 1 ACK");
             return ack;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string callId = std::string("garbled-") + c.name;
        ASSERT_TRUE(stranger.Send(port, c.garble(Invite(stranger.Port(), callId))));
        const std::string answer = stranger.Receive(c.answered ? 3000 : 500);
        if (c.answered) {
            EXPECT_EQ("SIP/2.0 400 Bad Request", StartLineOf(answer)) << answer;
            EXPECT_NE(std::string::npos, answer.find("\r\nCall-ID: " + callId + "\r\n")) << answer;
            EXPECT_NE(std::string::npos, answer.find("\r\nCSeq: 1 INVITE\r\n")) << answer;
            EXPECT_NE(std::string::npos, answer.find(";branch=z9hG4bK-" + callId)) << answer;
            EXPECT_EQ("", stranger.Receive(300));
        } else {
            EXPECT_EQ("", answer);
        }
        EXPECT_EQ(0u, manager->GetLinesInUse());
    }
    EXPECT_EQ(0, manager->Stop());
}

}  // namespace
