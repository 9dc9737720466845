// What the SIP fuzz targets share: the input cap of the receive path, printing a header into
// a roomy buffer, and the content of a parsed object written out field by field.
//
// The oracle of every target that parses and prints is strict: what was accepted prints; the
// printed text parses again and prints the same text; and the second parse holds everything
// the first one held (its content, compared through the dumps below, is equal). The dumps
// leave out only format flags that choose between equal spellings (quotes around a display
// name, angle brackets, whether a default port is written).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sipmsg/sipaddressheader.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siprouteheader.h"
#include "sipmsg/sipsdp.h"
#include "sipmsg/sipurl.h"
#include "sipmsg/sipvia.h"
#include "toolkit/estringlist.h"

namespace fuzzsupport {

// The SIP receive path reads at most this many bytes of a datagram into its 3072-byte buffer.
constexpr std::size_t kMaxDatagram = 3071;

[[noreturn]] inline void Fail(const char* target, const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s: %s\n  first:  [%s]\n  second: [%s]\n", target, what, a.c_str(), b.c_str());
    std::abort();
}

// Two dumps that differ: the lines that differ, for the failure message.
[[noreturn]] inline void FailLost(const char* target, const std::string& printed, const std::string& first,
                                  const std::string& second) {
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    };
    const auto a = lines(first), b = lines(second);
    std::string onlyA, onlyB;
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
        if (x != y) {
            onlyA += x + "\n";
            onlyB += y + "\n";
        }
    }
    Fail(target, ("printed text lost content: " + printed).c_str(), onlyA, onlyB);
}

// The text a header (or a URI) prints into a buffer with room to spare.
template <class H>
std::string Print(H& header) {
    std::string buf(1 << 16, '\0');
    char* cursor = buf.data();
    unsigned remaining = static_cast<unsigned>(buf.size());
    header.Print(&cursor, &remaining);
    buf.resize(static_cast<std::size_t>(cursor - buf.data()));
    return buf;
}

// The value of one printed header line "<name>: <value>\r\n"; fails when the line has another
// shape.
inline std::string ValueOf(const char* target, const std::string& line, const std::string& name) {
    const std::string prefix = name + ": ";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 2 ||
        line.compare(line.size() - 2, 2, "\r\n") != 0)
        Fail(target, "printed line has the wrong shape", line, name);
    return line.substr(prefix.size(), line.size() - prefix.size() - 2);
}

class Dumper {
public:
    Dumper& Field(const char* name, const char* value) {
        m_text += name;
        m_text += '=';
        m_text += value ? value : "";
        m_text += '\n';
        return *this;
    }
    Dumper& Field(const char* name, long long value) { return Field(name, std::to_string(value).c_str()); }
    Dumper& List(const char* name, eStringList& list) {
        std::string items;
        list.Rewind();
        for (const char* item = list.Next(); item; item = list.Next()) {
            items += '[';
            items += item;
            items += ']';
        }
        return Field(name, items.c_str());
    }
    Dumper& Nested(const char* name, const std::string& dump) { return Field(name, ("{" + dump + "}").c_str()); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

inline std::string Dump(SIPURL& u) {
    Dumper d;
    d.Field("user", u.m_strUser).Field("userparams", u.m_strUserInfoParams).Field("password", u.m_strPassword);
    d.Field("host", u.m_strHost).Field("port", u.m_wPort).Field("transport", u.m_nTransport);
    d.Field("ttl", u.m_nTTL).Field("maddr", u.m_strMaddr).Field("user=", u.m_strUserParam);
    d.Field("method", u.m_nMethod).Field("lr", u.m_bLR).Field("lrvalue", u.m_strLRValue);
    d.Field("dialplan", u.m_strDialplan).Field("isup-oli", u.m_nIsupOli).Field("route", u.m_strRoute);
    d.Field("proxy", u.m_strProxy).Field("last-device", u.m_strLastDevice).Field("tgrp", u.m_strTgrp);
    d.List("params", u.m_Params).List("headers", u.m_Headers).Field("hallocal", u.m_bHallocal);
    d.Field("sips", u.m_bSips);
    return d.Text();
}

inline std::string Dump(SIPVia& v) {
    Dumper d;
    d.Field("transport", v.m_strTransport).Field("host", v.m_strHost).Field("port", v.m_wPort);
    d.Field("branch", v.m_strBranch).Field("received", v.m_strReceived).Field("ttl", v.m_nTTL);
    d.Field("maddr", v.m_strMaddr).Field("hidden", v.m_bHidden).Field("comment", v.m_strComment);
    d.Field("rportmode", v.m_nRPortMode).Field("rport", v.m_wRPort);
    d.Field("inbound", v.m_strInboundAddress).Field("inboundport", v.m_wInboundPort).List("params", v.m_Params);
    return d.Text();
}

inline std::string Dump(SIPContact& c) {
    Dumper d;
    char q[64];
    std::snprintf(q, sizeof q, "%.3f", static_cast<double>(c.m_fQ));  // the precision written
    d.Field("wildcard", c.m_bWildcard).Field("name", c.m_strDisplayName).Nested("uri", Dump(c.m_URL));
    d.Field("q", q).Field("action", c.m_strAction).Field("expires", c.m_strExpires);
    d.Field("received", c.m_strReceived).Field("rport", c.m_wRPort).List("params", c.m_Params);
    d.Field("comment", c.m_strComment);
    return d.Text();
}

inline std::string Dump(SIPAddressHeader& a) {
    Dumper d;
    d.Field("name", a.m_strDisplayName).Nested("uri", Dump(a.m_URL)).Field("tag", a.m_strTag);
    d.List("params", a.m_Params);
    return d.Text();
}

template <class Derived>
std::string Dump(SIPRouteHeader<Derived>& r) {
    Dumper d;
    d.Field("name", r.m_strDisplayName).Nested("uri", Dump(r.m_URL)).List("params", r.m_Params);
    d.Field("comment", r.m_strComment);
    return d.Text();
}

template <class T>
std::string Dump(SIPHeaderArray<T>& list) {
    std::string text;
    for (T* e = list.m_pHead; e; e = e->m_pNext) text += "{" + Dump(*e) + "}";
    return text;
}

}  // namespace fuzzsupport
