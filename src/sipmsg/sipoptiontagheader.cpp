/*
 * Prints and parses a header that holds a comma-separated option-tag list. Parse keeps the trimmed
 * whole text and adds the untrimmed tags, and Print writes the whole text back.
 */
#include "sipmsg/sipoptiontagheader.h"

#include "sipparamtext.h"

void SIPOptionTagHeader::Print(char** cursor, unsigned* remaining) {
    AppendString(m_pszHeaderName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    // An empty value prints the header's own empty-value text instead.
    AppendString(m_strValue.GetLength() > 0 ? static_cast<const char*>(m_strValue) : m_pszEmptyValueText, cursor,
                 remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPOptionTagHeader::Parse(eString& value) {
    m_bPresent = 1;
    sipparamtext::ParseTokenList(value, m_strValue, m_OptionTags, FALSE);
    return 0;
}
