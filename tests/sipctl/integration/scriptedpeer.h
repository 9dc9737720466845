// Scripted SIP peers for the line and dialog tests: a UDP socket on a loopback address that
// stands for a proxy or a peer, and the texts such a peer answers with.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../sipctltest.h"
#include "platform/wintypes.h"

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
inline std::string AnswerTo(const std::string& request, int status, const std::string& toTag, const std::string& extra) {
    std::string answer = "SIP/2.0 " + std::to_string(status) + (status == 200 ? " OK" : " Ringing") + "\r\n";
    for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:"})
        for (const std::string& line : HeaderLines(request, name)) answer += line + "\r\n";
    const std::string to = HeaderLine(request, "To:");
    answer += to + (to.find(";tag=") == std::string::npos && !toTag.empty() ? ";tag=" + toTag : "") + "\r\n";
    answer += extra;
    answer += "Content-Length: 0\r\n\r\n";
    return answer;
}

}  // namespace sipctltest
