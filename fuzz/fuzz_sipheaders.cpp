// The identity, redirection, transfer, reliability, session-timer, event, vendor and private
// headers, one class chosen by the first byte: any text must parse and print without fault
// inside its buffer. What a class accepted must hold, field by field, what the oracle's own
// reading of the text says (sipmodel.h), and the two must agree on whether the text is
// accepted at all; it must print lines that the class reads again, used up, into the same
// fields, and that print the same (a header that prints nothing must be one whose own rule
// writes nothing for what it holds); list headers consume their value. Only the read-back of
// an address that was written as a mailto URI is followed instead (fuzzsupport.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fuzzsupport.h"
#include "sipmodel.h"
#include "sipmsg/sipservicecode.h"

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

// The read-back check of a header or list element read from text (fuzzsupport.h): in full,
// but for the address of one whose own address was a mailto.
template <class H>
void Check(H& header, bool element, const std::string& text) {
    CheckHeader(kTarget, header, element, text);
}

// A single header: the class's reading against the oracle's (before anything prints: a
// History-Info print changes its object), then the prints and the read-back.
template <class H>
void One(const std::string& text, const model::Reader& read) {
    H header;
    eString value(text.c_str());
    const int result = header.Parse(value);
    CompareHeader(kTarget, text, header, result, read);

    PrintIt(header);
    H copy;
    copy = header;
    PrintIt(copy);
    if (result != 0) return;
    if (Print(copy) != Print(header)) Fail(kTarget, "a copy prints differently", Print(header), Print(copy));
    Check(header, false, text);
}

// A list header: every element the class read against the oracle's reading of the same
// element, then each element's read-back with the text it was read from (only an element
// whose own address was a mailto is followed as one).
template <class T>
void List(const std::string& text, const model::Reader& read) {
    SIPHeaderArray<T> list;
    eString value(text.c_str());
    const int result = list.Parse(value);
    const std::vector<std::string> items = CompareList(kTarget, text, list, result, read);
    std::size_t i = 0;
    for (T* e = list.m_pHead; e; e = e->m_pNext, ++i) Check(*e, true, items[i]);
    PrintIt(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > kMaxDatagram) return 0;
    const std::string text = FirstLine(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    switch (data[0] % 28) {
    case 0: One<SIPPrivateAssertedIdentity>(text, model::Identity); break;
    case 1: List<SIPRemotePartyID>(text, model::RemotePartyID); break;
    case 2: List<SIPRPIDPrivacy>(text, model::RPIDPrivacy); break;
    case 3: List<SIPDiversion>(text, model::Diversion); break;
    case 4: List<SIPHistoryInfo>(text, model::HistoryInfo); break;
    case 5: One<SIPPrivateChargeInfo>(text, model::ChargeInfo); break;
    case 6: One<SIPReferTo>(text, model::ReferTo); break;
    case 7: One<SIPRAck>(text, model::RAck); break;
    case 8: One<SIPMinSE>(text, model::MinSE); break;
    case 9: One<SIPSessionExpires>(text, model::SessionExpires); break;
    case 10: One<SIPEvent>(text, model::Event); break;
    case 11: One<SIPSubscriptionState>(text, model::SubscriptionState); break;
    case 12: One<SIPAlertInfo>(text, model::AlertInfo); break;
    case 13: One<SIPCallPark>(text, model::CallPark); break;
    case 14: One<SIPWarning>(text, model::Warning); break;
    case 15: One<SIPPrivateHVSourceAddress>(text, model::HVSourceAddress); break;
    case 16: One<SIPPrivateHVSettings>(text, model::HVSettings); break;
    case 17: {
        One<SIPPrivateHVUser>(text, model::HVUser);
        // Not a header line but the service-code text of the call operations, which
        // writes only the items the calls use: printed within bounds, not read back.
        SIPServiceCode code;
        eString value(text.c_str());
        code.Parse(value);
        PrintIt(code);
        break;
    }
    case 18: One<SIPReferredBy>(text, model::Identity); break;
    case 19: One<SIPReplaces>(text, model::Replaces); break;
    case 20: One<SIPPrivacy>(text, model::Privacy); break;
    case 21: One<SIPTimestamp>(text, model::Timestamp); break;
    case 22: One<SIPRSeq>(text, model::NumberValue); break;
    case 23: One<SIPExpires>(text, model::Expires); break;
    case 24: One<SIPIGInfo>(text, model::IGInfo); break;
    case 25: One<SIPIGPass>(text, model::Trimmed); break;
    case 26: One<SIPICDInfo>(text, model::ICDInfo); break;
    default: One<SIPFwdext>(text, model::Fwdext); break;
    }
    return 0;
}
