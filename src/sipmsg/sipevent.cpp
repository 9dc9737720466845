/*
 * Prints and parses the Event header: the event package, then id and type parameters in their own
 * fields, and any other parameters kept as pairs.
 */
#include "sipmsg/sipevent.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPEvent::Print(char** cursor, unsigned* remaining) {
    AppendString("Event", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strEvent, cursor, remaining);
    PrintParamIfSet(";id=", m_strId, cursor, remaining);
    PrintParamIfSet(";type=", m_strType, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPEvent::Parse(eString& value) {
    m_bPresent = 1;
    ReadHeadAndParams(value, m_strEvent, [this](const eString& name, const eString& val) {
        // Names are matched exactly, so "ID=" lands among the pairs and is printed after type.
        if (name == "id")
            m_strId = val;
        else if (name == "type")
            m_strType = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
