// The identity, redirection, transfer, session-timer, vendor and private headers: any text
// must parse and print without fault inside its buffer; what a class accepted prints lines
// that the class reads again, used up, into the same contents (the parsed fields, compared
// field by field), and prints the same; list headers consume their value. Only the address of
// a header or list element that was written as a mailto URI is followed instead (fuzzsupport.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// The check of a header or list element read from text (fuzzsupport.h): in full, but for the
// address of one whose own address was a mailto.
template <class H>
void Check(H& header, bool element, const std::string& text) {
    CheckHeader(kTarget, header, element, text, [](auto& h, const std::string& line) { return Contents(h, line); });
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
    const std::vector<std::string> items = ElementTexts<T>(text);
    if (static_cast<int>(items.size()) != list.m_nCount)
        Fail(kTarget, "the list holds an element its text does not give", text, std::to_string(items.size()));
    std::size_t i = 0;
    for (T* e = list.m_pHead; e; e = e->m_pNext) Check(*e, true, items[i++]);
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
