// The CSeq header: sequence number and method.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPCSeq : public SIPHeader {
public:
    explicit SIPCSeq(int number = 0, int method = 0) : m_nNumber(number), m_nMethod(method) {}

    // The method name of the code, or the method text as received when the code is 0.
    void Print(char** cursor, unsigned* remaining) override;
    // Number, one space, method. 1 (number, code and text reset) when there is no space.
    int Parse(eString& value) override;

    int GetNumber() const { return m_nNumber; }
    void SetNumber(int number) { m_nNumber = number; }
    int GetMethod() const { return m_nMethod; }
    // Codes outside 0..18 store 0; the method text is not touched.
    void SetMethod(int code) { m_nMethod = (code >= 0 && code <= 18) ? code : 0; }

    int m_nNumber;
    int m_nMethod;
    eString m_strMethod;
};
