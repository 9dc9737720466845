// ICD-Info: a vendor header naming the call-distribution group and its name.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPICDInfo : public SIPHeader {
public:
    // "group=", then "name=", then the others; nothing while all are empty.
    void Print(char** cursor, unsigned* remaining) override;
    int Parse(eString& value) override;  // ';' items; always 0

    void SetGroup(const char* group) { m_strGroup = group; }
    void SetName(const char* name) { m_strName = name; }

    eString m_strGroup;
    eString m_strName;
    eStringList m_Params;
};
