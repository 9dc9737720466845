/*
 * The P-HV-User header: a user followed by ';' parameters. Parse reads ip, mrcpe, device and
 * proxy, but Print writes only the user.
 */
#include "sipmsg/sipprivatehvuser.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPPrivateHVUser::Print(char** cursor, unsigned* remaining) {
    if (m_strUser.GetLength() == 0) return;
    AppendString("P-HV-User", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strUser, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPPrivateHVUser::Parse(eString& value) {
    m_bPresent = 1;
    Trim(value);
    const BOOL more = SplitOff(value, ';', m_strUser);
    m_strUser.TrimRight();  // the user as written, without the blanks before a ';'
    // A value without ';' leaves the parameter fields at their earlier values.
    if (!more) return 0;
    while (value.GetLength() > 0) {
        value.TrimLeft();
        eString item, name, val;
        SplitOff(value, ';', item);
        SplitNameValue(item, name, val);
        // Names compare case-sensitively, and unknown names are dropped. mrcpe becomes 1 only for
        // the exact value "1", so "mrcpe=yes" gives 0.
        if (name == "ip")
            m_strIP = val;
        else if (name == "mrcpe")
            m_bMRCPE = (val == "1") ? 1 : 0;
        else if (name == "device")
            m_strDevice = val;
        else if (name == "proxy")
            m_strProxy = val;
    }
    return 0;
}
