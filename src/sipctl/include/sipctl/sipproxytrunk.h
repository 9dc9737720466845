// Proxy trunks: a named group of up to 20 SIP proxies through which calls go out and the gateway
// registers, with the credentials used towards them, the choice of the next proxy (round robin,
// or by priority once any proxy has a priority other than 1) and the trunk's up or down state
// derived from its proxies' reachability.
//
// No locks of their own: the manager calls GetNextProxy under its trunk lock and SetProxyState
// under its proxy-state lock.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

// One proxy entry, parsed from "host[:port[:mode[:priority]]]".
class CProxyAddress {
public:
    CProxyAddress() = default;
    virtual ~CProxyAddress() = default;
    CProxyAddress(const CProxyAddress&) = default;
    CProxyAddress& operator=(const CProxyAddress&) = default;

    // Parses an entry into this object; the tick becomes now when setTick is set. A priority
    // that is not given keeps the entry's previous one.
    void Parse(const char* entry, BOOL setTick);
    // Outbound and inbound, host and port.
    void Set(const char* host, WORD port, BOOL setTick);

    const char* GetHost() const { return m_strHost; }
    DWORD GetIP() const { return m_dwIP; }
    WORD GetPort() const { return m_wPort; }
    BOOL IsOutbound() const { return m_bOutbound; }
    BOOL IsInbound() const { return m_bInbound; }
    DWORD GetPriority() const { return m_dwPriority; }
    const char* GetRegistrationText() const { return m_strRegistrationText; }
    void SetRegistrationText(const char* text) { m_strRegistrationText = text; }
    DWORD GetTick() const { return m_dwTick; }
    void SetTick(DWORD tick) { m_dwTick = tick; }
    BOOL IsRegisterPending() const { return m_bRegisterPending; }
    void SetRegisterPending(BOOL pending) { m_bRegisterPending = pending; }
    BOOL IsUp() const { return m_bUp; }
    // Up also sets reported.
    void SetUp(BOOL up) {
        m_bUp = up;
        if (up) m_bReported = TRUE;
    }
    BOOL IsReported() const { return m_bReported; }
    void SetReported(BOOL reported) { m_bReported = reported; }
    // Usable for registration: inbound or outbound, a port and an address.
    bool IsUsable() const { return (m_bInbound || m_bOutbound) && m_wPort != 0 && m_dwIP != 0; }

    // Per-proxy counters of the registration tick (seconds) that the manager keeps.
    DWORD m_dwRegisterCounter = 0;
    DWORD m_dwOptionsCounter = 0;
    DWORD m_dwSTUNCounter = 0;

private:
    void SetAddressFromHost();

    eString m_strHost;
    DWORD m_dwIP = 0;  // network order; all ones for a name, 0 for no host
    WORD m_wPort = 0;
    BOOL m_bUp = FALSE;
    BOOL m_bReported = FALSE;
    DWORD m_dwTick = 0;
    BOOL m_bOutbound = FALSE;
    DWORD m_dwPriority = 1;
    BOOL m_bInbound = FALSE;
    eString m_strRegistrationText;
    BOOL m_bRegisterPending = TRUE;
};

class CSIPProxyTrunk {
public:
    enum { MAX_PROXIES = 20 };

    CSIPProxyTrunk() = default;
    virtual ~CSIPProxyTrunk() = default;
    CSIPProxyTrunk(const CSIPProxyTrunk&) = delete;
    CSIPProxyTrunk& operator=(const CSIPProxyTrunk&) = delete;

    // From a proxy list text (fixed proxies) or, without one, from the registry; the credentials
    // given here, or else those of the registry. 0, or 1 with a report.
    int Initialize(const char* name, const char* userName, const char* password, const char* proxyList);
    // Reads the proxy list and credentials of the registry again; the list may grow, not shrink.
    int Reinitialize(const char* name);
    // 0 and the next usable proxy (outbound, and up unless the proxies are fixed), or 1.
    int GetNextProxy(eString& host, WORD* port);
    // 18 trunk came up, 19 went down, 20 a report without a change of the trunk, -1 nothing.
    int SetProxyState(const char* host, WORD port, BOOL up, BOOL keepRegisterPending);

    const char* GetName() const { return m_strName; }
    const char* GetUserName() const { return m_strUserName; }
    const char* GetPassword() const { return m_strPassword; }
    DWORD GetNumberOfProxies() const { return m_dwNumberOfProxies; }
    CProxyAddress& GetProxy(DWORD index) { return m_Proxies[index < MAX_PROXIES ? index : 0]; }
    BOOL IsTrunkUp() const { return m_bTrunkUp; }
    DWORD GetProxiesUp() const { return m_dwProxiesUp; }
    BOOL IsRegister() const { return m_bRegister; }
    void SetRegister(BOOL on) { m_bRegister = on; }
    BOOL IsFixedProxies() const { return m_bFixedProxies; }

private:
    eString Component() const;
    int ReadCredentials(bool always);
    void PrintProxies(const eString& component);

    eString m_strName;
    DWORD m_dwNumberOfProxies = 0;
    DWORD m_dwNextProxy = 0;
    BOOL m_bPriorityMode = FALSE;
    CProxyAddress m_Proxies[MAX_PROXIES];
    eString m_strUserName;
    eString m_strPassword;
    BOOL m_bRegister = TRUE;
    BOOL m_bTrunkUp = FALSE;
    DWORD m_dwProxiesUp = 0;
    BOOL m_bFixedProxies = FALSE;
};
