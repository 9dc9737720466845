// Privacy: the privacy values the sender asks for (id, header, user, none...).
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPPrivacy : public SIPHeader {
public:
    // Writes nothing when the text is empty; otherwise the text as received or set.
    void Print(char** cursor, unsigned* remaining) override;
    // The trimmed value is kept whole; its ';'-separated tokens (trimmed, empty ones
    // included) are appended to those already held. Always 0.
    int Parse(eString& value) override;

    // TRUE when a token equals the text exactly (case counts).
    BOOL Contains(const char* token) { return token != nullptr && m_Values.Contains(eString(token)); }
    void SetText(const char* text) { m_strText = text; }  // the tokens do not change

    eStringList m_Values;
    eString m_strText;
};
