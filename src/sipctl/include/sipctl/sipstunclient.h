// SIPProxySTUNClient: the STUN keep-alive client of one proxy line.
//
// It keeps the path to one SIP proxy open and tells the manager whether that proxy still
// answers. It owns one UDP socket, bound to a local address and port of its own and connected to
// the proxy's address and port. The manager's registration thread sends a 20-byte Binding
// Request through it on each tick (SendKeepAlive); the client's receive thread waits for the
// answers. A Binding Response refreshes the proxy's keep-alive time
// (SIPManager::RefreshProxyKeepAlive); a receive error (the proxy's host answered "port
// unreachable") reports the proxy down (SIPManager::SetProxyState), with one warning while the
// proxy still counted as up.
//
// What counts as an answer: a datagram from the proxy's own address and port, at least the
// 20-byte header long, of type 01 01 (Binding Response), whose 16 bytes after the type and length
// repeat the transaction id of one of the last requests sent. Each id is taken once. Ids are
// drawn from the process's OS-seeded generator, so a third party can neither guess nor replay an
// answer that keeps a dead proxy counted as up. Attributes of the answer are not read.
//
// Lifecycle: not running until Start succeeds; then running until Stop or destruction, which
// sets the stop flag and waits for the thread (it sees the flag within 500 ms; a thread still
// running after 10000 ms is reported and waited for further, since it uses the socket Stop
// closes). A start that failed half way leaves the client not running, with its report.
//
// Thread safety: SendKeepAlive (registration thread) and the receive thread each hold the STUN
// lock around their socket call and the id table. The client never takes a line lock. Start and
// Stop belong to the owner (one thread at a time).
#pragma once

#include <atomic>

#include "platform/criticalsection.h"
#include "platform/event.h"
#include "platform/socketaddress.h"
#include "platform/thread.h"
#include "platform/udpsocket.h"
#include "platform/wintypes.h"
#include "toolkit/estring.h"

class SIPManager;

class SIPProxySTUNClient {
public:
    enum {
        REQUEST_SIZE = 20,
        ID_OFFSET = 4,
        ID_SIZE = 16,
        RECV_SIZE = 3071,
        IDS_KEPT = 4,  // answers to the last few requests count: one may come after the next tick
    };

    SIPProxySTUNClient();
    ~SIPProxySTUNClient();
    SIPProxySTUNClient(const SIPProxySTUNClient&) = delete;
    SIPProxySTUNClient& operator=(const SIPProxySTUNClient&) = delete;

    // 0 when the client runs, 1 on any failure (reported). manager: receives the answers and
    // state reports; line: the owning line's number, for reports. sourceIP: dotted text, or
    // empty/NULL for this computer's address. sourcePort 0 lets the system choose one (the
    // bound port is kept). destIP must be a dotted address. A client that runs already is left
    // as it is (1).
    int Start(SIPManager* manager, WORD line, DWORD proxyIndex, const char* sourceIP, WORD sourcePort,
              const char* destIP, WORD destPort);
    // 0 all 20 bytes went out; 1 the send would block or was short; 5 any other socket error
    // (the proxy counts as down). 1 when the client does not run.
    int SendKeepAlive();
    void Stop();

    bool IsRunning() const { return m_bRunning.load(); }
    DWORD GetProxyIndex() const { return m_dwProxyIndex; }
    eString GetSourceIP() const { return eString(m_strSourceIP); }
    WORD GetSourcePort() const { return m_wSourcePort; }

    // The answer test of the receive thread, exposed for its tests: true when data from 'from'
    // is a Binding Response to an outstanding request (whose id it then takes).
    bool AcceptAnswer(const BYTE* data, int length, const CSocketAddress& from);

private:
    friend void STUNClientRecvThread(void* client);
    void RecvLoop();
    void ReceiveOne();

    SOCKET m_hSocket = INVALID_SOCKET;
    SIPManager* m_pManager = nullptr;
    WORD m_wLine = 0;
    DWORD m_dwProxyIndex = 0;
    eString m_strSourceIP;
    WORD m_wSourcePort = 0;
    eString m_strDestIP;
    WORD m_wDestPort = 0;
    CSocketAddress m_Dest;
    std::atomic<BOOL> m_bRunning{FALSE};
    std::atomic<BOOL> m_bStop{FALSE};
    CEvent* m_hThreadDone = nullptr;
    CThread m_Thread;
    CRITICAL_SECTION m_csSTUN;  // the socket calls and the id table below
    BYTE m_Ids[IDS_KEPT][ID_SIZE];
    bool m_bIdUsed[IDS_KEPT];
    int m_nNextId = 0;
};

// The receive thread procedure; its argument is the client.
void STUNClientRecvThread(void* client);
