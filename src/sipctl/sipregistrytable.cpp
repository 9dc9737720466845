/*
 * Reads one registry multi-string value through the toolkit's two-dimensional table reader and
 * splits the first row at commas into fields. Returns false when the value or its first row cannot
 * be had.
 */
#include "sipregistrytable.h"

#include "toolkit/get2dstringarrayfromregistry.h"

namespace sipctl {

bool ReadFirstRowFields(const char* component, const char* valueName, std::vector<eString>& fields) {
    fields.clear();
    // One column whose delimiter never occurs inside a row: each row arrives whole.
    CTKStringTable table(1, FALSE);
    table.Add(CSmartPtr<CTKStringArray>(new CTKStringArray(16, FALSE)));
    // A nonzero result means the value could not be read; fields then stay empty.
    if (Get2DStringArrayFromRegistry(component, valueName, '\0', table) != 0) return false;
    CSmartPtr<CTKStringArray> column;
    if (table.Get(0, column) != 0 || column == nullptr) return false;
    CSmartPtr<CTKString> row;
    if (column->Get(0, row) != 0 || row == nullptr) return false;
    eString rest(static_cast<const char*>(*row));
    eString field;
    while (rest.GetLength() > 0) {
        rest.ExtractToken(',', field);
        fields.push_back(field);
    }
    return true;
}

}  // namespace sipctl
