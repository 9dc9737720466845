// The media gateway manager: construction, Start with its sockets and the line sessions, Stop,
// the sine table, and the connection table.
#include "media/cmgmanager.h"

#include <cstring>
#include <mutex>
#include <new>

#include "media/cmgsession.h"
#include "media/cmgtermination.h"
#include "media/dtmftone.h"
#include "media/lineactivity.h"
#include "mgreport.h"
#include "platform/processlimits.h"
#include "platform/tickcount.h"
#include "toolkit/registry.h"

namespace {

constexpr const char* kSourceFile = "cmgmanager";
// Constructor failures throw this DWORD.
constexpr DWORD kThrowCode = 0xC0000002;
// Descriptors kept free for the rest of the process (SIP, files, logs) beside the media sockets.
constexpr DWORD kDescriptorReserve = 256;
// How long Stop waits for a thread or a tick half before it reports, and waits on.
constexpr DWORD kStopReportMs = 10000;

// A port of 0 or 0xFFFF means unset; a socket family is turned on only by a set port.
bool PortSet(WORD port) { return port != 0 && port != 0xFFFF; }

// The process-wide table of the tone generator and the amplitude it was last built with.
SHORT g_sineTable[kSineTableSize];
std::mutex g_sineTableMutex;
// All ones is a starting value that is compared unequal to any lower clamped amplitude, so the
// first build runs.
DWORD g_sineTableAmplitude = 0xFFFFFFFF;

}  // namespace

// Milliseconds times 1000, so the resolution is a millisecond. The DWORD wraps after 2^32
// microseconds, about 71.6 minutes.
DWORD GetMicroseconds() { return GetTickCount() * 1000u; }

// The table is returned without the mutex; BuildSineTable explains why readers need none.
const SHORT* CMGManager::GetSineTable() { return g_sineTable; }

// -----------------------------------------------------------------------------------------------
// Construction and destruction

CMGManager::CMGManager(DWORD numberOfLines) : m_dwNumberOfLines(numberOfLines), m_localAddresses(128, TRUE) {
    // Every per-address slot starts invalid, so sockets that were never opened can be told apart.
    for (DWORD i = 0; i < kMaxLocalAddresses; ++i)
        m_ahDuderarIrarudSockets[i] = m_ahDazuraVuvevSockets[i] = INVALID_SOCKET;
    m_settings.Read("MediaGateway", nullptr, TRUE);
    DWORD seconds = 10;
    GetDWORDFromRegistry("MediaGateway", "ControlPacketInterval", &seconds, 10, TRUE);
    // Seconds become ticks of an 8000-per-second clock. The default 10 gives 80000, the interval
    // each connection compares clock differences with.
    m_dwControlPacketInterval = seconds * 8000;
    DWORD frames = 10;
    GetDWORDFromRegistry("MediaGateway", "JitterBufferNumberFrames", &frames, 10, TRUE);
    m_nJitterBufferNumberFrames = static_cast<int>(frames);
    GetDWORDFromRegistry("MediaGateway", "DTMFAmplitude", &m_dwDTMFAmplitude, 4096, TRUE);
    // The table is built after the amplitude setting has been read.
    BuildSineTable();
    GetDWORDFromRegistry("MediaGateway", "SocketTos", &m_dwSocketTos, 184, TRUE);

    // Both arrays get at least one element even for zero lines, value-initialised to zero and
    // null.
    m_pLineActivity.reset(new (std::nothrow) DWORD[numberOfLines ? numberOfLines : 1]());
    m_ppSessions.reset(new (std::nothrow) CMGSession*[numberOfLines ? numberOfLines : 1]());
    if (!m_pLineActivity || !m_ppSessions) {
        MG_ERROR("New failed %d", 0);
        throw kThrowCode;
    }
    DWORD made = 0;
    try {
        for (; made < numberOfLines; ++made) m_ppSessions[made] = new CMGSession();
    } catch (const std::bad_alloc&) {
        // The sessions made before the failure are deleted. The two arrays belong to members and
        // are freed with them when the constructor throws.
        for (DWORD i = 0; i < made; ++i) delete m_ppSessions[i];
        MG_ERROR("New failed %d", 0);
        throw kThrowCode;
    }
}

CMGManager::~CMGManager() {
    // Whatever Stop did not free (a manager never started, or never stopped) goes now.
    m_bStarted = false;
    m_bStopThreads = true;
    DWORD ignored = 0;
    StopThreads(&ignored);
    ReleaseEverything();
    FreeSinglePortBindings();
    FreeSessions();
}

// Every manager builds the table with its amplitude. The tone generator reads it without a
// lock on the media tick, so it is written only when the amplitude changes: managers of one
// process share their settings, and a table built once is never written under a reader.
void CMGManager::BuildSineTable() {
    // The amplitude is clamped before comparison, so settings above the maximum share one table.
    const DWORD amplitude = m_dwDTMFAmplitude > kMaxDTMFAmplitude ? kMaxDTMFAmplitude : m_dwDTMFAmplitude;
    std::lock_guard<std::mutex> lock(g_sineTableMutex);
    if (amplitude == g_sineTableAmplitude) return;
    ::BuildSineTable(g_sineTable, amplitude);
    g_sineTableAmplitude = amplitude;
}

void CMGManager::SetEnableRTCP(BOOL on) {
    // Entries nulled by FreeSessions are skipped, so this is harmless after Stop.
    if (!m_ppSessions) return;
    for (DWORD i = 0; i < m_dwNumberOfLines; ++i)
        if (m_ppSessions[i]) m_ppSessions[i]->SetEnableRTCP(on);
}

// The callback and its user data change together: a call never pairs one with the other's
// predecessor. The call itself runs outside the lock (the callback may take locks of its own
// and call back into the manager).
void CMGManager::SetRTCPRecordCallback(RTCPRecordCallback callback, void* user) {
    CLockUnlock lock(&m_recordCallbackLock);
    m_pRTCPRecordCallback = callback;
    m_pRTCPRecordUserData = user;
}

void CMGManager::CallRTCPRecordCallback(const RTCPRecord* record, int line) {
    RTCPRecordCallback callback;
    void* user;
    {
        CLockUnlock lock(&m_recordCallbackLock);
        callback = m_pRTCPRecordCallback;
        user = m_pRTCPRecordUserData;
    }
    if (callback) callback(record, line, user);
}

DWORD CMGManager::ReadLineActivity(WORD line) const {
    // An unknown line, or a manager without the array, reads as no activity.
    return m_pLineActivity && line < m_dwNumberOfLines ? LoadLineActivity(&m_pLineActivity[line]) : 0;
}

CMGSession* CMGManager::GetSession(WORD line) const {
    return m_ppSessions && line < m_dwNumberOfLines ? m_ppSessions[line] : nullptr;
}

// -----------------------------------------------------------------------------------------------
// Shared sockets

DWORD CMGManager::OpenAggregatedRTPSocket(WORD port, const char* localAddress) {
    return OpenSocket(&m_hAggregatedRTPSocket, port, localAddress, true);
}

DWORD CMGManager::OpenUDPSocket(SOCKET* slot, WORD port, const char* localAddress) {
    return OpenSocket(slot, port, localAddress, false);
}

// The address comes from the text or, failing that, from the found local address. The steps run in
// order: socket, bind, non-blocking, buffers. A failure returns 1 with the socket left in the
// slot, and the caller's ReleaseEverything closes it.
DWORD CMGManager::OpenSocket(SOCKET* slot, WORD port, const char* localAddress, bool aggregated) {
    DWORD address = 0;
    if (localAddress && *localAddress) {
        if (!ParseIPv4Address(localAddress, &address)) {
            MG_ERROR("inet_addr() failed");
            return 1;
        }
    } else if (!mg::FindLocalAddress(&address, kSourceFile, __LINE__)) {
        return 1;
    }
    char text[IPV4_TEXT_SIZE];
    FormatIPv4Address(address, text);
    if (aggregated) {
        m_strAggregatedAddress = text;
        MG_INFO("MediaGateway is using %s : %d for aggregated RTP (or DuderarIrarud)", text, static_cast<int>(port));
    } else {
        MG_INFO("MediaGateway is using UDP %s : %d", text, static_cast<int>(port));
    }
    *slot = SocketOpenUdp();
    if (*slot == INVALID_SOCKET) {
        if (aggregated)
            MG_ERROR("Can't m_hAggregatedRTPSocket = socket(port=%d), status=%d.", static_cast<int>(port),
                     WSAGetLastError());
        else
            MG_ERROR("Can't m_hSocket = socket(port=%d), status=%d.", static_cast<int>(port), WSAGetLastError());
        return 1;
    }
    if (SocketBind(*slot, CSocketAddress(address, port)) != 0) {
        if (aggregated)
            MG_ERROR("Can't bind(m_hAggregatedRTPSocket, (ip=%s, port=%d), ...) status=%d.", text,
                     static_cast<int>(port), WSAGetLastError());
        else
            MG_ERROR("Can't bind(hSocket, (ip=%s, port=%d), ...) status=%d.", text, static_cast<int>(port),
                     WSAGetLastError());
        return 1;
    }
    // With port 0, the aggregated address text is taken again from the bound socket when that
    // reports a nonzero address.
    if (aggregated && port == 0) {
        // The address text names the address the socket is bound to.
        CSocketAddress bound;
        if (SocketGetLocalAddress(*slot, &bound) == 0 && bound.Address() != 0) {
            FormatIPv4Address(bound.Address(), text);
            m_strAggregatedAddress = text;
        }
    }
    if (SocketSetNonBlocking(*slot, true) != 0) {
        if (aggregated)
            MG_ERROR("Can't ioctlsocket(m_hAggregatedRTPSocket,...), status=%d.", WSAGetLastError());
        else
            MG_ERROR("Can't ioctlsocket(hSocket,...), status=%d.", WSAGetLastError());
        return 1;
    }
    // The buffers aim at 256 KiB each and accept no less than 4 KiB.
    if (AllocateSocketBuffers(*slot, 262144, 4096) != 0) {
        MG_ERROR("AllocateSocketBuffers(target=%d, min=%d) failed.", 262144, 4096);
        return 1;
    }
    return 0;
}

DWORD CMGManager::AllocateSocketBuffers(SOCKET socket, DWORD target, DWORD minimum) {
    for (SocketBuffer which : {SocketBuffer::Receive, SocketBuffer::Send}) {
        // The size halves from the target: 262144, 131072 and so on down to 4096, seven tries,
        // stopping at the first accepted. Only the size read back decides success, so a refusal at
        // every size fails only through that check.
        for (DWORD size = target; size >= minimum && size > 0; size /= 2)
            if (SocketSetBufferSize(socket, which, size) == 0) break;
        DWORD granted = 0;
        if (SocketGetBufferSize(socket, which, &granted) != 0) {
            if (which == SocketBuffer::Receive)
                MG_ERROR("Can't getsockopt(SO_RCVBUF), status=%d.", WSAGetLastError());
            else
                MG_ERROR("Can't getsockopt(SO_SNDBUF), status=%d.", WSAGetLastError());
            return 1;
        }
        if (granted < minimum) return 1;
    }
    return 0;
}

// The DuderarIrarud and DazuraVuvev sockets, one per explicit local address, and the XRTP
// socket on the start's local address, for the families whose ports are set.
DWORD CMGManager::OpenSharedSockets() {
    // Pass 0 opens the DuderarIrarud sockets and pass 1 the DazuraVuvev ones. Slot i goes with
    // local address i, the index AddConnection takes. No more than kMaxLocalAddresses slots are
    // used.
    const int count = m_localAddresses.GetCount();
    for (int pass = 0; pass < 2; ++pass) {
        const bool on = pass == 0 ? m_bDuderarIrarud : m_bDazuraVuvev;
        if (!on) continue;
        SOCKET* slots = pass == 0 ? m_ahDuderarIrarudSockets : m_ahDazuraVuvevSockets;
        const WORD port = pass == 0 ? m_wDuderarIrarudPort : m_wDazuraVuvevPort;
        for (int i = 0; i < count && i < static_cast<int>(kMaxLocalAddresses); ++i) {
            CSmartPtr<CTKString> text;
            m_localAddresses.Get(i, text);
            // A missing text makes OpenSocket find a local address itself.
            if (OpenUDPSocket(&slots[i], port, text != nullptr ? static_cast<const char*>(*text) : nullptr) != 0)
                return 1;
        }
    }
    if (m_bXRTP && OpenUDPSocket(&m_hXRTPSocket, m_wXRTPPort, m_strLocalAddress) != 0) return 1;
    return 0;
}

void CMGManager::CloseSharedSockets() {
    SocketClose(m_hAggregatedRTPSocket);
    for (DWORD i = 0; i < kMaxLocalAddresses; ++i) {
        SocketClose(m_ahDuderarIrarudSockets[i]);
        SocketClose(m_ahDazuraVuvevSockets[i]);
    }
    SocketClose(m_hXRTPSocket);
    SocketClose(m_hReplicationSocket);
}

// -----------------------------------------------------------------------------------------------
// Start

DWORD CMGManager::Start(CMGStartParameters p) {
    // A started manager refuses a second start. A stopped one has freed its sessions, so its first
    // entry is null and the next test refuses too.
    if (m_bStarted) {
        MG_ERROR("MediaGateway is already started");
        return 1;
    }
    if (!m_ppSessions || (m_dwNumberOfLines > 0 && !m_ppSessions[0])) {
        MG_ERROR("MediaGateway was stopped; a stopped media gateway is not started again");
        return 1;
    }
    // A frame of one tick's G.711 samples must fit the frame's one-byte payload length.
    if (p.m_dwFrameMs == 0 || p.m_dwFrameMs * 8 > Dralux::kMaxPayload) {
        MG_ERROR("Frame time %d ms is not supported", static_cast<int>(p.m_dwFrameMs));
        return 1;
    }
    m_dwRTPType = p.m_dwRTPType;
    m_dwSamplesPerTick = p.m_dwFrameMs * 8;
    // The aggregated port is kept only for a nonzero RTP type.
    m_wAggregatedPort = p.m_dwRTPType != 0 ? p.m_wAggregatedPort : 0;
    m_pPutDigit = p.m_pPutDigit;
    m_pPutDigitUserData = p.m_pPutDigitUserData;
    m_bSendBeforeReceive = p.m_bSendBeforeReceive;
    m_wBasePort = p.m_wBasePort;
    m_wReplicationPort = p.m_wReplicationPort;
    m_wDuderarIrarudPort = p.m_wDuderarIrarudPort;
    m_wDazuraVuvevPort = p.m_wDazuraVuvevPort;
    m_wXRTPPort = p.m_wXRTPPort;
    m_dwClock = 0;
    m_lBusy = 0;
    m_lReportReentry = 1;
    m_bStopThreads = false;

    m_dwPortOffset = 2;
    GetDWORDFromRegistry("MediaGateway", "PortOffset", &m_dwPortOffset, 2, TRUE);
    if (m_dwPortOffset == 0) {
        // Every line would share line 0's ports.
        MG_ERROR("PortOffset 0 is refused, 2 is used");
        m_dwPortOffset = 2;
    }
    DWORD lineControllerOffset = 2;
    GetDWORDFromRegistry("SController", "RTPPortOffset", &lineControllerOffset, 2, TRUE);
    // The media gateway and the line controller must agree on the offset, or the start fails.
    if (lineControllerOffset != m_dwPortOffset) {
        MG_ERROR("The line controller's RTPPortOffset (%d) and the media gateway's PortOffset (%d) differ",
                 static_cast<int>(lineControllerOffset), static_cast<int>(m_dwPortOffset));
        return 1;
    }

    m_bDuderarIrarud = PortSet(m_wDuderarIrarudPort);
    m_bDazuraVuvev = PortSet(m_wDazuraVuvevPort);
    m_bXRTP = PortSet(m_wXRTPPort);
    m_bReplication = PortSet(m_wReplicationPort);

    // The local addresses: the explicit list, or the one address of the start parameters.
    DWORD count = p.m_dwLocalAddressCount > kMaxLocalAddresses ? kMaxLocalAddresses : p.m_dwLocalAddressCount;
    m_localAddresses.RemoveAll();
    const char* localAddress = p.m_pszLocalAddress;
    char resolved[IPV4_TEXT_SIZE] = "";
    if (!localAddress || !*localAddress) {
        DWORD address = 0;
        if (!mg::FindLocalAddress(&address, kSourceFile, __LINE__)) return 1;
        // The found address is formatted into a local buffer and copied into m_strLocalAddress
        // before that buffer goes out of scope.
        localAddress = FormatIPv4Address(address, resolved);
    }
    m_strLocalAddress = localAddress;
    // This one-element array points into m_strLocalAddress. It is the list handed to each session
    // when there is no explicit list, with the count set to 1.
    char* single[1] = {const_cast<char*>(static_cast<const char*>(m_strLocalAddress))};
    char** texts = single;
    if (count == 0) {
        count = 1;
    } else {
        texts = p.m_ppszLocalAddresses;
        for (DWORD i = 0; i < count; ++i)
            m_localAddresses.Add(CSmartPtr<CTKString>(new CTKString(texts ? texts[i] : nullptr)));
    }

    // The port plan of the lines that own sockets, and the descriptors it needs.
    const bool lineSockets = m_dwRTPType == 0 || m_dwRTPType == 6;
    const bool rtcp = m_dwNumberOfLines > 0 && m_ppSessions[0]->GetEnableRTCP();
    const DWORD perLine = lineSockets ? (1 + (rtcp ? 1 : 0) + (p.m_bT38OnRTPPort ? 0 : 1)) * count : 0;
    if (lineSockets && m_dwNumberOfLines > 0) {
        // The highest port is computed in 64 bits so that it cannot wrap. Example: base 10000, 100
        // lines, offset 2, separate T.38 gives 10000 + 198 + 2 = 10200.
        const unsigned long long highest = static_cast<unsigned long long>(m_wBasePort) +
                                           static_cast<unsigned long long>(m_dwNumberOfLines - 1) * m_dwPortOffset +
                                           (p.m_bT38OnRTPPort ? (rtcp ? 1 : 0) : 2);
        if (!PortSet(m_wBasePort) || highest > 0xFFFF) {
            MG_ERROR("The ports of %d lines from %d by %d do not fit below 65536", static_cast<int>(m_dwNumberOfLines),
                     static_cast<int>(m_wBasePort), static_cast<int>(m_dwPortOffset));
            return 1;
        }
    }
    // Line sockets, two per local address slot for the two shared families, 8 more, and the
    // reserve. The limit actually reached comes back in limit for the message.
    const DWORD needed = m_dwNumberOfLines * perLine + 2 * kMaxLocalAddresses + 8 + kDescriptorReserve;
    DWORD limit = 0;
    if (!RaiseOpenFileLimit(needed, &limit)) {
        MG_ERROR("%d lines need %d open files, the process may open %d (raise the hard limit, ulimit -Hn)",
                 static_cast<int>(m_dwNumberOfLines), static_cast<int>(needed), static_cast<int>(limit));
        return 1;
    }

    // A failure to open any shared socket releases whatever was opened so far.
    if (OpenAggregatedRTPSocket(p.m_wAggregatedPort, m_strLocalAddress) != 0 || OpenSharedSockets() != 0 ||
        (m_bReplication && OpenUDPSocket(&m_hReplicationSocket, m_wReplicationPort, m_strLocalAddress) != 0)) {
        ReleaseEverything();
        return 1;
    }

    if (perLine > 0) {
        // The readiness set and its tags have one entry for every line socket. The tag array uses
        // a plain new, so a failure there throws.
        m_dwReadyCapacity = m_dwNumberOfLines * perLine;
        m_pReadySet = std::make_unique<CSocketReadySet>(m_dwReadyCapacity);
        m_pReadyTags.reset(new std::uint64_t[m_dwReadyCapacity]);
        if (!m_pReadySet->IsValid()) {
            MG_ERROR("Can't create the readiness set, status=%d.", WSAGetLastError());
            ReleaseEverything();
            return 1;
        }
    }

    // Each session holds the manager through this smart pointer; ReleaseEverything hands those
    // holds back.
    CSmartPtr<CMGManager> self(this);
    for (DWORD n = 0; n < m_dwNumberOfLines; ++n) {
        CMGSession* session = m_ppSessions[n];
        session->SetLineNumber(static_cast<WORD>(n));
        session->SetFrameSamples(m_dwSamplesPerTick);
        session->SetManager(self);
        DWORD result = 1;
        try {
            if (lineSockets)
                result =
                    session->Init(static_cast<WORD>(m_wBasePort + n * m_dwPortOffset), static_cast<int>(count), texts,
                                  p.m_bT38OnRTPPort, m_bReplication, m_hReplicationSocket, m_nJitterBufferNumberFrames);
            else
                result = session->Init(0, 0, nullptr, p.m_bT38OnRTPPort, m_bReplication, m_hReplicationSocket,
                                       m_nJitterBufferNumberFrames);
        } catch (...) {
            result = 1;
        }
        if (result != 0) {
            // A line without its terminations would be ticked with none: nothing of this Start
            // stays open, and the start fails.
            ReleaseEverything();
            return 1;
        }
    }

    if (StartThreads(p) != 0) {
        // Threads that did start are stopped before the sockets and terminations are released.
        m_bStopThreads = true;
        DWORD ignored = 0;
        StopThreads(&ignored);
        ReleaseEverything();
        return 1;
    }
    // The manager counts as started only after every step has succeeded.
    m_bStarted = true;
    return 0;
}

// Closes every socket of a Start and deletes the lines' terminations; the sessions stay, and
// give back their hold on the manager.
void CMGManager::ReleaseEverything() {
    if (m_ppSessions)
        for (DWORD i = 0; i < m_dwNumberOfLines; ++i)
            if (m_ppSessions[i]) {
                // Terminations are freed and the manager holds dropped, but the sessions stay, so
                // a later Start can use them.
                m_ppSessions[i]->FreeTerminations();
                m_ppSessions[i]->SetManager(CSmartPtr<CMGManager>());
            }
    {
        // Connections are freed under the connection lock, as AddConnection and DeleteConnection
        // expect.
        CLockUnlock lock(&m_connectionLock);
        FreeConnections();
    }
    CloseSharedSockets();
    m_pReadySet.reset();
    m_pReadyTags.reset();
    m_dwReadyCapacity = 0;
}

// -----------------------------------------------------------------------------------------------
// Stop

DWORD CMGManager::Stop() {
    // The sessions hold the manager: while they go, this call holds it too.
    CSmartPtr<CMGManager> self;
    // The self hold keeps this object alive until Stop returns, even when deleting the sessions
    // drops every other hold.
    if (GetRefCount() > 0) self = this;
    DWORD result = 0;
    m_bStarted = false;
    m_bStopThreads = true;

    // A tick half that got in before started was cleared finishes first; one that comes later
    // finds the manager stopped.
    DWORD waited = 0;
    // The wait polls each millisecond with no timeout. Every 10000 polls, about 10 s, it reports
    // and keeps waiting.
    while (m_lBusy.load() != 0) {
        Sleep(1);
        if (++waited % kStopReportMs == 0)
            MG_ERROR("Stop: a media tick half has not ended after %d ms", static_cast<int>(waited));
    }
    StopThreads(&result);
    CloseSharedSockets();
    {
        CLockUnlock lock(&m_connectionLock);
        FreeConnections();
    }
    FreeSinglePortBindings();
    // The sessions are deleted here, so a stopped manager cannot be started again.
    FreeSessions();
    m_pReadySet.reset();
    m_pReadyTags.reset();
    m_dwReadyCapacity = 0;
    return result;
}

void CMGManager::FreeSessions() {
    if (!m_ppSessions) return;
    for (DWORD i = 0; i < m_dwNumberOfLines; ++i) {
        // Entries are nulled so that Start sees a stopped manager and the destructor's second pass
        // deletes nothing.
        delete m_ppSessions[i];
        m_ppSessions[i] = nullptr;
    }
}

void CMGManager::FreeSinglePortBindings() {
    CLockUnlock lock(&m_singlePortLock);
    // Each bucket's list is freed and its head left null.
    for (CSinglePortBinding*& head : m_apSinglePort) {
        while (head) {
            CSinglePortBinding* next = head->m_pNext;
            delete head;
            head = next;
        }
    }
}

// This takes no lock itself; both callers hold m_connectionLock around it.
void CMGManager::FreeConnections() {
    for (CMGConnection*& head : m_apConnections) {
        while (head) {
            CMGConnection* next = head->m_pNext;
            delete head;
            head = next;
        }
    }
}

// -----------------------------------------------------------------------------------------------
// Connections

CMGConnection* CMGManager::AddConnection(const char* address, WORD port, DWORD kind, DWORD localAddressIndex) {
    CLockUnlock lock(&m_connectionLock);
    // A port of 0 or 0xFFFF is refused as well, under the same message.
    if (!address || !*address || !PortSet(port)) {
        MG_ERROR("AddConnection failed, the IP address is NULL or empty");
        return nullptr;
    }
    DWORD netAddress = 0;
    if (!ParseIPv4Address(address, &netAddress) || netAddress == 0) {
        MG_ERROR("AddConnection failed, inet_addr(%s) returned INADDR_NONE or 0", address);
        return nullptr;
    }
    BYTE key[6];
    CMGConnection::MakeKey(netAddress, port, key);
    // The chain is picked from the key, linked both ways, and new connections are appended at its
    // tail.
    CMGConnection*& head = m_apConnections[CMGConnection::KeyChain(key)];
    CMGConnection* last = nullptr;
    for (CMGConnection* c = head; c; c = c->m_pNext) {
        // A connection to the same address and port is shared: its user count rises, and this
        // call's kind and local address index are not used.
        if (c->IsAddress(key)) {
            c->AddUser();
            return c;
        }
        last = c;
    }
    // An index out of range falls back to local address 0.
    const DWORD index = localAddressIndex < kMaxLocalAddresses ? localAddressIndex : 0;
    CMGConnection* connection = nullptr;
    try {
        connection = new CMGConnection(address, port, m_hAggregatedRTPSocket, m_ahDuderarIrarudSockets[index],
                                       m_ahDazuraVuvevSockets[index], m_hXRTPSocket, kind, m_dwControlPacketInterval);
    } catch (...) {
        MG_ERROR("New faild");
        return nullptr;
    }
    connection->m_pPrev = last;
    if (last)
        last->m_pNext = connection;
    else
        head = connection;
    return connection;
}

// This takes no lock. The address must be in the network order ParseIPv4Address gives, so that the
// key matches the one AddConnection built.
CMGConnection* CMGManager::FindConnection(DWORD address, WORD port) {
    BYTE key[6];
    CMGConnection::MakeKey(address, port, key);
    for (CMGConnection* c = m_apConnections[CMGConnection::KeyChain(key)]; c; c = c->m_pNext)
        if (c->IsAddress(key)) return c;
    return nullptr;
}

DWORD CMGManager::DeleteConnection(CMGConnection* connection) {
    // Before Start or after Stop this does nothing and returns 0; Stop frees all connections
    // itself.
    if (!m_bStarted) return 0;
    if (!connection) {
        MG_ERROR("Can't delete NULL connection");
        return 1;
    }
    CLockUnlock lock(&m_connectionLock);
    CMGConnection*& head = m_apConnections[CMGConnection::KeyChain(connection->GetKey())];
    CMGConnection* c = head;
    while (c && c != connection) c = c->m_pNext;
    // A pointer not found in its chain returns 1.
    if (!c) return 1;
    // Only the last user's call unlinks and deletes the connection.
    if (c->RemoveUser() > 0) return 0;
    if (c->m_pPrev)
        c->m_pPrev->m_pNext = c->m_pNext;
    else
        head = c->m_pNext;
    if (c->m_pNext) c->m_pNext->m_pPrev = c->m_pPrev;
    delete c;
    return 0;
}
