// Min-SE: the smallest session interval, in seconds, that the sender accepts.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPMinSE : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // The number before the first ';', then ';' parameters (a bare one with an empty value).
    // Always 0.
    int Parse(eString& value) override;

    unsigned GetSeconds() const { return static_cast<unsigned>(m_nSeconds); }
    void SetSeconds(unsigned seconds) { m_nSeconds = static_cast<int>(seconds); }

    int m_nSeconds = 0;
    eStringList m_Params;
};
