// The framework's settings readers over the process-wide registry value cache.
//
// Every setting is one value under HKEY_LOCAL_MACHINE\SOFTWARE\Ostrand\<component>\CurrentVersion;
// a per-trunk component is the module's name, a dot and the trunk name. A value found once stays
// in the cache for the rest of the run (a later edit of the settings is not seen); a missing value
// is never cached, so it is looked up again at every read and a value added later is found.
// The cache entry of a component and value name is shared by the three readers: a number is
// cached as its lower-case hex text and parsed back from it, so a text value read as a number
// is that text parsed as hex.
//
// Results are Win32 error codes: 0 found; 2 key or value missing; 1 the value has the wrong type
// or size; 234 a number value larger than 4 bytes. Readers never throw and never report.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/ctkstring.h"
#include "toolkit/smartobject.h"

// Found: out shares the cached string; 0. Not found: with useDefault TRUE out receives a new
// string of defaultText (NULL: empty), which is not cached; with FALSE out is left as it was.
LONG GetStringFromRegistry(const char* component, const char* valueName, CSmartPtr<CTKString>& out,
                           const char* defaultText, BOOL useDefault);
// Found: *out is the value; 0. Otherwise *out becomes defaultValue with useDefault TRUE and is
// left untouched with FALSE, whatever the stored value's type.
LONG GetDWORDFromRegistry(const char* component, const char* valueName, DWORD* out, DWORD defaultValue,
                          BOOL useDefault);
// As GetDWORDFromRegistry; the stored value is kept as it is (5 stays 5).
LONG GetBOOLFromRegistry(const char* component, const char* valueName, BOOL* out, BOOL defaultValue, BOOL useDefault);
// As GetStringFromRegistry without a default; found: *out is a copy the caller frees with free().
LONG GetAllocatedStringFromRegistry(const char* component, const char* valueName, char** out);

// Uncached reads. A text value (REG_SZ, or REG_EXPAND_SZ left unexpanded) is taken up to its
// first NUL or the end of its data. ReadDWORDFromRegistry queries at most 4 bytes straight into
// *out: on a result of 1 it may hold raw bytes of a value of another type.
LONG ReadStringFromRegistry(const char* component, const char* valueName, CSmartPtr<CTKString>& out);
LONG ReadDWORDFromRegistry(const char* component, const char* valueName, DWORD* out);

// Creates the cache, or empties the one that exists. The readers create it themselves, once,
// whichever thread reads first.
void CreateRegistryCache();
void ClearRegistryCache();
// Destroys the cache; no reader may run meanwhile. The next read creates a new one.
void DeleteRegistryCache();

// The settings are read-only: both answer access denied (5) and leave the cache alone.
LONG SetStringInRegistry(const char* component, const char* valueName, const char* text);
LONG WriteValueToRegistry(const char* component, const char* valueName, DWORD type, const BYTE* data, DWORD size);
