/*
 * Loads a table of strings from a multi-string registry value. Each string of the value is one
 * row, and the row's fields, split at `delimiter`, go in turn to the table's columns. The key is
 * opened under HKEY_LOCAL_MACHINE and the value's size is queried. The data is then read into a
 * buffer with two extra NULs, and the key is closed before parsing. Every failure is traced,
 * written to the event log under the component's name and returned as kTableError, except an error
 * code from a column's Add, which is returned unchanged.
 */
#include "toolkit/get2dstringarrayfromregistry.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debugtrace.h"
#include "platform/settingsstore.h"
#include "toolkit/eventlog.h"

namespace {

constexpr DWORD kTableError = 0xC0000034;
constexpr const char* kSourceName = "get2dstringarrayfromregistry";

}  // namespace

DWORD Get2DStringArrayFromRegistry(const char* component, const char* valueName, char delimiter,
                                   CTKStringTable& table) {
    std::string subKey = "SOFTWARE\\Ostrand\\";
    subKey += component ? component : "";

    HKEY key = nullptr;
    LONG status = RegOpenKeyEx(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        DebugTrace("%s/%d RegOpenKeyEx()\n", kSourceName, __LINE__);
        DebugTrace("Registry Key not found, key=%s status=%d.\n", subKey.c_str(), static_cast<int>(status));
        WriteEventLog(component, kTableError, kSourceName, __LINE__, nullptr, nullptr, 0,
                      "RegOpenKeyEx(): Registry key (%s) not found, status=%d.", subKey.c_str(),
                      static_cast<int>(status));
        return kTableError;
    }

    DWORD type = 0;
    DWORD size = 0;
    // This first query passes no buffer, so it only reports the value's type and the byte count
    // needed.
    status = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        DebugTrace("%s/%d RegQueryValueEx()\n", kSourceName, __LINE__);
        DebugTrace("Registry value not found, valuename=%s status=%d.\n", valueName, static_cast<int>(status));
        WriteEventLog(component, kTableError, kSourceName, __LINE__, nullptr, nullptr, 0,
                      "RegQueryValueEx(): Registry value name (%s) not found, status=%d.", valueName,
                      static_cast<int>(status));
        RegCloseKey(key);
        return kTableError;
    }
    // Only REG_MULTI_SZ is accepted, because the parse below relies on NUL-separated rows.
    if (type != REG_MULTI_SZ) {
        DebugTrace("%s/%d RegQueryValueEx()\n", kSourceName, __LINE__);
        DebugTrace("Registry value wrong type, valuename=%s status=%d.\n", valueName, static_cast<int>(status));
        DebugTrace("Registry value needs to be of type REG_MULTI_SZ.\n");
        WriteEventLog(component, kTableError, kSourceName, __LINE__, nullptr, nullptr, 0,
                      "RegQueryValueEx(): Registry value wrong type (%s) needs to be REG_MULTI_SZ.", valueName);
        RegCloseKey(key);
        return kTableError;
    }

    // Two NUL bytes beyond the data: a value stored without its terminators still ends there,
    // and nothing past the bytes returned is ever read.
    std::vector<char> buffer(static_cast<size_t>(size) + 2, '\0');
    // On return, got holds the number of bytes actually written, and that bounds the parse below.
    DWORD got = size;
    status = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (status != ERROR_SUCCESS) {
        DebugTrace("%s/%d RegQueryValueEx()\n", kSourceName, __LINE__);
        DebugTrace("Registry value found, valuename=%s status=%d.\n", valueName, static_cast<int>(status));
        WriteEventLog(component, kTableError, kSourceName, __LINE__, nullptr, nullptr, 0,
                      "RegQueryValueEx(): Registry value name (%s) not found, status=%d.", valueName,
                      static_cast<int>(status));
        RegCloseKey(key);
        return kTableError;
    }
    // If closing the key fails, the data already read is discarded and nothing is parsed.
    status = RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        DebugTrace("%s/%d RegCloseKey()\n", kSourceName, __LINE__);
        DebugTrace("Can't close %s status=%d.\n", valueName, static_cast<int>(status));
        WriteEventLog(component, kTableError, kSourceName, __LINE__, nullptr, nullptr, 0,
                      "RegCloseKey(): Can't close %s status=%d.", valueName, static_cast<int>(status));
        return kTableError;
    }

    char* const end = buffer.data() + got;  // the data returned; buffer holds NULs beyond it
    char* row = buffer.data();
    int rowNumber = 0;
    try {
        // Rows stop at the first empty string, which is the value's closing terminator, or at the
        // end of the data.
        while (row < end && *row != '\0') {
            ++rowNumber;
            const size_t rowLength = std::strlen(row);  // stops at the latest at the added NULs
            char* const rowEnd = row + rowLength;
            char* field = row;
            // With three columns, "a,b,c" gives one field to each column, while "a,b" fails at
            // column 2. In "a,b,c,d" the last column takes "c" and "d" is dropped, since only the
            // last column may lack a delimiter.
            for (int c = 0; c < table.GetCount(); ++c) {
                if (field > rowEnd) field = rowEnd;  // columns added meanwhile: the row has run out
                char* stop = static_cast<char*>(std::memchr(field, delimiter, static_cast<size_t>(rowEnd - field)));
                if (!stop) {
                    if (c + 1 < table.GetCount()) {
                        const char delimiterText[2] = {delimiter, '\0'};
                        DebugTrace("%s/%d\n", kSourceName, __LINE__);
                        DebugTrace("%s Invalid format.\n", valueName);
                        WriteEventLog(component, kTableError, kSourceName, __LINE__, nullptr, nullptr, 0,
                                      "Error on row %d col %d.  Each field must be delimited by a '%s'.  There are %d "
                                      "columns specified for %s.",
                                      rowNumber, c + 1, delimiterText, table.GetCount(), valueName);
                        return kTableError;
                    }
                    stop = rowEnd;
                }
                *stop = '\0';
                CSmartPtr<CTKStringArray> column = table.GetAt(c);
                const DWORD rc = column->Add(CSmartPtr<CTKString>(new CTKString(field)));
                // Fields already added to the table before this point stay there; the function
                // does not remove them.
                if (rc != 0) return rc;
                field = stop + 1;
            }
            // Steps over the row's terminating NUL to reach the next string.
            row = rowEnd + 1;
        }
    } catch (DWORD code) {
        // Only when another thread shrinks the table meanwhile; GetAt has reported it.
        return code;
    }
    return 0;
}
