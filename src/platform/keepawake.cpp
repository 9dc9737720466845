/*
 * Keeps the system from sleeping or going idle for as long as a helper process runs. Acquire
 * spawns the helper with its standard input on a pipe and keeps only the pipe's write end. Release
 * closes that end, which ends the helper's input, then reaps it. Tests can swap the helper's
 * command line through SetHelperForTests.
 */
#include "platform/keepawake.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> g_testHelper;

}  // namespace

void CKeepAwake::SetHelperForTests(std::vector<std::string> argv) { g_testHelper = std::move(argv); }

CKeepAwake::~CKeepAwake() { Release(); }

bool CKeepAwake::Acquire(const char* who, const char* why) {
    // A helper is already running, so a second Acquire starts no other one.
    if (m_pid > 0) return true;
    std::vector<std::string> args = g_testHelper;
    if (args.empty()) {
        // "cat" holds the lock until its input ends, which is when the pipe closes.
        args = {"systemd-inhibit",
                "--what=sleep:idle",
                std::string("--who=") + (who ? who : ""),
                std::string("--why=") + (why ? why : ""),
                "--mode=block",
                "cat"};
    }
    std::vector<char*> argv;
    // The pointers point into args, which outlives the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Both ends are close-on-exec; the copy made onto the child's standard input is not, so only
    // the child keeps the read end.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The helper does not take the signals this process ignores or blocks.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy now. From here this process holds only the write end, so closing
    // it gives the helper end of input.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return false;
    }
    m_pid = pid;
    m_fd = fds[1];
    return true;
}

void CKeepAwake::Release() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_pid <= 0) return;
    // The helper gets up to 2 seconds to exit after its input ends, checked every 10 ms. Then it
    // is killed and waited for without a limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
        // A failure other than EINTR, such as ECHILD, means there is nothing left to reap.
        if (r == m_pid || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= until) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}
