// Random text through the Via list parser: each element it read must hold, field by field,
// what the oracle's own reading of the text says (sipmodel.h), and both must agree on whether
// the text is accepted. Every element prints one line; that line's value parses again on its
// own, consumes itself whole, prints the same line and holds the same content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "sipmodel.h"
#include "sipmsg/sipvia.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr const char* kTarget = "fuzz_sipvia";
    if (size > kMaxDatagram) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    eString value(input.c_str());
    value.TrimLeft();  // as the message parser hands a header value over
    const std::string text(value);
    SIPHeaderArray<SIPVia> list;
    const int result = list.Parse(value);

    std::vector<Fields> expected;
    std::vector<std::string> items;
    const int readResult = ReadList(text, fields::Defaults<SIPVia>(), model::Via, expected, items);
    if ((result == 0) != (readResult == 0))
        Fail(kTarget, result == 0 ? "accepted a list the oracle's reading refuses" : "refused a list the oracle reads",
             text, "");
    if (static_cast<int>(expected.size()) != list.m_nCount)
        Fail(kTarget, "the list holds other elements than its text gives", text, std::to_string(expected.size()));
    std::size_t i = 0;
    for (SIPVia* via = list.m_pHead; via; via = via->m_pNext, ++i) {
        const Fields got = fields::Of(*via);
        if (got != expected[i])
            FailFields(kTarget, "decoded element differs from the value's reading", items[i], expected[i], got);
    }

    for (SIPVia* via = list.m_pHead; via; via = via->m_pNext) {
        const std::string line = Print(*via);
        eString again(ValueOf(kTarget, line, "Via").c_str());
        SIPVia second;
        if (second.Parse(again) != 0) Fail(kTarget, "printed value does not parse", line, "");
        if (again.GetLength() != 0) Fail(kTarget, "printed value is not one item", line, std::string(again));
        const std::string reprinted = Print(second);
        if (reprinted != line) Fail(kTarget, "printed value prints differently", line, reprinted);
        if (Dump(second) != Dump(*via)) FailLost(kTarget, line, Dump(*via), Dump(second));
    }
    return 0;
}
