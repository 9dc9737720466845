/*
 * The RAck header has the form "RSeq CSeq Method", with the method kept as a code. SetMethod keeps
 * codes 0 to 18 and turns any other into 0.
 */
#include "sipmsg/siprack.h"

#include "sipmsg/sipdef.h"
#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

// m_nMethod starts at 0 and then passes through SetMethod's range check.
SIPRAck::SIPRAck(int rseq, int cseq, int method) : m_nRSeq(rseq), m_nCSeq(cseq), m_nMethod(0) { SetMethod(method); }

void SIPRAck::SetMethod(int method) { m_nMethod = (method >= 0 && method <= 18) ? method : 0; }

void SIPRAck::Print(char** cursor, unsigned* remaining) {
    AppendString("RAck", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nRSeq, cursor, remaining);
    AppendChar(' ', cursor, remaining);
    siptext::AppendInt(m_nCSeq, cursor, remaining);
    AppendChar(' ', cursor, remaining);
    AppendString(GetMethodName(m_nMethod), cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPRAck::Parse(eString& value) {
    m_bPresent = 1;
    value.TrimLeft();
    // Fields are cut at single spaces. For "1 314 INVITE", RSeq comes from "1", rest is "314
    // INVITE", CSeq is 314 and the method text is "INVITE".
    int space = value.Find(' ', 0);
    // No space after RSeq: all three fields are zeroed and the parse fails.
    if (space < 0) {
        m_nRSeq = m_nCSeq = m_nMethod = 0;
        return 1;
    }
    m_nRSeq = value.Left(space).ToInt();
    eString rest = value.Mid(space + 1);
    rest.TrimLeft();
    space = rest.Find(' ', 0);
    // RSeq is kept, while CSeq and the method are zeroed and the parse fails.
    if (space < 0) {
        m_nCSeq = m_nMethod = 0;
        return 1;
    }
    m_nCSeq = rest.Left(space).ToInt();
    eString method = rest.Mid(space + 1);
    Trim(method);
    // The code is stored as GetMethodCode returns it, without SetMethod's range check.
    m_nMethod = GetMethodCode(method);
    return 0;
}
