// One Record-Route value, kept in a SIPHeaderArray<SIPRecordRoute>.
#pragma once

#include "sipmsg/siprouteheader.h"

// Parsing and every field come from SIPRouteHeader; the quoted and angle flags start at 1, so a
// built value prints with both set until a parse changes them.
class SIPRecordRoute : public SIPRouteHeader<SIPRecordRoute> {
public:
    // The same writer as SIPRoute; only the header name differs.
    void Print(char** cursor, unsigned* remaining) override { PrintAs("Record-Route", cursor, remaining); }

    // Read access to the fields that BuildRouteSet's contract copies: display name, URI,
    // parameters, comment and both format flags.
    const char* GetDisplayName() const { return m_strDisplayName; }
    SIPURL& GetURL() { return m_URL; }
    const SIPURL& GetURL() const { return m_URL; }
    eStringList& GetParameters() { return m_Params; }
    const eStringList& GetParameters() const { return m_Params; }
    const char* GetComment() const { return m_strComment; }
    BOOL GetQuoted() const { return m_bQuoted; }
    BOOL GetAngle() const { return m_bAngle; }
    const char* GetHost() const { return m_URL.GetHost(); }
    WORD GetPort() const { return m_URL.GetPort(); }
};
