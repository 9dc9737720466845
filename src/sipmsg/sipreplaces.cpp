/*
 * The Replaces header: a call-id followed by ';' parameters. to-tag and from-tag get their own
 * fields, and others are kept as pairs and printed back after the tags.
 */
#include "sipmsg/sipreplaces.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPReplaces::Print(char** cursor, unsigned* remaining) {
    AppendString("Replaces", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strCallID, cursor, remaining);
    // Each tag is written only when set.
    PrintParamIfSet(";to-tag=", m_strToTag, cursor, remaining);
    PrintParamIfSet(";from-tag=", m_strFromTag, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPReplaces::Parse(eString& value) {
    m_bPresent = 1;
    value.TrimLeft();
    // Without a ';' the whole value becomes the call-id and the tags keep their earlier values.
    // The call-id is never trimmed at its end.
    if (!SplitOff(value, ';', m_strCallID)) return 0;
    ReadParams(value, [this](const eString& name, const eString& val) {
        // Tag names compare case-sensitively.
        if (name == "to-tag")
            m_strToTag = val;
        else if (name == "from-tag")
            m_strFromTag = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
