// P-HV-Settings: call options as ';'-separated "name" or "name=value" items.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPPrivateHVSettings : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;  // the text; nothing when empty
    // The trimmed value is kept whole; its items are appended as name, value pairs after
    // those already held (an empty value appends one empty pair). Always 0.
    int Parse(eString& value) override;

    // The value of the first pair whose name equals the name exactly; FALSE (value emptied)
    // when there is none. An item without '=' is found with an empty value.
    BOOL GetValue(const char* name, eString& value);
    // Empties the text and the pairs; the present flag stays.
    void Clear() { AssignValue(*this, SIPPrivateHVSettings()); }

    eString m_strText;
    eStringList m_Params;
};
