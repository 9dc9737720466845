/*
 * Builds a route set by copying each Record-Route, in list order, field by field into a new Route
 * header.
 */
#include "sipmsg/siproute.h"

#include "sipmsg/siprecordroute.h"

void BuildRouteSet(SIPHeaderArray<SIPRoute>& routes, const SIPHeaderArray<SIPRecordRoute>& recordRoutes) {
    // Earlier routes are dropped first, so an empty Record-Route list leaves the set empty.
    routes.RemoveAll();
    for (const SIPRecordRoute* rr = recordRoutes.m_pHead; rr; rr = rr->m_pNext) {
        SIPRoute route;
        route.SetDisplayName(rr->GetDisplayName());
        route.SetURL(rr->GetURL());
        route.SetParameters(rr->GetParameters());
        route.SetComment(rr->GetComment());
        route.SetQuoted(rr->GetQuoted());
        route.SetAngle(rr->GetAngle());
        routes.AddTail(route);
    }
}
