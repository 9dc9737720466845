/*
 * Decodes a gateway notify message given as lines. The first line names its kind, and each later
 * "Key: value" line fills the matching string field through the kKeys table of member pointers.
 */
#include "sipmsg/sipgwnotifyappmessage.h"

#include "toolkit/estringarray.h"

namespace {

struct KeyField {
    const char* key;
    // Pointer to the eString member that receives the value for key.
    eString SIPGWNotifyAppMessage::*field;
};

// Matched without regard to case, first match wins.
constexpr KeyField kKeys[] = {
    {"Type", &SIPGWNotifyAppMessage::m_strType},
    {"ID", &SIPGWNotifyAppMessage::m_strID},
    {"User", &SIPGWNotifyAppMessage::m_strUser},
    {"Ext", &SIPGWNotifyAppMessage::m_strExt},
    {"DeviceType", &SIPGWNotifyAppMessage::m_strDeviceType},
    {"Lights", &SIPGWNotifyAppMessage::m_strLights},
    {"MWI", &SIPGWNotifyAppMessage::m_strMWI},
    {"NEW", &SIPGWNotifyAppMessage::m_strNew},
    {"OLD", &SIPGWNotifyAppMessage::m_strOld},
    {"New-Urgent", &SIPGWNotifyAppMessage::m_strNewUrgent},
    {"Old-Urgent", &SIPGWNotifyAppMessage::m_strOldUrgent},
    {"Reset", &SIPGWNotifyAppMessage::m_strReset},
    {"URL", &SIPGWNotifyAppMessage::m_strURL},
    {"Parameters", &SIPGWNotifyAppMessage::m_strParameters},
};

eString Trimmed(eString s) {
    s.TrimLeft();
    s.TrimRight();
    return s;
}

}  // namespace

// Returns 2 for a keep-alive, 1 for no lines or an unknown first line, and 0 for a request. Keys
// not in kKeys are skipped, and fields with no line keep their earlier values.
int SIPGWNotifyAppMessage::Decode(eStringArray& lines) {
    if (lines.GetCount() < 1) return 1;
    const eString first = Trimmed(eString(lines.GetAt(0)));
    if (first.CompareNoCase("SIPGW-Keep-Alive") == 0) return 2;
    if (first.CompareNoCase("SIPGW-Request") != 0) return 1;
    for (int i = 1; i < lines.GetCount(); ++i) {
        eString name, value;
        // The line is split at ':' into name and value, and both are trimmed. "mwi : yes " sets
        // m_strMWI to "yes", since the key match ignores case.
        eString(lines.GetAt(i)).Split(':', name, value);
        name = Trimmed(name);
        for (const KeyField& k : kKeys) {
            if (name.CompareNoCase(k.key) == 0) {
                this->*k.field = Trimmed(value);
                break;
            }
        }
    }
    return 0;
}
