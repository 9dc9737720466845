// What a decoded SIP header holds, field by field, as a Fields map (sipmodel.h) under the same
// names the oracle's own reader writes: the two are compared whole. Each class is one table
// of its members and the names they go under; a member is written by its type (a text as it
// is, a list as the model keeps lists, a number in decimal, a Contact's q with the three
// decimals it is written with, an address or an embedded Replaces flattened under a prefix).
// Left out, on both sides, are only the flags that choose between equal spellings (quotes
// around a display name, angle brackets, whether a default port is written) and the present
// flag.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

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

// One row of a class's table: the field's name and the member it is read from.
template <class C, class M>
struct Member {
    const char* name;
    M C::*member;
};
template <class C, class M>
Member<C, M> F(const char* name, M C::*member) {
    return {name, member};
}

void Write(Fields& f, const std::string& prefix, SIPURL& u);
void Write(Fields& f, const std::string& prefix, SIPReplaces& r);
template <class T>  // a text: eString, or a URI's own text type
requires std::is_convertible_v<T&, const char*>
void Write(Fields& f, const std::string& name, T& text) { Put(f, name, S(text)); }
inline void Write(Fields& f, const std::string& name, eStringList& list) { Put(f, name, ListText(list)); }
inline void Write(Fields& f, const std::string& name, float q) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(q));  // the precision written
    Put(f, name, text);
}
template <class N>
requires std::is_integral_v<N>
void Write(Fields& f, const std::string& name, N number) { Put(f, name, static_cast<long long>(number)); }

// The rows of a table written into f, each name after prefix p.
template <class H, class... C, class... M>
void Into(Fields& f, const std::string& p, H& h, const Member<C, M>&... rows) {
    (Write(f, p + rows.name, h.*(rows.member)), ...);
}
template <class H, class... C, class... M>
Fields Record(H& h, const Member<C, M>&... rows) {
    Fields f;
    Into(f, "", h, rows...);
    return f;
}

inline void Write(Fields& f, const std::string& p, SIPURL& u) {
    using U = SIPURL;
    Into(f, p, u, F("user", &U::m_strUser), F("userparams", &U::m_strUserInfoParams), F("password", &U::m_strPassword),
         F("host", &U::m_strHost), F("port", &U::m_wPort), F("transport", &U::m_nTransport), F("ttl", &U::m_nTTL),
         F("maddr", &U::m_strMaddr), F("user=", &U::m_strUserParam), F("method", &U::m_nMethod), F("lr", &U::m_bLR),
         F("lrvalue", &U::m_strLRValue), F("dialplan", &U::m_strDialplan), F("isup-oli", &U::m_nIsupOli),
         F("route", &U::m_strRoute), F("proxy", &U::m_strProxy), F("last-device", &U::m_strLastDevice),
         F("tgrp", &U::m_strTgrp), F("params", &U::m_Params), F("headers", &U::m_Headers),
         F("hallocal", &U::m_bHallocal), F("sips", &U::m_bSips));
}

inline void Write(Fields& f, const std::string& p, SIPReplaces& r) {
    Into(f, p, r, F("callid", &SIPReplaces::m_strCallID), F("to-tag", &SIPReplaces::m_strToTag),
         F("from-tag", &SIPReplaces::m_strFromTag), F("params", &SIPReplaces::m_Params));
}

inline Fields Of(SIPURL& u) {
    Fields f;
    Write(f, "", u);
    return f;
}

inline Fields Of(SIPReplaces& r) {
    Fields f;
    Write(f, "", r);
    return f;
}

// The name-address headers: the display name, the address and the header parameters, then
// what each class reads besides.
template <class H, class... C, class... M>
Fields NameAddr(H& h, const Member<C, M>&... rows) {
    return Record(h, F("name", &H::m_strDisplayName), F("uri.", &H::m_URL), rows...);
}

inline Fields Of(SIPAddressHeader& h) {  // From and To
    return NameAddr(h, F("tag", &SIPAddressHeader::m_strTag), F("params", &SIPAddressHeader::m_Params));
}
inline Fields Of(SIPNameAddrHeader& h) {  // identities, Referred-By, P-Charge-Info
    return NameAddr(h, F("params", &SIPNameAddrHeader::m_Params));
}
inline Fields Of(SIPReferTo& h) {
    return NameAddr(h, F("params", &SIPReferTo::m_Params), F("replaces.", &SIPReferTo::m_Replaces));
}
inline Fields Of(SIPHistoryInfo& h) {
    using T = SIPHistoryInfo;
    return NameAddr(h, F("params", &T::m_Params), F("privacy", &T::m_strPrivacy), F("cause", &T::m_nCause),
                    F("index", &T::m_strIndex));
}
inline Fields Of(SIPDiversion& h) {
    using T = SIPDiversion;
    return NameAddr(h, F("params", &T::m_Params), F("screen", &T::m_strScreen), F("reason", &T::m_strReason),
                    F("counter", &T::m_nCounter), F("privacy", &T::m_strPrivacy));
}
inline Fields Of(SIPRemotePartyID& h) {
    using T = SIPRemotePartyID;
    return NameAddr(h, F("params", &T::m_Params), F("screen", &T::m_bScreen), F("party", &T::m_strParty),
                    F("id-type", &T::m_strIdType), F("privacy", &T::m_strPrivacy));
}
inline Fields Of(SIPContact& c) {
    using T = SIPContact;
    return NameAddr(c, F("wildcard", &T::m_bWildcard), F("q", &T::m_fQ), F("action", &T::m_strAction),
                    F("expires", &T::m_strExpires), F("received", &T::m_strReceived), F("rport", &T::m_wRPort),
                    F("params", &T::m_Params), F("comment", &T::m_strComment));
}
template <class Derived>
Fields Of(SIPRouteHeader<Derived>& r) {
    using T = SIPRouteHeader<Derived>;
    return NameAddr(r, F("params", &T::m_Params), F("comment", &T::m_strComment));
}

inline Fields Of(SIPRPIDPrivacy& h) {
    using T = SIPRPIDPrivacy;
    return Record(h, F("party", &T::m_strParty), F("id-type", &T::m_strIdType), F("privacy", &T::m_strPrivacy),
                  F("params", &T::m_Params));
}

inline Fields Of(SIPVia& v) {
    using T = SIPVia;
    return Record(v, F("transport", &T::m_strTransport), F("host", &T::m_strHost), F("port", &T::m_wPort),
                  F("branch", &T::m_strBranch), F("received", &T::m_strReceived), F("ttl", &T::m_nTTL),
                  F("maddr", &T::m_strMaddr), F("hidden", &T::m_bHidden), F("comment", &T::m_strComment),
                  F("rportmode", &T::m_nRPortMode), F("rport", &T::m_wRPort), F("inbound", &T::m_strInboundAddress),
                  F("inboundport", &T::m_wInboundPort), F("params", &T::m_Params));
}

inline Fields Of(SIPEvent& h) {
    using T = SIPEvent;
    return Record(h, F("event", &T::m_strEvent), F("id", &T::m_strId), F("type", &T::m_strType),
                  F("params", &T::m_Params));
}
inline Fields Of(SIPSubscriptionState& h) {
    using T = SIPSubscriptionState;
    return Record(h, F("state", &T::m_strState), F("reason", &T::m_strReason), F("expires", &T::m_strExpires),
                  F("retry-after", &T::m_strRetryAfter), F("params", &T::m_Params));
}
inline Fields Of(SIPMinSE& h) {
    return Record(h, F("seconds", &SIPMinSE::m_nSeconds), F("params", &SIPMinSE::m_Params));
}
inline Fields Of(SIPSessionExpires& h) {
    using T = SIPSessionExpires;
    return Record(h, F("seconds", &T::m_nSeconds), F("refresher", &T::m_nRefresher), F("params", &T::m_Params));
}
inline Fields Of(SIPAlertInfo& h) {
    using T = SIPAlertInfo;
    return Record(h, F("uri", &T::m_strURI), F("line", &T::m_strLine), F("group", &T::m_strGroup),
                  F("pickup", &T::m_bPickupCall), F("actnum", &T::m_strActNum), F("actname", &T::m_strActName),
                  F("cid", &T::m_strCID), F("params", &T::m_Params));
}
inline Fields Of(SIPCallPark& h) {
    using T = SIPCallPark;
    return Record(h, F("value", &T::m_strValue), F("callpark", &T::m_strCallPark), F("trunk", &T::m_strTrunk),
                  F("ext", &T::m_strExt), F("params", &T::m_Params));
}
inline Fields Of(SIPIGInfo& h) {
    using T = SIPIGInfo;
    return Record(h, F("value", &T::m_strValue), F("callforward", &T::m_strCallForward), F("params", &T::m_Params));
}
inline Fields Of(SIPICDInfo& h) {
    using T = SIPICDInfo;
    return Record(h, F("group", &T::m_strGroup), F("name", &T::m_strName), F("params", &T::m_Params));
}
inline Fields Of(SIPFwdext& h) {
    return Record(h, F("value", &SIPFwdext::m_strValue), F("params", &SIPFwdext::m_Params));
}

// The headers that hold one text (User-Agent, Server, Device-ID, Call-ID among them) or one
// number.
template <class H>
Fields OfValue(H& h) {
    return Record(h, F("value", &H::m_strValue));
}
template <class H>
Fields OfNumber(H& h) {
    return Record(h, F("value", &H::m_nValue));
}
inline Fields Of(SIPIGPass& h) { return OfValue(h); }
inline Fields Of(SIPQuintum& h) { return OfValue(h); }
inline Fields Of(SIPTextHeader& h) { return OfValue(h); }
inline Fields Of(SIPPrivateHVTextHeader& h) { return OfValue(h); }
inline Fields Of(SIPRSeq& h) { return OfNumber(h); }
inline Fields Of(SIPMaxForwards& h) { return OfNumber(h); }
inline Fields Of(SIPPrivateHVMaxSimCalls& h) { return OfNumber(h); }

// Privacy and P-HV-Gateway: the text and its tokens; the token lists: the value and its tags.
template <class H>
Fields OfSeparated(H& h) {
    return Record(h, F("text", &H::m_strText), F("values", &H::m_Values));
}
inline Fields Of(SIPPrivacy& h) { return OfSeparated(h); }
inline Fields Of(SIPPrivateHVGateway& h) { return OfSeparated(h); }
inline Fields Of(SIPOptionTagHeader& h) {  // Require, Proxy-Require
    return Record(h, F("value", &SIPOptionTagHeader::m_strValue), F("tags", &SIPOptionTagHeader::m_OptionTags));
}
inline Fields Of(SIPSupported& h) {
    return Record(h, F("value", &SIPSupported::m_strValue), F("tags", &SIPSupported::m_OptionTags));
}
inline Fields Of(SIPAccept& h) {
    return Record(h, F("value", &SIPAccept::m_strValue), F("tags", &SIPAccept::m_MediaTypes));
}
inline Fields Of(SIPAllowEvents& h) {
    return Record(h, F("value", &SIPAllowEvents::m_strValue), F("tags", &SIPAllowEvents::m_Events));
}
inline Fields Of(SIPAllow& h) {
    return Record(h, F("value", &SIPAllow::m_strValue), F("earlier", &SIPAllow::m_strEarlier));
}

inline Fields Of(SIPTimestamp& h) {
    return Record(h, F("value", &SIPTimestamp::m_strValue), F("delay", &SIPTimestamp::m_strDelay));
}
inline Fields Of(SIPExpires& h) {
    return Record(h, F("value", &SIPExpires::m_nValue), F("text", &SIPExpires::m_strValue));
}
inline Fields Of(SIPContentLength& h) { return Record(h, F("length", &SIPContentLength::m_nLength)); }
inline Fields Of(SIPContentType& h) {
    return Record(h, F("value", &SIPContentType::m_strValue), F("type", &SIPContentType::m_nType));
}
inline Fields Of(SIPCSeq& h) {
    return Record(h, F("number", &SIPCSeq::m_nNumber), F("method", &SIPCSeq::m_nMethod),
                  F("methodtext", &SIPCSeq::m_strMethod));
}
inline Fields Of(SIPRAck& h) {
    return Record(h, F("rseq", &SIPRAck::m_nRSeq), F("cseq", &SIPRAck::m_nCSeq), F("method", &SIPRAck::m_nMethod));
}
inline Fields Of(SIPWarning& h) {
    return Record(h, F("code", &SIPWarning::m_nCode), F("agent", &SIPWarning::m_strAgent),
                  F("text", &SIPWarning::m_strText));
}

inline Fields Of(SIPPrivateHVNumberOfCalls& h) {
    using T = SIPPrivateHVNumberOfCalls;
    return Record(h, F("calls", &T::m_nCalls), F("lines", &T::m_nLines));
}
inline Fields Of(SIPPrivateHVSourceAddress& h) {
    using T = SIPPrivateHVSourceAddress;
    return Record(h, F("address", &T::m_strAddress), F("port", &T::m_wPort), F("ip", &T::m_dwIP));
}
inline Fields Of(SIPPrivateHVUser& h) {
    using T = SIPPrivateHVUser;
    return Record(h, F("user", &T::m_strUser), F("ip", &T::m_strIP), F("mrcpe", &T::m_bMRCPE),
                  F("device", &T::m_strDevice), F("proxy", &T::m_strProxy));
}
inline Fields Of(SIPPrivateHVSettings& h) {
    return Record(h, F("text", &SIPPrivateHVSettings::m_strText), F("params", &SIPPrivateHVSettings::m_Params));
}

// The authentication headers: the known parameters and the others as received.
inline Fields Of(CSIPCredentials& h) {
    using T = CSIPCredentials;
    return Record(h, F("username", &T::m_strUserName), F("realm", &T::m_strRealm), F("nonce", &T::m_strNonce),
                  F("opaque", &T::m_strOpaque), F("opaqueflag", &T::m_bOpaque), F("uri", &T::m_strURI),
                  F("response", &T::m_strResponse), F("params", &T::m_Params));
}
inline Fields Of(CSIPChallenge& h) {
    using T = CSIPChallenge;
    return Record(h, F("realm", &T::m_strRealm), F("domain", &T::m_strDomain), F("nonce", &T::m_strNonce),
                  F("opaque", &T::m_strOpaque), F("opaqueflag", &T::m_bOpaque), F("stale", &T::m_bStale),
                  F("params", &T::m_Params));
}

inline Fields Of(SIPUnknown& h) {
    return Record(h, F("name", &SIPUnknown::m_strName), F("value", &SIPUnknown::m_strValue));
}

// A new object's fields: what a header holds before any value is read.
template <class H>
Fields Defaults() {
    H fresh;
    return Of(fresh);
}

}  // namespace fields
