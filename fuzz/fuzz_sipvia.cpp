// Random text through the Via list parser: every value that parses prints one line; that
// line's value parses again on its own, consumes itself whole, prints the same line and holds
// the same content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sipmsg/sipvia.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr const char* kTarget = "fuzz_sipvia";
    if (size > kMaxDatagram) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    eString value(input.c_str());
    value.TrimLeft();  // as the message parser hands a header value over
    SIPHeaderArray<SIPVia> list;
    list.Parse(value);
    for (SIPVia* via = list.m_pHead; via; via = via->m_pNext) {
        const std::string line = Print(*via);
        eString text(ValueOf(kTarget, line, "Via").c_str());
        SIPVia again;
        if (again.Parse(text) != 0) Fail(kTarget, "printed value does not parse", line, "");
        if (text.GetLength() != 0) Fail(kTarget, "printed value is not one item", line, std::string(text));
        const std::string reprinted = Print(again);
        if (reprinted != line) Fail(kTarget, "printed value prints differently", line, reprinted);
        if (Dump(again) != Dump(*via)) FailLost(kTarget, line, Dump(*via), Dump(again));
    }
    return 0;
}
