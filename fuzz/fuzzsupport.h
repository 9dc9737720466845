// What the SIP fuzz targets share: the input cap of the receive path, printing a header into
// a roomy buffer, the read-back check of a printed header, the headers' own rules for
// printing nothing, and the one conversion that check exempts (a "mailto:" address).
//
// The oracle of every target that parses and prints is strict, in two halves:
//   - what was decoded is compared, field by field, with the oracle's own reading of the input
//     (sipmodel.h, compared through sipfields.h): a field the parser dropped, moved or
//     invented shows there;
//   - what was accepted prints; the printed text parses again and prints the same text; and
//     the second parse holds everything the first one held: a field the printer dropped shows
//     there. A header that prints nothing is a print like any other, allowed only where the
//     header's own rule says it writes nothing for what it holds.
// Both halves leave out only format flags that choose between equal spellings (quotes around
// a display name, angle brackets, whether a default port is written).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sipfields.h"
#include "sipmodel.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"
#include "toolkit/estringlist.h"

namespace fuzzsupport {

using model::Fields;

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

// Two field maps that differ: every field whose text differs (or that only one holds).
[[noreturn]] inline void FailFields(const char* target, const char* what, const std::string& text,
                                    const Fields& expected, const Fields& got) {
    std::string a, b;
    for (const auto& [key, value] : expected) {
        const auto other = got.find(key);
        if (other == got.end() || other->second != value) {
            a += key + "=" + value + "\n";
            b += key + "=" + (other == got.end() ? std::string("(none)") : other->second) + "\n";
        }
    }
    for (const auto& [key, value] : got)
        if (expected.find(key) == expected.end()) {
            a += key + "=(none)\n";
            b += key + "=" + value + "\n";
        }
    std::fprintf(stderr, "%s: %s\n  text: [%s]\n  expected:\n%s  got:\n%s", target, what, text.c_str(), a.c_str(),
                 b.c_str());
    std::abort();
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

// The first logical line of an input, as the message parser cuts a header line out of a
// message (a folded line stays one, its breaks kept; the text ends at a NUL): the value a
// header's parser is handed never holds a line break of its own.
inline std::string FirstLine(std::string_view input) {
    eStringArray lines;
    lines.SplitLines(eString(std::string(input).c_str()));
    return lines.GetCount() > 0 ? std::string(lines.GetAt(0)) : std::string();
}

// Field dumps of the text kind, for the targets that compare two decoded objects only.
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

inline std::string Dump(SIPURL& u) { return model::Text(fields::Of(u)); }

// A header's printed line must carry its own name.
template <class H>
void CheckName(const char* target, H& header, const std::string& name) {
    const std::string line = Print(header);
    if (line.compare(0, name.size() + 2, name + ": ") != 0) Fail(target, "printed line has another name", line, name);
}

// ---- What a header's own rule prints ---------------------------------------------------------

// Whether a header writes nothing for what it holds, as its own print rule says: the text
// headers with an empty text, the vendor headers with nothing set, a P-Charge-Info whose
// address has no user, an RPID-Privacy element that holds nothing, and the private gateway
// headers while their value is unset. Every other header always writes its line.
template <class H>
bool PrintsNothing(H& h) {
    if constexpr (std::is_same_v<H, SIPPrivateChargeInfo>) {
        return *h.m_URL.GetUser() == '\0';
    } else if constexpr (std::is_same_v<H, SIPRPIDPrivacy>) {
        return h.m_strParty.GetLength() == 0 && h.m_strIdType.GetLength() == 0 && h.m_strPrivacy.GetLength() == 0 &&
               h.m_Params.GetCount() == 0;
    } else if constexpr (std::is_same_v<H, SIPIGInfo>) {
        return h.m_strValue.GetLength() == 0 && h.m_strCallForward.GetLength() == 0 && h.m_Params.GetCount() == 0;
    } else if constexpr (std::is_same_v<H, SIPICDInfo>) {
        return h.m_strGroup.GetLength() == 0 && h.m_strName.GetLength() == 0 && h.m_Params.GetCount() == 0;
    } else if constexpr (std::is_same_v<H, SIPFwdext>) {
        return h.m_strValue.GetLength() == 0 && h.m_Params.GetCount() == 0;
    } else if constexpr (std::is_same_v<H, SIPCallPark>) {
        return h.m_strValue.GetLength() == 0 && h.m_strCallPark.GetLength() == 0 && h.m_strTrunk.GetLength() == 0 &&
               h.m_strExt.GetLength() == 0 && h.m_Params.GetCount() == 0;
    } else if constexpr (std::is_same_v<H, SIPAlertInfo>) {
        return h.m_strURI.GetLength() == 0 && h.m_strLine.GetLength() == 0 && h.m_strGroup.GetLength() == 0 &&
               !h.m_bPickupCall && h.m_strActNum.GetLength() == 0 && h.m_strActName.GetLength() == 0 &&
               h.m_strCID.GetLength() == 0 && h.m_Params.GetCount() == 0;
    } else if constexpr (std::is_same_v<H, SIPIGPass> || std::is_same_v<H, SIPQuintum> ||
                         std::is_same_v<H, SIPSupported> || std::is_base_of_v<SIPPrivateHVTextHeader, H>) {
        return h.m_strValue.GetLength() == 0;
    } else if constexpr (std::is_same_v<H, SIPPrivacy> || std::is_same_v<H, SIPPrivateHVGateway> ||
                         std::is_same_v<H, SIPPrivateHVSettings>) {
        return h.m_strText.GetLength() == 0;
    } else if constexpr (std::is_same_v<H, SIPPrivateHVNumberOfCalls>) {
        return h.m_nLines == 0;
    } else if constexpr (std::is_same_v<H, SIPPrivateHVSourceAddress>) {
        return h.m_strAddress.GetLength() == 0;
    } else if constexpr (std::is_same_v<H, SIPPrivateHVUser>) {
        return h.m_strUser.GetLength() == 0;
    } else if constexpr (std::is_same_v<H, SIPPrivateHVMaxSimCalls>) {
        return h.m_nValue == -1;
    } else {
        return false;
    }
}

// The fields a header reads from its own address besides the address itself (History-Info
// its privacy and cause from the address's headers, Refer-To its Replaces).
template <class H>
std::vector<std::string> FromAddress() {
    if constexpr (std::is_same_v<H, SIPHistoryInfo>)
        return {"privacy", "cause"};
    else if constexpr (std::is_same_v<H, SIPReferTo>)
        return {"replaces.callid", "replaces.to-tag", "replaces.from-tag", "replaces.params"};
    else
        return {};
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
// Reading is not touched by it: the decoded mailto address is compared with the input like
// every other field. Only the read-back of its print is exempt, and only for the address:
//   - the element's other parts (display name, parameters, the From tag) must read back
//     from that print as they were; what the class reads from its address's own headers too,
//     unless the address did not read back with the same user, host and headers;
//   - everything but the address is checked in full once more: the element with PlainAddress
//     in place of its own must read back whole like any other;
//   - the address is followed through what its print reads back as, for at most kConversions
//     prints, until it prints as it reads back; from there it is checked in full. A print that
//     does not read back at all ends it.
constexpr int kConversions = 4;

// Whether a URI text is a mailto (after leading blanks).
inline bool UriIsMailto(std::string_view uri) { return model::Starts(model::TrimL(uri), "mailto:"); }

// Whether the name-address at the front of value holds a "mailto:" URI, the address found as
// the oracle's reader finds it.
inline bool AddressIsMailto(const std::string& value) {
    std::string_view v = value, name, address;
    return model::SplitNameAddr(v, name, address) == 0 && UriIsMailto(address);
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

// The fields of a converted element that its print must carry: all but its address, and but
// what the class reads from the address when the address read back otherwise.
template <class H>
void LeaveOutAddress(Fields& before, Fields& after) {
    const Fields a = model::Sub(before, "uri."), b = model::Sub(after, "uri.");
    const bool same =
        a.at("user") == b.at("user") && a.at("host") == b.at("host") && a.at("headers") == b.at("headers");
    for (Fields* f : {&before, &after}) {
        for (auto it = f->begin(); it != f->end();) it = it->first.compare(0, 4, "uri.") == 0 ? f->erase(it) : ++it;
        if (!same)
            for (const std::string& key : FromAddress<H>()) f->erase(key);
    }
}

// ---- The read-back check of a printed header -------------------------------------------------

// Whether a Remote-Party-ID address takes the short form "<sip:" user ">": it holds a user made
// of letters, digits and the marks "+-._*#!~%" and nothing else that the form would lose (no
// host, password, user parameters, port but the default or 0, URI parameters or headers, and
// not "sips:").
inline bool HoldsOnlyAPlainUser(const Fields& u) {
    for (const char c : u.at("user")) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("+-._*#!~%").find(c) == std::string_view::npos) return false;
    }
    static const Fields fresh = [] {
        SIPURL none;
        return fields::Of(none);
    }();
    for (const auto& [key, value] : u) {
        if (key == "user" || (key == "port" && (value == "5060" || value == "0"))) continue;
        if (value != fresh.at(key)) return false;
    }
    return true;
}

// The fields a header's printed line must carry back, from the fields it held before printing:
// all of them, but where the class's print is known to write a form that reads back otherwise.
//   - Remote-Party-ID: the short form "<sip:" user ">" of an address that holds only a user
//     reads back with that user as the host, and the default port (port 0, no port, included).
//   - Diversion: a counter is written only when it is 0 or more; a negative one (no counter
//     the header's grammar allows) reads back as none, -1.
//   - P-HV-User: the parameters (ip, mrcpe, device, proxy) are read but never written.
//   - Refer-To: its Replaces is not written apart from its address, so a read-back reads it
//     again from the address into a new object (what earlier lines added to it is not kept).
//   - History-Info: a print rebuilds the address's headers from the privacy and the cause
//     (Privacy, then Reason "SIP%3Bcause%3D" and the cause) when either is set, and they
//     replace the headers the address held.
template <class H>
Fields Carried(Fields f) {
    if constexpr (std::is_same_v<H, SIPRemotePartyID>) {
        if (HoldsOnlyAPlainUser(model::Sub(f, "uri."))) {
            f["uri.host"] = f["uri.user"];
            f["uri.user"] = "";
            f["uri.port"] = "5060";
        }
    } else if constexpr (std::is_same_v<H, SIPDiversion>) {
        if (model::Number(f["counter"]) < 0) f["counter"] = "-1";
    } else if constexpr (std::is_same_v<H, SIPPrivateHVUser>) {
        Fields user = fields::Defaults<SIPPrivateHVUser>();
        user["user"] = f["user"];
        return user;
    } else if constexpr (std::is_same_v<H, SIPReferTo>) {
        const Fields fresh = fields::Defaults<SIPReferTo>();
        for (const char* key : {"replaces.callid", "replaces.to-tag", "replaces.from-tag", "replaces.params"})
            f[key] = fresh.at(key);
        model::ReplacesFromAddress(f);
    } else if constexpr (std::is_same_v<H, SIPHistoryInfo>) {
        std::string headers;
        if (!f["privacy"].empty()) headers += model::Item("Privacy") + model::Item(f["privacy"]);
        if (f["cause"] != "0") headers += model::Item("Reason") + model::Item("SIP%3Bcause%3D" + f["cause"]);
        if (!headers.empty()) f["uri.headers"] = headers;
    }
    return f;
}

// Every line a header printed, "<name>: <value>\r\n", read again by a new object of the class:
// it must be accepted (and used up, for a list element), print the same line and hold what the
// header held before it printed, as its print carries it (Carried). A header that printed
// nothing must be one whose own rule writes nothing for what it holds.
template <class H>
void CheckReadBack(const char* target, H& header, bool element) {
    const Fields before = fields::Of(header);
    const std::string printed = Print(header);
    if (printed.empty()) {
        if (PrintsNothing(header)) return;
        Fail(target, "printed nothing although it holds a value", model::Text(before), "");
    }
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
        const Fields got = fields::Of(again);
        const std::string reprinted = Print(again);
        if (reprinted != line) Fail(target, "printed value prints differently", line, reprinted);
        // A header printed on one line holds what it read back from it.
        if (lines.GetCount() == 1) {
            const Fields expected = Carried<H>(before);
            if (expected != got) FailFields(target, "printed text lost content", line, expected, got);
        }
    }
}

// A header whose address is a converted mailto, followed through what its printed line reads
// back as until that prints as it reads back (kConversions prints at most), then checked in
// full. A print that does not read back ends it: that is the address the conversion touched.
// The first print must carry everything but the address (LeaveOutAddress).
template <class H>
void FollowConversion(const char* target, H& header, bool element, int conversions = kConversions) {
    const Fields before = fields::Of(header);
    const std::string printed = Print(header);
    if (printed.empty() && !PrintsNothing(header))
        Fail(target, "printed nothing although it holds a value", model::Text(before), "");
    eStringArray lines;
    lines.SplitLines(eString(printed.c_str()));
    const std::string line = lines.GetCount() == 1 ? std::string(lines.GetAt(0)) + "\r\n" : "";
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
        CheckReadBack(target, header, element);  // not one header line: nothing converts it
        return;
    }
    H again;
    eString value(ValueOf(target, line, line.substr(0, colon)).c_str());
    if (again.Parse(value) != 0) return;
    if (conversions == kConversions) {
        Fields expected = Carried<H>(before), got = fields::Of(again);
        LeaveOutAddress<H>(expected, got);
        if (expected != got)
            FailFields(target, "printed text lost content beside a mailto address", line, expected, got);
    }
    if (conversions <= 1 || Print(again) == printed)
        CheckReadBack(target, again, element);
    else
        FollowConversion(target, again, element, conversions - 1);
}

// The read-back check of a header (or list element) parsed from text: in full, unless its own
// address was a mailto (classes without an address never are). For that one the header with a
// plain address is checked in full, and its own address is followed through the conversion.
template <class H>
void CheckHeader(const char* target, H& header, bool element, const std::string& text) {
    if constexpr (requires { header.m_URL; }) {
        if (AddressIsMailto(text)) {
            H plain;
            plain = header;
            plain.m_URL = PlainAddress(header.m_URL);
            CheckReadBack(target, plain, element);
            FollowConversion(target, header, element);
            return;
        }
    }
    CheckReadBack(target, header, element);
}

// The elements a list reads from value, each with the text it began with, as the oracle's
// reader walks the list (model::List). The list's own result is returned.
inline int ReadList(const std::string& value, const Fields& defaults, const model::Reader& read,
                    std::vector<Fields>& elements, std::vector<std::string>& texts) {
    return model::List(
        elements, defaults,
        [&](Fields& f, std::string& rest) {
            const std::string text = rest;
            const int r = read(f, rest);
            if (r == 0) texts.push_back(text);
            return r;
        },
        value);
}

// ---- What was decoded against the oracle's reading -------------------------------------------

// A single header parsed from text (result: what its Parse returned) against the oracle's
// reading of the same text: both accept it or both refuse it, and what was accepted holds the
// fields the reading gives.
template <class H>
void CompareHeader(const char* target, const std::string& text, H& header, int result, const model::Reader& read) {
    Fields expected = fields::Defaults<H>();
    std::string rest = text;
    const int readResult = read(expected, rest);
    if ((result == 0) != (readResult == 0))
        Fail(target, result == 0 ? "accepted a value the oracle's reading refuses" : "refused a value the oracle reads",
             text, "");
    if (result != 0) return;
    const Fields got = fields::Of(header);
    if (got != expected) FailFields(target, "decoded fields differ from the value's reading", text, expected, got);
}

// A list parsed from text against the oracle's walk of the same text: both accept it or both
// refuse it, the list holds as many elements as the walk read, and each holds the fields its
// own text gives. Those texts are returned, for the elements' read-back checks.
template <class T>
std::vector<std::string> CompareList(const char* target, const std::string& text, SIPHeaderArray<T>& list, int result,
                                     const model::Reader& read) {
    std::vector<Fields> expected;
    std::vector<std::string> items;
    const int readResult = ReadList(text, fields::Defaults<T>(), read, expected, items);
    if ((result == 0) != (readResult == 0))
        Fail(target, result == 0 ? "accepted a list the oracle's reading refuses" : "refused a list the oracle reads",
             text, "");
    if (static_cast<int>(expected.size()) != list.m_nCount)
        Fail(target, "the list holds other elements than its text gives", text, std::to_string(expected.size()));
    std::size_t i = 0;
    for (T* e = list.m_pHead; e; e = e->m_pNext, ++i) {
        const Fields got = fields::Of(*e);
        if (got != expected[i])
            FailFields(target, "decoded element differs from the value's reading", items[i], expected[i], got);
    }
    return items;
}

}  // namespace fuzzsupport
