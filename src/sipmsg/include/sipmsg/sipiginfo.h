// IG-Info: a vendor header with a main value and the CallForward target of a redirection.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPIGInfo : public SIPHeader {
public:
    // Writes nothing while both texts and the parameters are empty.
    void Print(char** cursor, unsigned* remaining) override;
    // ';' items; a first item without a value is the main value. Always 0.
    int Parse(eString& value) override;

    const char* GetCallForward() const { return m_strCallForward; }

    eString m_strValue;
    eString m_strCallForward;
    eStringList m_Params;
};
