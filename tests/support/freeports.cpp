#include "testsupport/freeports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

constexpr unsigned kBandSplit = 16000, kSmallRun = 16;

// The lowest port the kernel hands out for port-0 binds.
unsigned EphemeralLow() {
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 32768, high = 60999;
    if (!(f >> low >> high)) low = 32768;
    return low;
}

// Inodes of the sockets bound to port in one of the kernel's UDP tables (/proc/net/udp, udp6):
// each line after the header is "sl local_address:port rem_address:port st ... uid timeout inode".
//   The table is read in one read() where it fits: the kernel continues a later read from a line
// number, so a socket closed meanwhile by another thread shifts the lines and one is skipped.
void SocketInodesOnPort(const char* table, uint16_t port, std::set<unsigned long>* inodes) {
    std::string text;
    const int fd = open(table, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buf(size_t{4} << 20);
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<size_t>(n));
    close(fd);
    std::istringstream f(text);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && inode != 0) inodes->insert(inode);
    }
}

// Runs below the port-0 range are claimed machine-wide, with the test harness's scripts: each
// claim is a file "<first>-<count>-<pid>" in one folder, good while that process lives. Test
// processes run side by side, and a run bound only later (a start, a restart) would otherwise be
// free to another test's probe in between. No descriptor is held for a claim, since tests count
// their process's descriptors.
//   The folder lies in $TMPDIR when that names a folder this user can write in, else in /tmp. The
// scripts derive it by the same rule (peerharness.claims_folder): a folder chosen apart (Python's
// own temporary folder also reads TEMP and TMP, and passes over folders it cannot write in) would
// let the two hand out the same ports.
std::string ClaimsFolder() {
    const char* tmp = std::getenv("TMPDIR");
    struct stat st {};
    const bool usable = tmp != nullptr && *tmp != '\0' && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode) &&
                        access(tmp, W_OK | X_OK) == 0;
    return std::string(usable ? tmp : "/tmp") + "/vq-test-port-runs";
}

bool Alive(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Claims a run of count ports, the first even when even is set, within [first, last + count),
// clear of every live claim (and of avoid, runs this process found bound), and returns its
// first port; 0 when none fits. The run is drawn among all places that fit, under the claims'
// lock: drawn blindly, a run of a thousand fits nowhere once a few others lie in the band.
unsigned ClaimRun(unsigned count, bool even, unsigned first, unsigned last, std::mt19937& rng,
                  const std::vector<std::pair<unsigned, unsigned>>& avoid) {
    const std::string folder = ClaimsFolder();
    mkdir(folder.c_str(), 0777);
    const int guard = open((folder + "/.lock").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (guard >= 0) flock(guard, LOCK_EX);  // without it, the probe alone decides
    std::vector<std::pair<unsigned, unsigned>> taken(avoid);
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            unsigned low = 0, size = 0;
            int pid = 0;
            char end = 0;
            if (std::sscanf(e->d_name, "%u-%u-%d%c", &low, &size, &pid, &end) != 3) continue;
            if (!Alive(pid))
                unlink((folder + "/" + e->d_name).c_str());
            else
                taken.emplace_back(low, low + size);
        }
        closedir(d);
    }
    std::sort(taken.begin(), taken.end());
    // Every base that fits, as intervals of bases [from, to].
    std::vector<std::pair<unsigned, unsigned>> fits;
    unsigned long total = 0;
    unsigned next = first;
    auto addGap = [&](unsigned gapEnd) {  // bases next.. whose run ends by gapEnd
        unsigned from = even ? (next + 1) & ~1u : next;
        if (gapEnd < count || from + count > gapEnd) return;
        unsigned to = std::min(gapEnd - count, last);
        if (from > to) return;
        fits.emplace_back(from, to);
        total += even ? (to - from) / 2 + 1 : to - from + 1;
    };
    for (const auto& [low, high] : taken) {
        if (high <= next) continue;
        if (low > next) addGap(low);
        next = std::max(next, high);
        if (next > last) break;
    }
    if (next <= last) addGap(last + count);
    unsigned base = 0;
    if (total > 0) {
        unsigned long pick = std::uniform_int_distribution<unsigned long>(0, total - 1)(rng);
        for (const auto& [from, to] : fits) {
            const unsigned long size = even ? (to - from) / 2 + 1 : to - from + 1;
            if (pick < size) {
                // A large run goes at the start of the gap it was drawn in, which keeps the rest
                // of the gap whole for the next one.
                base = from + (count > kSmallRun ? 0 : static_cast<unsigned>(even ? pick * 2 : pick));
                break;
            }
            pick -= size;
        }
    }
    if (base != 0) {
        char name[64];
        std::snprintf(name, sizeof name, "/%u-%u-%d", base, count, static_cast<int>(getpid()));
        const int claim = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (claim >= 0) close(claim);
    }
    if (guard >= 0) close(guard);
    return base;
}

// Gives up this process's claim on [base, base + count).
void ReleaseRun(unsigned base, unsigned count) {
    char name[64];
    std::snprintf(name, sizeof name, "/%u-%u-%d", base, count, static_cast<int>(getpid()));
    unlink((ClaimsFolder() + name).c_str());
}

// Whether one of the process's descriptors is a socket among the inodes ("self" or a pid).
bool HoldsOneOf(const std::string& process, const std::set<unsigned long>& bound) {
    const std::string folder = "/proc/" + process + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return false;
    bool held = false;
    while (const dirent* e = readdir(fds)) {
        char link[64];
        const std::string path = folder + "/" + e->d_name;
        const ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(link, "socket:[%lu]", &inode) == 1 && bound.count(inode)) {
            held = true;
            break;
        }
    }
    closedir(fds);
    return held;
}

}  // namespace

namespace {

bool UdpPortHeldByProcess(const std::string& process, uint16_t port) {
    // The kernel writes its socket tables in pieces and starts each piece again from a line
    // number: while other processes open and close sockets, a line can be skipped. A socket of
    // this process that is missing is looked for again a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::set<unsigned long> bound;
        SocketInodesOnPort("/proc/net/udp", port, &bound);
        SocketInodesOnPort("/proc/net/udp6", port, &bound);
        if (HoldsOneOf(process, bound)) return true;
    }
    return false;
}

}  // namespace

bool UdpPortHeldHere(uint16_t port) { return UdpPortHeldByProcess("self", port); }

bool UdpPortHeldBy(int pid, uint16_t port) { return pid > 0 && UdpPortHeldByProcess(std::to_string(pid), port); }

bool UdpPortTakenElsewhere(uint16_t port) { return !UdpSocket(port).Ok() && !UdpPortHeldHere(port); }

bool UdpPortsTakenElsewhere(uint16_t first, unsigned count) {
    for (unsigned n = 0; n < count && first + n <= 65535; ++n)
        if (UdpPortTakenElsewhere(static_cast<uint16_t>(first + n))) return true;
    return false;
}

UdpSocket::UdpSocket(uint16_t port) {
    // Close-on-exec: a child started by the test must not hold the test's ports open.
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a = Loopback(port);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
    socklen_t len = sizeof(a);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) m_port = ntohs(a.sin_port);
}

UdpSocket::~UdpSocket() {
    if (m_fd >= 0) close(m_fd);
}

bool UdpSocket::SendTo(uint16_t port, const std::string& data) {
    sockaddr_in dest = Loopback(port);
    return sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) ==
           static_cast<ssize_t>(data.size());
}

bool UdpSocket::Receive(std::string* data, std::chrono::milliseconds bound, uint16_t* from) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
    char buf[65536];
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    const ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 0) return false;
    if (data) data->assign(buf, static_cast<size_t>(n));
    if (from) *from = ntohs(src.sin_port);
    return true;
}

uint16_t FreeUdpPort() { return FreeUdpPortRange(1); }

uint16_t FreeUdpPortRange(unsigned count, bool even) {
    if (count == 0 || count > 1000) return 0;
    const unsigned low = EphemeralLow();
    // Small runs (single ports, a few per line) and large ones (a program's RTP range) come from
    // bands of their own: single ports, each claimed for its process's life and scattered among
    // the large runs, would leave no room for a run of a thousand.
    const bool small = count <= kSmallRun;
    unsigned first = small ? 10000 : kBandSplit;
    unsigned last = small ? kBandSplit - count : (low > first + count + 100 ? low - count - 1 : 0);
    if (last <= first) {
        first = 1024;
        last = 65535 - count;
    }
    std::random_device seed;
    std::mt19937 rng(seed());
    // A run found bound (by a program that claims nothing) is left out of the next picks.
    std::vector<std::pair<unsigned, unsigned>> bound;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Claimed before it is probed: the probe binds every port of the run for a moment, and
        // must not do so on a run another process claimed and is about to bind.
        const unsigned base = ClaimRun(count, even, first, last, rng, bound);
        if (base == 0) return 0;
        std::vector<std::unique_ptr<UdpSocket>> held;
        bool free = true;
        for (unsigned i = 0; i < count && free; ++i) {
            held.push_back(std::make_unique<UdpSocket>(static_cast<uint16_t>(base + i)));
            free = held.back()->Ok();
        }
        if (free) return static_cast<uint16_t>(base);
        ReleaseRun(base, count);
        bound.emplace_back(base, base + static_cast<unsigned>(held.size()));
    }
    return 0;
}

}  // namespace testsupport
