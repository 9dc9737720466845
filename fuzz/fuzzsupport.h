// What the SIP fuzz targets share: the input cap of the receive path, printing a header into
// a roomy buffer, the content of a parsed object written out field by field, the read-back
// check of a printed header, and the one conversion that check exempts (a "mailto:" address).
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
#include <string_view>
#include <vector>

#include "sipmsg/sipaddressheader.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siprouteheader.h"
#include "sipmsg/sipsdp.h"
#include "sipmsg/siptext.h"
#include "sipmsg/sipurl.h"
#include "sipmsg/sipvia.h"
#include "toolkit/estringarray.h"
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

// The text each element of a list read from value began with, in list order, walked as the
// list walks it (SIPHeaderArray::Parse: one element parse after another, until the text is used
// up, an element refuses it or one consumes nothing).
template <class T>
std::vector<std::string> ElementTexts(const std::string& value) {
    std::vector<std::string> texts;
    eString rest(value.c_str());
    while (rest.GetLength() > 0) {
        const int before = rest.GetLength();
        const std::string item(rest);
        T element;
        if (element.Parse(rest) != 0) break;
        texts.push_back(item);
        if (rest.GetLength() >= before) break;
    }
    return texts;
}

// ---- The mailto conversion ----------------------------------------------------------------
// The URI makes one conversion that need not read back: a "mailto:" address is held as the
// user and host of a "sip:" URI (the text before its first at sign, and the text after it up to
// '?', after which the URI headers are read as a sip URI's) and prints as one. A host with a
// colon, a ';' or an at sign of its own reads back as a host with a port, parameters or a user
// part, or as a port text the reader refuses; a user with a '?' reads back as a host with URI
// headers. ("tel:", "fax:" and "modem:" numbers are held as the user of a "sip:" URI with what
// the user grammar does not allow escaped: they print as a URI that reads back the same, and
// are checked in full like any other.)
//
// So the oracles exempt the address of a header or list element whose own address was a
// mailto, that address only:
//   - everything but the address is checked in full: the element with PlainAddress in place of
//     its own must read back whole like any other;
//   - the address is followed through what its print reads back as, for at most kConversions
//     prints, until it prints as it reads back; from there it is checked in full. A print that
//     does not read back at all ends it.
constexpr int kConversions = 4;

// Whether a URI text is a mailto, as SIPURL::Parse tells its scheme (after leading blanks).
inline bool UriIsMailto(std::string_view uri) { return siptext::StartsWith(siptext::TrimLeft(uri), "mailto:"); }

// Whether the name-address at the front of value holds a "mailto:" URI. The address is found by
// the readers the header classes use themselves (display name, then the address in angle
// brackets or up to ';' or ','), so that it is the very text their URI parser was given.
inline bool AddressIsMailto(const std::string& value) {
    eString rest(value.c_str()), name, address;
    BOOL quoted = FALSE, angle = FALSE;
    if (ParseDisplayName(rest, name, &quoted) != 0 || ParseAddrSpec(rest, address, &angle) != 0) return false;
    return UriIsMailto(siptext::View(address));
}

// A plain "sip:" address in place of a converted one; its URI headers are kept, since some
// classes read fields from them (History-Info its privacy and cause, Refer-To its Replaces).
inline SIPURL PlainAddress(SIPURL& converted) {
    SIPURL address;
    address.SetUser("user");
    address.SetHost("example.com");
    address.SetHeaders(*converted.GetHeaders());
    return address;
}

// ---- The read-back check of a printed header -------------------------------------------------
// contents(header, line) writes out what a header holds; line is the printed line it is
// compared for (a class may read a short form back otherwise, see fuzz_sipheaders).

// Every line a header printed, "<name>: <value>\r\n", read again by a new object of the class:
// it must be accepted (and used up, for a list element), hold the same contents and print the
// same line. (A header whose value is unset prints nothing, each class deciding by its own
// value: a P-HV-SA without an address, say, whatever port it read.)
template <class H, class Contents>
void CheckReadBack(const char* target, H& header, bool element, Contents contents) {
    const std::string printed = Print(header);
    if (printed.empty()) return;
    if (printed.size() < 2 || printed.compare(printed.size() - 2, 2, "\r\n") != 0)
        Fail(target, "printed text does not end a line", printed, "");
    // Logical lines, as the message parser reads them (a folded line stays one).
    eStringArray lines;
    lines.SplitLines(eString(printed.c_str()));
    for (int i = 0; i < lines.GetCount(); ++i) {
        const std::string line = std::string(lines.GetAt(i)) + "\r\n";
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) Fail(target, "printed line has no name", line, "");
        H again;
        eString value(ValueOf(target, line, line.substr(0, colon)).c_str());
        if (again.Parse(value) != 0) Fail(target, "printed value does not parse", line, "");
        if (element && value.GetLength() != 0) Fail(target, "printed value is not one item", line, std::string(value));
        const std::string reprinted = Print(again);
        if (reprinted != line) Fail(target, "printed value prints differently", line, reprinted);
        // A header printed on one line holds what it read back from it.
        if (lines.GetCount() == 1) {
            const std::string expected = contents(header, line), got = contents(again, line);
            if (expected != got) FailLost(target, line, expected, got);
        }
    }
}

// A header whose address is a converted mailto, followed through what its printed line reads
// back as until that prints as it reads back (kConversions prints at most), then checked in
// full. A print that does not read back ends it: that is the address the conversion touched.
template <class H, class Contents>
void FollowConversion(const char* target, H& header, bool element, Contents contents, int conversions = kConversions) {
    const std::string printed = Print(header);
    eStringArray lines;
    lines.SplitLines(eString(printed.c_str()));
    const std::string line = lines.GetCount() == 1 ? std::string(lines.GetAt(0)) + "\r\n" : "";
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
        CheckReadBack(target, header, element, contents);  // not one header line: nothing converts it
        return;
    }
    H again;
    eString value(ValueOf(target, line, line.substr(0, colon)).c_str());
    if (again.Parse(value) != 0) return;
    if (conversions <= 1 || Print(again) == printed)
        CheckReadBack(target, again, element, contents);
    else
        FollowConversion(target, again, element, contents, conversions - 1);
}

// The check of a header (or list element) parsed from text: in full, unless its own address
// was a mailto (classes without an address never are). For that one the header with a plain
// address is checked in full, and its own address is followed through the conversion.
template <class H, class Contents>
void CheckHeader(const char* target, H& header, bool element, const std::string& text, Contents contents) {
    if constexpr (requires { header.m_URL; }) {
        if (AddressIsMailto(text)) {
            H plain;
            plain = header;
            plain.m_URL = PlainAddress(header.m_URL);
            CheckReadBack(target, plain, element, contents);
            FollowConversion(target, header, element, contents);
            return;
        }
    }
    CheckReadBack(target, header, element, contents);
}

}  // namespace fuzzsupport
