/*
 * Writes and reads the Session-Expires header: a seconds count, an optional refresher of uac or
 * uas held as 1 or 2, and other parameters kept as pairs.
 */
#include "sipmsg/sipsessionexpires.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPSessionExpires::Print(char** cursor, unsigned* remaining) {
    AppendString("Session-Expires", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nSeconds, cursor, remaining);
    if (m_nRefresher == 1)
        AppendString(";refresher=uac", cursor, remaining);
    else if (m_nRefresher == 2)
        AppendString(";refresher=uas", cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPSessionExpires::Parse(eString& value) {
    m_bPresent = 1;
    eString head;
    ReadHeadAndParams(value, head, [this](const eString& name, const eString& val) {
        // Matched with case, so any other refresher value, a differently cased one included, reads
        // as 0 and is not written back.
        if (name == "refresher")
            m_nRefresher = (val == "uac") ? 1 : (val == "uas") ? 2 : 0;
        else
            AddPair(m_Params, name, val);
    });
    m_nSeconds = head.ToInt();
    return 0;
}
