// A seeded UDP impairment relay for loopback tests: it stands between the line tester and the
// test-server peer on the media ports and does to each datagram what its rules say (loss,
// two-state Gilbert burst loss, fixed delay, uniform or normal jitter, duplication, reordering,
// and a silence of comfort noise after a loss), writing what it did to every datagram, and a summary per stream and
// reporting period, to a JSON-lines truth log. A test then compares what the tester and the peer measured with the
// truth.
//
// Each front port F+k relays to the target port T+k on 127.0.0.1 from the same socket, so both
// ends see the front port as the other's address: datagrams from the target go "down" to the
// last other address heard on that front port (the tester's), everything else goes "up" to the
// target and becomes that address. Decisions come from one seeded generator per front port and
// direction, so the same seed and the same datagrams give the same decisions whatever the
// interleaving of the streams and whichever free ports the run got.
//
// Only loopback addresses are used. It stops by itself after --time-limit seconds, on SIGTERM or
// SIGINT, and it never forwards more than --max-rate datagrams a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <queue>
#include <string>
#include <vector>

namespace {

// Relays UDP datagrams between a tester and a target through a block of consecutive loopback front
// sockets, and impairs each one by the first rule that matches its front port and direction. Run
// parses the options, binds the fronts, opens the truth log and then loops on epoll over the
// sockets and one timerfd. Receive drains a socket and works out direction and destination. Decide
// draws a fixed set of random numbers from that stream's generator, picks an action and queues
// copies in a min-heap ordered by due time. SendDue sends what is due, Arm sets the timer for the
// next entry, and Summarise feeds per-period counts that FlushPeriod writes out.
volatile sig_atomic_t g_stop = 0;
// Only sets the flag; the main loop tests it once per pass, so a stop takes effect at the latest
// after one epoll_wait timeout.
void OnSignal(int) { g_stop = 1; }

// splitmix64 seeds xoshiro256**: both fully specified, so a log can be reproduced elsewhere.
uint64_t SplitMix(uint64_t& x) {
    // The caller's state variable is advanced by a fixed increment before mixing, so repeated
    // calls on one variable give a sequence of distinct outputs.
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256** with four words of state, each filled by one SplitMix step from the seed; a Stream
// holds its own instance, so streams never share state.
class Random {
public:
    explicit Random(uint64_t seed) {
        for (auto& w : m_s) w = SplitMix(seed);
    }
    uint64_t Next() {
        // The output is taken from the second state word before the state is updated.
        const uint64_t result = Rotl(m_s[1] * 5, 7) * 9;
        const uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = Rotl(m_s[3], 45);
        return result;
    }
    // Uniform in [0, 1) with 53 bits.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Standard normal by Box-Muller; one pair of uniforms per value, so the count of draws per
    // datagram is fixed.
    double Normal() {
        // 1.0 - Uniform() lies in (0, 1], so the log never sees zero; u1 of exactly 1 gives a
        // value of 0.
        const double u1 = 1.0 - Uniform();
        const double u2 = Uniform();
        // Only the cosine half of the Box-Muller pair is used, which keeps each call at exactly
        // two uniforms.
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }

private:
    // k is 7 or 45 at its call sites, never 0, so the shift by 64 - k stays in range.
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_s[4];
};

enum Direction { kUp = 0, kDown = 1 };
// Any value other than kUp reads as "down".
const char* DirectionName(int d) { return d == kUp ? "up" : "down"; }

// One --rule's settings; the defaults match every port in both directions and change nothing, and
// gilbertR 1 with lossInBad 1 and lossInGood 0 gives the plain two-state model when only p and r
// are given.
struct Rule {
    int direction = -1;  // -1 both
    int portLow = 0, portHigh = 65535;
    double loss = 0;
    bool gilbert = false;
    double gilbertP = 0, gilbertR = 1, lossInBad = 1, lossInGood = 0;
    double delayMs = 0;
    double uniformMs = 0;  // extra delay uniform in [-u, +u]
    double normalMs = 0;   // extra delay normal with this deviation
    double dup = 0;
    double reorder = 0, reorderMs = 0;
    int silence = 0;  // RTP datagrams sent on as comfort noise after each one lost
    std::string text;
};

// The comfort noise a silence is made of (RFC 3389 3): payload type 13 with only the noise
// level, in -dBov.
constexpr unsigned char kNoiseLevel = 64;
// The 12-byte fixed RTP header plus the one-byte noise level.
constexpr size_t kComfortNoiseLength = 13;

struct Stream {  // one front port in one direction
    explicit Stream(uint64_t seed) : random(seed) {}
    Random random;
    // Starts in the good state and carries over from one datagram to the next.
    bool bad = false;  // Gilbert state
    // Datagrams seen so far in this stream; logged as "n", starting at 0.
    uint64_t count = 0;
    int silenceLeft = 0;  // RTP datagrams still to be sent on as comfort noise
};

// Counts for one stream key within its current period, reset by FlushPeriod. delayMin starts huge
// so the first sample replaces it, run is the current streak of drops, and seqFirst stays -1 until
// an RTP datagram is counted.
struct PeriodSummary {
    uint64_t packets = 0, passed = 0, dropped = 0, burstDropped = 0, duplicated = 0, reordered = 0, other = 0;
    uint64_t comfortNoise = 0;
    uint64_t run = 0, maxRun = 0;
    double delaySum = 0, delayMin = 1e300, delayMax = 0;
    uint64_t delayed = 0;
    int64_t seqFirst = -1, seqLast = -1;
};

// One copy of a datagram waiting to be sent from front socket socketIndex to dest, with its log
// line still open.
struct Pending {
    double due;  // monotonic seconds
    uint64_t order;
    int socketIndex;
    sockaddr_in dest;
    std::vector<unsigned char> data;
    std::string head;  // the truth fields known at arrival
    double arrivalReal;
    double plannedMs;
    // Orders by due time, then by order, so std::greater turns the priority queue into a min-heap
    // and equal due times leave in the order they were queued.
    bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
};

// client is the last non-target address heard on this front; latched becomes true the first time
// such an address is seen, and until then datagrams coming down have nowhere to go.
struct Front {
    int fd = -1;
    int port = 0;
    int targetPort = 0;
    bool latched = false;
    sockaddr_in client{};
};

// Reads the given clock and folds seconds and nanoseconds into one double.
double Now(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Accepts "N" or "N-M": "5000" gives 5000 to 5000 and "5000-5003" gives 5000 to 5003; trailing
// text, a reversed range, a negative start or a port above 65535 fails.
bool ParseRange(const std::string& text, int& low, int& high) {
    char* end = nullptr;
    low = static_cast<int>(strtol(text.c_str(), &end, 10));
    high = low;
    if (*end == '-') high = static_cast<int>(strtol(end + 1, &end, 10));
    return *end == 0 && low >= 0 && high >= low && high < 65536;
}

// Splits on ':' and appends each piece as a double, so "0.1:0.5" gives {0.1, 0.5}; an empty piece,
// as in "1::2", or trailing junk fails.
bool ParseNumbers(const std::string& text, std::vector<double>& out) {
    size_t start = 0;
    // The <= lets the empty piece after a final colon be looked at and rejected.
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        std::string piece = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        char* end = nullptr;
        // The value is appended before the check, so out can end with a value from a bad piece;
        // callers stop on false.
        out.push_back(strtod(piece.c_str(), &end));
        if (piece.empty() || *end != 0) return false;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return true;
}

// dir=up|down|both,ports=L-H,loss=P,gilbert=p:r[:lossbad[:lossgood]],delay=MS,uniform=MS,
// normal=MS,dup=P,reorder=P:MS,silence=N
bool ParseRule(const std::string& text, Rule& rule, std::string& error) {
    rule.text = text;
    size_t start = 0;
    // Items are comma-separated key=value pairs, and a later item overwrites an earlier one of the
    // same key; an empty item, such as the one left by a double comma, has no '=' and fails.
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() : comma + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "no '=' in " + item;
            return false;
        }
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        std::vector<double> n;
        // A probability must lie in [0, 1] inclusive.
        auto probability = [&](double p) { return p >= 0 && p <= 1; };
        if (key == "dir") {
            if (value == "up")
                rule.direction = kUp;
            else if (value == "down")
                rule.direction = kDown;
            else if (value == "both")
                rule.direction = -1;
            else {
                error = "dir is up, down or both";
                return false;
            }
            // dir and ports take values that are not numbers, so they are handled before
            // ParseNumbers.
            continue;
        }
        if (key == "ports") {
            if (!ParseRange(value, rule.portLow, rule.portHigh)) {
                error = "bad port range " + value;
                return false;
            }
            continue;
        }
        // Every other key must be all numbers; then each key checks its own count and ranges, and
        // any mismatch falls through to "bad item".
        if (!ParseNumbers(value, n)) {
            error = "bad number in " + item;
            return false;
        }
        if (key == "loss" && n.size() == 1 && probability(n[0]))
            rule.loss = n[0];
        else if (key == "gilbert" && n.size() >= 2 && n.size() <= 4 && std::all_of(n.begin(), n.end(), probability)) {
            // gilbert=p:r[:lossbad[:lossgood]], with every value a probability; values left out
            // keep the Rule defaults.
            rule.gilbert = true;
            rule.gilbertP = n[0];
            rule.gilbertR = n[1];
            if (n.size() > 2) rule.lossInBad = n[2];
            if (n.size() > 3) rule.lossInGood = n[3];
        } else if (key == "delay" && n.size() == 1 && n[0] >= 0)
            rule.delayMs = n[0];
        else if (key == "uniform" && n.size() == 1 && n[0] >= 0)
            rule.uniformMs = n[0];
        else if (key == "normal" && n.size() == 1 && n[0] >= 0)
            rule.normalMs = n[0];
        else if (key == "dup" && n.size() == 1 && probability(n[0]))
            rule.dup = n[0];
        else if (key == "reorder" && n.size() == 2 && probability(n[0]) && n[1] >= 0) {
            rule.reorder = n[0];
            rule.reorderMs = n[1];
        } else if (key == "silence" && n.size() == 1 && n[0] >= 1 && n[0] <= 1000 && n[0] == std::floor(n[0])) {
            rule.silence = static_cast<int>(n[0]);
        } else {
            error = "bad item " + item;
            return false;
        }
    }
    return true;
}

// Looks only at the first octet in host order, so any 127.x.y.z counts.
bool IsLoopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

class Proxy {
public:
    int Run(int argc, char** argv);

private:
    bool Parse(int argc, char** argv);
    bool OpenFronts();
    void Receive(int index);
    void Decide(int index, int direction, const sockaddr_in& dest, const unsigned char* data, size_t length,
                double arrivalReal, double arrivalMono);
    void SendDue(double nowMono);
    void Arm(double nowMono);
    void Summarise(int direction, int port, uint32_t ssrc, bool isRtp, uint16_t seq, const char* action, bool noise,
                   double delayMs, double arrivalReal);
    void FlushPeriod(const std::string& key, PeriodSummary& s);
    void Truth(const std::string& line);
    Stream& StreamOf(int index, int direction);
    const Rule* RuleFor(int port, int direction) const;

    std::vector<Front> m_fronts;
    std::vector<Rule> m_rules;
    // Created on first use and keyed by front index shifted left once, with the direction in the
    // low bit.
    std::map<uint32_t, Stream> m_streams;
    std::map<std::string, PeriodSummary> m_periods;
    // The period number that each summary key is currently collecting.
    std::map<std::string, int64_t> m_periodIndex;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> m_queue;
    // Gives each queued copy a unique, rising tie-break value.
    uint64_t m_order = 0;
    uint64_t m_seed = 1;
    int m_listenLow = 0, m_listenCount = 0;
    int m_targetLow = 0;
    double m_timeLimit = 60;
    double m_maxRate = 30000;
    double m_periodSeconds = 10;
    // Above this many queued copies, new forwards become "overflow".
    size_t m_maxQueue = 200000;
    std::string m_truthPath;
    FILE* m_truth = nullptr;
    int m_epoll = -1, m_timer = -1;
    double m_start = 0, m_startReal = 0;
    // Token bucket in datagrams, refilled from datagram arrival times rather than from a timer.
    double m_tokens = 0, m_lastRefill = 0;
    uint64_t m_forwarded = 0, m_dropped = 0, m_received = 0;
};

// value() consumes the next argument and exits with status 2 if there is none. Numbers read with
// atoi or atof become 0 on junk, which the checks after the loop then reject for the target, the
// count, the time limit, the rate and the period.
bool Proxy::Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s needs a value\n", arg.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (arg == "--listen") {
            int high;
            std::string v = value();
            if (!ParseRange(v, m_listenLow, high)) {
                fprintf(stderr, "bad --listen %s\n", v.c_str());
                return false;
            }
            // For example, "30000-30003" fixes the base at 30000 and gives 4 ports; --listen-count
            // alone gives only a count, and OpenFronts then picks the base.
            m_listenCount = high - m_listenLow + 1;
        } else if (arg == "--listen-count") {
            m_listenCount = atoi(value().c_str());
        } else if (arg == "--target") {
            m_targetLow = atoi(value().c_str());
        } else if (arg == "--rule") {
            Rule rule;
            std::string error, v = value();
            if (!ParseRule(v, rule, error)) {
                fprintf(stderr, "bad --rule %s: %s\n", v.c_str(), error.c_str());
                return false;
            }
            m_rules.push_back(rule);
        } else if (arg == "--seed") {
            // Base 0 lets the seed be written in decimal, as 0x hex or as leading-zero octal.
            m_seed = strtoull(value().c_str(), nullptr, 0);
        } else if (arg == "--truth") {
            m_truthPath = value();
        } else if (arg == "--period") {
            m_periodSeconds = atof(value().c_str());
        } else if (arg == "--time-limit") {
            m_timeLimit = atof(value().c_str());
        } else if (arg == "--max-rate") {
            m_maxRate = atof(value().c_str());
        } else if (arg == "--help" || arg == "-h") {
            printf(
                "impairproxy --target PORT (--listen LOW-HIGH | --listen-count N) [--rule RULE]... [--seed N]\n"
                "            [--truth FILE] [--period S] [--time-limit S] [--max-rate PPS]\n"
                "Front port LOW+k relays to 127.0.0.1:PORT+k. A rule applies to the datagrams it matches\n"
                "(the first matching rule wins):\n"
                "  dir=up|down|both,ports=L-H,loss=P,gilbert=p:r[:lossbad[:lossgood]],delay=MS,\n"
                "  uniform=MS,normal=MS,dup=P,reorder=P:MS,silence=N\n");
            exit(0);
        } else {
            fprintf(stderr, "unknown option %s (see --help)\n", arg.c_str());
            return false;
        }
    }
    // Target ports T to T+N-1 must all fit below 65536; for example, T=65000 with N=600 is
    // rejected.
    if (m_targetLow <= 0 || m_listenCount <= 0 || m_listenCount > 2048 || m_targetLow + m_listenCount > 65536) {
        fprintf(stderr, "--target and --listen (or --listen-count, at most 2048 ports) are needed\n");
        return false;
    }
    if (m_timeLimit <= 0 || m_maxRate <= 0 || m_periodSeconds <= 0) {
        fprintf(stderr, "--time-limit, --max-rate and --period must be positive\n");
        return false;
    }
    return true;
}

bool Proxy::OpenFronts() {
    auto openOne = [](int port, int& fd) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        int on = 1, size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            fd = -1;
            return false;
        }
        return true;
    };
    // Without a given range, look for N consecutive free ports from random even bases.
    Random pick(static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(Now(CLOCK_REALTIME) * 1e6));
    // One attempt when --listen gave a base, up to 200 random ones otherwise.
    for (int attempt = 0; attempt < (m_listenLow ? 1 : 200); ++attempt) {
        // Random bases are even numbers from 20000 to 39998; for example, Next() % 10000 equal to
        // 1234 gives 22468.
        int base = m_listenLow ? m_listenLow : 20000 + 2 * static_cast<int>(pick.Next() % 10000);
        if (base + m_listenCount > 65536) continue;
        std::vector<Front> fronts(m_listenCount);
        bool ok = true;
        // Stops at the first failed bind; the sockets opened so far on this base are closed below
        // before the next try.
        for (int k = 0; k < m_listenCount && ok; ++k) {
            fronts[k].port = base + k;
            fronts[k].targetPort = m_targetLow + k;
            ok = openOne(base + k, fronts[k].fd);
        }
        if (ok) {
            m_fronts = std::move(fronts);
            // Keeps the base actually used, which the ready event reports.
            m_listenLow = base;
            return true;
        }
        for (auto& f : fronts)
            if (f.fd >= 0) close(f.fd);
    }
    return false;
}

// A stream's generator is seeded by the port's place in the front range, not by its number, so
// that runs on other free ports give the same decisions.
Stream& Proxy::StreamOf(int index, int direction) {
    // For example, front index 3 gives key 6 up and 7 down.
    const uint32_t key = static_cast<uint32_t>(index) << 1 | static_cast<uint32_t>(direction);
    auto it = m_streams.find(key);
    if (it == m_streams.end()) {
        // Mixing the key times an odd constant into m_seed and then taking one SplitMix step gives
        // each stream its own seed, and the same seed with the same index always gives the same
        // sequence.
        uint64_t mix = m_seed ^ (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull);
        it = m_streams.emplace(key, Stream(SplitMix(mix))).first;
    }
    return it->second;
}

// The first rule whose direction and range match wins; port here is the front port's number, not
// its index.
const Rule* Proxy::RuleFor(int port, int direction) const {
    for (const Rule& r : m_rules)
        if ((r.direction < 0 || r.direction == direction) && port >= r.portLow && port <= r.portHigh) return &r;
    return nullptr;
}

void Proxy::Truth(const std::string& line) {
    // Without --truth every log line is discarded.
    if (m_truth) fputs(line.c_str(), m_truth);
}

// A summary with no counted datagrams writes nothing. period_start is the wall-clock start plus
// the period index times the period length, and the counts are reset afterwards while the caller
// updates the index.
void Proxy::FlushPeriod(const std::string& key, PeriodSummary& s) {
    if (s.packets == 0) return;
    char buf[768];
    snprintf(buf, sizeof(buf),
             "{\"event\":\"period\",%s,\"period\":%lld,\"period_start\":%.6f,\"packets\":%llu,\"passed\":%llu,"
             "\"dropped\":%llu,\"burst_dropped\":%llu,\"duplicated\":%llu,\"reordered\":%llu,\"other\":%llu,"
             "\"comfort_noise\":%llu,"
             "\"max_consecutive_dropped\":%llu,\"delay_min_ms\":%.3f,\"delay_max_ms\":%.3f,"
             "\"delay_mean_ms\":%.3f,\"seq_first\":%lld,\"seq_last\":%lld}\n",
             key.c_str(), static_cast<long long>(m_periodIndex[key]),
             m_startReal + m_periodIndex[key] * m_periodSeconds, (unsigned long long)s.packets,
             (unsigned long long)s.passed, (unsigned long long)s.dropped, (unsigned long long)s.burstDropped,
             (unsigned long long)s.duplicated, (unsigned long long)s.reordered, (unsigned long long)s.other,
             (unsigned long long)s.comfortNoise, (unsigned long long)s.maxRun, s.delayed ? s.delayMin : 0.0, s.delayMax,
             s.delayed ? s.delaySum / s.delayed : 0.0, (long long)s.seqFirst, (long long)s.seqLast);
    Truth(buf);
    s = PeriodSummary();
}

// Sums per stream (direction, front port, SSRC) and reporting period. Periods are counted from the
// proxy's start on the wall clock; a period is written when its stream sees a datagram of a later
// period, and at exit.
void Proxy::Summarise(int direction, int port, uint32_t ssrc, bool isRtp, uint16_t seq, const char* action, bool noise,
                      double delayMs, double arrivalReal) {
    // The key is a JSON fragment that also serves as the leading fields of the period line;
    // non-RTP datagrams with the same SSRC on one port and direction share a key.
    char key[96];
    snprintf(key, sizeof(key), "\"dir\":\"%s\",\"port\":%d,\"ssrc\":%u,\"kind\":\"%s\"", DirectionName(direction), port,
             ssrc, isRtp ? "rtp" : "other");
    // For example, with 10 s periods an arrival 25.3 s after the start falls in period 2.
    const int64_t period = static_cast<int64_t>((arrivalReal - m_startReal) / m_periodSeconds);
    PeriodSummary& s = m_periods[key];
    auto idx = m_periodIndex.find(key);
    if (idx == m_periodIndex.end()) {
        m_periodIndex[key] = period;
    } else if (idx->second != period) {
        FlushPeriod(key, s);
        idx->second = period;
    }
    const std::string a = action;
    // Duplicates are counted apart, so packets counts each arriving datagram once.
    if (a == "dup") {
        ++s.duplicated;
    } else {
        ++s.packets;
        if (isRtp) {
            if (s.seqFirst < 0) s.seqFirst = seq;
            s.seqLast = seq;
        }
    }
    // drop and burst lengthen the streak of losses and pass or reorder end it; nolatch, ratelimit
    // and overflow are counted as other and leave the streak as it is, and so does dup.
    if (a == "drop" || a == "burst") {
        ++s.dropped;
        if (a == "burst") ++s.burstDropped;
        s.maxRun = std::max(s.maxRun, ++s.run);
    } else if (a == "pass" || a == "reorder") {
        ++s.passed;
        s.run = 0;
        if (a == "reorder") ++s.reordered;
        if (noise) ++s.comfortNoise;
    } else if (a != "dup") {
        ++s.other;
    }
    // Delay statistics cover every queued copy and use the planned delay, not the time actually
    // taken.
    if (a == "pass" || a == "reorder" || a == "dup") {
        s.delaySum += delayMs;
        s.delayMin = std::min(s.delayMin, delayMs);
        s.delayMax = std::max(s.delayMax, delayMs);
        ++s.delayed;
    }
}

// Reads at most 256 datagrams per call so one busy socket cannot hold up the others, and returns
// as soon as recvmsg fails, for example when the socket is empty.
void Proxy::Receive(int index) {
    Front& front = m_fronts[index];
    // Large enough for any UDP payload.
    unsigned char buffer[65536];
    char control[256];
    for (int budget = 0; budget < 256; ++budget) {
        sockaddr_in source{};
        iovec iov{buffer, sizeof(buffer)};
        msghdr msg{};
        msg.msg_name = &source;
        msg.msg_namelen = sizeof(source);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(front.fd, &msg, 0);
        if (n < 0) return;
        const double nowReal = Now(CLOCK_REALTIME), nowMono = Now(CLOCK_MONOTONIC);
        double arrivalReal = nowReal;
        // The kernel timestamp from the control message replaces the read time when it is present.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec ts;
                memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                arrivalReal = ts.tv_sec + ts.tv_nsec * 1e-9;
            }
        }
        // Moves the arrival onto the monotonic clock by subtracting how long the datagram waited:
        // read at monotonic 100.000 s with a 2 ms wall-clock lag gives 99.998 s, and a timestamp
        // later than the read time is clamped so it moves nothing.
        const double arrivalMono = nowMono - std::max(0.0, nowReal - arrivalReal);
        // Skipped datagrams still use up a step of the budget.
        if (!IsLoopback(source)) continue;  // bound to loopback; nothing else should arrive
        ++m_received;
        // Direction is decided by the source port alone; any other sender, including a second
        // client, replaces the latched address.
        const bool fromTarget = ntohs(source.sin_port) == front.targetPort;
        sockaddr_in dest{};
        if (fromTarget) {
            // Before any upstream datagram this is an all-zero address, and Decide marks the
            // datagram nolatch.
            dest = front.client;
        } else {
            front.client = source;
            front.latched = true;
            dest.sin_family = AF_INET;
            dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            dest.sin_port = htons(static_cast<uint16_t>(front.targetPort));
        }
        Decide(index, fromTarget ? kDown : kUp, dest, buffer, static_cast<size_t>(n), arrivalReal, arrivalMono);
    }
}

void Proxy::Decide(int index, int direction, const sockaddr_in& dest, const unsigned char* data, size_t length,
                   double arrivalReal, double arrivalMono) {
    Front& front = m_fronts[index];
    // RTP version 2 and not an RTCP packet type (RFC 5761 4): sequence number, timestamp and SSRC
    // are logged, so that loss, order and interarrival jitter can be computed from the log alone.
    const bool isRtp = length >= 12 && (data[0] >> 6) == 2 && !((data[1] & 0x7F) >= 72 && (data[1] & 0x7F) <= 76);
    const uint16_t seq = isRtp ? static_cast<uint16_t>(data[2] << 8 | data[3]) : 0;
    const uint32_t timestamp =
        isRtp ? static_cast<uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7] : 0;
    // Any other version-2 datagram, as RTCP, gives the SSRC from bytes 4 to 7; everything else
    // gets 0.
    const uint32_t ssrc = length >= 12 && (data[0] >> 6) == 2
                              ? static_cast<uint32_t>(data[isRtp ? 8 : 4]) << 24 | data[isRtp ? 9 : 5] << 16 |
                                    data[isRtp ? 10 : 6] << 8 | data[isRtp ? 11 : 7]
                              : 0;
    Stream& stream = StreamOf(index, direction);
    // Post-increment, so the first datagram of a stream is n=0.
    const uint64_t n = stream.count++;

    // The log line is left open here and later gets the action and, for queued copies, the send
    // fields.
    char head[256];
    snprintf(head, sizeof(head),
             "{\"event\":\"packet\",\"dir\":\"%s\",\"port\":%d,\"n\":%llu,\"kind\":\"%s\",\"ssrc\":%u,\"seq\":%d,"
             "\"ts\":%lld,\"len\":%zu,\"arrival\":%.6f",
             DirectionName(direction), front.port, (unsigned long long)n, isRtp ? "rtp" : "other", ssrc,
             isRtp ? seq : -1, isRtp ? static_cast<long long>(timestamp) : -1LL, length, arrivalReal);

    // Every datagram takes the same draws in the same order, whatever the outcome.
    const Rule* rule = RuleFor(front.port, direction);
    // The draws are taken even with no rule or on nolatch; Normal takes two uniforms, so every
    // datagram advances the generator by exactly seven steps.
    const double uLoss = stream.random.Uniform();
    const double uState = stream.random.Uniform();
    const double uDup = stream.random.Uniform();
    const double uReorder = stream.random.Uniform();
    const double uJitter = stream.random.Uniform();
    const double zJitter = stream.random.Normal();

    const char* action = "pass";
    double delayMs = 0;
    bool noise = false;  // sent on as comfort noise
    // A datagram coming down before anything went up has no destination.
    if (direction == kDown && !front.latched) {
        action = "nolatch";
    } else if (rule) {
        bool lost;
        if (rule->gilbert) {
            // Two-state Gilbert model: the state moves first, then the datagram is lost with the
            // loss probability of its state (1 and 0 in the plain model).
            stream.bad = stream.bad ? uState >= rule->gilbertR : uState < rule->gilbertP;
            lost = uLoss < (stream.bad ? rule->lossInBad : rule->lossInGood);
            if (lost) action = stream.bad ? "burst" : "drop";
        } else {
            lost = uLoss < rule->loss;
            if (lost) action = "drop";
        }
        // A silence: the RTP datagrams after one lost go on as comfort noise, none of them lost.
        if (isRtp && stream.silenceLeft > 0) {
            --stream.silenceLeft;
            noise = true;
            lost = false;
            action = "pass";
        } else if (isRtp && lost) {
            stream.silenceLeft = rule->silence;
        }
        // For example, delay=20 and uniform=5 with uJitter 0.1 give 20 + (0.2 - 1) * 5 = 16 ms;
        // noise datagrams can still be reordered here.
        if (!lost) {
            delayMs = rule->delayMs;
            if (rule->uniformMs > 0) delayMs += (2 * uJitter - 1) * rule->uniformMs;
            if (rule->normalMs > 0) delayMs += zJitter * rule->normalMs;
            if (uReorder < rule->reorder) {
                delayMs += rule->reorderMs;
                action = "reorder";
            }
            // Negative totals are clamped, so large normal jitter piles up at zero delay.
            delayMs = std::max(0.0, delayMs);
        }
    }
    // Rate bound: a token bucket of one second.
    const double nowMono = arrivalMono;
    // The bucket holds at most one second's worth of tokens; at --max-rate 1000, an arrival 0.25 s
    // after the last one adds 250 tokens.
    m_tokens = std::min(m_maxRate, m_tokens + (nowMono - m_lastRefill) * m_maxRate);
    m_lastRefill = nowMono;
    const bool forward = strcmp(action, "pass") == 0 || strcmp(action, "reorder") == 0;
    // Duplication is drawn only for datagrams being forwarded under a rule.
    const bool duplicate = forward && rule && uDup < rule->dup;
    // A duplicated datagram needs two tokens; short of that the whole datagram, not only its copy,
    // becomes ratelimit.
    if (forward && m_tokens < (duplicate ? 2 : 1)) action = "ratelimit";
    if (forward && m_queue.size() >= m_maxQueue) action = "overflow";

    // drop, burst, nolatch, ratelimit and overflow all end here with a complete log line, a count
    // in m_dropped and no delay.
    if (strcmp(action, "pass") != 0 && strcmp(action, "reorder") != 0) {
        char line[512];
        snprintf(line, sizeof(line), "%s,\"action\":\"%s\"}\n", head, action);
        Truth(line);
        ++m_dropped;
        Summarise(direction, front.port, ssrc, isRtp, seq, action, false, 0, arrivalReal);
        return;
    }
    // Comfort noise in the datagram's place: its sequence number, timestamp and SSRC, no
    // padding, extension, CSRC or marker, and the noise level as the whole payload.
    unsigned char comfortNoise[kComfortNoiseLength];
    // Byte 0x80 is version 2 with no padding, extension or CSRC count, and 13 in the second byte
    // is the payload type with the marker cleared; bytes 2 to 11 keep the original sequence
    // number, timestamp and SSRC.
    if (noise) {
        memcpy(comfortNoise, data, 12);
        comfortNoise[0] = 0x80;
        comfortNoise[1] = 13;
        comfortNoise[12] = kNoiseLevel;
        data = comfortNoise;
        length = sizeof(comfortNoise);
    }
    // Each copy takes one token and its own order value, so at the same due time the original goes
    // first and the second copy is logged as "dup".
    for (int copy = 0; copy < (duplicate ? 2 : 1); ++copy) {
        m_tokens -= 1;
        Pending p;
        // Due time is counted from the datagram's arrival, not from when it was handled, so the
        // wait in the socket buffer is part of the delay.
        p.due = arrivalMono + delayMs / 1000.0;
        p.order = m_order++;
        p.socketIndex = index;
        p.dest = dest;
        p.data.assign(data, data + length);
        p.head = std::string(head) + ",\"action\":\"" + (copy ? "dup" : action) + "\"" + (noise ? ",\"cn\":true" : "");
        p.arrivalReal = arrivalReal;
        p.plannedMs = delayMs;
        m_queue.push(std::move(p));
        Summarise(direction, front.port, ssrc, isRtp, seq, copy ? "dup" : action, noise, delayMs, arrivalReal);
    }
}

// Sends every entry that is due, in (due, order) order; a failed sendto is logged with send_error
// and still counted as forwarded, and actual_ms runs from the wall-clock arrival to the send.
void Proxy::SendDue(double nowMono) {
    while (!m_queue.empty() && m_queue.top().due <= nowMono) {
        // The reference points at the heap's top and is used only before the pop.
        const Pending& p = m_queue.top();
        const double sentReal = Now(CLOCK_REALTIME);
        const ssize_t n = sendto(m_fronts[p.socketIndex].fd, p.data.data(), p.data.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&p.dest), sizeof(p.dest));
        char tail[192];
        snprintf(tail, sizeof(tail), ",\"delay_ms\":%.3f,\"sent\":%.6f,\"actual_ms\":%.3f%s}\n", p.plannedMs, sentReal,
                 (sentReal - p.arrivalReal) * 1000.0, n < 0 ? ",\"send_error\":true" : "");
        Truth(p.head + tail);
        ++m_forwarded;
        m_queue.pop();
    }
}

// Sets a one-shot timer for the earliest due entry; with an empty queue the all-zero itimerspec
// disarms it.
void Proxy::Arm(double nowMono) {
    itimerspec its{};
    if (!m_queue.empty()) {
        // Waits at least 1 us, since an all-zero it_value would disarm the timer instead of firing
        // it.
        double wait = std::max(m_queue.top().due - nowMono, 1e-6);
        its.it_value.tv_sec = static_cast<time_t>(wait);
        its.it_value.tv_nsec = static_cast<long>((wait - its.it_value.tv_sec) * 1e9);
        if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1000;
    }
    timerfd_settime(m_timer, 0, &its, nullptr);
}

// Binds first, then prints the ready event to stdout with the ports actually used, so a test can
// start its ends only after the proxy is listening.
int Proxy::Run(int argc, char** argv) {
    if (!Parse(argc, argv)) return 2;
    if (!OpenFronts()) {
        fprintf(stderr, "cannot bind %d consecutive loopback ports\n", m_listenCount);
        return 1;
    }
    if (!m_truthPath.empty()) {
        m_truth = fopen(m_truthPath.c_str(), "w");
        if (!m_truth) {
            fprintf(stderr, "cannot write %s: %s\n", m_truthPath.c_str(), strerror(errno));
            return 1;
        }
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    // A failed write then shows up as an error return rather than a signal.
    signal(SIGPIPE, SIG_IGN);
    m_epoll = epoll_create1(0);
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The timer gets the tag 0xFFFFFFFF and the fronts get their indexes, at most 2048, so the
    // tags cannot clash.
    ev.data.u32 = 0xFFFFFFFFu;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timer, &ev);
    for (size_t i = 0; i < m_fronts.size(); ++i) {
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_fronts[i].fd, &ev);
    }
    // The token bucket starts full.
    m_start = m_lastRefill = Now(CLOCK_MONOTONIC);
    m_startReal = Now(CLOCK_REALTIME);
    m_tokens = m_maxRate;

    char ready[512];
    snprintf(ready, sizeof(ready),
             "{\"event\":\"ready\",\"listen\":[%d,%d],\"target\":[%d,%d],\"seed\":%llu,\"pid\":%d,\"start\":%.6f}\n",
             m_listenLow, m_listenLow + m_listenCount - 1, m_targetLow, m_targetLow + m_listenCount - 1,
             (unsigned long long)m_seed, getpid(), m_startReal);
    Truth(ready);
    for (const Rule& r : m_rules) Truth("{\"event\":\"rule\",\"rule\":\"" + r.text + "\"}\n");
    if (m_truth) fflush(m_truth);
    fputs(ready, stdout);
    fflush(stdout);

    const char* reason = "signal";
    double lastFlush = m_start;
    epoll_event events[64];
    while (!g_stop) {
        double now = Now(CLOCK_MONOTONIC);
        if (now - m_start >= m_timeLimit) {
            reason = "time limit";
            break;
        }
        Arm(now);
        // Waits at most 200 ms or the time left; the +1 keeps the timeout above zero when the cast
        // truncates near the limit.
        int timeout = static_cast<int>(std::min(200.0, (m_timeLimit - (now - m_start)) * 1000.0)) + 1;
        int n = epoll_wait(m_epoll, events, 64, timeout);
        // Any error other than EINTR ends the loop, and the exit reason stays "signal".
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u32 == 0xFFFFFFFFu) {
                uint64_t expirations;
                // Reading clears the timerfd's readiness; the expiration count itself is not used.
                ssize_t r = read(m_timer, &expirations, sizeof(expirations));
                (void)r;
            } else {
                Receive(static_cast<int>(events[i].data.u32));
            }
        }
        now = Now(CLOCK_MONOTONIC);
        SendDue(now);
        // The log is flushed at most once every 100 ms while the relay runs.
        if (m_truth && now - lastFlush > 0.1) {
            fflush(m_truth);
            lastFlush = now;
        }
    }
    // Datagrams still held are not sent: the log says so.
    while (!m_queue.empty()) {
        Truth(m_queue.top().head + ",\"unsent\":true}\n");
        m_queue.pop();
    }
    // Every open period is written at exit, whether or not it ran its full length.
    for (auto& [key, s] : m_periods) FlushPeriod(key, s);
    char end[256];
    snprintf(end, sizeof(end),
             "{\"event\":\"exit\",\"reason\":\"%s\",\"received\":%llu,\"forwarded\":%llu,\"dropped\":%llu}\n", reason,
             (unsigned long long)m_received, (unsigned long long)m_forwarded, (unsigned long long)m_dropped);
    Truth(end);
    if (m_truth) fclose(m_truth);
    for (auto& f : m_fronts) close(f.fd);
    close(m_timer);
    close(m_epoll);
    return 0;
}

}  // namespace

// Its exit status is Run's: 2 for bad options, 1 for a bind or log failure, 0 otherwise.
int main(int argc, char** argv) {
    Proxy proxy;
    return proxy.Run(argc, argv);
}
