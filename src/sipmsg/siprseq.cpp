/*
 * Writes and reads the RSeq header as a single integer.
 */
#include "sipmsg/siprseq.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPRSeq::Print(char** cursor, unsigned* remaining) {
    AppendString("RSeq", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPRSeq::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    // Parse returns 0 whatever the text holds; text without digits yields whatever ToInt gives.
    m_nValue = value.ToInt();
    return 0;
}
