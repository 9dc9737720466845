/*
 * Keeps a SIP trunk's proxy list and its user name and password. The list comes either from a
 * comma-separated list given to Initialize or from the first row of the trunk's SIPProxyServerList
 * registry value. CProxyAddress::Parse turns each entry into host, port, direction and priority.
 * GetNextProxy picks an outbound proxy, either by lowest priority value or round robin.
 * SetProxyState records whether one proxy is reachable and turns the count of reachable proxies
 * into trunk up and down events. Initialize must run first; Reinitialize rereads the registry list
 * in place and may grow it but not shrink it.
 */
#include "sipctl/sipproxytrunk.h"

#include <cstdio>
#include <vector>

#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipregistrytable.h"
#include "toolkit/ctkstring.h"
#include "toolkit/registry.h"

using namespace sipctl;

namespace {

// The directions an entry allows, mapped by Parse onto m_bInbound and m_bOutbound: kBoth sets
// both, kInOnly and kOutOnly set one each, and kNeither sets none.
enum Mode { kBoth, kInOnly, kOutOnly, kNeither };

// Matches the word exactly against the listed spellings and returns false for any other word, with
// kBoth set, so the caller can read that word as a port instead. Note that "out" and "outbound"
// give kBoth; only "outonly" and "outboundonly" leave inbound off.
bool ModeWord(const eString& word, Mode* mode) {
    if (word == "in" || word == "inbound") {
        *mode = kInOnly;
    } else if (word == "out" || word == "outbound") {
        *mode = kBoth;
    } else if (word == "outonly" || word == "outboundonly") {
        *mode = kOutOnly;
    } else if (word == "disable" || word == "none") {
        *mode = kNeither;
    } else {
        *mode = kBoth;
        return false;
    }
    return true;
}

// The argument is taken by value, so the caller's string stays as it is and the trimmed copy is
// returned.
eString Trimmed(eString text) {
    text.TrimLeft();
    text.TrimRight();
    return text;
}

}  // namespace

// An empty host gives 0 and dotted IPv4 text gives its address as ParseDottedIPv4 writes it.
// Anything else, such as a host name, gives 0xFFFFFFFF.
void CProxyAddress::SetAddressFromHost() {
    DWORD address = 0;
    if (m_strHost.GetLength() == 0)
        m_dwIP = 0;
    else if (ParseDottedIPv4(m_strHost, &address))
        m_dwIP = address;
    else
        m_dwIP = 0xFFFFFFFFu;  // a name: no usable stored address
}

void CProxyAddress::Parse(const char* entry, BOOL setTick) {
    eString rest(entry ? entry : "");
    eString host, second, third;
    // ExtractToken moves the text before the first ':' into host and reports whether a ':' was
    // there; rest keeps what follows.
    const bool hasSecond = rest.ExtractToken(':', host) != FALSE;
    m_strHost = host;
    Mode mode = kBoth;
    m_wPort = 5060;
    if (hasSecond) {
        const bool hasThird = rest.ExtractToken(':', second) != FALSE;
        // With only two parts, the second part is either a direction word or a port, never both.
        if (!hasThird) {
            const eString word = Trimmed(second);
            if (!ModeWord(word, &mode)) {
                mode = kBoth;
                m_wPort = static_cast<WORD>(word.ToInt());
            }
        } else {
            m_wPort = static_cast<WORD>(Trimmed(second).ToInt());
            eString priority;
            // A third ':' means a priority follows, and the whole text after it is that priority.
            const bool hasPriority = rest.ExtractToken(':', third) != FALSE;
            if (hasPriority) priority = rest;
            third.TrimLeft();
            if (!hasPriority) third.TrimRight();
            ModeWord(third, &mode);
            if (hasPriority) m_dwPriority = static_cast<DWORD>(Trimmed(priority).ToInt());
        }
    }
    // Both flags are derived from mode, so every parse rewrites them, on Reinitialize too.
    m_bOutbound = mode == kBoth || mode == kOutOnly;
    m_bInbound = mode == kBoth || mode == kInOnly;
    SetAddressFromHost();
    if (setTick) m_dwTick = GetTickCount();
}

// Makes the entry usable in both directions. The priority is left as it is.
void CProxyAddress::Set(const char* host, WORD port, BOOL setTick) {
    m_bOutbound = TRUE;
    m_bInbound = TRUE;
    m_strHost = host;
    m_wPort = port;
    SetAddressFromHost();
    if (setTick) m_dwTick = GetTickCount();
}

// Names the trunk's registry key: the controller module name alone, or that name followed by '.'
// and the trunk name when one is set.
eString CSIPProxyTrunk::Component() const {
    eString component(kModController);
    if (m_strName.GetLength() > 0) component = component + "." + m_strName;
    return component;
}

// Writes one line per configured proxy to standard output, then flushes so the lines appear at
// once.
void CSIPProxyTrunk::PrintProxies(const eString& component) {
    for (DWORD i = 0; i < m_dwNumberOfProxies; ++i) {
        const CProxyAddress& p = m_Proxies[i];
        std::printf("%s proxy(%d) = %s : %d : outbound=%d, inbound=%d : priority=%d\n",
                    static_cast<const char*>(component), static_cast<int>(i), p.GetHost(), p.GetPort(), p.IsOutbound(),
                    p.IsInbound(), static_cast<int>(p.GetPriority()));
    }
    std::fflush(stdout);
}

// Reads Password first, then UserName, from the trunk's key. With always set, both are read;
// otherwise only an empty value is read. Returns 1 at the first value that cannot be read, so a
// Password already taken is kept even when UserName then fails. Returns 0 when both are set.
int CSIPProxyTrunk::ReadCredentials(bool always) {
    const eString component = Component();
    if (always || m_strPassword.GetLength() == 0) {
        CSmartPtr<CTKString> value;
        if (GetStringFromRegistry(component, "Password", value, nullptr, FALSE) != 0 || value == nullptr) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Can't find %s\\CurrentVersion\\Password (REG_SZ) in registry", static_cast<const char*>(component));
            return 1;
        }
        m_strPassword = static_cast<const char*>(*value);
    }
    if (always || m_strUserName.GetLength() == 0) {
        CSmartPtr<CTKString> value;
        if (GetStringFromRegistry(component, "UserName", value, nullptr, FALSE) != 0 || value == nullptr) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Can't find %s\\CurrentVersion\\UserName (REG_SZ) in registry", static_cast<const char*>(component));
            return 1;
        }
        m_strUserName = static_cast<const char*>(*value);
    }
    return 0;
}

// A non-empty proxyList fixes the list to its comma-separated entries, at most MAX_PROXIES, with
// the rest ignored; otherwise the list comes from the registry. An empty userName or password
// leaves the current one for ReadCredentials to fill from the registry. Returns 1 when the
// registry list or a needed credential is missing.
int CSIPProxyTrunk::Initialize(const char* name, const char* userName, const char* password, const char* proxyList) {
    m_strName = name ? name : "";
    if (userName && *userName) m_strUserName = userName;
    if (password && *password) m_strPassword = password;
    const eString component = Component();
    std::vector<eString> entries;
    if (proxyList && *proxyList) {
        // A fixed list lets GetNextProxy use a proxy even while it is marked down.
        m_bFixedProxies = TRUE;
        eString rest(proxyList), entry;
        // Keeps the entry count within MAX_PROXIES, the same limit the registry list is cut to
        // below.
        while (rest.GetLength() > 0 && entries.size() < MAX_PROXIES) {
            rest.ExtractToken(',', entry);
            entries.push_back(entry);
        }
    } else {
        m_bFixedProxies = FALSE;
        if (!ReadFirstRowFields(component, "SIPProxyServerList", entries)) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Can't find %s\\SIPProxyServerList (REG_MULTI_SZ) in registry", static_cast<const char*>(component));
            Alarm(kAlarmConfiguration, nullptr, "SIPProxyServerList missing");
            return 1;
        }
        if (entries.size() > MAX_PROXIES) entries.resize(MAX_PROXIES);
    }
    // The round-robin position and the count restart, and every entry is parsed with a fresh tick.
    m_dwNextProxy = 0;
    m_dwNumberOfProxies = 0;
    for (const eString& e : entries) {
        CProxyAddress& p = m_Proxies[m_dwNumberOfProxies++];
        p.Parse(e, TRUE);
        // Any priority other than 1 switches GetNextProxy to lowest-priority selection. Nothing in
        // this file clears the flag.
        if (p.GetPriority() != 1) m_bPriorityMode = TRUE;
    }
    std::printf("\nSIPController: Initialize trunk = %s\n", static_cast<const char*>(m_strName));
    PrintProxies(component);
    return ReadCredentials(false);
}

// Rereads the registry proxy list for the same trunk. The name must equal the one given to
// Initialize, with null and empty both matching an empty name. Entries are reparsed in place:
// existing ones keep their tick and added ones get a new tick. Credentials are reread even when
// already set. Returns 1 on any refusal or missing value.
int CSIPProxyTrunk::Reinitialize(const char* name) {
    if (name && *name && m_strName != name) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Failed to reinitialize trunk - name doesn't match (%s != %s)", static_cast<const char*>(m_strName),
               name);
        return 1;
    }
    if ((!name || !*name) && m_strName.GetLength() > 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Failed to reinitialize trunk - name doesn't match (%s != NULL)", static_cast<const char*>(m_strName));
        return 1;
    }
    const eString component = Component();
    std::vector<eString> entries;
    if (!ReadFirstRowFields(component, "SIPProxyServerList", entries)) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't find %s\\SIPProxyServerList (REG_MULTI_SZ) in registry", static_cast<const char*>(component));
        return 1;
    }
    if (entries.size() > MAX_PROXIES) entries.resize(MAX_PROXIES);
    // A shorter list is refused and the old list is kept. Example: 3 proxies now and 2 registry
    // entries returns 1.
    if (entries.size() < m_dwNumberOfProxies) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Failed to reinitialize trunk - can't decrease number of proxies");
        return 1;
    }
    for (DWORD i = 0; i < entries.size(); ++i) {
        // Only indices at or past the old count are new entries, so only they get a fresh tick.
        m_Proxies[i].Parse(entries[i], i >= m_dwNumberOfProxies ? TRUE : FALSE);
        if (m_Proxies[i].GetPriority() != 1) m_bPriorityMode = TRUE;
    }
    m_dwNumberOfProxies = static_cast<DWORD>(entries.size());
    std::printf("\nSIPController: Reconfigure trunk = %s\n", static_cast<const char*>(m_strName));
    PrintProxies(component);
    return ReadCredentials(true);
}

// A proxy qualifies when it is outbound and either up or in a fixed list. In priority mode the
// lowest priority value wins, and the earliest entry wins a tie. Otherwise the search starts at
// m_dwNextProxy and wraps around. Returns 0 with host and port set, or 1 with an empty host and
// port 0 when no proxy qualifies.
int CSIPProxyTrunk::GetNextProxy(eString& host, WORD* port) {
    auto usable = [this](const CProxyAddress& p) { return p.IsOutbound() && (p.IsUp() || m_bFixedProxies); };
    if (m_dwNumberOfProxies > 0) {
        if (m_bPriorityMode) {
            const CProxyAddress* best = nullptr;
            for (DWORD i = 0; i < m_dwNumberOfProxies; ++i)
                if (usable(m_Proxies[i]) && (!best || m_Proxies[i].GetPriority() < best->GetPriority()))
                    best = &m_Proxies[i];
            if (best) {
                host = best->GetHost();
                *port = best->GetPort();
                return 0;
            }
        } else {
            for (DWORD n = 0; n < m_dwNumberOfProxies; ++n) {
                // Example: 3 proxies, m_dwNextProxy is 2, proxy 2 is not usable and proxy 0 is.
                // Then n=1 gives i=0, and the next search starts at 1.
                const DWORD i = (m_dwNextProxy + n) % m_dwNumberOfProxies;
                if (usable(m_Proxies[i])) {
                    m_dwNextProxy = (i + 1) % m_dwNumberOfProxies;
                    host = m_Proxies[i].GetHost();
                    *port = m_Proxies[i].GetPort();
                    return 0;
                }
            }
        }
    }
    host = "";
    *port = 0;
    return 1;
}

// Marks the first proxy whose host and port both match as up or down. keepRegisterPending FALSE
// clears its pending-register flag. Going down is handled only for a proxy that was up or was
// never reported: the first failure is reported as "couldn't connect", and a later loss after
// being up as "lost connection". Either case raises an alarm. Returns SIP_EV_TRUNK_DOWN or
// SIP_EV_TRUNK_UP when the trunk changes. Returns -1 when the call points against the trunk's
// state but the count does not move it. Otherwise returns SIP_EV_PROXY_STATE.
int CSIPProxyTrunk::SetProxyState(const char* host, WORD port, BOOL up, BOOL keepRegisterPending) {
    const char* trunkName = m_strName.GetLength() > 0 ? static_cast<const char*>(m_strName) : "N/A";
    for (DWORD i = 0; i < m_dwNumberOfProxies; ++i) {
        CProxyAddress& p = m_Proxies[i];
        if (p.GetPort() != port || eString(p.GetHost()) != (host ? host : "")) continue;
        if (!keepRegisterPending) p.SetRegisterPending(FALSE);
        if (up) {
            p.SetUp(TRUE);
            p.SetTick(GetTickCount());
        } else if (p.IsUp() || !p.IsReported()) {
            p.SetUp(FALSE);
            if (p.IsReported()) {
                Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                       "Gateway (trunk=%s) lost connection to Proxy (%s : %d). REGISTER or keep alive timeout",
                       trunkName, p.GetHost(), p.GetPort());
            } else {
                p.SetReported(TRUE);
                Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                       "Gateway (trunk=%s) couldn't connect to Proxy (%s : %d)", trunkName, p.GetHost(), p.GetPort());
            }
            Alarm(kAlarmProxy, nullptr, "Proxy down");
        }
        break;
    }
    // Recounted on every call, whether or not a proxy matched. Example: the trunk is up with two
    // outbound proxies up. One going down leaves 1 and returns -1; the second leaves 0 and returns
    // SIP_EV_TRUNK_DOWN.
    m_dwProxiesUp = 0;
    for (DWORD i = 0; i < m_dwNumberOfProxies; ++i)
        if (m_Proxies[i].IsUp() && m_Proxies[i].IsOutbound()) ++m_dwProxiesUp;
    if (m_bTrunkUp && !up) {
        if (m_dwProxiesUp == 0) {
            m_bTrunkUp = FALSE;
            return SIP_EV_TRUNK_DOWN;
        }
        return -1;
    }
    if (!m_bTrunkUp && up) {
        if (m_dwProxiesUp > 0) {
            m_bTrunkUp = TRUE;
            return SIP_EV_TRUNK_UP;
        }
        return -1;
    }
    return SIP_EV_PROXY_STATE;
}
