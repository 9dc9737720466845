// The line controller's start and stop, its line table, the port plan and the RTP watchdog.
#include <cstdint>

#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "platform/tickcount.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "toolkit/registry.h"

using linectl::ReadSControllerBOOL;
using linectl::ReadSControllerDWORD;

namespace {

// Starts and stops the line controller. Lines are registered with AddLine before Start. Start then
// reloads the trunk table, checks the line table and binds each line to its SIP line and media
// channel. Next it reads the port settings, refuses a port plan that cannot fit, and starts the
// media gateway, the SIP call controller and the RTP watchdog in that order, marking the
// controller started last. Stop undoes these steps in reverse and empties the line table. The
// watchdog thread wakes each period to clear calls whose RTP has been silent past the configured
// timeout.
constexpr const char* kComponent = "SController";

// Default starter: runs entry on the thread object, which StopWatchdog later joins.
int StartJoinableThread(CThread* thread, ThreadEntry entry, void* arg) { return thread->Start(entry, arg); }

// Held atomically; SetWatchdogThreadStarterForTest swaps it, and a null starter restores the
// default.
std::atomic<CSManager::ThreadStarter> g_watchdogStarter{&StartJoinableThread};

}  // namespace

CSManager::ThreadStarter CSManager::SetWatchdogThreadStarterForTest(ThreadStarter starter) {
    // Returns the previous starter, so a test can put it back afterwards.
    return g_watchdogStarter.exchange(starter ? starter : &StartJoinableThread);
}

// ---- Line table -------------------------------------------------------------------------------

DWORD CSManager::AddLine(CSmartPtr<CSLine> line) {
    // Lines are fixed once started, because BindLines ran only on the lines present at Start.
    if (m_bStarted) {
        LINECTL_MANAGER_REPORT("Unable to add lines after Start");
        return kError;
    }
    if (line == nullptr) return kError;
    const WORD number = line->GetLineNumber();
    if (number >= m_nNumberOfLines) {
        LINECTL_MANAGER_REPORT("LineNumber %d greater than number of lines %d", static_cast<int>(number),
                               m_nNumberOfLines);
        return kError;
    }
    // The line goes into the entry of its own number and replaces any line added there before.
    return m_Lines.SetAt(number, line) == 0 ? 0 : kError;
}

DWORD CSManager::GetLine(WORD line, CSmartPtr<CSLine>& out) {
    // Reads without the table's lock, unlike OnSIPEvent. An out-of-range number reports and
    // returns kError. An entry still empty returns 0 with out null, so callers check both, as
    // CheckRTP does.
    if (line >= m_Lines.GetCountNoLock()) {
        LINECTL_MANAGER_REPORT("Invalid line %d", static_cast<int>(line));
        return kError;
    }
    m_Lines.GetNoLock(line, out);
    return 0;
}

int CSManager::SetLineRange(int first, int last) {
    // Example: with 8 lines, (2, 5) is accepted, while (5, 2), (-1, 3) or (0, 8) return 1 and
    // leave the range as it was.
    if (first < 0 || first > last || last > m_nNumberOfLines - 1) return 1;
    m_nFirstLine = first;
    m_nLastLine = last;
    return 0;
}

// ---- Ports and addresses ----------------------------------------------------------------------

WORD CSManager::GetRTPPort(WORD line) const {
    return static_cast<WORD>(static_cast<WORD>(m_dwRTPBasePort) + line * static_cast<WORD>(m_dwRTPPortOffset));
}

WORD CSManager::GetT38Port(WORD line, BOOL sameAsRTP) const {
    const WORD rtp = GetRTPPort(line);
    // T.38 shares the RTP port when asked or configured; otherwise it lies 2 above, so 30006 gives
    // 30008.
    return sameAsRTP || m_bUseRTPPortForT38 ? rtp : static_cast<WORD>(rtp + 2);
}

const char* CSManager::GetRTPSourceIP(unsigned index) const {
    // An index outside the list uses entry 0. An empty entry falls back to the local address,
    // which after StartMedia is the one the media gateway chose.
    const CTKString& entry = m_strRTPSourceIP[index < static_cast<unsigned>(kMaxSourceAddresses) ? index : 0];
    return entry.GetLength() > 0 ? static_cast<const char*>(entry) : static_cast<const char*>(m_strLocalIPAddress);
}

// ---- Start ------------------------------------------------------------------------------------

DWORD CSManager::BindLines() {
    // Every entry must hold a line numbered as its entry. The first gap or mismatch fails the
    // start, with the lines before it already bound.
    for (int n = 0; n < m_nNumberOfLines; ++n) {
        CSmartPtr<CSLine> line;
        m_Lines.GetNoLock(n, line);
        if (line == nullptr) {
            LINECTL_MANAGER_REPORT("line %d was not added", n);
            return kError;
        }
        if (line->GetLineNumber() != n) {
            LINECTL_MANAGER_REPORT("Invalid line number %d expected %d", static_cast<int>(line->GetLineNumber()), n);
            return kError;
        }
        line->SetSIPManager(m_pSIPManager.get());
        line->SetSIPLine(m_pSIPManager->GetLine(static_cast<WORD>(n)));
        if (m_pMediaGateway != nullptr) m_pMediaGateway->SetDataChannel(static_cast<WORD>(n), line->GetDataHandler());
    }
    return 0;
}

void CSManager::ReadStartSettings(WORD rtpBasePort) {
    // A non-zero argument overrides the registry, and 0 reads StandardRTPBasePort, default 30000.
    // The SIP call controller gets the value cut to 16 bits, while CheckPortPlan tests the uncut
    // value.
    m_dwRTPBasePort = rtpBasePort != 0 ? rtpBasePort : ReadSControllerDWORD("StandardRTPBasePort", 30000);
    m_dwRTPPortOffset = ReadSControllerDWORD("RTPPortOffset", 2);
    m_pSIPManager->SetRTPBasePort(static_cast<WORD>(m_dwRTPBasePort));
    // The allocation that skips lines with busy media is installed only when LockLineAndCheckRTP
    // is on, the same switch MakeCall tests.
    if (m_bLockLineAndCheckRTP) m_pSIPManager->SetAllocateLineCallback(&CSManager::AllocateLine, this);
    m_wDuderarIrarudPort = static_cast<WORD>(ReadSControllerDWORD("DuderarIrarudPort", 0));
    m_wDazuraVuvevPort = static_cast<WORD>(ReadSControllerDWORD("DazuraVuvevPort", 0));
    m_wXRTPPort = static_cast<WORD>(ReadSControllerDWORD("XRTPPort", 0));
    m_dwNumberOfRTPThreads = ReadSControllerDWORD("NumberOfRTPThreads", 0);
    // When RTPTimeout and PagingRTPTimeout are both 0, StartWatchdog starts no thread.
    m_dwRTPTimeout = ReadSControllerDWORD("RTPTimeout", 0);
    m_dwPagingRTPTimeout = ReadSControllerDWORD("PagingRTPTimeout", 0);
    m_bRTPSourceIPPerTrunk = ReadSControllerBOOL("RTPSourceIPPerTrunk", TRUE);
    m_pSIPManager->SetRTPSourceIPPerTrunk(m_bRTPSourceIPPerTrunk);
    m_bUseRTPPortForT38 = ReadSControllerBOOL("UseRTPPortForT38", TRUE);
}

// The plan is checked before anything binds: a base of 0, a step of 0, or a last line whose
// ports pass 65535 (they would wrap to low, privileged ports and to 0) is refused, as is a step
// that differs from the one the media gateway lays its sockets out by.
DWORD CSManager::CheckPortPlan() {
    // With no lines there are no ports to check.
    if (m_nNumberOfLines == 0) return 0;
    if (m_dwRTPBasePort == 0 || m_dwRTPBasePort > 0xFFFF || m_dwRTPPortOffset == 0) {
        LINECTL_MANAGER_REPORT("RTP base port %u and RTPPortOffset %u make no port plan", m_dwRTPBasePort,
                               m_dwRTPPortOffset);
        return START_MEDIA_FAILED;
    }
    // The last line's RTP port, its RTCP port above it, and its T.38 port 2 above it when T.38
    // has ports of its own.
    const std::uint64_t highest = m_dwRTPBasePort +
                                  static_cast<std::uint64_t>(m_nNumberOfLines - 1) * m_dwRTPPortOffset +
                                  (m_bUseRTPPortForT38 ? 1 : 2);
    // Example: base 30000, step 2, 1000 lines and separate T.38 ports give 30000 + 999*2 + 2 =
    // 32000, which is accepted; 20000 lines give 70000, which is refused. The sum is taken in 64
    // bits so a large count cannot wrap.
    if (highest > 0xFFFF) {
        LINECTL_MANAGER_REPORT("The RTP ports of %d lines from %u by %u pass 65535", m_nNumberOfLines, m_dwRTPBasePort,
                               m_dwRTPPortOffset);
        return START_MEDIA_FAILED;
    }
    if (m_pMediaGateway != nullptr) {
        DWORD mediaOffset = 2;
        GetDWORDFromRegistry("MediaGateway", "PortOffset", &mediaOffset, 2, TRUE);
        if (mediaOffset == 0) mediaOffset = 2;  // the media gateway takes 0 as 2
        if (mediaOffset != m_dwRTPPortOffset) {
            LINECTL_MANAGER_REPORT("RTPPortOffset %u differs from the media gateway's PortOffset %u", m_dwRTPPortOffset,
                                   mediaOffset);
            return START_MEDIA_FAILED;
        }
    }
    return 0;
}

DWORD CSManager::StartMedia(int frameMs) {
    // Step 8's source addresses: at most ten rows, or none (the entries keep their texts).
    char* sourceAddresses[kMaxSourceAddresses] = {};
    DWORD sourceCount = 0;
    CTKArray<CTKString> rows(kMaxSourceAddresses, TRUE);
    // The list is read even without a media gateway, because GetRTPSourceIP serves the entries
    // either way.
    if (linectl::ReadFirstColumn(kComponent, "RTPSourceIPList", kMaxSourceAddresses, rows)) {
        for (int i = 0; i < rows.GetCount(); ++i) {
            m_strRTPSourceIP[i] = *rows.GetAt(i);
            sourceAddresses[i] = const_cast<char*>(static_cast<const char*>(m_strRTPSourceIP[i]));
        }
        sourceCount = static_cast<DWORD>(rows.GetCount());
    }
    // Without media the start ends here with success.
    if (m_pMediaGateway == nullptr) return 0;

    CMGStartParameters p;
    p.m_dwFrameMs = static_cast<DWORD>(frameMs);
    p.m_wAggregatedPort = 0;
    p.m_pPutDigit = &CSManager::PutDigit;
    p.m_pPutDigitUserData = this;
    p.m_pszLocalAddress = m_strLocalIPAddress;
    p.m_bSendBeforeReceive = m_bSendBeforeReceive;
    p.m_wBasePort = static_cast<WORD>(m_dwRTPBasePort);
    p.m_dwRTPType = m_dwRTPType;
    p.m_bT38OnRTPPort = m_bUseRTPPortForT38;
    p.m_dwWorkerThreads = m_dwNumberOfRTPThreads;
    p.m_wDazuraVuvevPort = m_wDazuraVuvevPort;
    p.m_wReplicationPort = 0;
    p.m_wXRTPPort = m_wXRTPPort;
    p.m_dwLocalAddressCount = sourceCount;
    p.m_ppszLocalAddresses = sourceCount ? sourceAddresses : nullptr;
    p.m_wDuderarIrarudPort = m_wDuderarIrarudPort;
    // A failed gateway start stops the gateway and records why in m_dwStartError.
    if (m_pMediaGateway->Start(p) != 0) {
        m_dwStartError = START_MEDIA_FAILED;
        m_pMediaGateway->Stop();
        return START_MEDIA_FAILED;
    }
    // The SIP call controller starts on the address the media gateway chose.
    m_strLocalIPAddress = m_pMediaGateway->GetLocalIPAddress();
    return 0;
}

DWORD CSManager::Start(int frameMs, WORD rtpBasePort) {
    m_dwStartError = 1000;
    // The count is reset so LoadTrunkSettings reads every trunk anew, and slots left from an
    // earlier start get fresh objects.
    m_Trunks.SetCount(0);
    LoadTrunkSettings(FALSE);

    // The table must still have one entry per line; BindLines then checks that each entry was
    // filled.
    if (m_Lines.GetCount() != m_nNumberOfLines) {
        LINECTL_MANAGER_REPORT("Invalid array size %d, expected %d", m_Lines.GetCount(), m_nNumberOfLines);
        return kError;
    }
    m_dwRTPType = ReadSControllerDWORD("RTPType", 6);
    if (const DWORD rc = BindLines(); rc != 0) return rc;
    ReadStartSettings(rtpBasePort);
    if (const DWORD rc = CheckPortPlan(); rc != 0) {
        m_dwStartError = rc;
        return rc;
    }
    // StartMedia may replace m_strLocalIPAddress, which StartSIP uses next.
    if (const DWORD rc = StartMedia(frameMs); rc != 0) return rc;

    CSmartPtr<CTKString> lna;
    // LNA is on whenever an LNAFileName value can be read; its text is not kept.
    m_bLNA = GetStringFromRegistry(kComponent, "LNAFileName", lna, nullptr, FALSE) == 0 ? TRUE : FALSE;

    // A SIP failure stops the media gateway started just before.
    if (StartSIP() != 0) {
        m_dwStartError = START_SIP_FAILED;
        if (m_pMediaGateway != nullptr) m_pMediaGateway->Stop();
        return START_SIP_FAILED;
    }
    if (const DWORD rc = StartWatchdog(); rc != 0) return rc;
    m_dwFrameMs = static_cast<DWORD>(frameMs);
    // Set only after every step succeeded; until then RecvData, SendData and SendRecvData return 0
    // without touching the gateway.
    m_bStarted = TRUE;
    return 0;
}

int CSManager::StartSIP() {
    // A second call while running does nothing, and a failed start is followed by the SIP call
    // controller's Stop.
    if (m_bSIPRunning) return 0;
    if (m_pSIPManager->Start(m_strLocalIPAddress) != 0) {
        m_pSIPManager->Stop();
        return 1;
    }
    m_bSIPStopped = FALSE;
    m_bSIPRunning = TRUE;
    return 0;
}

int CSManager::StopSIP() {
    if (m_bSIPRunning) {
        // Set before Stop is called, so it already reads TRUE while the SIP call controller stops.
        m_bSIPStopped = TRUE;
        m_pSIPManager->Stop();
        m_bSIPRunning = FALSE;
    }
    return 0;
}

// ---- Stop -------------------------------------------------------------------------------------

DWORD CSManager::Stop() {
    // Cleared first, so the media tick calls do nothing while the parts below stop.
    m_bStarted = FALSE;
    StopWatchdog();
    const int result = StopSIP();
    if (m_pMediaGateway != nullptr) m_pMediaGateway->Stop();
    // Afterwards OnSIPEvent finds no line for any number and reports it.
    m_Lines.RemoveAll();
    return static_cast<DWORD>(result);
}

// ---- Media tick -------------------------------------------------------------------------------

DWORD CSManager::RecvData() { return m_bStarted && m_pMediaGateway != nullptr ? m_pMediaGateway->RecvData() : 0; }
DWORD CSManager::SendData() { return m_bStarted && m_pMediaGateway != nullptr ? m_pMediaGateway->SendData() : 0; }
DWORD CSManager::SendRecvData() {
    return m_bStarted && m_pMediaGateway != nullptr ? m_pMediaGateway->SendRecvData() : 0;
}

// ---- RTP watchdog -----------------------------------------------------------------------------

// A watchdog that cannot run is a failed start: its events or its thread missing would leave a
// start that reports success and never clears a call whose media stopped.
DWORD CSManager::StartWatchdog() {
    m_bWatchdogRunning = FALSE;
    if (m_dwRTPTimeout == 0 && m_dwPagingRTPTimeout == 0) return 0;
    // The nothrow form gives null on a failed allocation, which is reported below instead of
    // thrown.
    m_hTerminateCheckRTPThread.reset(new (std::nothrow) CEvent(false, false));
    m_hCheckRTPThread.reset(new (std::nothrow) CEvent(false, false));
    if (!m_hTerminateCheckRTPThread || !m_hCheckRTPThread) {
        LINECTL_MANAGER_REPORT("Can't CreateEvent: out of memory.");
        m_hTerminateCheckRTPThread.reset();
        m_hCheckRTPThread.reset();
        return START_WATCHDOG_FAILED;
    }
    // The thread is joined by StopWatchdog (and so at the latest by the destructor): it needs
    // no reference of its own on the controller.
    const int rc = g_watchdogStarter.load()(&m_watchdogThread, &CheckRTPThread, this);
    if (rc != 0) {
        LINECTL_MANAGER_REPORT("_beginthread(CheckRTPThread) returned errno=%d.", rc);
        m_hTerminateCheckRTPThread.reset();
        m_hCheckRTPThread.reset();
        return START_WATCHDOG_FAILED;
    }
    m_bWatchdogRunning = TRUE;
    return 0;
}

// Tells the thread to end and joins it. It sets its ended event as its last step: a thread that
// has not ended within one scan period is reported and waited for all the same, since it reads
// the lines and the media gateway that stop goes on to release.
void CSManager::StopWatchdog() {
    // No joinable thread means no watchdog was started or it was already joined, so there is
    // nothing to signal.
    if (!m_watchdogThread.IsJoinable()) {
        m_bWatchdogRunning = FALSE;
        return;
    }
    SetEvent(m_hTerminateCheckRTPThread.get());
    const DWORD wait = WaitForSingleObject(m_hCheckRTPThread.get(), kWatchdogPeriodMs);
    if (wait != WAIT_OBJECT_0)
        LINECTL_MANAGER_REPORT("WaitForSingleObject(m_hCheckRTPThread, 10000) returned %d; waiting for it",
                               static_cast<int>(wait));
    m_watchdogThread.Join();
    m_bWatchdogRunning = FALSE;
}

// Skips lines whose last receive time is 0 and lines not in the table. Example: with RTPTimeout
// 30000, a line silent for 31000 ticks is cleared, a paging call uses PagingRTPTimeout instead,
// and a timeout of 0 never clears. An elapsed value of 0x7FFFFFFF or more is ignored.
void CSManager::CheckRTP() {
    if (m_pMediaGateway == nullptr) return;
    const DWORD now = GetTickCount();
    for (int n = 0; n < m_nNumberOfLines; ++n) {
        const DWORD last = m_pMediaGateway->GetLastReceiveTime(static_cast<WORD>(n));
        if (last == 0) continue;
        const DWORD elapsed = TickElapsed(now, last);
        CSmartPtr<CSLine> line;
        if (GetLine(static_cast<WORD>(n), line) != 0 || line == nullptr) continue;
        SIPLine* sipLine = line->GetSIPLine();
        const BOOL paging = sipLine && sipLine->IsPagingCall(0);
        const DWORD timeout = paging ? m_dwPagingRTPTimeout : m_dwRTPTimeout;
        if (elapsed < 0x7FFFFFFF && timeout > 0 && elapsed > timeout) line->ClearCallOnRTPTimeout(elapsed);
    }
}

// Waits one period at a time and runs CheckRTP after each timeout. It leaves the loop when the
// terminate event is set or the wait fails, and in either case it signals the ended event that
// StopWatchdog waits on.
void CheckRTPThread(void* arg) {
    auto* self = static_cast<CSManager*>(arg);
    CEvent* terminate = self->m_hTerminateCheckRTPThread.get();
    for (;;) {
        const DWORD wait = WaitForSingleObject(terminate, CSManager::kWatchdogPeriodMs);
        if (wait == WAIT_OBJECT_0) break;
        if (wait != WAIT_TIMEOUT) {
            LINECTL_MANAGER_REPORT("WaitForSingleObject(m_hTerminateCheckRTPThread) returned %d",
                                   static_cast<int>(wait));
            break;
        }
        self->CheckRTP();
    }
    SetEvent(self->m_hCheckRTPThread.get());
}
