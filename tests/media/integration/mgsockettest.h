// Helpers of the media gateway's socket tests: descriptor and thread counts of the process, a
// started manager on loopback ports found free, and the port a socket is bound to.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "media/cmgtermination.h"
#include "platform/udpsocket.h"
#include "testsupport/freeports.h"
#include "testsupport/waituntil.h"

namespace mgtest {

inline int CountEntries(const char* folder) {
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

// The process's threads before a test, once a first thread has come and gone: a sanitizer's
// runtime (ThreadSanitizer's among them) starts a background thread of its own with the first
// thread a process makes, which would otherwise be counted as one the code under test left.
// A joined thread can still be listed among the tasks for a moment (the join returns as the
// thread exits, before the kernel drops it), so its task is waited out first.
inline int BaselineThreads() {
    pid_t tid = 0;
    std::thread([&tid] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    testsupport::WaitUntil([&] { return access(task.c_str(), F_OK) != 0; }, testsupport::Millis(5000),
                           testsupport::Millis(1));
    return Threads();
}
// Whether the count comes back to n: the threads the code joined may be listed for a moment
// after their join returned.
inline bool ThreadsBackTo(int n) {
    return testsupport::WaitUntil([n] { return Threads() == n; }, testsupport::Millis(5000), testsupport::Millis(1));
}

inline WORD BoundPort(SOCKET s) {
    CSocketAddress a;
    return SocketGetLocalAddress(s, &a) == 0 ? a.Port() : 0;
}

inline CMGStartParameters LoopbackParameters(WORD basePort, DWORD frameMs = 20) {
    CMGStartParameters p;
    p.m_dwFrameMs = frameMs;
    p.m_pszLocalAddress = "127.0.0.1";
    p.m_wBasePort = basePort;
    p.m_dwRTPType = 6;
    p.m_bT38OnRTPPort = TRUE;
    return p;
}

// Starts manager on a range of free loopback ports (two per line), trying a few ranges in case
// another test took a port between the probe and the bind. The base port, or 0.
inline WORD StartOnFreePorts(CMGManager* manager, DWORD lines, DWORD frameMs = 20) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const WORD base = testsupport::FreeUdpPortRange(2 * lines, true);
        if (base == 0) continue;
        if (manager->Start(LoopbackParameters(base, frameMs)) == 0) return base;
    }
    return 0;
}

}  // namespace mgtest
