/*
 * Writes and reads a service code: a name=code head followed by ';'-separated parameters. Parse
 * keeps seven known parameters and drops any other. Print writes the code and, when set, group,
 * ani and park.
 */
#include "sipmsg/sipservicecode.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPServiceCode::Print(char** cursor, unsigned* remaining) {
    AppendString("event=", cursor, remaining);
    AppendString(m_strCode, cursor, remaining);
    PrintParamIfSet(";group=", m_strGroup, cursor, remaining);
    PrintParamIfSet(";ani=", m_strANI, cursor, remaining);
    PrintParamIfSet(";park=", m_strPark, cursor, remaining);
}

int SIPServiceCode::Parse(eString& text) {
    eString first, name, code;
    SplitOff(text, ';', first);
    if (!first.Split('=', name, code)) {
        m_strCode = first;
        // A head without '=' is kept whole as the code, and the parse fails.
        return 1;
    }
    Trim(code);
    m_strCode = code;
    text.TrimLeft();
    struct Known {
        const char* name;
        eString* field;
    };
    const Known known[] = {
        {"group", &m_strGroup}, {"ani", &m_strANI}, {"name", &m_strName}, {"response", &m_strResponse},
        {"park", &m_strPark},   {"rn", &m_strRN},   {"npdi", &m_strNPDI},
    };
    // Matching ignores case, and a repeated name keeps its last value.
    ReadParams(text, [&](const eString& itemName, const eString& val) {
        for (const Known& k : known) {
            if (EqualsNoCase(itemName, k.name)) {
                *k.field = val;
                break;
            }
        }
    });
    return 0;
}
