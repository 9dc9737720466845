/*
 * Formats reports for the SIP log, reads settings of the component "SController" with their
 * defaults, and copies the first column of a comma-separated registry table.
 */
#include "linectlinternal.h"

#include <cstdarg>

#include "sipmsg/siplog.h"
#include "toolkit/estring.h"
#include "toolkit/get2dstringarrayfromregistry.h"
#include "toolkit/registry.h"

namespace linectl {

void Report(DWORD severity, const char* source, int line, const char* format, ...) {
    if (!CSIPLog::IsEnabled()) return;
    eString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // The message is already formatted, so it is passed through "%s" and any percent sign in it is
    // not read as a directive again.
    CSIPLog().WriteReport("", 0, "SController", severity, source, line, nullptr, nullptr, 0, "%s",
                          static_cast<const char*>(text));
}

DWORD ReadSControllerDWORD(const char* name, DWORD defaultValue) {
    DWORD value = defaultValue;
    // The value starts at the default, so the default is returned if the call leaves the value
    // unwritten.
    GetDWORDFromRegistry("SController", name, &value, defaultValue, TRUE);
    return value;
}

BOOL ReadSControllerBOOL(const char* name, BOOL defaultValue) {
    BOOL value = defaultValue;
    GetBOOLFromRegistry("SController", name, &value, defaultValue, TRUE);
    return value;
}

bool ReadFirstColumn(const char* component, const char* valueName, int limit, CTKArray<CTKString>& out) {
    CTKStringTable table(1, TRUE);
    // The table is given a single column, the one read back at index 0 below.
    table.Add(CSmartPtr<CTKStringArray>(new CTKStringArray(128, TRUE)));
    if (Get2DStringArrayFromRegistry(component, valueName, ',', table) != 0) return false;
    CSmartPtr<CTKStringArray> column;
    if (table.Get(0, column) != 0) return false;
    // Copies the smaller of the row count and the limit: 5 rows with a limit of 3 copies rows 0 to
    // 2, and a limit of 0 copies none but still returns true.
    const int rows = column->GetCount() < limit ? column->GetCount() : limit;
    for (int i = 0; i < rows; ++i) {
        CSmartPtr<CTKString> field;
        // A row whose field cannot be fetched is skipped, so out may gain fewer entries than rows.
        if (column->Get(i, field) == 0) out.Add(field);
    }
    return true;
}

}  // namespace linectl
