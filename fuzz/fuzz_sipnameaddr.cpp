// Random text through the name-address parsers (From, the Contact list and the Record-Route
// list): what each parser read must hold, field by field, what the oracle's own reading of the
// text says (sipmodel.h), and both must agree on whether the text is accepted. Every value
// that parses prints one line of its own header name; that line's value parses again on its
// own, consumes itself whole (a list element), prints the same line and holds the same
// content. Only the read-back of an address that was written as a mailto URI is followed
// instead (fuzzsupport.h); the element's other parts, and every other element, are checked in
// full.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "sipmodel.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/siprecordroute.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sipnameaddr";

template <class H>
void Check(H& header, const std::string& name, bool element, const std::string& text) {
    CheckName(kTarget, header, name);
    CheckHeader(kTarget, header, element, text);
}

template <class T>
void List(const std::string& text, const std::string& name, const model::Reader& read) {
    eString value(text.c_str());
    SIPHeaderArray<T> list;
    const int result = list.Parse(value);
    // Each element against the oracle's reading of it, then its read-back from that text.
    const std::vector<std::string> items = CompareList(kTarget, text, list, result, read);
    std::size_t i = 0;
    for (T* e = list.m_pHead; e; e = e->m_pNext, ++i) Check(*e, name, true, items[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxDatagram) return 0;
    // A value as the message parser hands it over: one logical line, without its leading blanks.
    eString value(FirstLine(std::string_view(reinterpret_cast<const char*>(data), size)).c_str());
    value.TrimLeft();
    const std::string text(value);

    SIPFrom from;
    const int result = from.Parse(value);
    CompareHeader(kTarget, text, from, result, model::Address);
    if (result == 0) Check(from, "From", false, text);
    List<SIPContact>(text, "Contact", model::Contact);
    List<SIPRecordRoute>(text, "Record-Route", model::Route);
    return 0;
}
