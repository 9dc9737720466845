// SIPProxySTUNClient: start, keep-alive send, the receive thread and stop; and the proxy line's
// entry point that starts it.
#include "sipctl/sipstunclient.h"

#include <cstring>
#include <new>

#include "platform/random.h"
#include "platform/socketerror.h"
#include "platform/waitresult.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipsocket.h"

using namespace sipctl;

namespace {

// Length of one wait for a datagram. RecvLoop checks m_bStop after each wait, so Stop takes effect
// within about this time.
constexpr DWORD kWaitMs = 500;
// How long Stop waits for the receive thread to signal its end before reporting that it has not
// ended and joining anyway.
constexpr DWORD kStopWaitMs = 10000;

}  // namespace

SIPProxySTUNClient::SIPProxySTUNClient() {
    std::memset(m_Ids, 0, sizeof m_Ids);
    // Marking every slot used means no answer can match before the first keep-alive is sent.
    for (bool& used : m_bIdUsed) used = true;  // nothing sent yet: no id to match
}

SIPProxySTUNClient::~SIPProxySTUNClient() { Stop(); }

// Opens a non-blocking UDP socket, binds it to the source address (the one given, or this
// computer's own), connects it to the proxy and starts the receive thread. Returns 1 when already
// running, when an address cannot be read, or when a socket step, the event or the thread fails.
// Once the socket is open, every failure closes it. Returns 0 once the thread runs.
int SIPProxySTUNClient::Start(SIPManager* manager, WORD line, DWORD proxyIndex, const char* sourceIP, WORD sourcePort,
                              const char* destIP, WORD destPort) {
    // A thread that ended but was not joined still blocks a restart until Stop joins it.
    if (m_bRunning || m_Thread.IsJoinable()) return 1;
    m_pManager = manager;
    m_wLine = line;
    m_dwProxyIndex = proxyIndex;
    m_strSourceIP = sourceIP ? sourceIP : "";
    m_wSourcePort = sourcePort;
    m_strDestIP = destIP ? destIP : "";
    m_wDestPort = destPort;

    DWORD local = 0;
    if (m_strSourceIP.GetLength() > 0) {
        if (!ParseIPv4Address(m_strSourceIP, &local)) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "inet_addr() failed. Requested IP address is %s", static_cast<const char*>(m_strSourceIP));
            return 1;
        }
    } else {
        // With no source given, the computer's own address is used and its text is kept for the
        // report below.
        if (GetThisComputersAddress(&local) != 0) return 1;
        char text[IPV4_TEXT_SIZE];
        m_strSourceIP = FormatIPv4Address(local, text);
    }

    m_hSocket = SocketOpenUdp();
    if (m_hSocket == INVALID_SOCKET) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't m_hSTUNClientSocket = socket(), status=%d.", WSAGetLastError());
        return 1;
    }
    if (SocketBind(m_hSocket, CSocketAddress(local, sourcePort)) != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't bind(m_hSTUNClientSocket,...) status=%d.", WSAGetLastError());
        SocketClose(m_hSocket);
        return 1;
    }
    CSocketAddress bound;
    // Reads back the port actually bound, so a source port of 0 is reported as the one the system
    // picked.
    if (SocketGetLocalAddress(m_hSocket, &bound) == 0) m_wSourcePort = bound.Port();
    if (SocketSetNonBlocking(m_hSocket, true) != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't ioctlsocket(m_hSTUNClientSocket,...), status=%d.", WSAGetLastError());
        SocketClose(m_hSocket);
        return 1;
    }
    if (!m_Dest.SetFromText(m_strDestIP, destPort)) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "inet_addr() failed. Requested IP address is %s", static_cast<const char*>(m_strDestIP));
        SocketClose(m_hSocket);
        return 1;
    }
    // Connecting fixes the peer, so SendKeepAlive can use a plain send.
    if (SocketConnect(m_hSocket, m_Dest) != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't connect(m_hSTUNClientSocket,...) status=%d.", WSAGetLastError());
        SocketClose(m_hSocket);
        return 1;
    }
    Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
           "SIP STUN Clinet started with source %s : %d destination %s : %d", static_cast<const char*>(m_strSourceIP),
           m_wSourcePort, static_cast<const char*>(m_strDestIP), m_wDestPort);

    // Frees any event left by an earlier run before making a fresh one; Stop itself sets it to
    // null.
    delete m_hThreadDone;
    m_hThreadDone = new (std::nothrow) CEvent(false, false);
    if (!m_hThreadDone) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "CreateEvent(...) failed: out of memory");
        SocketClose(m_hSocket);
        return 1;
    }
    // Cleared before the thread starts; a TRUE left by an earlier Stop would end the new loop
    // after its first wait.
    m_bStop = FALSE;
    const int rc = m_Thread.Start(&STUNClientRecvThread, this);
    if (rc != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "_beginthread(STUNClientRecvThread) returned errno=%d.", rc);
        SocketClose(m_hSocket);
        return 1;
    }
    m_bRunning = TRUE;
    return 0;
}

// Sends one request carrying a fresh random id and remembers the id so AcceptAnswer can match the
// answer. Returns 1 when not running, when the send would block, or when too few bytes went out.
// Returns 5 for any other send error.
int SIPProxySTUNClient::SendKeepAlive() {
    if (!m_bRunning) return 1;
    BYTE request[REQUEST_SIZE] = {0x00, 0x01, 0x00, 0x00};
    RandomFill(request + ID_OFFSET, ID_SIZE);
    int sent;
    int error = 0;
    {
        CCriticalSectionLock lock(&m_csSTUN);
        // The id counts from before the send: the answer may come back before the send returns.
        std::memcpy(m_Ids[m_nNextId], request + ID_OFFSET, ID_SIZE);
        m_bIdUsed[m_nNextId] = false;
        // The ring holds the last IDS_KEPT ids and overwrites the oldest slot. An answer to a
        // request that many sends back no longer matches.
        m_nNextId = (m_nNextId + 1) % IDS_KEPT;
        // ReceiveOne takes the same lock around its receive, so sending and receiving on the
        // socket never overlap.
        sent = SocketSend(m_hSocket, request, sizeof request);
        if (sent == SOCKET_ERROR) error = WSAGetLastError();
    }
    if (sent == SOCKET_ERROR) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Send failed, WSAGetLastError=%d, IPAddr=%s, port=%d", error, static_cast<const char*>(m_strDestIP),
               m_wDestPort);
        return error == WSAEWOULDBLOCK ? 1 : 5;
    }
    if (sent < REQUEST_SIZE) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Sendto sent %d bytes expected %d bytes", sent, static_cast<int>(REQUEST_SIZE));
        return 1;
    }
    return 0;
}

// An answer counts only when it comes from the proxy's address, is at least as long as a request,
// starts with the two bytes checked here, and carries an id that was sent and not yet answered.
// The matched slot is marked used, so a duplicated answer is counted once.
bool SIPProxySTUNClient::AcceptAnswer(const BYTE* data, int length, const CSocketAddress& from) {
    if (!(from == m_Dest)) return false;
    if (length < REQUEST_SIZE || data[0] != 0x01 || data[1] != 0x01) return false;
    CCriticalSectionLock lock(&m_csSTUN);
    for (int i = 0; i < IDS_KEPT; ++i) {
        if (!m_bIdUsed[i] && std::memcmp(m_Ids[i], data + ID_OFFSET, ID_SIZE) == 0) {
            m_bIdUsed[i] = true;
            return true;
        }
    }
    return false;
}

// Thread entry point; the argument is the client that Start passed.
void STUNClientRecvThread(void* client) { static_cast<SIPProxySTUNClient*>(client)->RecvLoop(); }

// Runs at time-critical priority until Stop sets m_bStop. Each failed wait counts toward the
// backoff sleep in WaitReadableReported, and any readable wait resets that count. At the end, the
// done event tells Stop the loop has exited.
void SIPProxySTUNClient::RecvLoop() {
    SetCurrentThreadTimeCritical();
    int failures = 0;
    for (;;) {
        const int ready = WaitReadableReported(m_hSocket, kWaitMs, &failures);
        if (m_bStop) break;
        // A timeout (0) or a failed wait (negative) reads nothing.
        if (ready <= 0) continue;
        failures = 0;
        ReceiveOne();
    }
    if (!SetEvent(m_hThreadDone))
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "SetEvent(pThis->m_hRecvThread) failed");
}

// Receives one datagram. A receive error other than the two ignored ones marks the proxy down
// through the manager, with a warning only when IsProxyDown gives 0 for it. An accepted answer
// refreshes that proxy's keep-alive by its index.
void SIPProxySTUNClient::ReceiveOne() {
    BYTE buffer[RECV_SIZE];
    CSocketAddress from;
    int length;
    int error = 0;
    {
        CCriticalSectionLock lock(&m_csSTUN);
        length = SocketRecvFrom(m_hSocket, buffer, sizeof buffer, &from);
        if (length == SOCKET_ERROR) error = WSAGetLastError();
    }
    if (length == SOCKET_ERROR) {
        // Nothing there after all, or a datagram too long for any answer (dropped): neither says
        // anything about the proxy.
        if (error == WSAEWOULDBLOCK || error == WSAEMSGSIZE) return;
        if (m_pManager) {
            if (m_pManager->IsProxyDown(m_strDestIP, m_wDestPort, nullptr) == 0)
                Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                       "Line %d recv failed: WSAGetLastError()=%d. %s", m_wLine, error, " ");
            m_pManager->SetProxyState(m_strDestIP, m_wDestPort, FALSE, nullptr, TRUE);
        }
        return;
    }
    if (AcceptAnswer(buffer, length, from) && m_pManager) m_pManager->RefreshProxyKeepAlive(m_dwProxyIndex);
}

// Waits for the thread, then joins it even after a timeout. The socket is closed and the event
// freed whether or not a thread ran, which the destructor relies on.
void SIPProxySTUNClient::Stop() {
    if (m_Thread.IsJoinable()) {
        m_bStop = TRUE;
        if (WaitForSingleObject(m_hThreadDone, kStopWaitMs) != WAIT_OBJECT_0)
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Line %d: the STUN client thread has not ended after %u ms", m_wLine,
                   static_cast<unsigned>(kStopWaitMs));
        m_Thread.Join();
    }
    m_bRunning = FALSE;
    SocketClose(m_hSocket);
    delete m_hThreadDone;
    m_hThreadDone = nullptr;
}

// ---- The proxy line's entry point --------------------------------------------------------------

int SIPLine::StartSTUNClient(DWORD proxyIndex, const char* sourceIP, WORD sourcePort, const char* destIP,
                             WORD destPort) {
    // Returns 1 when this line's client is already running; otherwise returns Start's result.
    if (m_STUNClient.IsRunning()) return 1;
    return m_STUNClient.Start(m_pManager, m_wLine, proxyIndex, sourceIP, sourcePort, destIP, destPort);
}
