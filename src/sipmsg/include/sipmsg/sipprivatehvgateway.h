// P-HV-Gateway: tokens naming options of the sending gateway.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPPrivateHVGateway : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // the text; nothing when empty
    // The trimmed value is kept whole; its ','-separated tokens (trimmed) are appended to
    // those already held; an empty value empties them. Always 0.
    int Parse(eString& value) override;

    // TRUE when a token equals the text exactly (case counts).
    BOOL Contains(const char* token) {
        return token != nullptr && m_Values.GetCount() > 0 && m_Values.Contains(eString(token));
    }

    eStringList m_Values;
    eString m_strText;
};
