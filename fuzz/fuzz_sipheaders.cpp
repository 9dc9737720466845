// The identity, redirection, transfer, session-timer, vendor and private headers: any text
// must parse and print without fault inside its buffer; what a class accepted prints lines
// that the class reads again, used up, and prints the same; list headers consume their value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "sipmsg/sipalertinfo.h"
#include "sipmsg/sipcallpark.h"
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

// Every line a header printed, "<name>: <value>\r\n", read again by a new object of the
// class: it must be accepted (and used up, for a list element) and print the same line.
template <class H>
void Reparse(H& header, bool element);

// A "tel:", "fax:", "modem:" or "mailto:" address prints as a "sip:" URI: for those the check
// starts from what the printed text reads as.
bool g_converted = false;

template <class H>
void Reparse(H& header, bool element) {
    if (g_converted) {
        const std::string printed = Print(header);
        const std::size_t colon = printed.find(": ");
        const std::size_t end = printed.find("\r\n");
        if (colon == std::string::npos || end == std::string::npos || end < colon) return;
        H first;
        eString value(printed.substr(colon + 2, end - colon - 2).c_str());
        if (first.Parse(value) != 0) return;
        g_converted = false;
        Reparse(first, element);
        g_converted = true;
        return;
    }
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
    }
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
    if (result == 0) Reparse(header, false);
}

template <class T>
void List(const std::string& text) {
    SIPHeaderArray<T> list;
    eString value(text.c_str());
    list.Parse(value);
    PrintIt(list);
    for (T* e = list.m_pHead; e; e = e->m_pNext) Reparse(*e, true);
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
    g_converted = false;
    for (const char* scheme : {"tel:", "fax:", "modem:", "mailto:"})
        g_converted = g_converted || text.find(scheme) != std::string::npos;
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
