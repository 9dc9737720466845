// CTestManager: the interface list and the STUN probe that proves the way to the test server
// and back from a source address and the port SIP will use.
#include <cstring>
#include <vector>

#include "platform/hostname.h"
#include "platform/networkinterfaces.h"
#include "platform/socketaddress.h"
#include "tester/ctestmanager.h"
#include "tester/settingsvalidation.h"

namespace {

// A STUN header is 20 bytes; the request is a bare header, and an answer of any other length is
// refused.
constexpr int STUN_HEADER_SIZE = 20;
// Each request goes out this many times; all copies carry the same transaction ID, so an answer to
// any one of them counts.
constexpr int PROBE_SENDS = 3;
constexpr int PROBE_RECEIVE_SIZE = 2047;

}  // namespace

// Rebuilds m_interfaces from the system's IPv4 list: interfaces that are down are dropped and
// normal ones go first. FALSE when listing fails or nothing is up, and ChooseInterfaceAndProbe
// then falls back to the host name's addresses.
BOOL CTestManager::ListInterfaces() {
    std::vector<NetworkInterfaceInfo> addresses;
    if (!ListIPv4Interfaces(&addresses)) return FALSE;
    // One entry per interface, in the system's order; the last of several addresses wins.
    std::vector<InterfaceEntry> found;
    for (const NetworkInterfaceInfo& a : addresses) {
        // An interface that is switched off cannot carry the probe.
        if (!a.bUp) continue;
        InterfaceEntry* entry = nullptr;
        for (InterfaceEntry& e : found) {
            if (e.m_iIndex == static_cast<int>(a.dwIndex)) entry = &e;
        }
        if (!entry) {
            found.emplace_back();
            entry = &found.back();
            entry->m_iIndex = static_cast<int>(a.dwIndex);
            entry->m_strName = a.szName;
            entry->m_iNormal = (a.bLoopback || a.bWireless || a.bTunnel) ? 0 : 1;
        }
        char dotted[IPV4_TEXT_SIZE];
        entry->m_strIPAddress = FormatIPv4Address(a.dwAddress, dotted);
    }
    m_nInterfaces = 0;
    // Pass 1 copies the normal entries and pass 0 the rest, each in system order, up to
    // MAX_INTERFACES. Example: lo, wlan0, eth0 give eth0, lo, wlan0.
    for (int pass = 1; pass >= 0; --pass) {
        for (const InterfaceEntry& e : found) {
            if (e.m_iNormal != pass || m_nInterfaces >= MAX_INTERFACES) continue;
            m_interfaces[m_nInterfaces++] = e;
        }
    }
    AddLogFormat("Detect source IP [%d]", m_nInterfaces);
    for (int i = 0; i < m_nInterfaces; ++i) {
        AddLogFormat("[%d] IP=%s, interface=%s, normal=%d", i, static_cast<const char*>(m_interfaces[i].m_strIPAddress),
                     static_cast<const char*>(m_interfaces[i].m_strName), m_interfaces[i].m_iNormal);
    }
    return m_nInterfaces > 0 ? TRUE : FALSE;
}

// Fallback list from the addresses the host's own name resolves to, each with a placeholder name
// and counted as normal.
BOOL CTestManager::ListHostAddresses() {
    char name[HOST_NAME_TEXT_SIZE];
    if (!GetHostName(name, sizeof name)) return FALSE;
    // Every address of the name is a candidate source, in the resolver's order.
    DWORD addresses[MAX_INTERFACES];
    int count = 0;
    m_nInterfaces = 0;
    if (ResolveIPv4Addresses(name, addresses, MAX_INTERFACES, &count) != 0) return FALSE;
    char dotted[IPV4_TEXT_SIZE];
    for (int i = 0; i < count; ++i) {
        InterfaceEntry& e = m_interfaces[i];
        e = InterfaceEntry();
        e.m_strIPAddress = FormatIPv4Address(addresses[i], dotted);
        e.m_strName = "Unknown Interface";
        e.m_iNormal = 1;
        e.m_iIndex = i;
    }
    m_nInterfaces = count;
    return TRUE;
}

// Picks the source address and sends the first probe; PollConnection then waits for the answer
// and, in automatic mode, moves on to later entries. FALSE only when no source address is found.
BOOL CTestManager::ChooseInterfaceAndProbe() {
    const bool named =
        m_strSelectedInterface.GetLength() > 0 && m_strSelectedInterface.CompareNoCase(AUTOMATIC_INTERFACE) != 0;
    if (named || m_nInterfaces == 0) {
        m_bAutomaticInterface = TRUE;
        // A named interface is looked for only here; if the fallback list is used or no name
        // matches, every entry is tried in turn.
        if (ListInterfaces()) {
            if (named) {
                for (int i = 0; i < m_nInterfaces; ++i) {
                    if (m_interfaces[i].m_strName.CompareNoCase(m_strSelectedInterface) != 0) continue;
                    m_bAutomaticInterface = FALSE;
                    m_strSourceAddress = m_interfaces[i].m_strIPAddress;
                    m_iNextInterface = i + 1;
                    AddLogFormat("Trying only one interface: %s (%s)",
                                 static_cast<const char*>(m_interfaces[i].m_strName),
                                 static_cast<const char*>(m_interfaces[i].m_strIPAddress));
                    break;
                }
            }
        } else if (!ListHostAddresses() || m_nInterfaces == 0) {
            SetMessage("Failed to detect source IP address");
            return FALSE;
        }
    }
    m_iPollCountdown = PROBE_POLLS;
    // A source still set is probed again without stepping through the list: either the named
    // interface or an address an earlier probe was answered from.
    if (m_strSourceAddress.GetLength() > 0) {
        SendProbe(m_strSourceAddress);
        return TRUE;
    }
    // m_nInterfaces is at least 1 here, because each path to this line either kept a non-empty
    // list or built one.
    m_strSourceAddress = m_interfaces[0].m_strIPAddress;
    m_iNextInterface = 1;
    AddLogFormat("Send STUN from IP %s (%s)", static_cast<const char*>(m_interfaces[0].m_strIPAddress),
                 static_cast<const char*>(m_interfaces[0].m_strName));
    SendProbe(m_strSourceAddress);
    return TRUE;
}

void CTestManager::CloseProbeSocket() { SocketClose(m_hProbeSocket); }

// Bind fails on a port already taken, and SendProbe then tries the next one; non-blocking lets
// each poll's read return at once.
BOOL CTestManager::OpenProbeSocket(const char* address, WORD port) {
    CloseProbeSocket();
    m_hProbeSocket = SocketOpenUdp();
    if (m_hProbeSocket == INVALID_SOCKET) return FALSE;
    if (SocketBindText(m_hProbeSocket, address, port) != 0 || SocketSetNonBlocking(m_hProbeSocket, true) != 0) {
        CloseProbeSocket();
        return FALSE;
    }
    return TRUE;
}

void CTestManager::SendProbe(const char* address) {
    if (!IsValidSipPortRange(m_wSipStartPort, m_wSipEndPort)) {
        m_wSIPPort = NO_PORT;
        AddLogLine("Failed to find a free port for STUN socket");
        return;
    }
    // The walk counts in 32 bits, so that it ends at the range's end and never wraps to 0.
    DWORD port = m_wSipStartPort;
    // A wrap to the range's start is allowed once, and only for a walk begun at a remembered port.
    // Example: range 5678 to 6677 with 6677 remembered and busy: 6678 is past the end, so the walk
    // restarts at 5678.
    bool wrapAllowed = false;
    if (m_wSIPPort != NO_PORT) {
        port = m_wSIPPort;
        wrapAllowed = true;
    }
    while (!OpenProbeSocket(address, static_cast<WORD>(port))) {
        if (++port > m_wSipEndPort) {
            if (!wrapAllowed) {
                m_wSIPPort = NO_PORT;
                AddLogLine("Failed to find a free port for STUN socket");
                return;
            }
            port = m_wSipStartPort;
            wrapAllowed = false;
        }
    }
    // The port the probe proves is the one StartSIP tries first.
    m_wSIPPort = static_cast<WORD>(port);

    eString host, portText;
    m_strServerAddress.Split(':', host, portText);
    const int serverPort = portText.ToInt();
    if (!m_probeServer.SetFromText(host, static_cast<WORD>(serverPort)) || serverPort < 1 || serverPort > 65535) {
        AddLogFormat("inet_addr(%s) failed", static_cast<const char*>(host));
        return;
    }
    AddLogFormat("Send STUN from IP %s port %u", address, static_cast<unsigned>(m_wSIPPort));

    // A Binding Request with no attribute whose transaction ID carries the source address as
    // text: the server reads the address the request was sent from out of it.
    BYTE request[STUN_HEADER_SIZE] = {0x00, 0x01, 0x00, 0x00};
    // Zeroed first so that the bytes after the address text are zero; the copy in
    // m_probeTransactionId is what the answer is matched against.
    std::memset(m_probeTransactionId, 0, sizeof m_probeTransactionId);
    std::strncpy(reinterpret_cast<char*>(m_probeTransactionId), address, sizeof m_probeTransactionId - 1);
    std::memcpy(request + 4, m_probeTransactionId, sizeof m_probeTransactionId);
    for (int i = 0; i < PROBE_SENDS; ++i) SocketSendTo(m_hProbeSocket, request, sizeof request, m_probeServer);
}

// The length test comes first, so a failed or empty read is refused before any byte of the buffer
// is read.
BOOL CTestManager::IsAcceptedProbeAnswer(const BYTE* data, int length, const CSocketAddress& from) const {
    // Only the server's own Binding Response to this request counts: from its address and
    // port, of header length, with the transaction ID that was sent.
    return length == STUN_HEADER_SIZE && from == m_probeServer && data[0] == 0x01 && data[1] == 0x01 &&
                   std::memcmp(data + 4, m_probeTransactionId, sizeof m_probeTransactionId) == 0
               ? TRUE
               : FALSE;
}

const char* CTestManager::ProbedInterfaceName() const {
    const int index = m_iNextInterface - 1;
    return (index >= 0 && index < m_nInterfaces) ? static_cast<const char*>(m_interfaces[index].m_strName) : "";
}

// One non-blocking read per call; after PROBE_POLLS unanswered calls the current source counts as
// unanswered.
int CTestManager::PollConnection() {
    if (m_hProbeSocket == INVALID_SOCKET) return POLL_FAILED;
    BYTE buffer[PROBE_RECEIVE_SIZE];
    CSocketAddress from;
    const int length = SocketRecvFrom(m_hProbeSocket, buffer, sizeof buffer, &from);
    if (IsAcceptedProbeAnswer(buffer, length, from)) {
        // Closed so the source port is free when StartSIP starts the user agent on it.
        CloseProbeSocket();
        SetMessage("* Source: IP=%s, port=%u\r\n* Interface: %s\r\n", static_cast<const char*>(m_strSourceAddress),
                   static_cast<unsigned>(m_wSIPPort), ProbedInterfaceName());
        AddLogLine("Received STUN response to:");
        AddLogLine(m_strMessage);
        return POLL_ANSWERED;
    }
    if (--m_iPollCountdown > 0) return POLL_WAITING;
    if (m_bAutomaticInterface && m_iNextInterface < m_nInterfaces) {
        m_iPollCountdown = PROBE_POLLS;
        m_strSourceAddress = m_interfaces[m_iNextInterface].m_strIPAddress;
        ++m_iNextInterface;
        CloseProbeSocket();
        SendProbe(m_strSourceAddress);
        return POLL_WAITING;
    }
    // Automatic mode ends with an empty message, and a named interface ends with a message naming
    // the unanswered source; clearing the source makes the next choice start afresh.
    if (m_bAutomaticInterface) {
        m_strMessage = "";
    } else {
        SetMessage("* Source: IP=%s, port=%u\r\n* Interface: %s\r\n\r\n", static_cast<const char*>(m_strSourceAddress),
                   static_cast<unsigned>(m_wSIPPort), ProbedInterfaceName());
    }
    m_strSourceAddress = "";
    CloseProbeSocket();
    return POLL_FAILED;
}
