// Random text through SIPURL: what parses prints; the printed text parses again, prints the
// same text and holds the same content (every field). A "tel:", "fax:" or "modem:" number
// prints as a "sip:" URI that reads back the same, and is checked as any other URI. A "mailto:"
// URI is the one conversion (fuzzsupport.h): its user, host and URI headers, all it holds,
// become a "sip:" URI that may read otherwise, so for it the check starts from the sip form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sipmsg/sipurl.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sipurl";

bool ParseInto(SIPURL& url, const std::string& text) {
    eString value(text.c_str());
    return url.Parse(value) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxDatagram) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.c_str();  // the text up to a NUL, as a received line holds it
    SIPURL url;
    if (!ParseInto(url, text)) return 0;
    if (UriIsMailto(text)) {
        SIPURL converted;
        if (!ParseInto(converted, Print(url))) return 0;  // a mailto host such as "h:99999"
        url = converted;
    }
    const std::string printed = Print(url);
    SIPURL again;
    if (!ParseInto(again, printed)) Fail(kTarget, "printed URI does not parse", printed, "");
    const std::string reprinted = Print(again);
    if (reprinted != printed) Fail(kTarget, "printed URI prints differently", printed, reprinted);
    if (Dump(again) != Dump(url)) FailLost(kTarget, printed, Dump(url), Dump(again));
    return 0;
}
