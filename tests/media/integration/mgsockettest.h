// Helpers of the media gateway's socket tests: descriptor and thread counts of the process, a
// started manager on loopback ports found free, and the port a socket is bound to.
#pragma once

#include <dirent.h>

#include <string>

#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "media/cmgtermination.h"
#include "platform/udpsocket.h"
#include "testsupport/freeports.h"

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
