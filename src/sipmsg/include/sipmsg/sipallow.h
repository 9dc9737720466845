// The Allow header: the method tokens of the last value parsed, and a flag that makes a
// message carry the header even when none was received.
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPAllow : public SIPHeader {
public:
    SIPAllow() = default;
    SIPAllow(const SIPAllow& other) : SIPHeader(other) { Assign(other); }
    SIPAllow& operator=(const SIPAllow& other) {
        SIPHeader::operator=(other);
        Assign(other);
        return *this;
    }

    // The parsed value, or the methods this system handles when none was parsed.
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0. Tokens of a second line are appended after those of the first.
    int Parse(eString& value) override;

    // TRUE when a parsed token equals method exactly (case counts).
    BOOL Contains(const char* method);
    void SetSend(BOOL send) { m_bSend = send; }

    eStringList m_Methods;
    BOOL m_bSend = 0;
    eString m_strValue;

private:
    void Assign(const SIPAllow& other) {
        m_Methods.Copy(other.m_Methods);
        m_bSend = other.m_bSend;
        m_strValue = other.m_strValue;
    }
};
