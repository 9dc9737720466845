// Call-Park: a vendor header naming a parked call (value, call_park, trunk, ext).
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPCallPark : public SIPHeader {
public:
    // Writes nothing while the four texts and the parameters are empty.
    void Print(char** cursor, unsigned* remaining) override;
    // ';' items; a first item without a value is the main value. Always 0.
    int Parse(eString& value) override;

    const char* GetCallPark() const { return m_strCallPark; }
    void SetCallPark(const char* callPark) { m_strCallPark = callPark; }
    void SetValue(const char* value) { m_strValue = value; }

    eString m_strValue;
    eString m_strCallPark;
    eString m_strTrunk;
    eString m_strExt;
    eStringList m_Params;
};
