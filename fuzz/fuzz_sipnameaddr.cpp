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
    const std::string line = Print(header);
    if (line.compare(0, name.size() + 2, name + ": ") != 0) Fail(kTarget, "printed line has another name", line, name);
    CheckHeader(kTarget, header, element, text);
}

template <class T>
void List(const std::string& text, const std::string& name, const model::Reader& read) {
    eString value(text.c_str());
    SIPHeaderArray<T> list;
    const int result = list.Parse(value);
    // Each element against the oracle's reading of it, with the text it was read from.
    std::vector<Fields> expected;
    std::vector<std::string> items;
    const int readResult = ReadList(text, fields::Defaults<T>(), read, expected, items);
    if ((result == 0) != (readResult == 0))
        Fail(kTarget, result == 0 ? "accepted a list the oracle's reading refuses" : "refused a list the oracle reads",
             text, name);
    if (static_cast<int>(expected.size()) != list.m_nCount)
        Fail(kTarget, "the list holds other elements than its text gives", text, std::to_string(expected.size()));
    std::size_t i = 0;
    for (T* e = list.m_pHead; e; e = e->m_pNext, ++i) {
        const Fields got = fields::Of(*e);
        if (got != expected[i])
            FailFields(kTarget, "decoded element differs from the value's reading", items[i], expected[i], got);
        Check(*e, name, true, items[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxDatagram) return 0;
    // A value as the message parser hands it over: one logical line (folded breaks kept),
    // without its leading blanks.
    eStringArray lines;
    lines.SplitLines(eString(std::string(reinterpret_cast<const char*>(data), size).c_str()));
    eString value(lines.GetCount() > 0 ? lines.GetAt(0) : "");
    value.TrimLeft();
    const std::string text(value);

    SIPFrom from;
    const int result = from.Parse(value);
    Fields expected = fields::Defaults<SIPFrom>();
    std::string rest = text;
    if ((result == 0) != (model::Address(expected, rest) == 0))
        Fail(kTarget, result == 0 ? "accepted a From the oracle's reading refuses" : "refused a From the oracle reads",
             text, "");
    if (result == 0) {
        const Fields got = fields::Of(from);
        if (got != expected) FailFields(kTarget, "decoded From differs from the value's reading", text, expected, got);
        Check(from, "From", false, text);
    }
    List<SIPContact>(text, "Contact", model::Contact);
    List<SIPRecordRoute>(text, "Record-Route", model::Route);
    return 0;
}
