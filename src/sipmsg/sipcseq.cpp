/*
 * Prints and parses the CSeq header: a sequence number, a space, then the method, kept both as a
 * code from GetMethodCode and as text.
 */
#include "sipmsg/sipcseq.h"

#include "sipmsg/sipdef.h"
#include "sipmsg/siptext.h"

using namespace siptext;

void SIPCSeq::Print(char** cursor, unsigned* remaining) {
    AppendString("CSeq", cursor, remaining);
    AppendString(": ", cursor, remaining);
    AppendInt(m_nNumber, cursor, remaining);
    AppendChar(' ', cursor, remaining);
    // An unknown method has code 0, so its stored text is printed. With no text either,
    // GetMethodName(0) gives an empty name.
    if (m_nMethod != 0 || m_strMethod.GetLength() == 0) {
        AppendString(GetMethodName(m_nMethod), cursor, remaining);
    } else {
        AppendString(m_strMethod, cursor, remaining);
    }
    AppendString("\r\n", cursor, remaining);
}

int SIPCSeq::Parse(eString& value) {
    m_bPresent = 1;
    const std::string_view v = TrimLeft(View(value));
    const std::size_t space = v.find(' ');
    // With no space there is no method: every field is reset, and 1 reports the malformed value.
    if (space == npos) {
        m_nNumber = 0;
        m_nMethod = 0;
        m_strMethod = eString();
        return 1;
    }
    m_nNumber = ToInt(v.substr(0, space));
    m_strMethod = Make(Trim(v.substr(space + 1)));
    m_nMethod = GetMethodCode(m_strMethod);
    return 0;
}
