// Messages built by this system, sent over loopback while tshark captures them; an independent
// dissector then reads every one: no malformed packet, no expert error, and the Content-Length
// it reads equals the body that follows the header section on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sipmsg/sipmessage.h"

namespace {

struct Built {
    std::string name;
    std::string text;
};

class Socket {
public:
    Socket() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    WORD Bind() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 0;
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    int fd;
};

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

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
    auto encode = [&](const char* name, SIPMessage& m) {
        char buffer[3072];
        char* cursor = buffer;
        unsigned remaining = sizeof(buffer);
        m.Encode(&cursor, &remaining);
        EXPECT_FALSE(m.IsTruncated()) << name;
        out.push_back({name, buffer});
    };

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
    common(cancel, 1, 4, "z9hG4bK-inv-1");
    encode("CANCEL", cancel);

    SIPMessage ack(FALSE, 2, 0);
    common(ack, 1, 2, "z9hG4bK-ack-1");
    ack.GetTo().SetTag("a77e");
    encode("ACK", ack);

    SIPMessage morvel(FALSE, 18, 0);
    common(morvel, 2, 18, "z9hG4bK-mor-2");
    morvel.GetTo().SetTag("a77e");
    morvel.SetTextBody("type=VALIDATE\r\ncode=N12345678\r\n");
    encode("MORVEL", morvel);

    SIPMessage bye(FALSE, 3, 0);
    common(bye, 3, 3, "z9hG4bK-bye-3");
    bye.GetTo().SetTag("a77e");
    encode("BYE", bye);

    SIPMessage reg(FALSE, 6, 0);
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
        SIPMessage a(TRUE, 0, status);
        common(a, cseq, method, branch);
        a.GetTo().SetTag("a77e");
        a.GetServer().SetValue("Morvel Test Server");
        return a;
    };
    SIPMessage ok = answer(200, "z9hG4bK-inv-1", 1, 1);
    SIPSDP answerSDP = sdp;
    DWORD g729 = 18;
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
    (void)local;
    return out;
}

}  // namespace

TEST(SIPMessageWire, TsharkReadsEveryBuiltMessage) {
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";

    Socket sender, receiver;
    const WORD from = sender.Bind();
    const WORD to = receiver.Bind();
    ASSERT_NE(from, 0);
    ASSERT_NE(to, 0);
    const std::vector<Built> messages = BuildMessages(from, to);

    char dir[] = "/tmp/sipwireXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string capture = std::string(dir) + "/capture.pcapng";
    const std::string log = std::string(dir) + "/tshark.err";

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FILE* err = freopen(log.c_str(), "w", stderr);
        (void)err;
        FILE* nul = freopen("/dev/null", "w", stdout);
        (void)nul;
        std::string filter = "udp port " + std::to_string(to);
        execlp("tshark", "tshark", "-i", "lo", "-f", filter.c_str(), "-w", capture.c_str(), "-q", (char*)nullptr);
        _exit(127);
    }
    bool capturing = false;
    for (int i = 0; i < 200 && !capturing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        capturing = ss.str().find("Capture started") != std::string::npos;
    }
    // The filter is attached a moment after tshark says it started.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!capturing) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "tshark cannot capture on the loopback interface here";
    }

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dest.sin_port = htons(to);
    for (const Built& m : messages) {
        ASSERT_EQ(sendto(sender.fd, m.text.data(), m.text.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)),
                  static_cast<ssize_t>(m.text.size()));
        char buf[4096];
        ASSERT_EQ(recv(receiver.fd, buf, sizeof(buf), 0), static_cast<ssize_t>(m.text.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);

    const std::string decodeAs = " -d udp.port==" + std::to_string(to) + ",sip";
    const std::string fields = RunCommand("tshark -r " + capture + decodeAs +
                                   " -T fields -E separator=/t -e udp.payload -e sip.Content-Length"
                                   " -e _ws.expert.severity -e _ws.malformed 2>/dev/null");
    const std::string verbose = RunCommand("tshark -r " + capture + decodeAs + " -V 2>/dev/null");

    EXPECT_NE(verbose, "") << "nothing captured in " << capture;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;

    std::istringstream rows(fields);
    std::string row;
    size_t index = 0;
    while (std::getline(rows, row)) {
        ASSERT_LT(index, messages.size()) << row;
        SCOPED_TRACE(messages[index].name);
        std::vector<std::string> cols;
        std::stringstream rs(row);
        std::string col;
        while (std::getline(rs, col, '\t')) cols.push_back(col);
        cols.resize(4);
        const std::string payload = Unhex(cols[0]);
        EXPECT_EQ(payload, messages[index].text);
        const size_t blank = payload.find("\r\n\r\n");
        ASSERT_NE(blank, std::string::npos);
        ASSERT_FALSE(cols[1].empty()) << "tshark found no Content-Length";
        EXPECT_EQ(std::stoul(cols[1]), payload.size() - blank - 4);
        EXPECT_TRUE(cols[2].empty()) << "expert info severity " << cols[2];
        EXPECT_TRUE(cols[3].empty()) << "malformed";
        ++index;
    }
    EXPECT_EQ(index, messages.size());

    // The dissector saw the bodies as what they are.
    EXPECT_NE(verbose.find("Session Description Protocol"), std::string::npos);
    EXPECT_NE(verbose.find("type=VALIDATE"), std::string::npos);
    EXPECT_NE(verbose.find("Method: MORVEL"), std::string::npos);
    EXPECT_NE(verbose.find("Status-Code: 487"), std::string::npos);

    if (HasFailure()) return;  // keep the capture for a look
    std::remove(capture.c_str());
    std::remove(log.c_str());
    rmdir(dir);
}
