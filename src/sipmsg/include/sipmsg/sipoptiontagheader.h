// The common part of Require and Proxy-Require: option tags as received, and a value that a
// message can be told to send. The two differ in the header name and in what an empty value
// prints.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPOptionTagHeader : public SIPHeader {
public:
    // The name, ": " and the value; an empty value prints the class's text for it.
    void Print(char** cursor, unsigned* remaining) override;
    // The trimmed value is kept whole; its ','-separated items (items keep their blanks,
    // empty ones included) are appended after those already held. Always 0.
    int Parse(eString& value) override;

    // TRUE when an item equals the text exactly (case counts).
    BOOL Contains(const char* item) { return item != nullptr && m_OptionTags.Contains(eString(item)); }
    // Sends the header with the text as its value.
    void Set(const char* text) {
        m_bSend = 1;
        m_strValue = text;
    }

    BOOL m_bSend = 0;  // write the header even when it was not parsed
    eStringList m_OptionTags;
    eString m_strValue;  // the whole value of the last line parsed, or the text set

protected:
    SIPOptionTagHeader(const char* headerName, const char* emptyValueText)
        : m_pszHeaderName(headerName), m_pszEmptyValueText(emptyValueText) {}
    // Copies between two headers of the same name only.
    SIPOptionTagHeader(const SIPOptionTagHeader&) = default;
    SIPOptionTagHeader& operator=(const SIPOptionTagHeader&) = default;
    SIPOptionTagHeader(SIPOptionTagHeader&&) = default;
    SIPOptionTagHeader& operator=(SIPOptionTagHeader&&) = default;

private:
    const char* m_pszHeaderName;
    const char* m_pszEmptyValueText;
};
