// The line controller's table of loaded trunks: up to 100 trunk settings objects, the number
// loaded, and the lock that guards both, with the three lookups by trunk name.
//
// The trunk loader fills it: a trunk it already holds is read again in place under the lock; a
// new trunk is created and read into the next free slot without the lock (the lookups see only
// the first GetCount() slots) and becomes visible when SetCount is called.
#pragma once

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "toolkit/cgatewaysettings.h"

class CTrunkSettingsTable {
public:
    static constexpr DWORD kMaxTrunks = 100;

    CTrunkSettingsTable() = default;
    ~CTrunkSettingsTable();  // deletes every slot that holds an object
    CTrunkSettingsTable(const CTrunkSettingsTable&) = delete;
    CTrunkSettingsTable& operator=(const CTrunkSettingsTable&) = delete;

    // The lock that guards the count and every trunk object in the table.
    CRITICAL_SECTION* GetLock() { return &m_lock; }

    DWORD GetCount();            // under the lock
    void SetCount(DWORD count);  // under the lock; at most kMaxTrunks
    // The object in a slot (NULL when empty or out of range), whether loaded or not.
    CGatewaySettings* GetSlot(DWORD index) const;
    // Stores a heap object (the table takes ownership) in a slot, deleting the one it held.
    // Out of range: the object is deleted. A slot below the count is for the lock holder only.
    void SetSlot(DWORD index, CGatewaySettings* settings);

    // Copies a trunk's settings into `out`: the first trunk for a NULL or empty name, else every
    // loaded trunk whose name equals trunkName exactly, in table order, so the last match wins.
    // No match, or no trunk loaded, leaves `out` unchanged.
    void GetTrunkSettings(const char* trunkName, CGatewaySettings& out);

    // As GetTrunkSettings, copying only the trunk's SIPController block; NULL does nothing.
    void GetTrunkSIPControllerSettings(const char* trunkName, CSIPControllerSettings* lineSettings);

    // The coder mask of the first trunk for a NULL or empty name, else of the first loaded trunk
    // whose name equals trunkName exactly; NULL when none matches or none is loaded. The pointer
    // points into the trunk's object and is valid while the table holds that object.
    const CCoderList* GetTrunkCoderMask(const char* trunkName);

private:
    // The trunk that a name selects: slot 0 for NULL or "", else the first or the last loaded
    // trunk of that exact name; NULL when none. Called with the lock held.
    CGatewaySettings* FindTrunk(const char* trunkName, bool lastMatch) const;

    CRITICAL_SECTION m_lock;
    DWORD m_dwTrunkCount = 0;
    CGatewaySettings* m_pTrunkSettings[kMaxTrunks] = {};
};
