// The common part of Route and Record-Route: a name-address, header parameters and a
// trailing comment, as an element of a SIPHeaderArray. The two classes differ only in the
// header name they print.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

// Writes one Route or Record-Route line.
void PrintRouteValue(const char* headerName, const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle,
                     eStringList& params, const eString& comment, char** cursor, unsigned* remaining);
// Consumes one comma-separated Route or Record-Route value; every header parameter goes to
// params. 0, or 1 when the name-address is malformed, a comment is unterminated or the
// address is missing its '>'.
int ParseRouteValue(eString& value, eString& displayName, BOOL* quoted, SIPURL& url, BOOL* angle, eStringList& params,
                    eString& comment);

template <class Derived>
class SIPRouteHeader : public SIPHeader, public SIPListLinks<Derived> {
public:
    int Parse(eString& value) override {
        m_bPresent = 1;
        return ParseRouteValue(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle, m_Params, m_strComment);
    }

    eString m_strDisplayName;
    SIPURL m_URL;
    eStringList m_Params;
    eString m_strComment;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;

protected:
    void PrintAs(const char* headerName, char** cursor, unsigned* remaining) {
        PrintRouteValue(headerName, m_strDisplayName, m_bQuoted, m_URL, m_bAngle, m_Params, m_strComment, cursor,
                        remaining);
    }
};
