/*
 * The P-HV-Number-Of-Calls header carries two counts written as "calls / lines".
 */
#include "sipmsg/sipprivatehvnumberofcalls.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVNumberOfCalls::Print(char** cursor, unsigned* remaining) {
    // Zero lines means nothing is written, even when calls is set.
    if (m_nLines == 0) return;
    AppendString("P-HV-Number-Of-Calls", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nCalls, cursor, remaining);
    AppendString(" / ", cursor, remaining);
    siptext::AppendInt(m_nLines, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVNumberOfCalls::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    eString calls;
    // Without a '/' both counts keep their earlier values, yet the header is still marked present.
    // For "12 / 30", calls is "12 " → 12 and value is " 30" → 30.
    if (!SplitOff(value, '/', calls)) return 0;
    calls.TrimRight();
    value.TrimLeft();
    m_nCalls = calls.ToInt();
    m_nLines = value.ToInt();
    return 0;
}
