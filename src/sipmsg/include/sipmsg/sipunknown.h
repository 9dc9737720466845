// A header line that no other class reads, kept as its name and value so that it can be
// written back. One element per line of a SIPHeaderArray.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPUnknown : public SIPHeader, public SIPListLinks<SIPUnknown> {
public:
    void Print(char** cursor, unsigned* remaining) override;  // name, ": ", value
    // Takes the whole header line, splits it at its first ':' and always empties it; 1 for
    // a line without ':'. The present flag is not set.
    int Parse(eString& line) override;

    eString m_strName;
    eString m_strValue;
};
