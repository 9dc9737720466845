// SIPManager: trunks and the manager's proxy table, proxy reachability and the trunk events, the
// proxy choice for calls, the registration thread's tick, and the PRI-to-SIP cause tables.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/random.h"
#include "platform/tickcount.h"
#include "platform/udpsocket.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipmsg/siplog.h"
#include "sipregistrytable.h"
#include "toolkit/registry.h"

using namespace sipctl;

// ---- Trunks --------------------------------------------------------------------------------------

void SIPManager::LoadTrunks() {
    // The locked part appends to newProxies the index of each proxy it adds to m_Proxies. This
    // loop then starts the keep-alive clients for those indices after the trunk lock is released.
    std::vector<DWORD> newProxies;
    LoadTrunksLocked(newProxies);
    // The keep-alive clients of the proxies new to the manager's table, outside the trunk lock
    // (finding this computer's address may take the resolver). Proxy line n + i serves proxy i;
    // a line whose client runs from an earlier load keeps it.
    if (!m_bProxySTUNClients || !m_pLines) return;
    // Each index taken from newProxies is below PROXY_LINES, so m_nLines + i names one of the
    // proxy lines that follow the m_nLines call lines.
    for (DWORD i : newProxies) {
        eString host;
        WORD port;
        {
            CCriticalSectionLock lock(&m_csTrunk);
            host = m_Proxies[i].GetHost();
            port = m_Proxies[i].GetPort();
        }
        SIPLine& line = LineAt(m_nLines + i);
        // The client for proxy i gets local port m_wUDPPort + 1 + i. With m_wUDPPort 5060, proxy 0
        // uses 5061 and proxy 1 uses 5062.
        if (!line.IsSTUNClientRunning())
            line.StartSTUNClient(i, m_strLocalIP, static_cast<WORD>(m_wUDPPort + 1 + i), host, port);
    }
}

// Holds m_csTrunk for its whole body while it reloads the PRI-to-SIP tables, then the trunks. It
// then extends the manager's proxy table from the first trunk and checks every other trunk against
// that table.
void SIPManager::LoadTrunksLocked(std::vector<DWORD>& newProxies) {
    CCriticalSectionLock lock(&m_csTrunk);
    LoadPRIToSIPTables();
    std::vector<eString> names;
    // With no SIPTrunks row, the single trunk is built from the manager's own user name, password
    // and proxy list. With a row, each named trunk is loaded.
    if (!ReadFirstRowFields(kModController, "SIPTrunks", names)) {
        if (m_dwTrunks == 0) {
            // A trunk left by an earlier run (Start forgets the count) is replaced, not leaked.
            m_pTrunks[0] = std::make_unique<CSIPProxyTrunk>();
            m_pTrunks[0]->Initialize("", m_strUserName, m_strPassword, m_strProxyList);
            m_dwTrunks = 1;
        } else if (m_dwTrunks == 1) {
            // With one trunk already and no row, that trunk is reloaded with a null name. With
            // more than one trunk and no row, nothing changes.
            m_pTrunks[0]->Reinitialize(nullptr);
        }
    } else {
        if (names.size() > MAX_TRUNKS) names.resize(MAX_TRUNKS);
        // This return comes before any Reinitialize and before the proxy table is touched, so a
        // shorter list leaves every trunk as it was and newProxies empty.
        if (names.size() < m_dwTrunks) return;  // trunks are never removed
        // A trunk that exists keeps its object at the same index and is reinitialised under the
        // name now listed there. Indices past the old count get new trunks with no user name,
        // password or proxy list of the manager's.
        for (DWORD i = 0; i < names.size(); ++i) {
            if (i < m_dwTrunks) {
                m_pTrunks[i]->Reinitialize(names[i]);
            } else {
                m_pTrunks[i] = std::make_unique<CSIPProxyTrunk>();
                m_pTrunks[i]->Initialize(names[i], nullptr, nullptr, nullptr);
            }
        }
        m_dwTrunks = static_cast<DWORD>(names.size());
    }
    // The manager's proxy table mirrors the first trunk's proxies, capped at PROXY_LINES because
    // each proxy needs a proxy line.
    if (m_dwTrunks == 0) return;
    CSIPProxyTrunk& first = *m_pTrunks[0];
    const DWORD count =
        first.GetNumberOfProxies() < DWORD{PROXY_LINES} ? first.GetNumberOfProxies() : DWORD{PROXY_LINES};
    // The table only grows, and entries below m_dwProxies keep their old values. Example:
    // m_dwProxies 2 and a first trunk now listing 4 proxies: indices 2 and 3 are set and added to
    // newProxies, and m_dwProxies becomes 4.
    for (DWORD i = m_dwProxies; i < count; ++i) {
        m_Proxies[i].Set(first.GetProxy(i).GetHost(), first.GetProxy(i).GetPort(), TRUE);
        newProxies.push_back(i);
    }
    if (count > m_dwProxies) m_dwProxies = count;
    // Other trunks are only checked, not copied. A differing proxy count, or a differing IP or
    // port at the same index, is reported, alarmed and printed, and loading goes on.
    for (DWORD t = 1; t < m_dwTrunks; ++t) {
        CSIPProxyTrunk& trunk = *m_pTrunks[t];
        if (trunk.GetNumberOfProxies() != m_dwProxies) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Configuration problem: trunk %s - number of proxies %d != %d. All trunks should have the same "
                   "number and order of proxies",
                   trunk.GetName(), static_cast<int>(trunk.GetNumberOfProxies()), static_cast<int>(m_dwProxies));
            Alarm(kAlarmConfiguration, nullptr, "Trunks differ in their number of proxies");
            std::printf(
                ">>> Configuration problem: trunk %s - number of proxies %d != %d. All trunks should have the "
                "same number and order of proxies\n",
                trunk.GetName(), static_cast<int>(trunk.GetNumberOfProxies()), static_cast<int>(m_dwProxies));
        }
        // The comparison covers only the indices that both the manager's table and this trunk
        // have.
        for (DWORD i = 0; i < m_dwProxies && i < trunk.GetNumberOfProxies(); ++i) {
            if (trunk.GetProxy(i).GetIP() != m_Proxies[i].GetIP() ||
                trunk.GetProxy(i).GetPort() != m_Proxies[i].GetPort()) {
                Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                       "Configuration problem: trunk %s - proxy %d order doesn't match. All trunks should have the "
                       "same number and order of proxies",
                       trunk.GetName(), static_cast<int>(i));
                Alarm(kAlarmConfiguration, nullptr, "Trunks differ in the order of their proxies");
                std::printf(
                    ">>> Configuration problem: trunk %s - proxy %d order doesn't match. All trunks should have "
                    "the same number and order of proxies\n",
                    trunk.GetName(), static_cast<int>(i));
            }
        }
    }
    // The configuration problems printed above go to stdout and are flushed here so they show at
    // once.
    std::fflush(stdout);
}

DWORD SIPManager::GetNumberOfTrunks() {
    CCriticalSectionLock lock(&m_csTrunk);
    return m_dwTrunks;
}

DWORD SIPManager::GetNumberOfProxies() {
    CCriticalSectionLock lock(&m_csTrunk);
    return m_dwProxies;
}

// Caller holds the trunk lock. With several trunks a non-empty name picks its trunk (NULL and
// *unknown for a name no trunk has); otherwise the first trunk; NULL when there is none.
CSIPProxyTrunk* SIPManager::SelectTrunk(const char* trunk, bool* unknown) {
    *unknown = false;
    if (m_dwTrunks == 0) return nullptr;
    // A trunk name is consulted only when there are several trunks. With a single trunk, any name,
    // known or not, gets that trunk.
    if (m_dwTrunks > 1 && trunk && *trunk) {
        for (DWORD i = 0; i < m_dwTrunks; ++i)
            if (std::strcmp(m_pTrunks[i]->GetName(), trunk) == 0) return m_pTrunks[i].get();
        *unknown = true;
        return nullptr;
    }
    return m_pTrunks[0].get();
}

// Returns 0 when the proxy is up, or when its trunk has fixed proxies. It returns 1 when the proxy
// is down and 3 for a trunk name that no trunk has. It returns 2 when the host is not dotted IPv4
// (it is not resolved), when there is no trunk, or when no proxy of the trunk matches.
int SIPManager::IsProxyDown(const char* host, WORD port, const char* trunk) {
    DWORD address = 0;
    if (!ParseDottedIPv4(host, &address)) return 2;
    CCriticalSectionLock lock(&m_csTrunk);
    bool unknown = false;
    CSIPProxyTrunk* t = SelectTrunk(trunk, &unknown);
    if (unknown) return 3;
    if (!t) return 2;
    for (DWORD i = 0; i < t->GetNumberOfProxies(); ++i) {
        CProxyAddress& p = t->GetProxy(i);
        if (p.GetIP() != address || p.GetPort() != port) continue;
        // A trunk with fixed proxies reports any proxy it lists as up, whatever that proxy's IsUp
        // state.
        if (t->IsFixedProxies()) return 0;
        return p.IsUp() ? 0 : 1;
    }
    return 2;
}

int SIPManager::GetNextActiveProxy(eString& host, WORD* port, const char* trunk) {
    CCriticalSectionLock lock(&m_csTrunk);
    bool unknown = false;
    CSIPProxyTrunk* t = SelectTrunk(trunk, &unknown);
    if (!t) {
        // No trunk at all, or a name no trunk has: there is no proxy to choose.
        host = "";
        *port = 0;
        return 1;
    }
    return t->GetNextProxy(host, port);
}

// Takes the state lock before the trunk lock, the same order used by SetProxyState and the
// registration code. Unlike the other look-ups, a trunk name that no trunk has falls back to the
// first trunk's count instead of giving 0.
int SIPManager::GetNumberOfActiveProxies(const char* trunk) {
    CCriticalSectionLock lock(&m_csProxyState);
    CCriticalSectionLock trunkLock(&m_csTrunk);
    bool unknown = false;
    CSIPProxyTrunk* t = SelectTrunk(trunk, &unknown);
    if (!t && unknown && m_dwTrunks > 0) t = m_pTrunks[0].get();
    return t ? static_cast<int>(t->GetProxiesUp()) : 0;
}

// No trunk, or an unknown trunk name, gives an empty string rather than a null one.
eString SIPManager::GetTrunkUserName(const char* trunk) {
    CCriticalSectionLock lock(&m_csTrunk);
    bool unknown = false;
    CSIPProxyTrunk* t = SelectTrunk(trunk, &unknown);
    return t ? eString(t->GetUserName()) : eString("");
}

eString SIPManager::GetTrunkPassword(const char* trunk) {
    CCriticalSectionLock lock(&m_csTrunk);
    bool unknown = false;
    CSIPProxyTrunk* t = SelectTrunk(trunk, &unknown);
    return t ? eString(t->GetPassword()) : eString("");
}

int SIPManager::RaiseTrunkEvent(int event, const char* trunk) {
    SIPEventCallback fn = m_pEventCallback;
    return fn ? fn(event, 0xFFFF, 0, trunk, m_pEventUser) : 0;
}

// A null or empty trunk name updates every trunk that lists the proxy. A given name updates only
// the trunk with that name and stops after it. A negative result from the trunk raises no event.
void SIPManager::SetProxyState(const char* host, WORD port, BOOL up, const char* trunk, BOOL keepRegisterPending) {
    CCriticalSectionLock lock(&m_csProxyState);
    CCriticalSectionLock trunkLock(&m_csTrunk);
    for (DWORD i = 0; i < m_dwTrunks; ++i) {
        CSIPProxyTrunk& t = *m_pTrunks[i];
        if (trunk && *trunk && std::strcmp(t.GetName(), trunk) != 0) continue;
        const int event = t.SetProxyState(host, port, up, keepRegisterPending);
        // The event callback runs while both the state and trunk locks are held.
        if (event >= 0) RaiseTrunkEvent(event, (trunk && *trunk) ? trunk : t.GetName());
        if (trunk && *trunk) break;
    }
}

// A datagram from a listed proxy stamps that proxy's tick, which RunRegisterGateway compares
// against the keep-alive timeout. Only the manager's table is searched, not each trunk's.
BOOL SIPManager::IsFromProxy(DWORD ip, WORD port) {
    CCriticalSectionLock lock(&m_csTrunk);
    for (DWORD i = 0; i < m_dwProxies; ++i) {
        if (m_Proxies[i].GetIP() == ip && m_Proxies[i].GetPort() == port) {
            m_Proxies[i].SetTick(GetTickCount());
            return TRUE;
        }
    }
    return FALSE;
}

BOOL SIPManager::IsFromProxy(const char* ip, WORD port) {
    DWORD address = 0;
    // Text that is not a dotted IPv4 address never matches a proxy.
    return ParseDottedIPv4(ip, &address) ? IsFromProxy(address, port) : FALSE;
}

void SIPManager::RefreshProxyKeepAlive(unsigned index) {
    CCriticalSectionLock lock(&m_csTrunk);
    if (index >= m_dwProxies) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "RefreshProxyKeepAlive(%d) failed, number of proxies is %d", static_cast<int>(index),
               static_cast<int>(m_dwProxies));
        return;
    }
    m_Proxies[index].SetTick(GetTickCount());
}

// An index out of range reads as tick 0.
DWORD SIPManager::GetProxyKeepAliveTick(DWORD index) {
    CCriticalSectionLock lock(&m_csTrunk);
    return index < m_dwProxies ? m_Proxies[index].GetTick() : 0;
}

void SIPManager::CallLineSetupCallback(const char* trunkName, CSIPControllerSettings* lineSettings) {
    SIPLineSetupCallback fn = m_pLineSetupCallback;
    void* user = m_pEventUser;
    // A null user pointer skips the callback even when the callback is set.
    if (fn && user) fn(trunkName, lineSettings, user);
}

// ---- Registration and keep-alive ------------------------------------------------------------------

namespace {

// Registration text sent in place of a name for a proxy that does not take inbound calls.
constexpr const char* kNotAcceptingInbound = "Not_accepting_inbound_sip_calls";
// Upper bound, in milliseconds, on how long DeregisterOnStop waits for the answers to its
// unregister REGISTERs.
constexpr DWORD kDeregisterWaitMs = 2000;

// True for a null or empty name, or for "none" in any letter case. OR-ing with 0x20 lowers ASCII
// letters, so "NONE" matches, while "nonexistent" ends the loop with a character left and fails
// the final check.
bool IsNoName(const char* name) {
    if (!name || !*name) return true;
    const char* none = "none";
    for (; *name && *none; ++name, ++none)
        if ((*name | 0x20) != *none) return false;
    return *name == '\0' && *none == '\0';
}

// A null trunk selects every trunk. An empty string matches only a trunk whose name is empty.
bool TrunkSelected(CSIPProxyTrunk& t, const char* trunk) { return !trunk || std::strcmp(t.GetName(), trunk) == 0; }

}  // namespace

// Returns null past the last trunk, which is what ends the loops over TrunkAt below.
CSIPProxyTrunk* SIPManager::TrunkAt(DWORD index) {
    CCriticalSectionLock lock(&m_csTrunk);
    return index < m_dwTrunks ? m_pTrunks[index].get() : nullptr;
}

// Marks the proxy's REGISTER as pending and copies what the send needs under the state and trunk
// locks, then sends from proxy line m_nLines + j. A proxy that is not usable gets nothing and
// keeps its state.
void SIPManager::SendGatewayRegister(CSIPProxyTrunk& trunk, DWORD j, BOOL unregister) {
    eString host, text, name;
    WORD port = 0;
    {
        CCriticalSectionLock stateLock(&m_csProxyState);
        CCriticalSectionLock trunkLock(&m_csTrunk);
        CProxyAddress& p = trunk.GetProxy(j);
        if (!p.IsUsable()) return;
        p.SetRegisterPending(TRUE);
        host = p.GetHost();
        port = p.GetPort();
        name = trunk.GetName();
        if (!unregister) {
            text = p.GetRegistrationText();
            if (!p.IsInbound() && text.GetLength() == 0) text = kNotAcceptingInbound;
        }
    }
    // The line's lock comes before the manager's trunk and state locks (the lock order in
    // sipmanager.h): none is held here.
    if (!m_pLines) return;
    // Records that a REGISTER carrying a name went out, which DeregisterOnStop checks before it
    // unregisters.
    if (!unregister) m_bRegisterSent = true;
    const int rc =
        LineAt(m_nLines + j)
            .SendRegister(host, port, unregister, static_cast<int>(m_dwLinesInUse.load()), static_cast<int>(m_nLines),
                          unregister ? nullptr : static_cast<const char*>(text), name);
    // A result of 5 from the line marks this proxy down for this trunk, with its REGISTER kept
    // pending.
    if (rc == 5) SetProxyState(host, port, FALSE, name, TRUE);
}

// A name that IsNoName treats as none unregisters: each selected trunk stops registering before
// its unregister REGISTERs go out. Otherwise each proxy gets the name, or kNotAcceptingInbound if
// it does not take inbound calls. After sending, the trunk is marked as registering so the ticks
// of RunRegisterGateway refresh it. m_csRegister keeps this apart from those ticks.
int SIPManager::RegisterGateway(const char* name, const char* trunk) {
    CCriticalSectionLock lock(&m_csRegister);
    const BOOL unregister = IsNoName(name) ? TRUE : FALSE;
    // The manager's proxy count is read once and used to index every trunk.
    const DWORD proxies = GetNumberOfProxies();
    for (DWORD t = 0; CSIPProxyTrunk* tr = TrunkAt(t); ++t) {
        if (!TrunkSelected(*tr, trunk)) continue;
        if (unregister) {
            CCriticalSectionLock trunkLock(&m_csTrunk);
            tr->SetRegister(FALSE);
        } else {
            CCriticalSectionLock stateLock(&m_csProxyState);
            CCriticalSectionLock trunkLock(&m_csTrunk);
            for (DWORD j = 0; j < proxies; ++j) {
                CProxyAddress& p = tr->GetProxy(j);
                p.SetRegistrationText(p.IsInbound() ? name : kNotAcceptingInbound);
            }
        }
        for (DWORD j = 0; j < proxies; ++j) SendGatewayRegister(*tr, j, unregister);
        if (!unregister) {
            CCriticalSectionLock trunkLock(&m_csTrunk);
            tr->SetRegister(TRUE);
        }
    }
    return 0;
}

// Works like RegisterGateway with a name, except that inbound proxies get empty text and only
// usable proxies get new text.
int SIPManager::ReregisterGateway(const char* trunk) {
    CCriticalSectionLock lock(&m_csRegister);
    const DWORD proxies = GetNumberOfProxies();
    for (DWORD t = 0; CSIPProxyTrunk* tr = TrunkAt(t); ++t) {
        if (!TrunkSelected(*tr, trunk)) continue;
        {
            CCriticalSectionLock stateLock(&m_csProxyState);
            CCriticalSectionLock trunkLock(&m_csTrunk);
            for (DWORD j = 0; j < proxies; ++j) {
                CProxyAddress& p = tr->GetProxy(j);
                if (p.IsUsable()) p.SetRegistrationText(p.IsInbound() ? "" : kNotAcceptingInbound);
            }
        }
        for (DWORD j = 0; j < proxies; ++j) SendGatewayRegister(*tr, j, FALSE);
        CCriticalSectionLock trunkLock(&m_csTrunk);
        tr->SetRegister(TRUE);
    }
    return 0;
}

// Resolves the host, builds a STUN header with message type 0x0001 and length 0, and fills the 16
// bytes from offset 4 with two Random64 values. It sends from the main UDP socket under the shared
// side of m_socketLock.
void SIPManager::SendSTUNRequest(const char* host, WORD port) {
    DWORD address = 0;
    if (ResolveIPv4(host, &address) != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "Can't gethostbyname(%s)",
               host ? host : "");
        return;
    }
    BYTE request[STUN_HEADER_SIZE] = {0x00, 0x01, 0x00, 0x00};
    const std::uint64_t id[2] = {Random64(), Random64()};
    std::memcpy(request + 4, id, sizeof id);
    const CSocketAddress to(address, port);
    std::shared_lock lock(m_socketLock);
    SocketSendTo(m_hUDPSocket, request, sizeof request, to);
}

// One tick of the registration thread. Under m_csRegister it advances each registering trunk's
// per-proxy counters toward the REGISTER, OPTIONS and STUN intervals and sends whatever is due
// once the locks are dropped. It then runs the proxy lines' keep-alives and marks down any proxy
// that has been silent too long.
void SIPManager::RunRegisterGateway() {
    CSIPLog().FlushIfIdle();
    // The intervals are read once, so one tick uses one set of values. They are counted in ticks.
    const DWORD interval = m_dwRegisterGatewayInterval;
    const DWORD optionsInterval = m_dwOptionsInterval;
    const DWORD stunInterval = m_dwSTUNInterval;
    {
        CCriticalSectionLock lock(&m_csRegister);
        const DWORD proxies = GetNumberOfProxies();
        for (DWORD t = 0; CSIPProxyTrunk* tr = TrunkAt(t); ++t) {
            for (DWORD j = 0; j < proxies; ++j) {
                bool doRegister = false, doOptions = false, doSTUN = false;
                eString host;
                WORD port = 0;
                {
                    CCriticalSectionLock stateLock(&m_csProxyState);
                    CCriticalSectionLock trunkLock(&m_csTrunk);
                    // A trunk that is not registering skips all of its proxies on this tick, and
                    // their counters do not advance.
                    if (!tr->IsRegister()) break;
                    CProxyAddress& p = tr->GetProxy(j);
                    // A proxy that is down with no REGISTER outstanding registers on this tick.
                    // The counters fire when they reach or pass their interval: the line above
                    // puts the REGISTER counter at the interval, and one more must still fire.
                    // An interval of 0 sends nothing periodically.
                    if (!p.IsUp() && !p.IsRegisterPending()) p.m_dwRegisterCounter = interval;
                    // With interval 3, an up proxy's counter goes 1, 2, 3 and fires on every third
                    // tick.
                    if (interval != 0 && ++p.m_dwRegisterCounter >= interval) {
                        p.m_dwRegisterCounter = 0;
                        doRegister = p.IsUsable();
                    }
                    if (optionsInterval != 0 && ++p.m_dwOptionsCounter >= optionsInterval) {
                        p.m_dwOptionsCounter = 0;
                        doOptions = p.IsUsable();
                    }
                    if (stunInterval != 0 && ++p.m_dwSTUNCounter >= stunInterval) {
                        p.m_dwSTUNCounter = 0;
                        doSTUN = p.IsUsable();
                    }
                    host = p.GetHost();
                    port = p.GetPort();
                }
                // SendGatewayRegister takes the state and trunk locks itself and sends on a line
                // whose lock comes first, so it is called only after they are released here.
                if (doRegister) SendGatewayRegister(*tr, j, FALSE);
                if (doOptions && m_pLines)
                    LineAt(m_nLines + j).SendOptions("proxy", host, port, "sipua", host, port, GetTickCount(), FALSE);
                if (doSTUN) SendSTUNRequest(host, port);
            }
        }
    }
    // A timeout of 0, or no lines, skips the keep-alive check entirely.
    const DWORD timeout = m_dwProxyKeepAliveTimeout;
    if (timeout == 0 || !m_pLines) return;
    // GetNumberOfProxies is read again on each pass, so proxies added by a concurrent load are
    // included.
    for (DWORD j = 0; j < GetNumberOfProxies(); ++j) {
        eString host;
        WORD port = 0;
        DWORD last = 0;
        {
            CCriticalSectionLock trunkLock(&m_csTrunk);
            host = m_Proxies[j].GetHost();
            port = m_Proxies[j].GetPort();
        }
        // A result of 5 from the keep-alive marks the proxy down in every trunk that lists it.
        if (LineAt(m_nLines + j).SendSTUNKeepAlive() == 5) SetProxyState(host, port, FALSE, nullptr, TRUE);
        {
            // Example: a last tick of 0xFFFFFF00 and a clock of 0x00000100 give a difference of
            // 0x200, which is 512 ms.
            CCriticalSectionLock trunkLock(&m_csTrunk);
            last = m_Proxies[j].GetTick();
        }
        // The last sign of life is read before the clock, so the unsigned difference is the age
        // even across the 49.7-day wrap of the tick count.
        if (GetTickCount() - last >= timeout) SetProxyState(host, port, FALSE, nullptr, TRUE);
    }
}

// True while any usable proxy of any trunk still has a REGISTER pending.
bool SIPManager::HasOutstandingRegister() {
    CCriticalSectionLock stateLock(&m_csProxyState);
    CCriticalSectionLock trunkLock(&m_csTrunk);
    for (DWORD t = 0; t < m_dwTrunks; ++t)
        for (DWORD j = 0; j < m_dwProxies; ++j) {
            const CProxyAddress& p = m_pTrunks[t]->GetProxy(j);
            if (p.IsUsable() && p.IsRegisterPending()) return true;
        }
    return false;
}

void SIPManager::DeregisterOnStop() {
    // Only registrations this run made are removed: a peer that was never registered with gets
    // no REGISTER on the way out.
    if (!m_bRegisterSent.exchange(false)) return;
    // A null name counts as none, so this unregisters every trunk at each usable proxy. The loop
    // below then polls every 20 ms and gives up after kDeregisterWaitMs, whether or not the
    // answers are in.
    RegisterGateway(nullptr, nullptr);
    // The answers come on the receive thread, which still runs; the wait ends once they are in.
    const DWORD start = GetTickCount();
    while (HasOutstandingRegister() && GetTickCount() - start < kDeregisterWaitMs) Sleep(20);
}

// The nonce and realm of a REGISTER challenge are kept under their own lock, and a null value is
// stored as an empty string.
void SIPManager::SetRegisterNonce(const char* nonce) {
    CCriticalSectionLock lock(&m_csRegisterChallenge);
    m_strRegisterNonce = nonce ? nonce : "";
}

void SIPManager::SetRegisterRealm(const char* realm) {
    CCriticalSectionLock lock(&m_csRegisterChallenge);
    m_strRegisterRealm = realm ? realm : "";
}

eString SIPManager::GetRegisterNonce() const {
    CCriticalSectionLock lock(&m_csRegisterChallenge);
    return eString(m_strRegisterNonce);
}

eString SIPManager::GetRegisterRealm() const {
    CCriticalSectionLock lock(&m_csRegisterChallenge);
    return eString(m_strRegisterRealm);
}

// Both values are read under one hold of the lock, so no Set call can land between the two reads.
void SIPManager::GetRegisterChallenge(eString& nonce, eString& realm) const {
    CCriticalSectionLock lock(&m_csRegisterChallenge);
    nonce = m_strRegisterNonce;
    realm = m_strRegisterRealm;
}

// ---- PRI-to-SIP cause tables ------------------------------------------------------------------------

void SIPManager::LoadPRIToSIPTables() {
    // Called from LoadTrunksLocked with m_csTrunk held, so m_csPRI is taken after the trunk lock.
    CCriticalSectionLock lock(&m_csPRI);
    DWORD count = 0;
    // The table count defaults to 0 and is capped at MAX_PRI_TABLES. Table n, counting from 1,
    // loads into slot n - 1.
    GetDWORDFromRegistry(kModController, "NumberOfPRIToSIPTables", &count, 0, TRUE);
    if (count > MAX_PRI_TABLES) count = MAX_PRI_TABLES;
    m_dwNumberOfPRIToSIPTables = count;
    for (DWORD n = 1; n <= count; ++n) m_PRITables[n - 1].Load(static_cast<int>(n));
    std::printf("m_dwNumberOfPRIToSIPTables = %d\n", static_cast<int>(count));
    for (DWORD n = 1; n <= count; ++n) {
        const PRIToSIPTable& table = m_PRITables[n - 1];
        // Each table prints its default and then only the causes that map elsewhere. Example:
        // default 480 with cause 17 mapped to 486 prints "default=480,17=486".
        std::printf("PRI -> SIP Table #%d: default=%d", static_cast<int>(n), table.GetDefault());
        for (DWORD cause = 0; cause < PRIToSIPTable::CAUSES; ++cause)
            if (table.Lookup(cause) != table.GetDefault())
                std::printf(",%d=%d", static_cast<int>(cause), table.Lookup(cause));
        std::printf("\n\n");
    }
    std::fflush(stdout);
}

// Index 0 picks the built-in table and is read without m_csPRI. Indices 1 to the loaded count pick
// slot index - 1. A larger index falls back to the built-in table; for example, with 2 tables
// loaded, index 3 uses it.
int SIPManager::GetSIPStatusForPRICause(DWORD tableIndex, DWORD cause) {
    if (tableIndex == 0) return m_BuiltInPRITable.Lookup(cause);
    CCriticalSectionLock lock(&m_csPRI);
    if (tableIndex > m_dwNumberOfPRIToSIPTables) return m_BuiltInPRITable.Lookup(cause);
    return m_PRITables[tableIndex - 1].Lookup(cause);
}
