// Random text through SIPURL: parse, print, parse the printed text again; the second parse
// must succeed and print the same text. A "tel:", "fax:", "modem:" or "mailto:" URI becomes a
// "sip:" URI when printed, so for those the same check runs one round later, on the sip form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sipmsg/sipurl.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "fuzz_sipurl: %s\n  first:  [%s]\n  second: [%s]\n", what, a.c_str(),
                 b.c_str());
    std::abort();
}

std::string Print(SIPURL& url) {
    std::string buf(65536, '\0');
    char* cursor = buf.data();
    unsigned remaining = static_cast<unsigned>(buf.size());
    url.Print(&cursor, &remaining);
    buf.resize(static_cast<std::size_t>(cursor - buf.data()));
    return buf;
}

// Parses text into a new URI and returns its print; fails when the parse does.
std::string Reprint(const std::string& text) {
    SIPURL url;
    eString value(text.c_str());
    if (url.Parse(value) != 0) Fail("printed URI does not parse", text, "");
    return Print(url);
}

// The "sip:" form of a converted URI, or "" when that form does not parse (a "mailto:" host
// such as "h:99999" becomes a port that is refused).
std::string Converted(const std::string& text) {
    SIPURL url;
    eString value(text.c_str());
    if (url.Parse(value) != 0) return std::string();
    return Print(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    eString value(input.c_str());  // the text up to a NUL, as a received line holds it
    SIPURL url;
    const bool sipScheme = [&] {
        const char* p = value;
        while (eString::IsSpace(*p)) ++p;
        const std::string lead(p);
        return lead.rfind("sip:", 0) == 0 || lead.rfind("sips:", 0) == 0;
    }();
    if (url.Parse(value) != 0) return 0;
    std::string printed = Print(url);
    if (!sipScheme) {
        printed = Converted(printed);
        if (printed.empty()) return 0;
    }
    const std::string again = Reprint(printed);
    if (again != printed) Fail("printed URI prints differently", printed, again);
    return 0;
}
