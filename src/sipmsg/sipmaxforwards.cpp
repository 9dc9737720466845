/*
 * Writes the header as "Max-Forwards: n" plus CRLF, and parses a received value by trimming it,
 * converting it to an integer and marking the header present.
 */
#include "sipmsg/sipmaxforwards.h"

#include "sipmsg/siptext.h"

void SIPMaxForwards::Print(char** cursor, unsigned* remaining) {
    AppendString("Max-Forwards", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPMaxForwards::Parse(eString& value) {
    m_bPresent = 1;
    m_nValue = siptext::ToInt(siptext::Trim(siptext::View(value)));
    return 0;
}
