// Supported: option tags the sender supports.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPSupported : public SIPHeader {
public:
    // Writes nothing at all when the value is empty.
    void Print(char** cursor, unsigned* remaining) override;
    // The trimmed value is kept whole; its ','-separated items (items trimmed,
    // empty ones included) are appended after those already held. Always 0.
    int Parse(eString& value) override;

    // TRUE when an item equals the text exactly (case counts).
    BOOL Contains(const char* item) { return item != nullptr && m_OptionTags.Contains(eString(item)); }
    void SetValue(const char* text) { m_strValue = text; }

    eStringList m_OptionTags;
    eString m_strValue;  // the whole value of the last line parsed, or the text set
};
