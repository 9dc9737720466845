// The manager's own threads: one receive thread per shared socket (aggregated RTP, DuderarIrarud
// and DazuraVuvev per local address, XRTP), each handing every datagram to its family's
// demultiplexer, and the media workers that run the lines' tick halves in place of the tick's
// thread when NumberOfRTPThreads asks for them.
//
// Stop joins every thread this file starts before it closes a socket or frees a session, so
// the threads hold no reference of their own on the manager.
#include <cstdio>

#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "mgreport.h"
#include "platform/socketwait.h"

namespace {

constexpr const char* kSourceFile = "cmgmanager";
// How long Stop waits for a thread before it reports, and waits on.
constexpr DWORD kStopReportMs = 10000;
// A receive thread looks at its stop flag at least this often.
constexpr DWORD kReceiveWaitMs = 500;
constexpr DWORD kMaxDatagram = 1500;

const char* FamilyThreadName(int family) {
    static const char* const names[] = {"RecvAggregatedRTPThread", "RecvDuderarIrarudThread", "RecvDazuraVuvevThread",
                                        "RecvXRTPThread"};
    return names[family];
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Start and stop

void CMGManager::RunManagedThread(void* managed) {
    ManagedThread* t = static_cast<ManagedThread*>(managed);
    t->entry(t->argument);
    t->ended.Set();
}

DWORD CMGManager::StartThread(ThreadEntry entry, void* argument, const char* name) {
    auto managed = std::make_unique<ManagedThread>();
    managed->entry = entry;
    managed->argument = argument;
    const int error = managed->thread.Start(&CMGManager::RunManagedThread, managed.get());
    if (error != 0) {
        MG_ERROR("_beginthread(%s) returned errno=%d.", name, error);
        return 1;
    }
    m_threads.push_back(std::move(managed));
    return 0;
}

DWORD CMGManager::StartThreads(const CMGStartParameters& p) {
    // The arguments stay where they are while the threads run: room for every family is
    // reserved first.
    m_receiveArguments.clear();
    m_receiveArguments.reserve(2 + 2 * kMaxLocalAddresses);
    auto startReceive = [&](Family family, DWORD index) -> DWORD {
        m_receiveArguments.push_back(ReceiveArgument{this, family, index});
        return StartThread(&CMGManager::RecvThread, &m_receiveArguments.back(),
                           FamilyThreadName(static_cast<int>(family)));
    };

    // Single-port RTP is sent from the aggregated socket, and symmetric peers answer to the
    // port they are sent from: the aggregated socket is read for RTP type 10 as well.
    if (m_dwRTPType == 1 || m_dwRTPType == 2 || m_dwRTPType == 10) {
        if (startReceive(Family::Aggregated, 0) != 0) return 1;
        m_bAggregatedStarted = 1;
    }
    const DWORD addresses = static_cast<DWORD>(m_localAddresses.GetCount());
    if (m_bDuderarIrarud) {
        for (DWORD i = 0; i < addresses && i < kMaxLocalAddresses; ++i)
            if (startReceive(Family::DuderarIrarud, i) != 0) return 1;
        m_bDuderarIrarudStarted = 1;
    }
    if (m_bDazuraVuvev) {
        for (DWORD i = 0; i < addresses && i < kMaxLocalAddresses; ++i)
            if (startReceive(Family::DazuraVuvev, i) != 0) return 1;
        m_bDazuraVuvevStarted = 1;
    }
    if (m_bXRTP) {
        if (startReceive(Family::XRTP, 0) != 0) return 1;
        m_bXRTPStarted = 1;
    }

    const DWORD workers = p.m_dwWorkerThreads;
    if (workers == 0) return 0;
    m_pWorkerStop = std::make_unique<CEvent>(true);
    m_pWorkersEnded = std::make_unique<CEvent>();
    m_pReceiveDone = std::make_unique<CEvent>();
    m_pSendDone = std::make_unique<CEvent>();
    m_workerArguments.assign(workers, CMGThreadArgument{});
    m_receiveEvents.clear();
    m_sendEvents.clear();
    for (DWORD i = 0; i < workers; ++i) {
        m_workerArguments[i] = CMGThreadArgument{i, this};
        m_receiveEvents.push_back(std::make_unique<CEvent>());
        m_sendEvents.push_back(std::make_unique<CEvent>());
    }
    {
        CLockUnlock lock(&m_workerLock);
        m_lLiveWorkers = m_lPendingReceive = m_lPendingSend = static_cast<LONG>(workers);
    }
    m_dwWorkerCount = workers;
    for (DWORD i = 0; i < workers; ++i) {
        if (StartThread(&CMGManager::RTPThread, &m_workerArguments[i], "RTPThread") != 0) {
            // The workers that did start end with the others' stop.
            CLockUnlock lock(&m_workerLock);
            m_lLiveWorkers = static_cast<LONG>(i);
            return 1;
        }
    }
    return 0;
}

// Tells every thread to end and joins it; a thread late to end is reported every ten seconds
// and waited for all the same, since the sessions and sockets it uses go next.
void CMGManager::StopThreads(DWORD* result) {
    m_bStopThreads = true;
    if (m_pWorkerStop) m_pWorkerStop->Set();
    for (auto& managed : m_threads) {
        if (!managed || !managed->thread.IsJoinable()) continue;
        DWORD waited;
        while ((waited = managed->ended.Wait(kStopReportMs)) != WAIT_OBJECT_0) {
            MG_ERROR("WaitForSingleObject() returned %d", static_cast<int>(waited));
            *result = 1;
        }
        managed->thread.Join();
    }
    m_threads.clear();
    m_receiveArguments.clear();
    m_bAggregatedStarted = m_bDuderarIrarudStarted = m_bDazuraVuvevStarted = m_bXRTPStarted = 0;
    m_dwWorkerCount = 0;
    m_receiveEvents.clear();
    m_sendEvents.clear();
    m_workerArguments.clear();
    m_pWorkerStop.reset();
    m_pWorkersEnded.reset();
    m_pReceiveDone.reset();
    m_pSendDone.reset();
}

// -----------------------------------------------------------------------------------------------
// Receive threads

void CMGManager::RecvThread(void* argument) {
    const ReceiveArgument* a = static_cast<const ReceiveArgument*>(argument);
    a->pManager->ReceiveLoop(a->family, a->dwIndex);
}

// Waits for a datagram on the family's socket, reads it under the family's receive lock and
// hands it, after the lock is released, to the family's demultiplexer. Failures are reported
// and the loop goes on; the stop flag ends it within kReceiveWaitMs.
void CMGManager::ReceiveLoop(Family family, DWORD index) {
    SOCKET socket = INVALID_SOCKET;
    CRITICAL_SECTION* lock = nullptr;
    DWORD (CMGManager::*demultiplex)(const BYTE*, DWORD, DWORD, WORD) = &CMGManager::ProcessAggregatedPacket;
    switch (family) {
    case Family::Aggregated:
        socket = m_hAggregatedRTPSocket;
        lock = &m_aggregatedLock;
        break;
    case Family::DuderarIrarud:
        socket = m_ahDuderarIrarudSockets[index];
        lock = &m_duderarIrarudLock;
        break;
    case Family::DazuraVuvev:
        socket = m_ahDazuraVuvevSockets[index];
        lock = &m_dazuraVuvevLock;
        demultiplex = &CMGManager::ProcessDazuraVuvevPacket;
        break;
    case Family::XRTP:
        socket = m_hXRTPSocket;
        lock = &m_xrtpLock;
        demultiplex = &CMGManager::ProcessXRTPPacket;
        break;
    }
    SetCurrentThreadTimeCritical();
    BYTE buffer[kMaxDatagram];
    while (true) {
        const int ready = SocketWaitReadable(socket, kReceiveWaitMs);
        if (m_bStopThreads.load()) break;
        if (ready == 0) continue;
        if (ready == SOCKET_ERROR) {
            MG_ERROR("select failed: WSAGetLastError = %d", WSAGetLastError());
            continue;
        }
        CSocketAddress from;
        int length;
        {
            CLockUnlock guard(lock);
            length = SocketRecvFrom(socket, buffer, sizeof(buffer), &from);
            if (length == SOCKET_ERROR) {
                const int error = WSAGetLastError();
                if (error != WSAEWOULDBLOCK && error != WSAECONNRESET)
                    MG_WARNING("recvfrom failed: WSAGetLastError()=%d", error);
            }
        }
        if (length >= 0) (this->*demultiplex)(buffer, static_cast<DWORD>(length), from.Address(), from.Port());
    }
}

DWORD CMGManager::DrainAggregatedRTPSocket() {
    BYTE buffer[kMaxDatagram];
    while (true) {
        CSocketAddress from;
        const int length = SocketRecvFrom(m_hAggregatedRTPSocket, buffer, sizeof(buffer), &from);
        if (length == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEMSGSIZE) {
                // Longer than any datagram of these kinds: dropped, and the rest is read.
                MG_WARNING("recvfrom failed: WSAGetLastError()=%d", error);
                continue;
            }
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET)
                MG_WARNING("recvfrom failed: WSAGetLastError()=%d", error);
            return 0;
        }
        ProcessAggregatedPacket(buffer, static_cast<DWORD>(length), from.Address(), from.Port());
    }
}

// -----------------------------------------------------------------------------------------------
// Workers

void CMGManager::RTPThread(void* argument) {
    const CMGThreadArgument* a = static_cast<const CMGThreadArgument*>(argument);
    a->m_pManager->WorkerLoop(a->m_dwIndex);
}

void CMGManager::WorkerLoop(DWORD index) {
    SetCurrentThreadTimeCritical();
    std::printf("Starting RTPThread(index=%d)\n", static_cast<int>(index));
    // With DuderarIrarud or DazuraVuvev receive threads, worker 0 serves the lines of the
    // aggregated kinds and the others the plain RTP lines. A single worker serves every line:
    // alone in that mode it would leave the plain RTP lines without media.
    const bool aggregatedMode = (m_bDuderarIrarudStarted || m_bDazuraVuvevStarted) && m_dwWorkerCount > 1;
    CEvent* const events[3] = {m_receiveEvents[index].get(), m_sendEvents[index].get(), m_pWorkerStop.get()};
    while (true) {
        const DWORD result = WaitForMultipleObjects(3, events, INFINITE);
        if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
            const bool receive = result == WAIT_OBJECT_0;
            WorkerPass(index, aggregatedMode, receive);
            CLockUnlock lock(&m_workerLock);
            LONG& pending = receive ? m_lPendingReceive : m_lPendingSend;
            if (--pending <= 0) (receive ? m_pReceiveDone : m_pSendDone)->Set();
            continue;
        }
        if (result != WAIT_OBJECT_0 + 2)
            MG_ERROR("RTPThread failed, can't send and receive RTP. WaitForMultipleObjects returned %d",
                     static_cast<int>(result));
        break;
    }
    CLockUnlock lock(&m_workerLock);
    std::printf("Stopping RTPThread(index=%d)\n", static_cast<int>(index));
    if (--m_lLiveWorkers <= 0) m_pWorkersEnded->Set();
}

// One worker's share of a tick half. Even mode: lines index, index + W, ... for every kind.
// Aggregated mode: worker 0 visits every line, last first, and acts on the aggregated kinds;
// worker i takes lines i - 1, i - 1 + (W - 1), ... and acts on plain RTP.
void CMGManager::WorkerPass(DWORD index, bool aggregatedMode, bool receive) {
    const DWORD clock = m_dwClock.load(std::memory_order_relaxed);
    const DWORD lines = m_dwNumberOfLines;
    auto serve = [&](DWORD line, int threadIndex) {
        CMGSession* session = m_ppSessions[line];
        if (!session) return;
        if (receive)
            session->RecvData(clock, threadIndex, &m_pLineActivity[line]);
        else
            session->SendData(clock, threadIndex);
    };
    if (!aggregatedMode) {
        for (DWORD line = index; line < lines; line += m_dwWorkerCount) serve(line, -1);
    } else if (index == 0) {
        for (DWORD line = lines; line-- > 0;) serve(line, 0);
    } else {
        for (DWORD line = index - 1; line < lines; line += m_dwWorkerCount - 1) serve(line, static_cast<int>(index));
    }
}

// The tick's side of a half with workers: every worker gets the pass, and the half waits for
// the last one at most one tick; a slow pass is not waited for beyond that.
void CMGManager::RunWorkers(bool receive) {
    CEvent* done = receive ? m_pReceiveDone.get() : m_pSendDone.get();
    {
        CLockUnlock lock(&m_workerLock);
        (receive ? m_lPendingReceive : m_lPendingSend) = static_cast<LONG>(m_dwWorkerCount);
        done->Reset();
    }
    for (DWORD i = 0; i < m_dwWorkerCount; ++i) (receive ? m_receiveEvents : m_sendEvents)[i]->Set();
    done->Wait(m_dwSamplesPerTick / 8);
}
