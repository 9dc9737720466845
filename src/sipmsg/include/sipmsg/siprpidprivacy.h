// RPID-Privacy: the party, id-type and privacy of a Remote-Party-ID given on their own.
// One element per comma-separated value of a SIPHeaderArray.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPRPIDPrivacy : public SIPHeader, public SIPListLinks<SIPRPIDPrivacy> {
public:
    // Every field back to its initial value; the present flag and the list links stay.
    void Clear() { AssignValue(*this, SIPRPIDPrivacy()); }
    // "party=" first, without a ';' before it; then ";id-type=", ";privacy=" and the others.
    void Print(char** cursor, unsigned* remaining) override;
    // The whole value is a parameter list; consumes one comma-separated value.
    int Parse(eString& value) override;

    void SetParty(const char* party) { m_strParty = party; }
    void SetIdType(const char* idType) { m_strIdType = idType; }
    void SetPrivacy(const char* privacy) { m_strPrivacy = privacy; }

    eString m_strParty;
    eString m_strIdType;
    eString m_strPrivacy;
    eStringList m_Params;
};
