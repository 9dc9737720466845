/*
 * Reads and writes Allow-Events. Parse keeps the received text and splits its events into
 * m_Events. Print writes the kept text, or the events joined by commas when that text is empty.
 */
#include "sipmsg/sipallowevents.h"

#include "siptokenlist.h"

void SIPAllowEvents::Print(char** cursor, unsigned* remaining) {
    AppendString("Allow-Events", cursor, remaining);
    AppendString(": ", cursor, remaining);
    if (m_strValue.GetLength() > 0) {
        AppendString(m_strValue, cursor, remaining);
    } else {
        // Rewind restarts the walk so that Next yields events from the first one on.
        m_Events.Rewind();
        bool first = true;
        for (const char* e = m_Events.Next(); e; e = m_Events.Next()) {
            if (!first) AppendChar(',', cursor, remaining);
            AppendString(e, cursor, remaining);
            first = false;
        }
    }
    AppendString("\r\n", cursor, remaining);
}

int SIPAllowEvents::Parse(eString& value) {
    m_bPresent = 1;
    siptext::ParseTokenList(value, m_strValue, m_Events);
    return 0;
}

BOOL SIPAllowEvents::Contains(const char* event) { return siptext::ListContains(m_Events, event); }
