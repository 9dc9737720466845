/*
 * Prints and parses the Diversion header: a name-addr followed by privacy, screen, reason and
 * counter parameters, plus any other parameters, which KeepParam holds for printing back.
 */
#include "sipmsg/sipdiversion.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPDiversion::Print(char** cursor, unsigned* remaining) {
    PrintNameAddrStart("Diversion", {&m_strPrivacy, &m_strScreen, &m_strReason}, cursor, remaining);
    PrintParamIfSet(";privacy=", m_strPrivacy, cursor, remaining);
    PrintParamIfSet(";screen=", m_strScreen, cursor, remaining);
    PrintParamIfSet(";reason=", m_strReason, cursor, remaining);
    // A negative counter means none is set: Parse stores -1 for an empty counter value, so no
    // counter is printed for it.
    if (m_nCounter >= 0) {
        AppendString(";counter=", cursor, remaining);
        siptext::AppendInt(m_nCounter, cursor, remaining);
    }
    PrintParamsAndEnd(cursor, remaining);
}

int SIPDiversion::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;
    return ParseListParams(value, [this](const eString& name, const eString& val) {
        // "screen" must match exactly, while reason, privacy and counter are matched without
        // regard to case.
        if (name == "screen")
            m_strScreen = val;
        else if (EqualsNoCase(name, "reason"))
            m_strReason = val;
        else if (EqualsNoCase(name, "privacy"))
            m_strPrivacy = val;
        else if (EqualsNoCase(name, "counter"))
            m_nCounter = val.GetLength() > 0 ? val.ToInt() : -1;
        else
            KeepParam(name, val);
    });
}
