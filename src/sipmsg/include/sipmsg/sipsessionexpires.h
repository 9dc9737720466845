// Session-Expires: the session interval in seconds and which side refreshes it.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPSessionExpires : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // The number before the first ';', then parameters; "refresher" (exactly "uac" or "uas")
    // sets the refresher and is not kept. Always 0.
    int Parse(eString& value) override;

    unsigned GetSeconds() const { return static_cast<unsigned>(m_nSeconds); }
    void SetSeconds(unsigned seconds) { m_nSeconds = static_cast<int>(seconds); }
    int GetRefresher() const { return m_nRefresher; }
    void SetRefresher(int refresher) { m_nRefresher = refresher; }

    int m_nSeconds = 0;
    int m_nRefresher = 0;  // 0 none, 1 uac, 2 uas
    eStringList m_Params;
};
