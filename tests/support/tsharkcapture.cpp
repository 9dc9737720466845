/*
 * Captures loopback traffic into a pcapng file in a TempDir, using dumpcap when it is installed
 * and tshark otherwise, and reads the file back with tshark. A probe socket's port is joined to
 * the capture filter. Start and Stop each send a unique probe datagram to that socket until it
 * appears in the file, which shows the capture is running. Read, and Fields and Verbose through
 * it, filter the probes back out. Failures leave a message in m_error, and m_unavailable is set
 * when tshark is missing or capturing is refused.
 */
#include "testsupport/tsharkcapture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testsupport/waituntil.h"

namespace testsupport {

namespace {

// Keeps empty pieces and returns at least one: "a\t\tb" gives three parts, and text ending in the
// separator gives a final empty one.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// tshark exits at once, with one of these, where capturing is not allowed or not possible.
bool CannotCaptureHere(const std::string& log) {
    // Dropping the first letter matches both "Permission" and "permission", and both "No such
    // device" and "no such device".
    for (const char* sign : {"ermission", "o such device", "not supported", "Operation not permitted"}) {
        if (log.find(sign) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TsharkCapture::TsharkCapture(const TempDir& dir, const std::string& name)
    : m_file(dir.File(name + ".pcapng")), m_log(dir.File(name + ".tshark.log")) {}

TsharkCapture::~TsharkCapture() { m_tshark.Stop(SIGINT, Millis(5000)); }

std::string TsharkCapture::Log() const { return ReadFile(m_log); }

bool TsharkCapture::Start(const std::string& captureFilter, Millis startBound) {
    if (m_tshark.Started()) {
        m_error = "capture already started";
        return false;
    }
    if (!HaveProgram("tshark")) {
        m_unavailable = true;
        m_error = "tshark is not installed";
        return false;
    }
    if (captureFilter.empty() || !m_probe.Ok()) {
        m_error = captureFilter.empty() ? "no capture filter given" : "no probe socket";
        return false;
    }
    // The probe port is ORed in so probes are captured whatever the caller's filter selects: "udp
    // dst port 5060" becomes "(udp dst port 5060) or (udp port P)".
    const std::string filter = "(" + captureFilter + ") or (udp port " + std::to_string(m_probe.Port()) + ")";
    // tshark captures through dumpcap, which writes the same file; started directly, it spares
    // tshark's own start-up (all its dissectors, about a second of CPU) on every capture.
    const char* capturer = HaveProgram("dumpcap") ? "dumpcap" : "tshark";
    if (!m_tshark.Start({capturer, "-i", "lo", "-f", filter, "-w", m_file, "-q"}, m_log)) {
        m_error = m_tshark.Describe();
        return false;
    }
    // Start scales its bound here; WaitForProbe takes the bound as given.
    return WaitForProbe("start", Scaled(startBound));
}

// Sends the probe datagram to the probe port until it is in the capture file: then every
// datagram sent before that probe is in the file too (one interface, one ordered stream).
bool TsharkCapture::WaitForProbe(const std::string& what, Millis bound) {
    // The pid and a per-object counter make each probe's text differ from earlier probes and from
    // other processes' probes.
    const std::string token = "vq-capture-probe-" + std::to_string(getpid()) + "-" + std::to_string(++m_probeCount);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto nextSend = std::chrono::steady_clock::now();
    for (;;) {
        if (!m_tshark.Running()) {
            m_error = "tshark ended before the capture ran (" + what + "): " + m_tshark.Describe();
            // Only an early end during start is checked for signs that capturing is impossible
            // here.
            m_unavailable = what == "start" && CannotCaptureHere(Log());
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSend) {
            // The probe goes to its own port, so the socket's receive queue is emptied after each
            // send.
            m_probe.SendTo(m_probe.Port(), token);
            std::string drained;
            while (m_probe.Receive(&drained, Millis(0))) {
            }
            // Resent every 200 ms in case an earlier one left before capturing began, while the
            // file is checked every 20 ms.
            nextSend = now + Millis(200);
        }
        if (ReadFile(m_file).find(token) != std::string::npos) return true;
        if (now >= deadline) {
            m_tshark.Kill();
            m_error = "the capture did not run within " + std::to_string(bound.count()) + " ms (" + what +
                      "): " + m_tshark.Describe();
            return false;
        }
        std::this_thread::sleep_for(Millis(20));
    }
}

bool TsharkCapture::Stop(Millis bound) {
    if (!m_tshark.Started()) {
        m_error = "capture not started";
        return false;
    }
    // The one scaled bound applies to the probe wait and again to the stop, so Stop can take
    // nearly twice that bound.
    bound = Scaled(bound);
    if (!WaitForProbe("stop", bound)) return false;
    if (!m_tshark.Stop(SIGINT, bound)) {
        m_error = "tshark did not stop within " + std::to_string(bound.count()) + " ms: " + m_tshark.Describe();
        return false;
    }
    return true;
}

CommandResult TsharkCapture::Read(std::vector<std::string> args) {
    const std::string noProbes = "!(udp.port == " + std::to_string(m_probe.Port()) + ")";
    bool merged = false;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-Y") {
            // The first -Y value is ANDed with the exclusion: "data.len == 3" becomes "(data.len
            // == 3) and !(udp.port == P)".
            args[i + 1] = "(" + args[i + 1] + ") and " + noProbes;
            merged = true;
            break;
        }
    }
    if (!merged) {
        args.push_back("-Y");
        args.push_back(noProbes);
    }
    args.insert(args.begin(), {"tshark", "-r", m_file});
    CommandResult r = RunCommand(args, Scaled(Millis(120000)));
    if (!r.Ok()) m_error = r.description;
    return r;
}

std::vector<std::vector<std::string>> TsharkCapture::Fields(const std::vector<std::string>& fields,
                                                            const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    for (const char* a : {"-T", "fields", "-E", "separator=/t"}) all.push_back(a);
    for (const std::string& f : fields) {
        all.push_back("-e");
        all.push_back(f);
    }
    std::vector<std::vector<std::string>> rows;
    const CommandResult r = Read(all);
    // A failed read gives no rows, and the reason is in m_error.
    if (!r.Ok()) return rows;
    for (const std::string& line : Split(r.out, '\n')) {
        if (line.empty()) continue;
        rows.push_back(Split(line, '\t'));
        // Rows are padded or cut to the number of fields asked for, so every index is valid; a
        // missing field reads as empty.
        rows.back().resize(fields.size());
    }
    return rows;
}

std::string TsharkCapture::Verbose(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("-V");
    const CommandResult r = Read(all);
    return r.Ok() ? r.out : std::string();
}

}  // namespace testsupport
