// The service-code text that the line controller hands to the call operations: a first
// name=value item whose value is the code (event=Pickup, for example), then ';' items named
// group, ani, name, response, park, rn and npdi. Not a header line of its own.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPServiceCode : public SIPHeader {
public:
    // "event=" and the code, then ";group=", ";ani=" and ";park=" with their values when set.
    void Print(char** cursor, unsigned* remaining) override;
    // Consumes the text. 1 when the first item has no '='. Names are matched in any case;
    // unknown items are ignored. The present flag is not set.
    int Parse(eString& text) override;

    eString m_strCode;
    eString m_strGroup;
    eString m_strANI;
    eString m_strName;
    eString m_strResponse;
    eString m_strPark;
    eString m_strRN;
    eString m_strNPDI;
};
