// Alert-Info: the ring to play, with the vendor parameters line, group, pickup_call, actnum,
// actname and cid.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPAlertInfo : public SIPHeader {
public:
    // Writes nothing while every field is empty.
    void Print(char** cursor, unsigned* remaining) override;
    // The text before the first ';' (angle brackets kept), then ';' items. Always 0.
    int Parse(eString& value) override;

    void SetURI(const char* uri) { m_strURI = uri; }
    void SetLine(const char* line) { m_strLine = line; }
    void SetGroup(const char* group) { m_strGroup = group; }
    void SetCID(const char* cid) { m_strCID = cid; }
    void SetPickupCall(BOOL pickup) { m_bPickupCall = pickup; }
    void SetActNum(const char* number) { m_strActNum = number; }
    void SetActName(const char* name) { m_strActName = name; }

    eString m_strURI;
    eString m_strLine;
    eString m_strGroup;
    BOOL m_bPickupCall = 0;
    eString m_strActNum;
    eString m_strActName;
    eString m_strCID;
    eStringList m_Params;
};
