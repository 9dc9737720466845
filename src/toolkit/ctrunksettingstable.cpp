/*
 * Holds up to kMaxTrunks owned gateway-settings pointers and a count of the loaded ones. The count
 * and the name lookups run under m_lock. A lookup scans only the first m_dwTrunkCount slots, then
 * copies a trunk's settings, or its SIP controller part, out to the caller.
 */
#include "toolkit/ctrunksettingstable.h"

#include <cstring>

#include "toolkit/smartobject.h"

// The table owns every slot, so all of them are deleted here, not just the counted ones.
CTrunkSettingsTable::~CTrunkSettingsTable() {
    for (CGatewaySettings*& slot : m_pTrunkSettings) {
        delete slot;
        slot = nullptr;
    }
}

DWORD CTrunkSettingsTable::GetCount() {
    CLockUnlock lock(&m_lock);
    return m_dwTrunkCount;
}

void CTrunkSettingsTable::SetCount(DWORD count) {
    CLockUnlock lock(&m_lock);
    // Clamped so that a lookup loop never indexes past the array; a count of 500 with kMaxTrunks
    // 64 becomes 64.
    m_dwTrunkCount = count > kMaxTrunks ? kMaxTrunks : count;
}

CGatewaySettings* CTrunkSettingsTable::GetSlot(DWORD index) const {
    return index < kMaxTrunks ? m_pTrunkSettings[index] : nullptr;
}

// Takes ownership: an out-of-range index deletes the object at once, and storing the pointer
// already in the slot keeps it instead of freeing it.
void CTrunkSettingsTable::SetSlot(DWORD index, CGatewaySettings* settings) {
    if (index >= kMaxTrunks) {
        delete settings;
        return;
    }
    if (m_pTrunkSettings[index] != settings) delete m_pTrunkSettings[index];
    m_pTrunkSettings[index] = settings;
}

CGatewaySettings* CTrunkSettingsTable::FindTrunk(const char* trunkName, bool lastMatch) const {
    if (m_dwTrunkCount == 0) return nullptr;  // nothing loaded: never read an unloaded slot
    // An absent or empty name selects slot 0, which may itself be null.
    if (!trunkName || !*trunkName) return m_pTrunkSettings[0];
    CGatewaySettings* found = nullptr;
    for (DWORD i = 0; i < m_dwTrunkCount; ++i) {
        CGatewaySettings* trunk = m_pTrunkSettings[i];
        if (!trunk || std::strcmp(trunk->m_strTrunkName, trunkName) != 0) continue;
        found = trunk;
        if (!lastMatch) break;
    }
    return found;
}

void CTrunkSettingsTable::GetTrunkSettings(const char* trunkName, CGatewaySettings& out) {
    CLockUnlock lock(&m_lock);
    // lastMatch is true, so when names repeat, the latest slot wins; when nothing matches, out is
    // left untouched.
    if (const CGatewaySettings* trunk = FindTrunk(trunkName, true)) out = *trunk;
}

void CTrunkSettingsTable::GetTrunkSIPControllerSettings(const char* trunkName, CSIPControllerSettings* lineSettings) {
    if (!lineSettings) return;
    CLockUnlock lock(&m_lock);
    if (const CGatewaySettings* trunk = FindTrunk(trunkName, true)) *lineSettings = trunk->m_oSIPController;
}

const CCoderList* CTrunkSettingsTable::GetTrunkCoderMask(const char* trunkName) {
    CLockUnlock lock(&m_lock);
    // Here the first slot with the name is used, unlike the two copy methods above.
    const CGatewaySettings* trunk = FindTrunk(trunkName, false);
    return trunk ? &trunk->m_CoderMask : nullptr;
}
