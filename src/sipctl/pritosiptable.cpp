#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipreport.h"
#include "sipregistrytable.h"
#include "toolkit/estring.h"

using namespace sipctl;

namespace {

// A whole decimal number (optional sign, digits, nothing else), within int range.
bool ParseWholeNumber(const eString& text, long* out) {
    const char* s = text;
    if (*s == '\0') return false;
    char* end = nullptr;
    const long value = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || value < -2147483647L || value > 2147483647L) return false;
    *out = value;
    return true;
}

}  // namespace

PRIToSIPTable::PRIToSIPTable() : m_nDefault(603) {
    for (int& s : m_nStatus) s = 603;
    for (int c : {1, 2, 3, 26, 27}) m_nStatus[c] = 404;
    m_nStatus[17] = 486;
    for (int c : {18, 19, 20, 21, 34, 41, 44, 47}) m_nStatus[c] = 480;
    m_nStatus[22] = 410;
    m_nStatus[28] = 484;
    m_nStatus[69] = 488;
    m_nStatus[102] = 408;
}

int PRIToSIPTable::Lookup(DWORD cause) const { return cause < CAUSES ? m_nStatus[cause] : m_nDefault; }

void PRIToSIPTable::Load(int n) {
    char valueName[48];
    std::snprintf(valueName, sizeof valueName, "PRIToSIPTable%d", n);
    std::vector<eString> fields;
    if (!ReadFirstRowFields(kModController, valueName, fields)) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't find %s\\%s (REG_MULTI_SZ) in registry", kModController, valueName);
        return;
    }
    for (eString& field : fields) {
        field.TrimLeft();
        field.TrimRight();
        eString name, value;
        if (!field.Split('=', name, value)) continue;  // no '=': not an entry
        name.TrimLeft();
        name.TrimRight();
        value.TrimLeft();
        value.TrimRight();
        // A status outside the final-failure range would make a refused call look answered,
        // redirected or provisional to the peer; a cause that is not a number would silently
        // have read as cause 0. Both are configuration faults: skip and say so.
        long status = 0;
        if (!ParseWholeNumber(value, &status) || status < 300 || status > 699) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "%s: entry '%s' ignored, the status must be a number from 300 to 699", valueName,
                   static_cast<const char*>(field));
            continue;
        }
        if (name == "default") {
            m_nDefault = static_cast<int>(status);
            for (int& s : m_nStatus) s = m_nDefault;
            continue;
        }
        long cause = 0;
        if (!ParseWholeNumber(name, &cause) || cause < 0) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "%s: entry '%s' ignored, the cause must be a number from 0 to 127", valueName,
                   static_cast<const char*>(field));
            continue;
        }
        if (cause < CAUSES) m_nStatus[cause] = static_cast<int>(status);
    }
}
