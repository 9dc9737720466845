/*
 * Prints and parses the Device-ID header, whose value is kept as opaque text; Parse drops only
 * leading blanks, so trailing ones are printed back.
 */
#include "sipmsg/sipdeviceid.h"

#include "sipmsg/siptext.h"

void SIPDeviceID::Print(char** cursor, unsigned* remaining) {
    AppendString("Device-ID", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strValue, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPDeviceID::Parse(eString& value) {
    m_bPresent = 1;
    m_strValue = siptext::Make(siptext::TrimLeft(siptext::View(value)));
    return 0;
}
