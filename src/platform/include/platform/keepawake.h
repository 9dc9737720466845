// Keeps the computer from sleeping and the display from blanking for as long as it is held, as
// Linux desktops take such a request: an inhibitor lock of the login manager (systemd-logind)
// for sleep and idle, held by its helper program (systemd-inhibit) while this object holds it.
//
// The helper's life is tied to a pipe from this process: when the object releases it, or the
// process ends in any way (a crash included), the pipe closes, the helper ends and the lock
// with it. Without a login manager the helper ends at once and nothing is kept awake; that is
// not reported.
//
// Thread safety: one object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CKeepAwake {
public:
    CKeepAwake() = default;
    ~CKeepAwake();  // releases
    CKeepAwake(const CKeepAwake&) = delete;
    CKeepAwake& operator=(const CKeepAwake&) = delete;

    // who and why are shown to the user by the desktop's list of inhibitors. false when the
    // helper could not be started; a second Acquire while held returns true.
    bool Acquire(const char* who, const char* why);
    // Ends the helper: its pipe closed, then waited for up to two seconds, then killed.
    void Release();
    bool IsHeld() const { return m_pid > 0; }
    pid_t HelperPid() const { return m_pid; }

    // The helper's command, for tests: argv run with the pipe as its standard input instead of
    // systemd-inhibit; an empty argv restores it. The program must end at the end of its input.
    static void SetHelperForTests(std::vector<std::string> argv);

private:
    pid_t m_pid = -1;
    int m_fd = -1;  // the pipe's writing end; never written, only closed
};
