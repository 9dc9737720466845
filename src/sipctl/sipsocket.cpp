#include "sipctl/sipsocket.h"

#include "platform/hostname.h"
#include "platform/socketerror.h"
#include "platform/socketwait.h"
#include "platform/tickcount.h"
#include "sipctl/sipreport.h"

namespace sipctl {

int GetThisComputersAddress(DWORD* address) {
    char name[HOST_NAME_TEXT_SIZE];
    if (!GetHostName(name, sizeof name)) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "GetComputerName() failed");
        return 1;
    }
    // The computer's usable address: a name that maps to loopback (as Debian maps it) would bind
    // a socket that cannot reach any peer.
    const int error = GetLocalIPv4Address(address);
    if (error != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't gethostbyname(%s), WSAGetLastError()=%d", name, error);
        return 1;
    }
    return 0;
}

int WaitReadableReported(SOCKET socket, DWORD timeoutMs, int* failures) {
    const int ready = SocketWaitReadable(socket, timeoutMs);
    if (ready < 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "select failed: WSAGetLastError = %d", WSAGetLastError());
        if (++*failures >= kFailuresBeforeBackoff) Sleep(kBackoffMs);
    }
    return ready;
}

}  // namespace sipctl
