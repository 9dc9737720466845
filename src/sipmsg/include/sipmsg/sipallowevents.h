// The Allow-Events header: event tokens and the value text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPAllowEvents : public SIPHeader {
public:
    // The value text, or the tokens joined by "," when the text is empty.
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0. Tokens of a second line are appended after those of the first.
    int Parse(eString& value) override;

    BOOL Contains(const char* event);
    void SetValue(const char* value) { m_strValue = value; }

    eStringList m_Events;
    eString m_strValue;
};
