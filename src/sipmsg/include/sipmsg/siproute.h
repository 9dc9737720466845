// One Route value. A message keeps its Route values in a SIPHeaderArray<SIPRoute>; a dialog
// keeps its route set in one.
#pragma once

#include "sipmsg/siprouteheader.h"

class SIPRecordRoute;

class SIPRoute : public SIPRouteHeader<SIPRoute> {
public:
    void Print(char** cursor, unsigned* remaining) override { PrintAs("Route", cursor, remaining); }

    void SetDisplayName(const char* name) { m_strDisplayName = name; }
    void SetURL(const SIPURL& url) { m_URL = url; }
    void SetParameters(const eStringList& params) { m_Params.Copy(params); }
    void SetComment(const char* comment) { m_strComment = comment; }
    void SetQuoted(BOOL quoted) { m_bQuoted = quoted; }
    void SetAngle(BOOL angle) { m_bAngle = angle; }
};

// routes becomes one SIPRoute per Record-Route value, in the same order (display name, URI,
// parameters, comment and both format flags copied). Reversing it for an answer is the
// caller's step.
void BuildRouteSet(SIPHeaderArray<SIPRoute>& routes, const SIPHeaderArray<SIPRecordRoute>& recordRoutes);
