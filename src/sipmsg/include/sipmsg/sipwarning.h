// Warning: a warning code, the agent that added it and its text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPWarning : public SIPHeader {
public:
    // code, agent and the text as a quoted-string (quotes and backslashes in it escaped).
    void Print(char** cursor, unsigned* remaining) override;
    // "code agent text"; a text written as one quoted-string is unquoted and its escapes
    // undone, any other text is kept as it stands, so that a warning reads back the same
    // after any number of round trips. Always 0.
    int Parse(eString& value) override;

    int m_nCode = 0;
    eString m_strAgent;
    eString m_strText;  // the text itself: no enclosing quotes, no escapes
};
