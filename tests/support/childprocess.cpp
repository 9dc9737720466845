/*
 * Runs an external program for tests with posix_spawnp: stdin comes from /dev/null, stdout and
 * stderr go to files, and the program runs in its own process group. The object is started once.
 * Running, Wait, Stop and Kill all go through Reap, and Reap alone clears m_running and records
 * the exit code or signal. Describe turns the argv, the state and the tails of the output files
 * into a failure message. RunCommand wraps start, bounded wait and kill around a temporary
 * directory. HaveProgram searches PATH for an executable regular file.
 */
#include "testsupport/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testsupport/tempdir.h"

// Passed to posix_spawnp, so the child inherits the test's environment.
extern char** environ;

namespace testsupport {

namespace {

// The last lines of a file, for a failure message.
std::string Tail(const std::string& path, size_t lines) {
    const std::string text = ReadFile(path);
    size_t pos = text.size();
    if (pos > 0 && text[pos - 1] == '\n') --pos;
    for (size_t n = 0; n < lines && pos > 0; ++n) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) {
            pos = 0;
            break;
        }
    }
    return text.substr(pos == 0 ? 0 : pos + 1);
}

}  // namespace

ChildProcess::~ChildProcess() {
    // A child still running is killed with its whole group, so a test never leaves processes
    // behind.
    if (m_running) Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stdoutPath,
                         const std::string& stderrPath) {
    if (m_started) {
        m_error = "already started";
        return false;
    }
    if (argv.empty()) {
        m_error = "no program given";
        return false;
    }
    m_argv = argv;
    m_stdoutPath = stdoutPath;
    // An empty stderrPath makes stderr share the stdout file. The dup2 at 535 needs fd 1 to be
    // opened first, which is why the file actions are added in this order.
    m_stderrPath = stderrPath.empty() ? stdoutPath : stderrPath;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null, so the child can never block reading the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    // A group of its own, so that the child and whatever it starts are signalled together; the
    // signals a peer is stopped with get their default action back whatever the test ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    // Clears any signal mask the test thread has, so the child can receive the signals used to
    // stop it.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child's pid its group id, which is what kill(-m_pid, ...) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    // posix_spawnp takes char* const[]; the pointers are into m_argv, which outlives the call.
    for (const std::string& a : m_argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and returns the error number rather than setting
    // errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        m_error = "cannot start " + m_argv[0] + ": " + std::strerror(rc);
        return false;
    }
    m_pid = pid;
    m_started = true;
    m_running = true;
    return true;
}

// Waits (up to bound when block) for the child to end and reaps it. Before reaping, while the
// ended child still holds its pid and so its group id, what is left of its group is killed.
bool ChildProcess::Reap(bool block, Millis bound) {
    if (!m_running) return true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The poll interval doubles from 2 ms and is capped at 50 ms: 2, 4, 8, 16, 32, 50, 50...
    auto pause = Millis(2);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child unreaped, so its pid, and so its group id, cannot be
        // reused before the group kill. An EINTR falls through with the zeroed info and polls
        // again. Any other error is treated as the child having ended.
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) {
            m_error = std::string("waitid: ") + std::strerror(errno);
            m_running = false;
            return true;
        }
        // With WNOHANG, si_pid stays 0 while the child runs; this depends on info being
        // zero-initialised.
        if (info.si_pid == m_pid) {
            kill(-m_pid, SIGKILL);
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_running = false;
            if (WIFEXITED(status)) {
                m_exitCode = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                // A signal death has no exit code, so -1 is stored and the signal is kept
                // separately.
                m_exitCode = -1;
                m_signal = WTERMSIG(status);
            }
            return true;
        }
        // A non-blocking call, or a passed deadline, returns false after the single poll.
        if (!block || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, Millis(50));
    }
}

// Polls once without waiting and reaps the child if it has ended.
bool ChildProcess::Running() { return m_running && !Reap(false, Millis(0)); }

bool ChildProcess::Wait(Millis bound) { return Reap(true, bound); }

// Sends sig to the whole group and waits grace. If the group is still alive, it escalates to Kill
// and returns false.
bool ChildProcess::Stop(int sig, Millis grace) {
    if (!m_running) return true;
    kill(-m_pid, sig);
    if (Reap(true, grace)) return true;
    Kill();
    return false;
}

void ChildProcess::Kill() {
    if (!m_running) return;
    kill(-m_pid, SIGKILL);
    // SIGKILL cannot be caught; only a process stuck in the kernel outlives this bound.
    if (Reap(true, Millis(20000))) {
        // Set only when the reap succeeds. Describe checks it before m_signal, because a killed
        // child also reports SIGKILL.
        m_killed = true;
    } else {
        m_error = "pid " + std::to_string(m_pid) + " survived SIGKILL for 20 s";
    }
}

std::string ChildProcess::Describe(bool withOutput) const {
    std::string text;
    for (const std::string& a : m_argv) {
        if (!text.empty()) text += ' ';
        // Arguments containing a blank, tab or quote are wrapped in single quotes so the command
        // line reads unambiguously.
        text += a.find_first_of(" \t\"'") == std::string::npos ? a : "'" + a + "'";
    }
    text += ": ";
    if (!m_started) {
        text += "not started" + (m_error.empty() ? std::string() : " (" + m_error + ")");
        return text;
    }
    if (m_running) {
        text += "running";
    } else if (m_killed) {
        text += "killed past its time limit";
    } else if (m_signal != 0) {
        text += std::string("ended by signal ") + strsignal(m_signal);
    } else {
        text += "exit " + std::to_string(m_exitCode);
    }
    if (!m_error.empty()) text += " (" + m_error + ")";
    if (withOutput) {
        const std::string out = Tail(m_stdoutPath, 40);
        if (!out.empty()) text += "\n--- output:\n" + out;
        // When stderr shares the stdout file, its tail is shown only once.
        if (m_stderrPath != m_stdoutPath) {
            const std::string err = Tail(m_stderrPath, 40);
            if (!err.empty()) text += "\n--- errors:\n" + err;
        }
    }
    return text;
}

CommandResult RunCommand(const std::vector<std::string>& argv, Millis bound) {
    CommandResult result;
    TempDir dir("vqcmd");
    ChildProcess child;
    if (!dir.Ok() || !child.Start(argv, dir.File("out"), dir.File("err"))) {
        // Reports the child's start error, or the directory's error when the directory could not
        // be made.
        result.description = dir.Ok() ? child.Describe(false) : dir.Error();
        return result;
    }
    result.started = true;
    if (!child.Wait(bound)) {
        child.Kill();
        result.timedOut = true;
    }
    // A timed-out run reports -1 whatever Kill's reap recorded.
    result.exitCode = result.timedOut ? -1 : child.ExitCode();
    result.signal = child.Signal();
    result.out = ReadFile(dir.File("out"));
    result.err = ReadFile(dir.File("err"));
    result.description = child.Describe(false);
    // Stderr is added to the description only when result.Ok() is false.
    if (!result.Ok() && !result.err.empty()) result.description += "\n--- errors:\n" + result.err;
    return result;
}

bool HaveProgram(const std::string& name) {
    // A name containing '/' is checked as given, without searching PATH.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Using <= also tries the entry after the last colon. An empty entry means the current
    // directory: "/a:" tries "/a" and then ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Requiring a regular file keeps directories with the execute bit from counting as
        // programs.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace testsupport
