// Test helper: runs a child process from an argv with a time limit, its standard output
// captured. The child gets its own process group, which is killed as a whole past the limit;
// the child is always reaped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testlog {

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // -1 unless it exited normally
    std::string output;  // standard output
};

inline ChildResult RunChild(const std::vector<std::string>& argv, int timeoutMs = 20000,
                            const std::vector<std::string>& env = {}) {
    ChildResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(out[1]);
    result.started = true;
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    timespec begin;
    clock_gettime(CLOCK_MONOTONIC, &begin);
    int status = 0;
    bool reaped = false;
    char buf[65536];
    for (;;) {
        for (;;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                continue;
            }
            break;
        }
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        if (reaped) {
            // Drain what is left in the pipe.
            ssize_t n;
            while ((n = read(out[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
            break;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = (now.tv_sec - begin.tv_sec) * 1000 + (now.tv_nsec - begin.tv_nsec) / 1000000;
        if (elapsed > timeoutMs) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            reaped = true;
            break;
        }
        const timespec nap{0, 2000000};
        nanosleep(&nap, nullptr);
    }
    close(out[0]);
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace testlog
