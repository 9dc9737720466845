// Accept: the body types the sender accepts.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPAccept : public SIPHeader {
public:
    // An empty value is written as the three media types this system reads.
    void Print(char** cursor, unsigned* remaining) override;
    // The trimmed value is kept whole; its ','-separated items (items trimmed,
    // empty ones included) are appended after those already held. Always 0.
    int Parse(eString& value) override;

    // TRUE when an item equals the text exactly (case counts).
    BOOL Contains(const char* item) { return item != nullptr && m_MediaTypes.Contains(eString(item)); }

    BOOL m_bSend = 0;  // never set here: Accept is written only when one was parsed
    eStringList m_MediaTypes;
    eString m_strValue;  // the whole value of the last line parsed, or the text set
};
