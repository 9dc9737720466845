/*
 * Writes and reads the Subscription-State header. The state is the head; reason, expires and
 * retry-after are kept as texts, and any other parameters are kept as pairs written after them.
 */
#include "sipmsg/sipsubscriptionstate.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void SIPSubscriptionState::Print(char** cursor, unsigned* remaining) {
    AppendString("Subscription-State", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendString(m_strState, cursor, remaining);
    PrintParamIfSet(";reason=", m_strReason, cursor, remaining);
    PrintParamIfSet(";expires=", m_strExpires, cursor, remaining);
    PrintParamIfSet(";retry-after=", m_strRetryAfter, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPSubscriptionState::Parse(eString& value) {
    m_bPresent = 1;
    // Names match with case, so a differently cased known name lands among the other pairs. Expiry
    // values stay texts and are never checked as numbers.
    ReadHeadAndParams(value, m_strState, [this](const eString& name, const eString& val) {
        if (name == "reason")
            m_strReason = val;
        else if (name == "expires")
            m_strExpires = val;
        else if (name == "retry-after")
            m_strRetryAfter = val;
        else
            AddPair(m_Params, name, val);
    });
    return 0;
}
