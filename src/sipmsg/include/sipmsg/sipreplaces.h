// Replaces: the dialog (call-id and both tags) that a new INVITE replaces; also the value
// carried inside a Refer-To URI.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPReplaces : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // The call-id is the text before the first ';' (blanks before the ';' kept); then
    // parameters, a bare one with an empty value. Always 0.
    int Parse(eString& value) override;

    const char* GetCallID() const { return m_strCallID; }

    eString m_strCallID;
    eString m_strToTag;
    eString m_strFromTag;
    eStringList m_Params;
};
