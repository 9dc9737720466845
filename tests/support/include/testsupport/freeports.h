// Ports for tests. Tests never use fixed ports: other tests run at the same time on this
// machine. A socket the test itself uses binds port 0 and reads the port back (UdpSocket);
// a port handed to a child process is found free by probing, outside the kernel's ephemeral
// range so that port-0 binds elsewhere do not take it between the probe and the child's bind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// A UDP socket bound on 127.0.0.1 (port 0 unless a port is given).
class UdpSocket {
public:
    explicit UdpSocket(uint16_t port = 0);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool Ok() const { return m_fd >= 0 && m_port != 0; }
    int Fd() const { return m_fd; }
    uint16_t Port() const { return m_port; }

    // Sends one datagram to 127.0.0.1:port; true when sent whole.
    bool SendTo(uint16_t port, const std::string& data);
    // One datagram, waiting up to bound; false on time-out. from (when given) gets the
    // sender's port.
    bool Receive(std::string* data, std::chrono::milliseconds bound, uint16_t* from = nullptr);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A free UDP port on 127.0.0.1 for a port that is bound only later, by the code under test or a
// child: FreeUdpPortRange(1), claimed against every other test process. A port found by binding
// port 0 and letting it go lies in the ephemeral range, where any port-0 bind (another test's,
// another peer's) may take it before it is bound again.
uint16_t FreeUdpPort();

// The first of count consecutive UDP ports on 127.0.0.1 that were all free when probed, the
// first one even when even is set (an RTP/RTCP pair). Drawn below the ephemeral range among
// the places no other test process on the machine (the harness's scripts too) has claimed,
// claimed for as long as this one lives, then probed; 0 when none found.
uint16_t FreeUdpPortRange(unsigned count, bool even = false);

// A SIP port for the code under test, claimed with the ports after it that the SIP stack binds
// for its keep-alives towards each of proxies proxies (port + 1 + n).
inline uint16_t FreeSipPort(unsigned proxies = 1) { return FreeUdpPortRange(1 + proxies); }

// Whether this process holds a UDP socket bound to port (any address, IPv4 or IPv6), read from
// the kernel's socket tables and this process's descriptors. A test asks this rather than
// trying to bind the port: a probed port can be taken by another test at any moment, while
// what this process holds is the code under test's alone.
bool UdpPortHeldHere(uint16_t port);
// The same for the process pid (a child of the test).
bool UdpPortHeldBy(int pid, uint16_t port);

// Whether another process holds port on 127.0.0.1 (it cannot be bound, and not because of this
// process): what alone excuses a start again on ports this process just let go.
bool UdpPortTakenElsewhere(uint16_t port);
// The same for any of count ports from first on.
bool UdpPortsTakenElsewhere(uint16_t first, unsigned count);

}  // namespace testsupport
