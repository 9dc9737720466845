// Proxy-Require: option tags the proxies must support.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPProxyRequire : public SIPHeader {
public:
    SIPProxyRequire();
    SIPProxyRequire(const SIPProxyRequire& other);
    SIPProxyRequire& operator=(const SIPProxyRequire& other);
    ~SIPProxyRequire() override;

    // The value is written even when empty.
    void Print(char** cursor, unsigned* remaining) override;
    // The trimmed value is kept whole; its ','-separated items (items keep their blanks,
    // empty ones included) are appended after those already held. Always 0.
    int Parse(eString& value) override;

    // TRUE when an item equals the text exactly (case counts).
    BOOL Contains(const char* item) { return item != nullptr && m_OptionTags.Contains(eString(item)); }
    // Sends the header with the text as its value.
    void Set(const char* text) {
        m_bSend = 1;
        m_strValue = text;
    }

    BOOL m_bSend = 0;  // write the header even when it was not parsed
    eStringList m_OptionTags;
    eString m_strValue;  // the whole value of the last line parsed, or the text set
};
