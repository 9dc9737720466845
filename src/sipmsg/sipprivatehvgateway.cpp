/*
 * The P-HV-Gateway header: the trimmed value is kept whole for printing and also cut at ',' into
 * trimmed tokens.
 */
#include "sipmsg/sipprivatehvgateway.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVGateway::Print(char** cursor, unsigned* remaining) {
    PrintTextHeader("P-HV-Gateway", m_strText, cursor, remaining);
}

int SIPPrivateHVGateway::Parse(eString& value) {
    m_bPresent = 1;
    ParseSeparatedValues(value, ',', m_strText, m_Values);
    return 0;
}
