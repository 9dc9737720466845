// What a decoded SIP header holds, field by field, as a Fields map (sipmodel.h) under the same
// names the oracle's own reader writes: the two are compared whole. Left out, on both sides,
// are only the flags that choose between equal spellings (quotes around a display name, angle
// brackets, whether a default port is written) and the present flag.
#pragma once

#include <string>
#include <string_view>

#include "sipmodel.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringlist.h"

namespace fields {

using model::Fields;
using model::Put;

inline std::string_view S(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A list as the model keeps it: every item, in order.
inline std::string ListText(eStringList& list) {
    std::string out;
    list.Rewind();
    for (const char* item = list.Next(); item; item = list.Next()) out += model::Item(item);
    return out;
}

inline void OfUri(Fields& f, const std::string& p, SIPURL& u) {
    Put(f, p + "user", S(u.m_strUser));
    Put(f, p + "userparams", S(u.m_strUserInfoParams));
    Put(f, p + "password", S(u.m_strPassword));
    Put(f, p + "host", S(u.m_strHost));
    Put(f, p + "port", u.m_wPort);
    Put(f, p + "transport", u.m_nTransport);
    Put(f, p + "ttl", u.m_nTTL);
    Put(f, p + "maddr", S(u.m_strMaddr));
    Put(f, p + "user=", S(u.m_strUserParam));
    Put(f, p + "method", u.m_nMethod);
    Put(f, p + "lr", u.m_bLR);
    Put(f, p + "lrvalue", S(u.m_strLRValue));
    Put(f, p + "dialplan", S(u.m_strDialplan));
    Put(f, p + "isup-oli", u.m_nIsupOli);
    Put(f, p + "route", S(u.m_strRoute));
    Put(f, p + "proxy", S(u.m_strProxy));
    Put(f, p + "last-device", S(u.m_strLastDevice));
    Put(f, p + "tgrp", S(u.m_strTgrp));
    Put(f, p + "params", ListText(u.m_Params));
    Put(f, p + "headers", ListText(u.m_Headers));
    Put(f, p + "hallocal", u.m_bHallocal);
    Put(f, p + "sips", u.m_bSips);
}

inline Fields Of(SIPURL& u) {
    Fields f;
    OfUri(f, "", u);
    return f;
}

inline void OfNameAddr(Fields& f, SIPNameAddrHeader& h) {
    Put(f, "name", S(h.m_strDisplayName));
    OfUri(f, "uri.", h.m_URL);
    Put(f, "params", ListText(h.m_Params));
}

inline Fields Of(SIPAddressHeader& h) {
    Fields f;
    Put(f, "name", S(h.m_strDisplayName));
    OfUri(f, "uri.", h.m_URL);
    Put(f, "tag", S(h.m_strTag));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPNameAddrHeader& h) {  // identities, Referred-By, P-Charge-Info
    Fields f;
    OfNameAddr(f, h);
    return f;
}

inline void OfReplaces(Fields& f, const std::string& p, SIPReplaces& r) {
    Put(f, p + "callid", S(r.m_strCallID));
    Put(f, p + "to-tag", S(r.m_strToTag));
    Put(f, p + "from-tag", S(r.m_strFromTag));
    Put(f, p + "params", ListText(r.m_Params));
}

inline Fields Of(SIPReplaces& r) {
    Fields f;
    OfReplaces(f, "", r);
    return f;
}

inline Fields Of(SIPReferTo& h) {
    Fields f;
    OfNameAddr(f, h);
    OfReplaces(f, "replaces.", h.m_Replaces);
    return f;
}

inline Fields Of(SIPHistoryInfo& h) {
    Fields f;
    OfNameAddr(f, h);
    Put(f, "privacy", S(h.m_strPrivacy));
    Put(f, "cause", h.m_nCause);
    Put(f, "index", S(h.m_strIndex));
    return f;
}

inline Fields Of(SIPDiversion& h) {
    Fields f;
    OfNameAddr(f, h);
    Put(f, "screen", S(h.m_strScreen));
    Put(f, "reason", S(h.m_strReason));
    Put(f, "counter", h.m_nCounter);
    Put(f, "privacy", S(h.m_strPrivacy));
    return f;
}

inline Fields Of(SIPRemotePartyID& h) {
    Fields f;
    OfNameAddr(f, h);
    Put(f, "screen", h.m_bScreen);
    Put(f, "party", S(h.m_strParty));
    Put(f, "id-type", S(h.m_strIdType));
    Put(f, "privacy", S(h.m_strPrivacy));
    return f;
}

inline Fields Of(SIPRPIDPrivacy& h) {
    Fields f;
    Put(f, "party", S(h.m_strParty));
    Put(f, "id-type", S(h.m_strIdType));
    Put(f, "privacy", S(h.m_strPrivacy));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPContact& c) {
    Fields f;
    char q[64];
    std::snprintf(q, sizeof q, "%.3f", static_cast<double>(c.m_fQ));  // the precision written
    Put(f, "wildcard", c.m_bWildcard);
    Put(f, "name", S(c.m_strDisplayName));
    OfUri(f, "uri.", c.m_URL);
    Put(f, "q", q);
    Put(f, "action", S(c.m_strAction));
    Put(f, "expires", S(c.m_strExpires));
    Put(f, "received", S(c.m_strReceived));
    Put(f, "rport", c.m_wRPort);
    Put(f, "params", ListText(c.m_Params));
    Put(f, "comment", S(c.m_strComment));
    return f;
}

template <class Derived>
Fields Of(SIPRouteHeader<Derived>& r) {
    Fields f;
    Put(f, "name", S(r.m_strDisplayName));
    OfUri(f, "uri.", r.m_URL);
    Put(f, "params", ListText(r.m_Params));
    Put(f, "comment", S(r.m_strComment));
    return f;
}

inline Fields Of(SIPVia& v) {
    Fields f;
    Put(f, "transport", S(v.m_strTransport));
    Put(f, "host", S(v.m_strHost));
    Put(f, "port", v.m_wPort);
    Put(f, "branch", S(v.m_strBranch));
    Put(f, "received", S(v.m_strReceived));
    Put(f, "ttl", v.m_nTTL);
    Put(f, "maddr", S(v.m_strMaddr));
    Put(f, "hidden", v.m_bHidden);
    Put(f, "comment", S(v.m_strComment));
    Put(f, "rportmode", v.m_nRPortMode);
    Put(f, "rport", v.m_wRPort);
    Put(f, "inbound", S(v.m_strInboundAddress));
    Put(f, "inboundport", v.m_wInboundPort);
    Put(f, "params", ListText(v.m_Params));
    return f;
}

inline Fields Of(SIPEvent& h) {
    Fields f;
    Put(f, "event", S(h.m_strEvent));
    Put(f, "id", S(h.m_strId));
    Put(f, "type", S(h.m_strType));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPSubscriptionState& h) {
    Fields f;
    Put(f, "state", S(h.m_strState));
    Put(f, "reason", S(h.m_strReason));
    Put(f, "expires", S(h.m_strExpires));
    Put(f, "retry-after", S(h.m_strRetryAfter));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPMinSE& h) {
    Fields f;
    Put(f, "seconds", h.m_nSeconds);
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPSessionExpires& h) {
    Fields f;
    Put(f, "seconds", h.m_nSeconds);
    Put(f, "refresher", h.m_nRefresher);
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPAlertInfo& h) {
    Fields f;
    Put(f, "uri", S(h.m_strURI));
    Put(f, "line", S(h.m_strLine));
    Put(f, "group", S(h.m_strGroup));
    Put(f, "pickup", h.m_bPickupCall);
    Put(f, "actnum", S(h.m_strActNum));
    Put(f, "actname", S(h.m_strActName));
    Put(f, "cid", S(h.m_strCID));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPCallPark& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    Put(f, "callpark", S(h.m_strCallPark));
    Put(f, "trunk", S(h.m_strTrunk));
    Put(f, "ext", S(h.m_strExt));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPIGInfo& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    Put(f, "callforward", S(h.m_strCallForward));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPICDInfo& h) {
    Fields f;
    Put(f, "group", S(h.m_strGroup));
    Put(f, "name", S(h.m_strName));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPFwdext& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

// The headers that hold one text.
template <class H>
Fields OfValue(H& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    return f;
}
inline Fields Of(SIPIGPass& h) { return OfValue(h); }
inline Fields Of(SIPQuintum& h) { return OfValue(h); }
inline Fields Of(SIPTextHeader& h) { return OfValue(h); }  // User-Agent, Server, Device-ID, Call-ID
inline Fields Of(SIPPrivateHVTextHeader& h) { return OfValue(h); }

// The headers that hold one number.
template <class H>
Fields OfNumber(H& h) {
    Fields f;
    Put(f, "value", h.m_nValue);
    return f;
}
inline Fields Of(SIPRSeq& h) { return OfNumber(h); }
inline Fields Of(SIPMaxForwards& h) { return OfNumber(h); }
inline Fields Of(SIPPrivateHVMaxSimCalls& h) { return OfNumber(h); }

// Privacy and P-HV-Gateway: the text and its tokens.
template <class H>
Fields OfSeparated(H& h) {
    Fields f;
    Put(f, "text", S(h.m_strText));
    Put(f, "values", ListText(h.m_Values));
    return f;
}
inline Fields Of(SIPPrivacy& h) { return OfSeparated(h); }
inline Fields Of(SIPPrivateHVGateway& h) { return OfSeparated(h); }

// Token lists: the value text and its tokens.
inline Fields OfTokens(eString& value, eStringList& tokens) {
    Fields f;
    Put(f, "value", S(value));
    Put(f, "tags", ListText(tokens));
    return f;
}
inline Fields Of(SIPOptionTagHeader& h) { return OfTokens(h.m_strValue, h.m_OptionTags); }  // Require, Proxy-Require
inline Fields Of(SIPSupported& h) { return OfTokens(h.m_strValue, h.m_OptionTags); }
inline Fields Of(SIPAccept& h) { return OfTokens(h.m_strValue, h.m_MediaTypes); }
inline Fields Of(SIPAllowEvents& h) { return OfTokens(h.m_strValue, h.m_Events); }

inline Fields Of(SIPAllow& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    Put(f, "earlier", S(h.m_strEarlier));
    return f;
}

inline Fields Of(SIPTimestamp& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    Put(f, "delay", S(h.m_strDelay));
    return f;
}

inline Fields Of(SIPExpires& h) {
    Fields f;
    Put(f, "value", h.m_nValue);
    Put(f, "text", S(h.m_strValue));
    return f;
}

inline Fields Of(SIPContentLength& h) {
    Fields f;
    Put(f, "length", h.m_nLength);
    return f;
}

inline Fields Of(SIPContentType& h) {
    Fields f;
    Put(f, "value", S(h.m_strValue));
    Put(f, "type", h.m_nType);
    return f;
}

inline Fields Of(SIPCSeq& h) {
    Fields f;
    Put(f, "number", h.m_nNumber);
    Put(f, "method", h.m_nMethod);
    Put(f, "methodtext", S(h.m_strMethod));
    return f;
}

inline Fields Of(SIPRAck& h) {
    Fields f;
    Put(f, "rseq", h.m_nRSeq);
    Put(f, "cseq", h.m_nCSeq);
    Put(f, "method", h.m_nMethod);
    return f;
}

inline Fields Of(SIPWarning& h) {
    Fields f;
    Put(f, "code", h.m_nCode);
    Put(f, "agent", S(h.m_strAgent));
    Put(f, "text", S(h.m_strText));
    return f;
}

inline Fields Of(SIPPrivateHVNumberOfCalls& h) {
    Fields f;
    Put(f, "calls", h.m_nCalls);
    Put(f, "lines", h.m_nLines);
    return f;
}

inline Fields Of(SIPPrivateHVSourceAddress& h) {
    Fields f;
    Put(f, "address", S(h.m_strAddress));
    Put(f, "port", h.m_wPort);
    Put(f, "ip", static_cast<long long>(h.m_dwIP));
    return f;
}

inline Fields Of(SIPPrivateHVUser& h) {
    Fields f;
    Put(f, "user", S(h.m_strUser));
    Put(f, "ip", S(h.m_strIP));
    Put(f, "mrcpe", h.m_bMRCPE);
    Put(f, "device", S(h.m_strDevice));
    Put(f, "proxy", S(h.m_strProxy));
    return f;
}

inline Fields Of(SIPPrivateHVSettings& h) {
    Fields f;
    Put(f, "text", S(h.m_strText));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(CSIPCredentials& h) {
    Fields f;
    Put(f, "username", S(h.m_strUserName));
    Put(f, "realm", S(h.m_strRealm));
    Put(f, "nonce", S(h.m_strNonce));
    Put(f, "opaque", S(h.m_strOpaque));
    Put(f, "opaqueflag", h.m_bOpaque);
    Put(f, "uri", S(h.m_strURI));
    Put(f, "response", S(h.m_strResponse));
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(CSIPChallenge& h) {
    Fields f;
    Put(f, "realm", S(h.m_strRealm));
    Put(f, "domain", S(h.m_strDomain));
    Put(f, "nonce", S(h.m_strNonce));
    Put(f, "opaque", S(h.m_strOpaque));
    Put(f, "opaqueflag", h.m_bOpaque);
    Put(f, "stale", h.m_bStale);
    Put(f, "params", ListText(h.m_Params));
    return f;
}

inline Fields Of(SIPUnknown& h) {
    Fields f;
    Put(f, "name", S(h.m_strName));
    Put(f, "value", S(h.m_strValue));
    return f;
}

// A new object's fields: what a header holds before any value is read.
template <class H>
Fields Defaults() {
    H fresh;
    return Of(fresh);
}

}  // namespace fields
