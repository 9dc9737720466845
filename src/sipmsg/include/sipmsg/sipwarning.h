// Warning: a warning code, the agent that added it and its text.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPWarning : public SIPHeader {
public:
    SIPWarning() = default;
    SIPWarning(const SIPWarning& other) = default;
    SIPWarning& operator=(const SIPWarning& other) = default;
    ~SIPWarning() override = default;

    // code, agent and the text between double quotes.
    void Print(char** cursor, unsigned* remaining) override;
    // "code agent text"; one pair of double quotes around the text is removed, so that a
    // parsed warning prints back as received. Always 0.
    int Parse(eString& value) override;

    int m_nCode = 0;
    eString m_strAgent;
    eString m_strText;  // without its enclosing quotes
};
