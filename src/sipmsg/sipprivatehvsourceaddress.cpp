/*
 * The P-HV-SA header has the form "address[:port]". Parse keeps the address text, the port (5060
 * when none is given) and the address as a DWORD from DottedQuadToAddress. SetAddress goes the
 * other way, from a DWORD to text.
 */
#include "sipmsg/sipprivatehvsourceaddress.h"

#include "sipmsg/sipdef.h"
#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVSourceAddress::Print(char** cursor, unsigned* remaining) {
    // The header is written only when address text is set, and the port always follows it.
    if (m_strAddress.GetLength() == 0) return;
    AppendString("P-HV-SA", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strAddress, cursor, remaining);
    AppendChar(':', cursor, remaining);
    siptext::AppendInt(m_wPort, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVSourceAddress::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    BOOL hasPort = SplitOff(value, ':', m_strAddress);
    m_strAddress.TrimRight();
    if (hasPort) {
        value.TrimLeft();
        // A port that ToPort rejects fails the parse, and m_dwIP keeps its earlier value.
        if (!siptext::ToPort(siptext::View(value), m_wPort)) return 1;
    } else {
        m_wPort = 5060;
    }
    // A host name or any text that is not a strict dotted quad gives 0xFFFFFFFF.
    m_dwIP = DottedQuadToAddress(m_strAddress);
    return 0;
}

void SIPPrivateHVSourceAddress::SetAddress(DWORD address) {
    char text[16];
    m_dwIP = address;
    m_strAddress = FormatIPAddress(address, text);
}
