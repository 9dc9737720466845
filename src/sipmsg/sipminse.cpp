/*
 * Writes and reads the Min-SE header. Print emits the seconds, then the kept parameters, then the
 * line end. Parse marks the header present, keeps each parameter and converts the head to seconds.
 */
#include "sipmsg/sipminse.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPMinSE::Print(char** cursor, unsigned* remaining) {
    AppendString("Min-SE", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nSeconds, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPMinSE::Parse(eString& value) {
    m_bPresent = 1;
    eString head;
    ReadHeadAndParams(value, head, [this](const eString& name, const eString& val) { AddPair(m_Params, name, val); });
    m_nSeconds = head.ToInt();
    // Parse returns 0 whatever the head or parameters hold.
    return 0;
}
