// The reader of registry tables: one REG_MULTI_SZ value directly under
// HKEY_LOCAL_MACHINE\SOFTWARE\Ostrand\<component>, one string per row, fields split at a
// delimiter. Nothing is cached: the settings are read at every call.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/ctkarray.h"
#include "toolkit/ctkstring.h"

using CTKStringArray = CTKArray<CTKString>;
using CTKStringTable = CTKArray<CTKStringArray>;

// The table is stored column by column: element c of table is column c, and element r of a
// column the field of row r. The caller sets the number of columns by adding that many column
// arrays before the call; each row then appends one new CTKString to every column, holding the
// field exactly as stored. Text after the last column's field is ignored; a row with too few
// fields stops the read (the rows before it stay in the columns).
// Returns 0; 0xC0000034 when the key, the value, its type or a row is wrong (each also written to
// the event log under the component's name); or the code of a column that cannot grow. Never
// throws.
DWORD Get2DStringArrayFromRegistry(const char* component, const char* valueName, char delimiter, CTKStringTable& table);
