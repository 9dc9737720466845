// Child processes for tests (peers, dissectors, scripts), always bounded in time:
//  - a child starts from an argv (looked up in PATH, no shell) in a process group of its own,
//    stdin from /dev/null, stdout and stderr into files the test names;
//  - every wait has a bound; past it the whole group is killed (SIGKILL) and reaped, so a hung
//    peer slows a test down but never hangs the run;
//  - the destructor kills and reaps whatever is still running, so no path out of a test leaves
//    a child behind. Leftover members of the group (e.g. a helper the child started) are killed
//    when the child is reaped.
// Nothing here is thread-safe: one test thread drives one ChildProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

using Millis = std::chrono::milliseconds;

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // Kill() when still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with its arguments. stdout goes to stdoutPath, stderr to stderrPath; an
    // empty stderrPath sends stderr to stdoutPath as well. Files are created or truncated.
    // false (with the reason in Error()) when the program cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& stdoutPath, const std::string& stderrPath = "");

    // true while started and not yet reaped (polls without blocking; reaps when it ended).
    bool Running();
    // Waits up to bound for the child to end on its own; true when it ended (and was reaped).
    bool Wait(Millis bound);
    // Sends sig to the process group, waits up to grace, then kills the group and reaps.
    // true when the child ended within grace (not killed).
    bool Stop(int sig, Millis grace);
    // Kills the group at once and reaps the child.
    void Kill();

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_started; }
    // Outcome once reaped: the exit code, or -1 when it ended by a signal (then Signal() > 0).
    int ExitCode() const { return m_exitCode; }
    int Signal() const { return m_signal; }
    bool Killed() const { return m_killed; }  // the bound ran out and SIGKILL ended it

    // "tshark -i lo ...: exit 2" and the like, for failure messages; the last lines of the
    // output files follow when withOutput.
    std::string Describe(bool withOutput = true) const;
    const std::string& Error() const { return m_error; }
    const std::string& StdoutPath() const { return m_stdoutPath; }
    const std::string& StderrPath() const { return m_stderrPath; }

private:
    bool Reap(bool block, Millis bound);

    std::vector<std::string> m_argv;
    std::string m_stdoutPath;
    std::string m_stderrPath;
    std::string m_error;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_running = false;
    bool m_killed = false;
    int m_exitCode = -1;
    int m_signal = 0;
};

struct CommandResult {
    bool started = false;
    bool timedOut = false;  // killed past the bound
    int exitCode = -1;      // -1 when not started, killed or ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::string description;  // command line and outcome, for failure messages

    bool Ok() const { return started && !timedOut && exitCode == 0; }
};

// Runs a command to its end with a bound and returns what it wrote. Past the bound the group
// is killed; the output written until then is kept.
CommandResult RunCommand(const std::vector<std::string>& argv, Millis bound = Millis(60000));

// true when the program is found in PATH.
bool HaveProgram(const std::string& name);

}  // namespace testsupport
