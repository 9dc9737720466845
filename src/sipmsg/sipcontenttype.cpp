/*
 * Prints and parses the Content-Type header, mapping six known media types to codes 1 to 6 and
 * code 0 for any other. Parse keeps the trimmed text and its code; Print writes the canned text
 * for a known code and otherwise the stored text.
 */
#include "sipmsg/sipcontenttype.h"

#include <cstring>

#include "sipmsg/siptext.h"

using namespace siptext;

namespace {
const char* const kMediaTypes[7] = {
    "",
    "application/sdp",
    "text/plain",
    "message/sipfrag",
    "application/dtmf",
    "application/dtmf-relay",
    "application/x-sipura",
};
// Uses the same indexes as kMediaTypes, with the separator already attached, so a known type is
// written in one append.
const char* const kPrinted[7] = {
    "",
    ": application/sdp",
    ": text/plain",
    ": message/sipfrag",
    ": application/dtmf",
    ": application/dtmf-relay",
    ": application/x-sipura",
};
}  // namespace

void SIPContentType::Print(char** cursor, unsigned* remaining) {
    AppendString("Content-Type", cursor, remaining);
    if (m_nType >= 1 && m_nType <= 6) {
        AppendString(kPrinted[m_nType], cursor, remaining);
    } else {
        AppendString(": ", cursor, remaining);
        AppendString(m_strValue, cursor, remaining);
    }
    AppendString("\r\n", cursor, remaining);
}

int SIPContentType::Parse(eString& value) {
    m_bPresent = 1;
    const std::string_view v = Trim(View(value));
    m_strValue = Make(v);
    m_nType = 0;
    // Only application/sdp is compared without regard to case. The others must match exactly, so
    // "Text/Plain" gets code 0 and is printed from m_strValue.
    if (EqualsNoCase(v, kMediaTypes[1])) {
        m_nType = 1;
    } else {
        for (int i = 2; i <= 6; ++i) {
            if (v == kMediaTypes[i]) m_nType = i;
        }
    }
    return 0;
}
