// Fwdext: a vendor header with a main value and free parameters.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPFwdext : public SIPHeader {
public:
    // Nothing while the value and the parameters are empty.
    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;  // the text before the first ';', then items; always 0

    eString m_strValue;
    eStringList m_Params;
};
