/*
 * Keeps the Quintum value as trimmed text, and Print writes the header only when that text is not
 * empty.
 */
#include "sipmsg/sipquintum.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPQuintum::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("Quintum", m_strValue, cursor, remaining);
}

int SIPQuintum::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
