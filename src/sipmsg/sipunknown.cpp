/*
 * Keeps a header of unknown kind as a name and a value split at a colon, and prints them back as
 * one line.
 */
#include "sipmsg/sipunknown.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPUnknown::Print(char** cursor, unsigned* remaining) {
    AppendString(m_strName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPUnknown::Parse(eString& line) {
    eString name, value;
    BOOL found = line.Split(':', name, value);
    line = "";
    if (!found) return 1;
    // Blanks next to the colon are dropped, so "X-A : b" prints back as "X-A: b".
    name.TrimRight();
    value.TrimLeft();
    m_strName = name;
    m_strValue = value;
    return 0;
}
