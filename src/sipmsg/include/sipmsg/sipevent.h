// Event: the event package of a SUBSCRIBE or NOTIFY, with its id and type parameters.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPEvent : public SIPHeader {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // The package before the first ';', then parameters ("id", "type" exactly). Always 0.
    int Parse(eString& value) override;

    const char* GetEvent() const { return m_strEvent; }
    void SetEvent(const char* event) { m_strEvent = event; }
    void SetType(const char* type) { m_strType = type; }

    eString m_strEvent;
    eString m_strId;
    eString m_strType;
    eStringList m_Params;
};
