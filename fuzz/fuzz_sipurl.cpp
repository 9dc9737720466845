// Random text through SIPURL: what it reads must hold, field by field, what the oracle's own
// reading of the text says (sipmodel.h), and both must agree on whether it is a URI. What
// parses prints; the printed text parses again, prints the same text and holds the same
// content (every field). A "tel:", "fax:" or "modem:" number prints as a "sip:" URI that reads
// back the same, and is checked as any other URI. A "mailto:" URI is the one conversion
// (fuzzsupport.h): its user, host and URI headers, all it holds, become a "sip:" URI that may
// read otherwise, so for it the read-back check starts from the sip form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sipmodel.h"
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
    const bool parsed = ParseInto(url, text);
    // What it read against the oracle's own reading of the text (sipmodel.h), mailto included.
    SIPURL fresh;
    model::Fields expected = fields::Of(fresh);
    if (parsed != (model::Uri(expected, "", text) == 0))
        Fail(kTarget, parsed ? "accepted a URI the oracle's reading refuses" : "refused a URI the oracle reads", text,
             "");
    if (!parsed) return 0;
    const model::Fields got = fields::Of(url);
    if (got != expected) FailFields(kTarget, "decoded URI differs from its reading", text, expected, got);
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
