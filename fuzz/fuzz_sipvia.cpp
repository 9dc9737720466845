// Random text, one header line as a message hands it over, through the Via list parser: each
// element it read must hold, field by field, what the oracle's own reading of the text says
// (sipmodel.h), and both must agree on whether the text is accepted. Every element prints one
// line that reads back whole as in every SIP target (fuzzsupport.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "sipmodel.h"
#include "sipmsg/sipvia.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr const char* kTarget = "fuzz_sipvia";
    if (size > kMaxDatagram) return 0;
    // A value as the message parser hands it over: one logical line, without its leading blanks.
    eString value(FirstLine(std::string_view(reinterpret_cast<const char*>(data), size)).c_str());
    value.TrimLeft();
    const std::string text(value);
    SIPHeaderArray<SIPVia> list;
    const int result = list.Parse(value);
    const std::vector<std::string> items = CompareList(kTarget, text, list, result, model::Via);
    std::size_t i = 0;
    for (SIPVia* via = list.m_pHead; via; via = via->m_pNext, ++i) {
        CheckName(kTarget, *via, "Via");
        CheckHeader(kTarget, *via, true, items[i]);
    }
    return 0;
}
