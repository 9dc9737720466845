// The Allow header: the method tokens of the values parsed, and a flag that makes a message
// carry the header even when none was received. The tokens are read from the texts kept (no
// list is built per message: Contains is asked once in a dialog, the header parsed in every
// INVITE and its answers).
#pragma once

#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"

class SIPAllow : public SIPHeader {
public:
    // The parsed value, or the methods this system handles when none was parsed.
    void Print(char** cursor, unsigned* remaining) override;
    // Always 0. Tokens of a second line are appended after those of the first.
    int Parse(eString& value) override;

    // TRUE when a parsed token (of any line) equals method exactly (case counts); the tokens
    // are the comma-separated pieces, trimmed, empty ones included.
    BOOL Contains(const char* method) const;
    // The number of parsed tokens, empty ones included.
    int GetMethodCount() const;
    void SetSend(BOOL send) { m_bSend = send; }

    BOOL m_bSend = 0;
    eString m_strValue;    // the trimmed value of the last line parsed
    eString m_strEarlier;  // the values of the lines before it, joined by ','
};
