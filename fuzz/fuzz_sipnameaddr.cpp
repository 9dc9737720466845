// Random text through the name-address parsers (From, the Contact list and the Record-Route
// list): every value that parses prints one line of its own header name; that line's value
// parses again on its own, consumes itself whole (a list element), prints the same line and
// holds the same content. Only the address of a From or list element that was written as a
// mailto URI is followed instead (fuzzsupport.h); every other element, and everything but that
// address, is checked in full.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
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
    CheckHeader(kTarget, header, element, text, [](auto& h, const std::string&) { return Dump(h); });
}

template <class T>
void List(const std::string& text, const std::string& name) {
    eString value(text.c_str());
    SIPHeaderArray<T> list;
    list.Parse(value);
    // Each element with the text it was read from, as the list walked it.
    const std::vector<std::string> items = ElementTexts<T>(text);
    if (static_cast<int>(items.size()) != list.m_nCount)
        Fail(kTarget, "the list holds an element its text does not give", text, std::to_string(items.size()));
    std::size_t i = 0;
    for (T* e = list.m_pHead; e; e = e->m_pNext) Check(*e, name, true, items[i++]);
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
    if (from.Parse(value) == 0) Check(from, "From", false, text);
    List<SIPContact>(text, "Contact");
    List<SIPRecordRoute>(text, "Record-Route");
    return 0;
}
