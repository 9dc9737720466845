/*
 * The P-HV-Settings header keeps its trimmed value as text for printing, and its ';' items as
 * alternating name and value pairs that GetValue looks up.
 */
#include "sipmsg/sipprivatehvsettings.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVSettings::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-Settings", m_strText, cursor, remaining);
}

int SIPPrivateHVSettings::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strText = value;
    eString item, name, val;
    // The loop runs at least once, so an empty value hands one empty item to AddPair, which drops
    // it.
    do {
        value.TrimLeft();
        SplitOff(value, ';', item);
        SplitNameValue(item, name, val);
        AddPair(m_Params, name, val);
    } while (value.GetLength() > 0);
    return 0;
}

BOOL SIPPrivateHVSettings::GetValue(const char* name, eString& value) {
    value = "";
    // A null name or an empty pair list gives FALSE with value emptied.
    if (name == nullptr || m_Params.GetCount() == 0) return FALSE;
    BOOL found = FALSE;
    ForEachPair(m_Params, [&](const char* itemName, const char* itemValue) {
        // The first pair whose name matches exactly (case-sensitive) wins.
        if (!found && eString(itemName) == name) {
            value = itemValue;
            found = TRUE;
        }
    });
    return found;
}
