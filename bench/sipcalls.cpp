// 250 test calls against one UAS on loopback, each placed, held for one MORVEL exchange and
// cleared (INVITE, 100, 180, 200, ACK, MORVEL, 200, BYE, 200), by the line tester's SIP call
// controller and by sipp itself as UAC (tests/sipctl/scenarios/morvel_uac.xml), against the same
// UAS.
//
// The UAS is a stateless responder of this program's own (Responder below), in a child process
// on a core of its own, answering as tests/sipctl/scenarios/morvel_loop_uas.xml does. It is not
// a sipp UAS because a sipp UAS costs about as much CPU per call as sipp's UAC: it was busy for
// the whole of every run, so it set the call rate for both callers and the benchmark measured
// the UAS instead of the callers. The responder spends a third of that or less per call, so the
// callers set the rate. Its CPU per call is printed for each caller's runs.
//
// The line tester's calls are driven as the tester drives them: all placed at once, and each
// call's next step taken in the event handler as soon as its event comes (the MORVEL request on
// SIP_EV_CONNECTED, the BYE on SIP_EV_MORVEL_RESPONSE). A run lasts from the first INVITE to the
// last SIP_EV_CLEARED; its CPU time is the process's (RUSAGE_SELF: every SIP thread, the waiting
// main thread next to nothing). sipp's calls are as many, placed at once too (-l and -m the same,
// no rate limit); a run is its process from spawn to exit, its CPU time the child's rusage.
//
// Matched work:
// - Both callers send the same messages: sipp's scenario carries the line tester's headers and
//   SDP, and its branch, tag and Call-ID are padded to the line tester's lengths, so that every
//   request and every answer the UAS echoes back is within a few bytes on either side: the
//   answers echo the requests' headers, and both callers parse them.
// - sipp's start-up and exit (reading the scenario, opening its socket, the process itself) are
//   taken out by subtraction: every pair also runs 1 call on each side the same way, and a
//   side's figures in a pair are its 250-call run less the median of its 1-call runs over all
//   the pairs, i.e. the cost of 249 calls (the median, because a single start-up varies on a
//   busy machine by as much as 249 of sipp's calls cost). The line tester is measured the same
//   way so that both sides lose the same single call's round trips; it has no start-up to lose
//   (its controller is started once, before everything).
// - The UAS runs on a core of its own; the benchmark process, and with it both
//   callers (sipp's UAC inherits the process's CPU set), on two other cores. The UAS's CPU counts
//   for neither side.
// - The runs are interleaved: every pair runs ours and sipp's 250-call runs, then ours and
//   sipp's 1-call runs, the side that goes first alternating from pair to pair, so that a
//   change in the machine's load falls on both; one warm-up pair before them is discarded.
//
// Per pair and as min/median/max over the pairs it prints peer / ours: sipp's time for its 249
// calls over ours (above 1: our call rate is higher) and sipp's CPU time over ours (above 1: we
// spend less CPU per call). A pair whose net time or CPU is not positive on a side is no
// measurement: it is printed as left out with its figures, counted apart and kept out of
// min/median/max (see NetOf). Wall time on a shared machine is noisy; the CPU figures are the
// steadier ones. The number of pairs is 15, or 3 when --benchmark_min_time is 0 (the short run
// of the test script); --pairs=N sets it.
//
// sipp runs as a child process of its own process group with a time limit, killed past it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"

extern char** environ;

namespace {

constexpr int kCalls = 250;
const std::string kScenarios = std::string(VQ_SOURCE_DIR) + "/tests/sipctl/scenarios/";

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// A UDP port on 127.0.0.1 that was free when probed.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) close(fd);
    if (!bound) {
        std::perror("free port");
        std::abort();
    }
    return ntohs(a.sin_port);
}

// sipp as a child in a process group of its own, its output in a log file; every wait bounded.
class Sipp {
public:
    ~Sipp() { Kill(); }
    bool Start(std::vector<std::string> args, const std::string& log) {
        std::vector<char*> argv;
        args.insert(args.begin(), "sipp");
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawnp(&m_pid, argv[0], &files, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }
    // Waits up to bound for the end; true when sipp ended by itself with exit code 0.
    bool Wait(std::chrono::milliseconds bound, rusage* usage) {
        const auto deadline = Clock::now() + bound;
        // Asleep until sipp exits (a pidfd becomes readable then), so that the wait takes no
        // CPU from the cores sipp runs on; a 1 ms poll where pidfds are not available.
        const int pidfd = m_pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)) : -1;
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = wait4(m_pid, &status, WNOHANG, usage);
            if (r == m_pid) {
                m_pid = -1;
                if (pidfd >= 0) close(pidfd);
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            const auto now = Clock::now();
            if (now > deadline) break;
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                poll(&p, 1, static_cast<int>(left) + 1);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (pidfd >= 0) close(pidfd);
        Kill();
        return false;
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// The UAS: a stateless responder in a child process of its own, pinned to a core of its own.
// Each request is answered from its own headers alone, so a retransmitted request gets the same
// answers again (the To tag is derived from the Call-ID) and nothing is kept between datagrams.
// The answers are the ones morvel_loop_uas.xml gives (the same headers in the same order):
// INVITE gets 100, 180 and 200 with an SDP answer; MORVEL a 200 with a text/plain body; BYE a
// 200; ACK nothing; any other request 501. What arrives in a batch is answered with one
// sendmmsg.
class Responder {
public:
    ~Responder() { Kill(); }
    // Binds 127.0.0.1:0 here, so that the port takes datagrams before the child runs; the child
    // serves until killed, until this process dies, or for limit at most.
    bool Start(int cpu, std::chrono::seconds limit) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const int buffer = 4 << 20;
        const timeval wake{0, 500000};
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) != 0) {
            close(fd);
            return false;
        }
        m_port = ntohs(a.sin_port);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            if (cpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            Serve(fd, Clock::now() + limit);
            _exit(0);
        }
        close(fd);
        return m_pid > 0;
    }
    uint16_t Port() const { return m_port; }
    // CPU time the responder has run so far, in ns (the scheduler's count); -1 when unknown.
    long long CpuNs() const {
        if (m_pid <= 0) return -1;
        FILE* f = std::fopen(("/proc/" + std::to_string(m_pid) + "/schedstat").c_str(), "r");
        if (!f) return -1;
        long long ns = -1;
        if (std::fscanf(f, "%lld", &ns) != 1) ns = -1;
        std::fclose(f);
        return ns;
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    static constexpr int kBatch = 64;
    static constexpr size_t kDatagram = 65536;
    static constexpr size_t kAnswer = 2048;  // an answer is its request's headers and a few more

    // The headers an answer echoes, as the request's lines (name, colon and value, no CRLF).
    struct Request {
        std::string_view method, via, from, to, callId, cseq;
    };

    static bool NameIs(std::string_view line, size_t colon, std::string_view full, char compact) {
        size_t end = colon;
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        const std::string_view name = line.substr(0, end);
        if (name.size() == 1) return (name[0] | 0x20) == compact;
        return name.size() == full.size() && strncasecmp(name.data(), full.data(), full.size()) == 0;
    }

    // false for a response or a request without the headers an answer needs.
    static bool Parse(std::string_view text, Request& r) {
        const size_t space = text.find(' ');
        if (space == std::string_view::npos || text.substr(0, 4) == "SIP/") return false;
        r.method = text.substr(0, space);
        size_t at = text.find("\r\n");
        while (at != std::string_view::npos) {
            at += 2;
            const size_t end = text.find("\r\n", at);
            if (end == std::string_view::npos || end == at) break;  // the empty line: headers done
            const std::string_view line = text.substr(at, end - at);
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                if (NameIs(line, colon, "Via", 'v')) {
                    if (r.via.empty()) r.via = line;  // one Via: the benchmark's requests come direct
                } else if (NameIs(line, colon, "From", 'f')) {
                    r.from = line;
                } else if (NameIs(line, colon, "To", 't')) {
                    r.to = line;
                } else if (NameIs(line, colon, "Call-ID", 'i')) {
                    r.callId = line;
                } else if (NameIs(line, colon, "CSeq", '\0')) {
                    r.cseq = line;
                }
            }
            at = end;
        }
        return !r.via.empty() && !r.from.empty() && !r.to.empty() && !r.callId.empty() && !r.cseq.empty();
    }

    // One answer into out (kAnswer bytes); its length, 0 when it does not fit.
    static size_t Answer(char* out, const Request& r, const char* status, const char* toTag, const char* contact,
                         const char* type, std::string_view body) {
        const int n =
            std::snprintf(out, kAnswer, "SIP/2.0 %s\r\n%.*s\r\n%.*s\r\n%.*s%s\r\n%.*s\r\n%.*s\r\n%s%s%s%s", status,
                          static_cast<int>(r.via.size()), r.via.data(), static_cast<int>(r.from.size()), r.from.data(),
                          static_cast<int>(r.to.size()), r.to.data(), toTag, static_cast<int>(r.callId.size()),
                          r.callId.data(), static_cast<int>(r.cseq.size()), r.cseq.data(), contact,
                          type ? "Content-Type: " : "", type ? type : "", type ? "\r\n" : "");
        if (n < 0 || static_cast<size_t>(n) >= kAnswer) return 0;
        const int m = std::snprintf(out + n, kAnswer - n, "Content-Length: %zu\r\n\r\n", body.size());
        if (m < 0 || static_cast<size_t>(n + m) + body.size() >= kAnswer) return 0;
        if (!body.empty()) std::memcpy(out + n + m, body.data(), body.size());
        return static_cast<size_t>(n + m) + body.size();
    }

    static void Serve(int fd, Clock::time_point deadline) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        char contact[64];
        std::snprintf(contact, sizeof contact, "Contact: <sip:6050@127.0.0.1:%u>\r\n", ntohs(local.sin_port));
        static constexpr std::string_view kSdp =
            "v=0\r\no=tester 53655765 2353687637 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio 6000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n";
        static constexpr std::string_view kMorvel = "type=QOS\r\njitter=3\r\n";
        const unsigned pid = static_cast<unsigned>(getpid());

        std::vector<char> in(kBatch * kDatagram);
        std::vector<char> out(3 * kBatch * kAnswer);
        std::vector<sockaddr_in> from(kBatch);
        std::vector<iovec> inVec(kBatch), outVec(3 * kBatch);
        std::vector<mmsghdr> inMsg(kBatch), outMsg(3 * kBatch);
        while (Clock::now() < deadline) {
            for (int i = 0; i < kBatch; ++i) {
                inVec[i] = {in.data() + i * kDatagram, kDatagram - 1};
                inMsg[i] = {};
                inMsg[i].msg_hdr.msg_name = &from[i];
                inMsg[i].msg_hdr.msg_namelen = sizeof from[i];
                inMsg[i].msg_hdr.msg_iov = &inVec[i];
                inMsg[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = recvmmsg(fd, inMsg.data(), kBatch, MSG_WAITFORONE, nullptr);
            if (got <= 0) continue;  // the receive timeout: look at the deadline again
            int answers = 0;
            for (int i = 0; i < got; ++i) {
                Request r;
                if (!Parse({in.data() + i * kDatagram, inMsg[i].msg_len}, r)) continue;
                const auto add = [&](const char* status, const char* toTag, const char* withContact, const char* type,
                                     std::string_view body) {
                    char* text = out.data() + answers * kAnswer;
                    const size_t n = Answer(text, r, status, toTag, withContact, type, body);
                    if (n == 0) return;
                    outVec[answers] = {text, n};
                    outMsg[answers] = {};
                    outMsg[answers].msg_hdr.msg_name = &from[i];
                    outMsg[answers].msg_hdr.msg_namelen = sizeof from[i];
                    outMsg[answers].msg_hdr.msg_iov = &outVec[answers];
                    outMsg[answers].msg_hdr.msg_iovlen = 1;
                    ++answers;
                };
                if (r.method == "INVITE") {
                    // The same tag for every answer to one call, retransmissions too.
                    const uint32_t call = static_cast<uint32_t>(std::hash<std::string_view>{}(r.callId));
                    char tag[48];
                    std::snprintf(tag, sizeof tag, ";tag=%uuas%u", pid, call % 100000);
                    add("100 Trying", "", "", nullptr, {});
                    add("180 Ringing", tag, contact, nullptr, {});
                    add("200 OK", tag, contact, "application/sdp", kSdp);
                } else if (r.method == "MORVEL") {
                    add("200 OK", "", "", "text/plain", kMorvel);
                } else if (r.method == "BYE") {
                    add("200 OK", "", "", nullptr, {});
                } else if (r.method != "ACK") {
                    add("501 Not Implemented", "", "", nullptr, {});
                }
            }
            for (int sent = 0; sent < answers;) {
                const int n = sendmmsg(fd, outMsg.data() + sent, answers - sent, 0);
                if (n <= 0) break;  // an answer lost is a request retransmitted
                sent += n;
            }
        }
    }

    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// One run's figures.
struct Run {
    double wall = 0;  // s
    double cpu = 0;   // s
    double uas = 0;   // s of the UAS's CPU while it served the run
};

struct Setup {
    std::string dir;
    uint16_t uasPort = 0;
    uint16_t uacPort = 0;
    Responder uas;
    std::unique_ptr<SIPManager> manager;
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<int> calls{0};  // of the run going on
    std::atomic<int> cleared{0};
    std::atomic<int> failed{0};
    std::string error;
};
Setup* g_setup = nullptr;

// Each call's next step, taken on the thread that raised its event (under the line's lock).
int OnEvent(int event, WORD line, WORD, const char*, void*) {
    SIPLine& l = *g_setup->manager->GetLine(line);
    switch (event) {
    case SIP_EV_CONNECTED:
        if (l.SendMorvel("type=QOS\r\nline=x\r\n", 0) != 0) ++g_setup->failed;
        break;
    case SIP_EV_MORVEL_RESPONSE: l.ClearCall(16, 0, 603); break;
    case SIP_EV_CLEARED:
        if (l.GetClearingStatus(0) != 200) {
            std::fprintf(stderr, "line %d cleared with %d\n", line, l.GetClearingStatus(0));
            ++g_setup->failed;
        }
        if (++g_setup->cleared == g_setup->calls.load()) {
            std::lock_guard<std::mutex> lock(g_setup->mutex);
            g_setup->done.notify_all();
        }
        break;
    default: break;
    }
    return 0;
}

// The line tester places calls on lines 0..calls-1 at once; false (with s.error) when a call
// failed a step, cleared with another status or did not clear within a minute.
bool RunOurs(Setup& s, int calls, Run& run) {
    SIPManager& m = *s.manager;
    const DWORD coders[] = {18, 0};
    s.calls = calls;
    s.cleared = 0;
    s.failed = 0;
    const double cpu0 = ProcessCpuSeconds();
    const long long uas0 = s.uas.CpuNs();
    const auto t0 = Clock::now();
    for (int n = 0; n < calls; ++n) {
        SIPLine& line = *m.GetLine(static_cast<WORD>(n));
        const RTPInfo media("127.0.0.1", static_cast<WORD>(40000 + 2 * n), coders, 2);
        CCriticalSectionLock lock(line.GetLock());
        if (line.MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE) != 0)
            ++s.failed;
    }
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.done.wait_for(lock, std::chrono::seconds(60), [&] { return s.cleared.load() == calls; });
    }
    run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpu = ProcessCpuSeconds() - cpu0;
    run.uas = static_cast<double>(s.uas.CpuNs() - uas0) / 1e9;
    const bool ok = s.cleared.load() == calls && s.failed.load() == 0;
    if (!ok) {
        char text[160];
        std::snprintf(text, sizeof text, "%d of %d calls cleared, %d failed a step or cleared with another status",
                      s.cleared.load(), calls, s.failed.load());
        s.error = text;
    }
    for (int n = 0; n < calls; ++n) {
        SIPLine& line = *m.GetLine(static_cast<WORD>(n));
        CCriticalSectionLock lock(line.GetLock());
        line.Release();
    }
    return ok;
}

// sipp places the calls as UAC, all at once; its whole process is the run.
bool RunSipp(Setup& s, int calls, Run& run) {
    Sipp uac;
    rusage usage{};
    const long long uas0 = s.uas.CpuNs();
    const auto t0 = Clock::now();
    // clang-format off
    const bool started =
        uac.Start({"-sf", kScenarios + "morvel_uac.xml", "-i", "127.0.0.1", "-p", std::to_string(s.uacPort), "-m",
                   std::to_string(calls), "-l", std::to_string(calls), "-r", "100000", "-rp", "1000",
                   "-buff_size", "4194304", "-timeout", "60s", "-timeout_error", "-nostdin", "-cid_str",
                   "L0-C%u-%p-df8a453a1ade@%s", "127.0.0.1:" + std::to_string(s.uasPort)},
                  s.dir + "/uac.log");
    // clang-format on
    const bool ok = started && uac.Wait(std::chrono::seconds(90), &usage);
    run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.uas = static_cast<double>(s.uas.CpuNs() - uas0) / 1e9;
    if (!ok) s.error = "sipp's UAC run failed, see " + s.dir + "/uac.log";
    return ok;
}

// One pair: both sides' 250-call runs, then both sides' 1-call runs, sipp first when sippFirst.
struct Pair {
    Run ours, sipp;    // the 250-call runs
    Run ours1, sipp1;  // the 1-call runs
};
bool RunPair(Setup& s, bool sippFirst, Pair& pair) {
    for (const int calls : {kCalls, 1}) {
        Run& ours = calls == 1 ? pair.ours1 : pair.ours;
        Run& sipp = calls == 1 ? pair.sipp1 : pair.sipp;
        const bool ok = sippFirst ? RunSipp(s, calls, sipp) && RunOurs(s, calls, ours)
                                  : RunOurs(s, calls, ours) && RunSipp(s, calls, sipp);
        if (!ok) return false;
    }
    return true;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

// 249 calls' worth of each pair: its 250-call runs less the median of every pair's 1-call
// runs. A 1-call run of sipp is mostly its start-up, which varies from run to run as much as
// its 249 calls cost on a busy machine; the median of all of them is the steadier estimate of
// that fixed cost than the one run beside it.
//
// On a busy enough machine that estimate can reach a 250-call run's own figure: a pair whose
// net time or CPU is not positive on either side measured nothing (its rate and ratios would be
// negative or infinite). It is left out, with the reason, and never enters min/median/max.
struct Net {
    Run ours, sipp;
    std::string leftOut;  // why the pair is no measurement; empty when it is one
};
std::vector<Net> NetOf(const std::vector<Pair>& pairs) {
    std::vector<double> oursWall, oursCpu, sippWall, sippCpu;
    for (const Pair& p : pairs) {
        oursWall.push_back(p.ours1.wall);
        oursCpu.push_back(p.ours1.cpu);
        sippWall.push_back(p.sipp1.wall);
        sippCpu.push_back(p.sipp1.cpu);
    }
    const Run ours1{SpreadOf(oursWall).median, SpreadOf(oursCpu).median};
    const Run sipp1{SpreadOf(sippWall).median, SpreadOf(sippCpu).median};
    std::vector<Net> net;
    for (const Pair& p : pairs) {
        Net n{
            {p.ours.wall - ours1.wall, p.ours.cpu - ours1.cpu}, {p.sipp.wall - sipp1.wall, p.sipp.cpu - sipp1.cpu}, ""};
        const struct {
            const char* what;
            double value;
        } figures[] = {{"our time", n.ours.wall},
                       {"our CPU", n.ours.cpu},
                       {"sipp's time", n.sipp.wall},
                       {"sipp's CPU", n.sipp.cpu}};
        for (const auto& f : figures) {
            if (f.value > 0) continue;
            char text[96];
            std::snprintf(text, sizeof text, "%s%s %.6f s", n.leftOut.empty() ? "" : ", ", f.what, f.value);
            n.leftOut += text;
        }
        net.push_back(n);
    }
    return net;
}

// The pairs NetOf kept (a measurement each), and a line on those it left out: how many of how
// many and why ("" when none was).
std::vector<Net> Kept(const std::vector<Net>& net, std::string* leftOutLine) {
    std::vector<Net> kept;
    for (const Net& n : net)
        if (n.leftOut.empty()) kept.push_back(n);
    leftOutLine->clear();
    if (kept.size() < net.size())
        *leftOutLine = std::to_string(net.size() - kept.size()) + " of " + std::to_string(net.size()) +
                       " pairs left out: their 249 calls' net time or CPU (the 250-call run less the median 1-call "
                       "run) is not positive, so they measured nothing";
    return kept;
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

std::vector<Pair> g_pairs;

void BM_MatchedCallPairs(benchmark::State& state, int pairs) {
    Setup& s = *g_setup;
    Pair warmUp;
    if (!RunPair(s, false, warmUp)) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        Pair pair;
        if (!RunPair(s, g_pairs.size() % 2 == 1, pair)) {
            state.SkipWithError(s.error.c_str());
            break;
        }
        state.SetIterationTime(pair.ours.wall - pair.ours1.wall);
        g_pairs.push_back(pair);
    }
    if (static_cast<int>(g_pairs.size()) != pairs) return;
    std::string leftOut;
    const std::vector<Net> kept = Kept(NetOf(g_pairs), &leftOut);
    if (!leftOut.empty()) state.SetLabel(leftOut);
    if (kept.empty()) return;
    const double n = kCalls - 1;
    std::vector<double> oursRate, sippRate, oursCpu, sippCpu, rateRatio, cpuRatio;
    for (const Net& p : kept) {
        oursRate.push_back(n / p.ours.wall);
        sippRate.push_back(n / p.sipp.wall);
        oursCpu.push_back(1e6 * p.ours.cpu / n);
        sippCpu.push_back(1e6 * p.sipp.cpu / n);
        rateRatio.push_back(p.sipp.wall / p.ours.wall);
        cpuRatio.push_back(p.sipp.cpu / p.ours.cpu);
    }
    state.counters["ours_calls_per_s"] = SpreadOf(oursRate).median;
    state.counters["sipp_calls_per_s"] = SpreadOf(sippRate).median;
    state.counters["ours_cpu_us_per_call"] = SpreadOf(oursCpu).median;
    state.counters["sipp_cpu_us_per_call"] = SpreadOf(sippCpu).median;
    state.counters["rate_sipp_over_ours"] = SpreadOf(rateRatio).median;
    state.counters["cpu_sipp_over_ours"] = SpreadOf(cpuRatio).median;
}

// The cores: the UAS on the last one this process may use, both callers on the two before it.
// Fewer than three cores: nothing is pinned (the figures then say so).
struct Cores {
    int uas = -1;
    cpu_set_t callers{};
    bool pinned = false;
};
Cores PickCores() {
    Cores c;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return c;
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
    if (cpus.size() < 3) return c;
    c.uas = cpus.back();
    CPU_ZERO(&c.callers);
    CPU_SET(cpus[cpus.size() - 2], &c.callers);
    CPU_SET(cpus[cpus.size() - 3], &c.callers);
    c.pinned = true;
    return c;
}

// The number of pairs: --pairs=N (taken out of the arguments), else 3 for a run with
// --benchmark_min_time=0 and 15 otherwise.
int PairsFromArguments(int& argc, char** argv) {
    int pairs = 0;
    bool shortRun = false;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--pairs=", 0) == 0) {
            pairs = std::atoi(a.c_str() + 8);
            continue;
        }
        if (a.rfind("--benchmark_min_time=", 0) == 0) shortRun = std::strtod(a.c_str() + 21, nullptr) == 0;
        argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return pairs > 0 ? pairs : shortRun ? 3 : 15;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = PairsFromArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    char dir[] = "/tmp/benchsipcallsXXXXXX";
    if (!mkdtemp(dir)) return 1;
    setup.dir = dir;
    setup.uacPort = FreePort();
    const Cores cores = PickCores();
    // The UAS serves every call of every run; it is killed at the end (time limit of its own: 600 s).
    if (!setup.uas.Start(cores.uas, std::chrono::seconds(600))) {
        std::perror("the UAS could not be started");
        return 1;
    }
    setup.uasPort = setup.uas.Port();
    // Pinned before the controller starts its threads, which inherit the set (as sipp's UAC does).
    if (cores.pinned && sched_setaffinity(0, sizeof cores.callers, &cores.callers) != 0) std::perror("affinity");
    const std::string proxy = "127.0.0.1:" + std::to_string(setup.uasPort);
    setup.manager = std::make_unique<SIPManager>(kCalls, 0, "", "", TRUE, FALSE, FALSE, TRUE, proxy.c_str());
    if (setup.manager->Start("127.0.0.1") != 0) {
        std::fprintf(stderr, "the SIP call controller could not start\n");
        return 1;
    }
    for (int n = 0; n < kCalls; ++n) setup.manager->GetLine(static_cast<WORD>(n))->SetEventCallback(&OnEvent, nullptr);

    const double load0 = LoadAverage();
    benchmark::RegisterBenchmark("BM_MatchedCallPairs", BM_MatchedCallPairs, pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(pairs);
    benchmark::RunSpecifiedBenchmarks();
    const double load1 = LoadAverage();

    setup.manager->Stop();
    setup.uas.Kill();
    std::printf("\n%d calls a run (INVITE, 100, 180, 200, ACK, MORVEL, 200, BYE, 200) against one stateless UAS",
                kCalls);
    if (cores.pinned)
        std::printf(" on core %d, callers on cores %d and %d\n", cores.uas, cores.uas - 2, cores.uas - 1);
    else
        std::printf(", nothing pinned (fewer than 3 cores)\n");
    std::printf(
        "each side: its %d-call run less the median of its 1-call runs (%d calls); load average %.2f before, %.2f after\n",
        kCalls, kCalls - 1, load0, load1);
    std::printf(
        "pair  ours calls/s  sipp calls/s  ours us CPU/call  sipp us CPU/call  rate sipp/ours  CPU sipp/ours"
        "  UAS us CPU/call for ours, for sipp\n");
    const double n = kCalls - 1;
    std::vector<double> rateRatio, cpuRatio;
    const std::vector<Net> net = NetOf(g_pairs);
    for (size_t i = 0; i < net.size(); ++i) {
        const Net& p = net[i];
        if (!p.leftOut.empty()) {
            std::printf("%4zu  left out, not positive: %s\n", i + 1, p.leftOut.c_str());
            continue;
        }
        rateRatio.push_back(p.sipp.wall / p.ours.wall);
        cpuRatio.push_back(p.sipp.cpu / p.ours.cpu);
        std::printf("%4zu  %12.0f  %12.0f  %16.1f  %16.1f  %14.2f  %13.2f  %14.1f  %9.1f\n", i + 1, n / p.ours.wall,
                    n / p.sipp.wall, 1e6 * p.ours.cpu / n, 1e6 * p.sipp.cpu / n, rateRatio.back(), cpuRatio.back(),
                    1e6 * g_pairs[i].ours.uas / kCalls, 1e6 * g_pairs[i].sipp.uas / kCalls);
    }
    std::string leftOut;
    const std::vector<Net> kept = Kept(net, &leftOut);
    if (!leftOut.empty()) std::printf("%s\n", leftOut.c_str());
    if (!net.empty() && kept.empty()) std::printf("every pair was left out: no figures\n");
    const Spread rate = SpreadOf(rateRatio), cpu = SpreadOf(cpuRatio);
    if (!kept.empty()) {
        std::printf("sipp time / ours (above 1: our call rate is higher): min %.2f median %.2f max %.2f\n", rate.min,
                    rate.median, rate.max);
        std::printf("sipp CPU / ours (above 1: our CPU per call is lower): min %.2f median %.2f max %.2f\n", cpu.min,
                    cpu.median, cpu.max);
    }
    benchmark::Shutdown();
    const bool complete = static_cast<int>(g_pairs.size()) == pairs;
    if (complete) std::filesystem::remove_all(setup.dir);  // kept for a look when a run failed
    return complete ? 0 : 1;
}
