/*
 * The P-HV-Max-Sim-Calls header holds one integer, which Parse reads with ToInt from the trimmed
 * value.
 */
#include "sipmsg/sipprivatehvmaxsimcalls.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVMaxSimCalls::Print(char** cursor, unsigned* remaining) {
    // -1 marks the count as unset, so nothing is written.
    if (m_nValue == -1) return;
    AppendString("P-HV-Max-Sim-Calls", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVMaxSimCalls::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    m_nValue = value.ToInt();
    return 0;
}
