/*
 * Runs sipp as a test's SIP peer: it builds the command line, starts it through ChildProcess with
 * its logs in the test's folder, waits for it to listen or to end, and gathers its outcome and
 * logs for failure messages. StartClient and StartServer build only the scenario part and pass it
 * to Start, which adds sipp's own time-out and the log files that Describe later reads. A
 * successful Start must come before Finish or Describe have a child to report on.
 */
#include "testsupport/sipp.h"

#include "testsupport/freeports.h"

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

// Keeps the file's last maxBytes, marked with "..." when cut: a 10000-byte log gives "..."
// followed by its last 6000 bytes.
std::string Tail(const std::string& path, size_t maxBytes = 6000) {
    const std::string text = ReadFile(path);
    return text.size() > maxBytes ? "..." + text.substr(text.size() - maxBytes) : text;
}

}  // namespace

Sipp::Sipp(const TempDir& dir, const std::string& name) : m_dir(dir.Path()), m_name(name) {}

std::string Sipp::Scenario(const std::string& sourceDir, const std::string& file) {
    return sourceDir + "/scenarios/" + file;
}

bool Sipp::Start(std::vector<std::string> argv) {
    // sipp's own limit comes first, so that a lost message is reported by sipp itself.
    argv.insert(argv.end(), {"-timeout", std::to_string(m_timeoutSeconds) + "s", "-timeout_error", "-trace_err",
                             "-error_file", m_dir + "/" + m_name + "_errors.log", "-trace_msg", "-message_file",
                             m_dir + "/" + m_name + "_messages.log", "-nostdin"});
    // No stderr path is given, so stderr is written to _out.log along with stdout.
    if (!m_child.Start(argv, m_dir + "/" + m_name + "_out.log")) {
        m_error = m_child.Error();
        return false;
    }
    return true;
}

bool Sipp::StartClient(const std::string& scenario, uint16_t localPort, const std::string& remote, int calls,
                       const std::vector<std::string>& extra) {
    std::vector<std::string> argv{
        "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(localPort), "-m", std::to_string(calls)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The extra options go before the remote address, which ends the command line.
    argv.push_back(remote);
    return Start(argv);
}

bool Sipp::StartServer(const std::string& scenario, uint16_t localPort, int calls,
                       const std::vector<std::string>& extra, Millis listenBound) {
    std::vector<std::string> argv{
        "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(localPort), "-m", std::to_string(calls)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!Start(argv)) return false;
    const auto deadline = std::chrono::steady_clock::now() + listenBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // sipp itself must hold the port: another process on it (another test's peer) would
        // take the messages meant for this sipp, which ends on its failed bind.
        if (UdpPortHeldBy(m_child.Pid(), localPort)) return true;
        if (!m_child.Running()) {
            m_error = "sipp ended before it listened";
            // The probe socket is closed again at the end of this statement, so it holds the port
            // only for that moment.
            if (!UdpSocket(localPort).Ok()) m_error += ": another socket holds port " + std::to_string(localPort);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "sipp did not listen in time";
    return false;
}

bool Sipp::Finish(Millis bound) {
    // On time-out the group is killed at once, so no sipp outlives the test.
    if (!m_child.Wait(bound)) {
        m_error = "sipp did not end in time";
        m_child.Kill();
        return false;
    }
    // A sipp ended by a signal has ExitCode -1, so it counts as a failure here.
    return m_child.ExitCode() == 0;
}

std::string Sipp::Describe() {
    // Reaps an ended sipp, so Describe reports its exit rather than "running".
    m_child.Running();
    std::string text = m_child.Describe(true);
    if (!m_error.empty()) text += "\n" + m_error;
    text += "\n--- sipp errors:\n" + Tail(m_dir + "/" + m_name + "_errors.log");
    text += "\n--- sipp messages:\n" + Tail(m_dir + "/" + m_name + "_messages.log");
    return text;
}

}  // namespace testsupport
