/*
 * Prints and parses the IG-Pass header, whose trimmed value is kept as opaque text.
 */
#include "sipmsg/sipigpass.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPIGPass::Print(char** cursor, unsigned* remaining) { PrintTextHeader("IG-Pass", m_strValue, cursor, remaining); }

int SIPIGPass::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_strValue = value;
    return 0;
}
