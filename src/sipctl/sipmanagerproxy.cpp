// SIPManager: trunks and the manager's proxy table, proxy reachability and the trunk events, the
// proxy choice for calls, the registration thread's tick, and the PRI-to-SIP cause tables.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/tickcount.h"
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
    std::vector<DWORD> newProxies;
    LoadTrunksLocked(newProxies);
    // The keep-alive clients of the proxies new to the manager's table, outside the trunk lock
    // (finding this computer's address may take the resolver). Proxy line n + i serves proxy i;
    // a line whose client runs from an earlier load keeps it.
    if (!m_bProxySTUNClients || !m_pLines) return;
    for (DWORD i : newProxies) {
        eString host;
        WORD port;
        {
            CCriticalSectionLock lock(&m_csTrunk);
            host = m_Proxies[i].GetHost();
            port = m_Proxies[i].GetPort();
        }
        SIPLine& line = LineAt(m_nLines + i);
        if (!line.IsSTUNClientRunning())
            line.StartSTUNClient(i, m_strLocalIP, static_cast<WORD>(m_wUDPPort + 1 + i), host, port);
    }
}

void SIPManager::LoadTrunksLocked(std::vector<DWORD>& newProxies) {
    CCriticalSectionLock lock(&m_csTrunk);
    LoadPRIToSIPTables();
    std::vector<eString> names;
    if (!ReadFirstRowFields(kModController, "SIPTrunks", names)) {
        if (m_dwTrunks == 0) {
            m_pTrunks[0] = new CSIPProxyTrunk;
            m_pTrunks[0]->Initialize("", m_strUserName, m_strPassword, m_strProxyList);
            m_dwTrunks = 1;
        } else if (m_dwTrunks == 1) {
            m_pTrunks[0]->Reinitialize(nullptr);
        }
    } else {
        if (names.size() > MAX_TRUNKS) names.resize(MAX_TRUNKS);
        if (names.size() < m_dwTrunks) return;  // trunks are never removed
        for (DWORD i = 0; i < names.size(); ++i) {
            if (i < m_dwTrunks) {
                m_pTrunks[i]->Reinitialize(names[i]);
            } else {
                m_pTrunks[i] = new CSIPProxyTrunk;
                m_pTrunks[i]->Initialize(names[i], nullptr, nullptr, nullptr);
            }
        }
        m_dwTrunks = static_cast<DWORD>(names.size());
    }
    if (m_dwTrunks == 0) return;
    CSIPProxyTrunk& first = *m_pTrunks[0];
    const DWORD count = first.GetNumberOfProxies() < DWORD{PROXY_LINES} ? first.GetNumberOfProxies() : DWORD{PROXY_LINES};
    for (DWORD i = m_dwProxies; i < count; ++i) {
        m_Proxies[i].Set(first.GetProxy(i).GetHost(), first.GetProxy(i).GetPort(), TRUE);
        newProxies.push_back(i);
    }
    if (count > m_dwProxies) m_dwProxies = count;
    for (DWORD t = 1; t < m_dwTrunks; ++t) {
        CSIPProxyTrunk& trunk = *m_pTrunks[t];
        if (trunk.GetNumberOfProxies() != m_dwProxies) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "Configuration problem: trunk %s - number of proxies %d != %d. All trunks should have the same "
                   "number and order of proxies",
                   trunk.GetName(), static_cast<int>(trunk.GetNumberOfProxies()), static_cast<int>(m_dwProxies));
            Alarm(kAlarmConfiguration, nullptr, "Trunks differ in their number of proxies");
            std::printf(">>> Configuration problem: trunk %s - number of proxies %d != %d. All trunks should have the "
                        "same number and order of proxies\n",
                        trunk.GetName(), static_cast<int>(trunk.GetNumberOfProxies()), static_cast<int>(m_dwProxies));
        }
        for (DWORD i = 0; i < m_dwProxies && i < trunk.GetNumberOfProxies(); ++i) {
            if (trunk.GetProxy(i).GetIP() != m_Proxies[i].GetIP() || trunk.GetProxy(i).GetPort() != m_Proxies[i].GetPort()) {
                Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                       "Configuration problem: trunk %s - proxy %d order doesn't match. All trunks should have the "
                       "same number and order of proxies",
                       trunk.GetName(), static_cast<int>(i));
                Alarm(kAlarmConfiguration, nullptr, "Trunks differ in the order of their proxies");
                std::printf(">>> Configuration problem: trunk %s - proxy %d order doesn't match. All trunks should have "
                            "the same number and order of proxies\n",
                            trunk.GetName(), static_cast<int>(i));
            }
        }
    }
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
    if (m_dwTrunks > 1 && trunk && *trunk) {
        for (DWORD i = 0; i < m_dwTrunks; ++i)
            if (std::strcmp(m_pTrunks[i]->GetName(), trunk) == 0) return m_pTrunks[i];
        *unknown = true;
        return nullptr;
    }
    return m_pTrunks[0];
}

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

int SIPManager::GetNumberOfActiveProxies(const char* trunk) {
    CCriticalSectionLock lock(&m_csProxyState);
    CCriticalSectionLock trunkLock(&m_csTrunk);
    bool unknown = false;
    CSIPProxyTrunk* t = SelectTrunk(trunk, &unknown);
    if (!t && unknown && m_dwTrunks > 0) t = m_pTrunks[0];
    return t ? static_cast<int>(t->GetProxiesUp()) : 0;
}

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

void SIPManager::SetProxyState(const char* host, WORD port, BOOL up, const char* trunk, BOOL keepRegisterPending) {
    CCriticalSectionLock lock(&m_csProxyState);
    CCriticalSectionLock trunkLock(&m_csTrunk);
    for (DWORD i = 0; i < m_dwTrunks; ++i) {
        CSIPProxyTrunk& t = *m_pTrunks[i];
        if (trunk && *trunk && std::strcmp(t.GetName(), trunk) != 0) continue;
        const int event = t.SetProxyState(host, port, up, keepRegisterPending);
        if (event >= 0) RaiseTrunkEvent(event, (trunk && *trunk) ? trunk : t.GetName());
        if (trunk && *trunk) break;
    }
}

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

DWORD SIPManager::GetProxyKeepAliveTick(DWORD index) {
    CCriticalSectionLock lock(&m_csTrunk);
    return index < m_dwProxies ? m_Proxies[index].GetTick() : 0;
}

void SIPManager::CallLineSetupCallback(const char* trunkName, CSIPControllerSettings* lineSettings) {
    SIPLineSetupCallback fn = m_pLineSetupCallback;
    void* user = m_pEventUser;
    if (fn && user) fn(trunkName, lineSettings, user);
}

void SIPManager::RunRegisterGateway() { CSIPLog().FlushIfIdle(); }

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

void SIPManager::GetRegisterChallenge(eString& nonce, eString& realm) const {
    CCriticalSectionLock lock(&m_csRegisterChallenge);
    nonce = m_strRegisterNonce;
    realm = m_strRegisterRealm;
}

// ---- PRI-to-SIP cause tables ------------------------------------------------------------------------

void SIPManager::LoadPRIToSIPTables() {
    CCriticalSectionLock lock(&m_csPRI);
    DWORD count = 0;
    GetDWORDFromRegistry(kModController, "NumberOfPRIToSIPTables", &count, 0, TRUE);
    if (count > MAX_PRI_TABLES) count = MAX_PRI_TABLES;
    m_dwNumberOfPRIToSIPTables = count;
    for (DWORD n = 1; n <= count; ++n) m_PRITables[n - 1].Load(static_cast<int>(n));
    std::printf("m_dwNumberOfPRIToSIPTables = %d\n", static_cast<int>(count));
    for (DWORD n = 1; n <= count; ++n) {
        const PRIToSIPTable& table = m_PRITables[n - 1];
        std::printf("PRI -> SIP Table #%d: default=%d", static_cast<int>(n), table.GetDefault());
        for (DWORD cause = 0; cause < PRIToSIPTable::CAUSES; ++cause)
            if (table.Lookup(cause) != table.GetDefault())
                std::printf(",%d=%d", static_cast<int>(cause), table.Lookup(cause));
        std::printf("\n\n");
    }
    std::fflush(stdout);
}

int SIPManager::GetSIPStatusForPRICause(DWORD tableIndex, DWORD cause) {
    if (tableIndex == 0) return m_BuiltInPRITable.Lookup(cause);
    CCriticalSectionLock lock(&m_csPRI);
    if (tableIndex > m_dwNumberOfPRIToSIPTables) return m_BuiltInPRITable.Lookup(cause);
    return m_PRITables[tableIndex - 1].Lookup(cause);
}
