// RAck: the PRACK's reference to a reliable provisional response (its RSeq, CSeq number and
// method).
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPRAck : public SIPHeader {
public:
    explicit SIPRAck(int rseq = 0, int cseq = 0, int method = 0);

    void Print(char** cursor, unsigned* remaining) override;
    // "rseq cseq METHOD"; 1 when fewer than three words (numbers then reset as they go).
    int Parse(eString& value) override;

    int GetRSeq() const { return m_nRSeq; }
    void SetRSeq(int rseq) { m_nRSeq = rseq; }
    void SetCSeq(int cseq) { m_nCSeq = cseq; }
    void SetMethod(int method);  // a code outside 0..18 stores 0

    int m_nRSeq;
    int m_nCSeq;
    int m_nMethod;
};
