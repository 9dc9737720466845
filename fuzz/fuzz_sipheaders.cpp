// The identity, redirection, transfer, session-timer, vendor and private headers: any text
// must parse and print without fault inside its buffer; what a class accepted prints lines
// that the class reads again, used up, into the same contents (the parsed fields, compared
// field by field), and prints the same; list headers consume their value. Only the address of
// a header or list element that was written as a mailto URI is followed instead (see Check).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "sipmsg/sipalertinfo.h"
#include "sipmsg/sipcallpark.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/sipevent.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipiginfo.h"
#include "sipmsg/sipminse.h"
#include "sipmsg/sipprivateassertedidentity.h"
#include "sipmsg/sipprivatechargeinfo.h"
#include "sipmsg/sipprivatehvsettings.h"
#include "sipmsg/sipprivatehvsourceaddress.h"
#include "sipmsg/sipprivatehvuser.h"
#include "sipmsg/siprack.h"
#include "sipmsg/sipreferto.h"
#include "sipmsg/sipremotepartyid.h"
#include "sipmsg/siprpidprivacy.h"
#include "sipmsg/sipservicecode.h"
#include "sipmsg/sipsessionexpires.h"
#include "sipmsg/sipsubscriptionstate.h"
#include "sipmsg/sipwarning.h"
#include "toolkit/estringarray.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sipheaders";

template <class H>
void PrintIt(H& header) {
    static char buffer[1 << 15];
    char* cursor = buffer;
    unsigned remaining = sizeof buffer;
    header.Print(&cursor, &remaining);
    if (cursor < buffer || cursor > buffer + sizeof buffer || remaining > sizeof buffer) std::abort();
    // A small room must not be overrun either.
    char small[24];
    cursor = small;
    remaining = sizeof small;
    header.Print(&cursor, &remaining);
    if (cursor > small + sizeof small) std::abort();
}

// The contents of a header: every field it parsed, written out. Flags that only choose between
// equal spellings (quotes around a display name, angle brackets, a default port written or not)
// are left out.
void NameAddr(Dumper& d, SIPNameAddrHeader& h) {
    d.Field("name", h.m_strDisplayName).Nested("uri", Dump(h.m_URL)).List("params", h.m_Params);
}
std::string Contents(CSIPIdentityHeader& h) {
    Dumper d;
    NameAddr(d, h);
    return d.Text();
}
// The short form "<sip:" user ">" of an address that holds only a user reads back with that
// user as the host: that is what the printed line must read as.
std::string Contents(SIPRemotePartyID& h, const std::string& printed) {
    SIPRemotePartyID expected;
    expected = h;
    SIPURL& u = expected.m_URL;
    if (u.m_strHost.GetLength() == 0 &&
        printed.find("<sip:" + std::string(u.m_strUser) + ">;screen=") != std::string::npos) {
        u.m_strHost = u.m_strUser;
        u.m_strUser = "";
        u.m_wPort = 5060;  // a port 0 (no port) reads back as the default
    }
    Dumper d;
    NameAddr(d, expected);
    d.Field("screen", expected.m_bScreen).Field("party", expected.m_strParty);
    d.Field("id-type", expected.m_strIdType).Field("privacy", expected.m_strPrivacy);
    return d.Text();
}
std::string Contents(SIPDiversion& h) {
    Dumper d;
    NameAddr(d, h);
    d.Field("screen", h.m_strScreen).Field("reason", h.m_strReason).Field("counter", h.m_nCounter);
    d.Field("privacy", h.m_strPrivacy);
    return d.Text();
}
std::string Contents(SIPHistoryInfo& h) {
    Dumper d;
    NameAddr(d, h);
    d.Field("privacy", h.m_strPrivacy).Field("cause", h.m_nCause).Field("index", h.m_strIndex);
    return d.Text();
}
std::string Contents(SIPPrivateChargeInfo& h) {
    Dumper d;
    NameAddr(d, h);
    return d.Text();
}
std::string Contents(SIPReferTo& h) {
    Dumper d;
    NameAddr(d, h);
    d.Field("replaces", h.m_Replaces.m_strCallID).Field("to-tag", h.m_Replaces.m_strToTag);
    d.Field("from-tag", h.m_Replaces.m_strFromTag).List("replaces-params", h.m_Replaces.m_Params);
    return d.Text();
}
std::string Contents(SIPRPIDPrivacy& h) {
    Dumper d;
    d.Field("party", h.m_strParty).Field("id-type", h.m_strIdType).Field("privacy", h.m_strPrivacy);
    d.List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPRAck& h) {
    Dumper d;
    d.Field("rseq", h.m_nRSeq).Field("cseq", h.m_nCSeq).Field("method", h.m_nMethod);
    return d.Text();
}
std::string Contents(SIPMinSE& h) {
    Dumper d;
    d.Field("seconds", h.m_nSeconds).List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPSessionExpires& h) {
    Dumper d;
    d.Field("seconds", h.m_nSeconds).Field("refresher", h.m_nRefresher).List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPEvent& h) {
    Dumper d;
    d.Field("event", h.m_strEvent).Field("id", h.m_strId).Field("type", h.m_strType).List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPSubscriptionState& h) {
    Dumper d;
    d.Field("state", h.m_strState).Field("reason", h.m_strReason).Field("expires", h.m_strExpires);
    d.Field("retry-after", h.m_strRetryAfter).List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPAlertInfo& h) {
    Dumper d;
    d.Field("uri", h.m_strURI).Field("line", h.m_strLine).Field("group", h.m_strGroup);
    d.Field("pickup", h.m_bPickupCall).Field("actnum", h.m_strActNum).Field("actname", h.m_strActName);
    d.Field("cid", h.m_strCID).List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPCallPark& h) {
    Dumper d;
    d.Field("value", h.m_strValue).Field("callpark", h.m_strCallPark).Field("trunk", h.m_strTrunk);
    d.Field("ext", h.m_strExt).List("params", h.m_Params);
    return d.Text();
}
std::string Contents(SIPWarning& h) {
    Dumper d;
    d.Field("code", h.m_nCode).Field("agent", h.m_strAgent).Field("text", h.m_strText);
    return d.Text();
}
std::string Contents(SIPPrivateHVSourceAddress& h) {
    Dumper d;
    d.Field("address", h.m_strAddress).Field("port", h.m_wPort).Field("ip", static_cast<long long>(h.m_dwIP));
    return d.Text();
}
std::string Contents(SIPPrivateHVSettings& h) {
    Dumper d;
    d.Field("text", h.m_strText).List("params", h.m_Params);
    return d.Text();
}
// The header's parameters (ip, mrcpe, device, proxy) are read but never written: what a
// printed line can carry back is the user.
std::string Contents(SIPPrivateHVUser& h) {
    Dumper d;
    d.Field("user", h.m_strUser);
    return d.Text();
}
template <class H>
std::string Contents(H& h, const std::string&) {
    return Contents(h);
}

// Every line a header printed, "<name>: <value>\r\n", read again by a new object of the
// class: it must be accepted (and used up, for a list element), hold the same contents and
// print the same line.
template <class H>
void Reparse(H& header, bool element) {
    const std::string printed = Print(header);
    if (printed.empty()) return;
    if (printed.size() < 2 || printed.compare(printed.size() - 2, 2, "\r\n") != 0)
        Fail(kTarget, "printed text does not end a line", printed, "");
    // Logical lines, as the message parser reads them (a folded line stays one).
    eStringArray lines;
    lines.SplitLines(eString(printed.c_str()));
    for (int i = 0; i < lines.GetCount(); ++i) {
        const std::string line = std::string(lines.GetAt(i)) + "\r\n";
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) Fail(kTarget, "printed line has no name", line, "");
        H again;
        eString value(ValueOf(kTarget, line, line.substr(0, colon)).c_str());
        if (again.Parse(value) != 0) Fail(kTarget, "printed value does not parse", line, "");
        if (element && value.GetLength() != 0) Fail(kTarget, "printed value is not one item", line, std::string(value));
        const std::string reprinted = Print(again);
        if (reprinted != line) Fail(kTarget, "printed value prints differently", line, reprinted);
        // A header printed on one line holds what it read back from it.
        if (lines.GetCount() == 1) {
            const std::string expected = Contents(header, line), got = Contents(again, line);
            if (expected != got) FailLost(kTarget, line, expected, got);
        }
    }
}

// A "mailto:" address is held as the user and host of a "sip:" URI and prints as one, which
// need not read back as the same address: a host with a colon, a ';' or an at sign of its own
// reads back as a host with a port, parameters or a user part, or as a port text the reader
// refuses. ("tel:", "fax:" and "modem:" numbers print as a "sip:" URI that reads back the same
// and are checked in full.) So for a header, or a list element, whose own address was a
// mailto, and only for it:
//   - everything but the address is checked in full: the header with its address replaced by
//     a plain "sip:" one (the URI headers kept, which History-Info and Refer-To read fields
//     from) must read back whole like any other;
//   - the address is followed through what the header's printed line reads back as, for at
//     most kConversions prints, until it prints as it reads back; from there the header is
//     checked in full. A print that does not read back at all ends it.
constexpr int kConversions = 4;

template <class H>
void FollowConversion(H& header, bool element, int conversions) {
    const std::string printed = Print(header);
    eStringArray lines;
    lines.SplitLines(eString(printed.c_str()));
    const std::string line = lines.GetCount() == 1 ? std::string(lines.GetAt(0)) + "\r\n" : "";
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
        Reparse(header, element);  // not one header line: nothing converts it
        return;
    }
    H again;
    eString value(ValueOf(kTarget, line, line.substr(0, colon)).c_str());
    if (again.Parse(value) != 0) return;
    if (conversions <= 1 || Print(again) == printed)
        Reparse(again, element);
    else
        FollowConversion(again, element, conversions - 1);
}

// Whether the name-address at the front of value holds a "mailto:" URI. The address is found by
// the readers that the header classes use themselves (display name, then the address in angle
// brackets or up to ';' or ','), so that it is the very text their URI parser was given.
bool AddressIsMailto(const std::string& value) {
    eString rest(value.c_str()), name, address;
    BOOL quoted = FALSE, angle = FALSE;
    if (ParseDisplayName(rest, name, &quoted) != 0 || ParseAddrSpec(rest, address, &angle) != 0) return false;
    const std::string uri(address);
    const std::size_t start = uri.find_first_not_of(" \t\n\v\f\r");
    return start != std::string::npos && uri.compare(start, 7, "mailto:") == 0;
}

// The check of a header (or list element) parsed from value: in full, unless its own address
// was a mailto (the classes without an address never are).
template <class H>
void Check(H& header, bool element, const std::string& value) {
    if constexpr (requires { header.m_URL; }) {
        if (AddressIsMailto(value)) {
            H plain;
            plain = header;
            SIPURL address;
            address.SetUser("user");
            address.SetHost("example.com");
            address.SetHeaders(*header.m_URL.GetHeaders());
            plain.m_URL = address;
            Reparse(plain, element);
            FollowConversion(header, element, kConversions);
            return;
        }
    }
    Reparse(header, element);
}

template <class H>
void One(const std::string& text) {
    H header;
    eString value(text.c_str());
    const int result = header.Parse(value);
    PrintIt(header);
    H copy;
    copy = header;
    PrintIt(copy);
    if (result == 0 && Print(copy) != Print(header))
        Fail(kTarget, "a copy prints differently", Print(header), Print(copy));
    if (result == 0) Check(header, false, text);
}

template <class T>
void List(const std::string& text) {
    SIPHeaderArray<T> list;
    eString value(text.c_str());
    list.Parse(value);
    PrintIt(list);
    // The elements again, one by one as the list read them, each with the text it was read
    // from: only an element whose own address was a mailto is checked as one.
    eString rest(text.c_str());
    for (T* e = list.m_pHead; e; e = e->m_pNext) {
        const std::string item(rest);
        T element;
        if (element.Parse(rest) != 0) Fail(kTarget, "the list holds an element its text does not give", item, "");
        Check(*e, true, item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > kMaxDatagram) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    // A value as the message parser hands it over: one logical line (folded breaks kept).
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    text = lines.GetCount() > 0 ? lines.GetAt(0) : "";
    switch (data[0] % 18) {
    case 0: One<SIPPrivateAssertedIdentity>(text); break;
    case 1: List<SIPRemotePartyID>(text); break;
    case 2: List<SIPRPIDPrivacy>(text); break;
    case 3: List<SIPDiversion>(text); break;
    case 4: List<SIPHistoryInfo>(text); break;
    case 5: One<SIPPrivateChargeInfo>(text); break;
    case 6: One<SIPReferTo>(text); break;
    case 7: One<SIPRAck>(text); break;
    case 8: One<SIPMinSE>(text); break;
    case 9: One<SIPSessionExpires>(text); break;
    case 10: One<SIPEvent>(text); break;
    case 11: One<SIPSubscriptionState>(text); break;
    case 12: One<SIPAlertInfo>(text); break;
    case 13: One<SIPCallPark>(text); break;
    case 14: One<SIPWarning>(text); break;
    case 15: One<SIPPrivateHVSourceAddress>(text); break;
    case 16: One<SIPPrivateHVSettings>(text); break;
    default: {
        One<SIPPrivateHVUser>(text);
        // Not a header line but the service-code text of the call operations, which
        // writes only the items the calls use: printed within bounds, not read back.
        SIPServiceCode code;
        eString value(text.c_str());
        code.Parse(value);
        PrintIt(code);
        break;
    }
    }
    return 0;
}
