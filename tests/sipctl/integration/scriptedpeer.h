// Scripted SIP peers for the line and dialog tests: a UDP socket on a loopback address that
// stands for a proxy or a peer, the texts such a peer answers with, and one call on a line
// driven step by step by the test thread (ScriptedCall).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "platform/tickcount.h"
#include "platform/wintypes.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"

namespace sipctltest {

// A UDP socket on any loopback address (127.0.0.0/8), port chosen by the system.
class Peer {
public:
    explicit Peer(const char* address = "127.0.0.1") : m_address(address) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
            m_port = ntohs(a.sin_port);
        }
    }
    ~Peer() { close(m_fd); }
    uint16_t Port() const { return m_port; }
    const std::string& Address() const { return m_address; }
    std::string HostPort() const { return m_address + ":" + std::to_string(m_port); }
    DWORD NetAddress() const {
        in_addr a{};
        inet_pton(AF_INET, m_address.c_str(), &a);
        return a.s_addr;
    }
    // Sends text to port on 127.0.0.1, whole or not at all.
    bool Send(uint16_t port, const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(text.size());
    }
    // The next datagram within bound, "" when none came.
    std::string Receive(int boundMs = 3000) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, boundMs) != 1) return "";
        char buf[4096];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

private:
    std::string m_address;
    int m_fd = -1;
    uint16_t m_port = 0;
};

inline std::string Method(const std::string& text) { return text.substr(0, text.find(' ')); }

inline std::string RequestUri(const std::string& text) {
    const std::string line = StartLine(text);
    const size_t a = line.find(' ');
    return line.substr(a + 1, line.rfind(' ') - a - 1);
}

inline std::vector<std::string> HeaderLines(const std::string& text, const std::string& name) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, name.size(), name) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return lines;
}

// An answer to the request text with the peer's To tag (unless the request's To has one) and
// extra header lines.
inline std::string AnswerTo(const std::string& request, int status, const std::string& toTag,
                            const std::string& extra) {
    std::string answer = "SIP/2.0 " + std::to_string(status) + (status == 200 ? " OK" : " Ringing") + "\r\n";
    for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:"})
        for (const std::string& line : HeaderLines(request, name)) answer += line + "\r\n";
    const std::string to = HeaderLine(request, "To:");
    answer += to + (to.find(";tag=") == std::string::npos && !toTag.empty() ? ";tag=" + toTag : "") + "\r\n";
    answer += extra;
    answer += "Content-Length: 0\r\n\r\n";
    return answer;
}

inline const std::string kContact = "Contact: <sip:peer@127.0.0.1:9>\r\n";

// One call on line 0 against a scripted proxy.
class ScriptedCall {
public:
    explicit ScriptedCall(const std::string& settings = "")
        : m_registry(settings.empty() ? "" : RegistryFile::Settings() + settings) {
        m_manager = std::make_unique<SIPManager>(4, 0, "tester", "s3cret", TRUE, FALSE, FALSE, TRUE,
                                                 m_proxy.HostPort().c_str());
        EXPECT_EQ(0, m_manager->OpenSocket("127.0.0.1"));
        m_manager->LoadTrunks();
        m_manager->SetSIPMessageTraceCallback(&ScriptedCall::Trace, this);
        Line().SetEventCallback(&ScriptedCall::Event, this);
    }
    ~ScriptedCall() {
        CCriticalSectionLock lock(Line().GetLock());
        Line().Release();
    }

    SIPLine& Line() { return *m_manager->GetLine(0); }
    SIPManager& Manager() { return *m_manager; }

    void Call() {
        const DWORD coders[] = {18, 0};
        const RTPInfo media("127.0.0.1", 40000, coders, 2);
        EXPECT_EQ(
            0, Line().MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    }
    // The last request of that method the line sent ("" when none).
    std::string Last(const std::string& method) const {
        for (auto it = m_sent.rbegin(); it != m_sent.rend(); ++it)
            if (Method(*it) == method) return *it;
        return "";
    }
    // The peer answers the last request of that method.
    void Answer(const std::string& method, int status, const std::string& extra = kContact) {
        Deliver(AnswerTo(Last(method), status, "peer", extra));
    }
    void Connect() {
        Call();
        Answer("INVITE", 200);
    }
    // A request of the peer in the call: method, CSeq number, extra header lines, and a body
    // with its Content-Type (none when contentType is empty).
    void PeerRequest(const std::string& method, int cseq, const std::string& extra = "",
                     const std::string& contentType = "", const std::string& body = "") {
        Deliver(PeerRequestText(method, cseq, extra, contentType, body));
    }
    // The text of such a request.
    std::string PeerRequestText(const std::string& method, int cseq, const std::string& extra = "",
                                const std::string& contentType = "", const std::string& body = "") {
        const std::string invite = Last("INVITE");
        std::string from = HeaderLine(invite, "To:");
        from.replace(0, 3, "From:");
        std::string to = HeaderLine(invite, "From:");
        to.replace(0, 5, "To:");
        std::string text = method + " sip:100@" + std::string(m_manager->GetLocalIP()) + ":" +
                           std::to_string(m_manager->GetSIPPort()) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                           m_proxy.HostPort() + ";branch=z9hG4bK-peer" + std::to_string(++m_peerBranch) + "\r\n" +
                           from + ";tag=peer\r\n" + to + "\r\n" + HeaderLine(invite, "Call-ID:") +
                           "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra;
        if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }
    // The peer ends the connected call.
    void PeerBye() { PeerRequest("BYE", 7); }
    // What the line sent: count and each text in order.
    size_t SentCount() const { return m_sent.size(); }
    const std::string& Sent(size_t i) const { return m_sent[i]; }
    // Every datagram the proxy received so far (those read before included).
    const std::vector<std::string>& ProxyReceived() {
        for (std::string d; !(d = m_proxy.Receive(0)).empty();) m_proxyReceived.push_back(d);
        return m_proxyReceived;
    }
    const Peer& Proxy() const { return m_proxy; }
    // Called with every event, on the raising thread, after it is recorded.
    std::function<void(int)> m_onEvent;
    void Clear() { Line().ClearCall(16, 0, 0); }
    // Time moves on by ms, with a timer pass every 100 ms as the retransmission thread runs them.
    void Pass(DWORD ms) {
        for (DWORD t = 0; t < ms; t += 100) {
            m_clock.Advance(100);
            m_manager->ProcessTransactionTimers();
        }
    }
    void Deliver(std::string text) {
        m_manager->ProcessMessage(text.data(), static_cast<int>(text.size()), m_proxy.NetAddress(), m_proxy.Port());
    }

    // What the line sent, in order: request methods and answer statuses, a retransmission (the
    // same item again) counted once.
    std::vector<std::string> Wire() const {
        std::vector<std::string> out;
        for (const std::string& text : m_sent) {
            const std::string item = text.compare(0, 8, "SIP/2.0 ") == 0 ? text.substr(8, 3) : Method(text);
            if (out.empty() || out.back() != item) out.push_back(item);
        }
        return out;
    }
    std::vector<int> Events() const { return m_events; }

private:
    static void Trace(const char* text, int, int, int direction, void* user) {
        if (direction == 1) static_cast<ScriptedCall*>(user)->m_sent.push_back(text);
    }
    static int Event(int event, WORD, WORD, const char*, void* user) {
        auto* self = static_cast<ScriptedCall*>(user);
        self->m_events.push_back(event);
        if (self->m_onEvent) self->m_onEvent(event);
        return 0;
    }

    CTestTickClock m_clock{0xFFFFF000u};  // the tick wraps during the call
    RegistryFile m_registry;
    Peer m_proxy;
    std::unique_ptr<SIPManager> m_manager;
    std::vector<std::string> m_sent;
    std::vector<int> m_events;
    int m_peerBranch = 0;
    std::vector<std::string> m_proxyReceived;
};

}  // namespace sipctltest
