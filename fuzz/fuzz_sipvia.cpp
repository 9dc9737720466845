// Random text through the Via list parser: every value that parses prints one line; that
// line's value must parse again on its own, consume itself whole and print the same line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sipmsg/sipvia.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "fuzz_sipvia: %s\n  first:  [%s]\n  second: [%s]\n", what, a.c_str(),
                 b.c_str());
    std::abort();
}

std::string Print(SIPVia& via) {
    std::string buf(65536, '\0');
    char* cursor = buf.data();
    unsigned remaining = static_cast<unsigned>(buf.size());
    via.Print(&cursor, &remaining);
    buf.resize(static_cast<std::size_t>(cursor - buf.data()));
    return buf;
}

const std::string kPrefix = "Via: ";
const std::string kEnd = "\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    eString value(input.c_str());
    value.TrimLeft();  // as the message parser hands a header value over
    SIPHeaderArray<SIPVia> list;
    list.Parse(value);
    for (SIPVia* via = list.m_pHead; via; via = via->m_pNext) {
        const std::string line = Print(*via);
        if (line.compare(0, kPrefix.size(), kPrefix) != 0 ||
            line.size() < kPrefix.size() + kEnd.size() ||
            line.compare(line.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
            Fail("line is not a Via line", line, "");
        eString text(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kEnd.size()).c_str());
        SIPVia again;
        if (again.Parse(text) != 0) Fail("printed value does not parse", line, "");
        if (text.GetLength() != 0) Fail("printed value is not one item", line, std::string(text));
        const std::string reprinted = Print(again);
        if (reprinted != line) Fail("printed value prints differently", line, reprinted);
    }
    return 0;
}
